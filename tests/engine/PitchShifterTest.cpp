#include <gtest/gtest.h>

#include "engine/PitchShifter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <vector>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    std::vector<float> sine (double hz, double sampleRate, int numSamples)
    {
        std::vector<float> out ((size_t) numSamples);
        for (int n = 0; n < numSamples; ++n)
            out[(size_t) n] = (float) (0.5 * std::sin (2.0 * pi * hz * n / sampleRate));
        return out;
    }

    /** processRun() planning four or eight samples at a time, as the chain's two copies do. */
    void processRun (PitchShifter& shifter, int planLanes, const float* ratios, const float* amounts,
                     const float* inL, const float* inR, float* outL, float* outR, int n)
    {
        if (planLanes == 8)
            shifter.processRun<8> (ratios, amounts, inL, inR, outL, outR, n);
        else
            shifter.processRun<4> (ratios, amounts, inL, inR, outL, outR, n);
    }

    /** Power of one DFT bin at any frequency (Goertzel). */
    double powerAt (const std::vector<double>& x, double hz, double sampleRate)
    {
        const double coeff = 2.0 * std::cos (2.0 * pi * hz / sampleRate);
        double s1 = 0.0, s2 = 0.0;

        for (const double v : x)
        {
            const double s0 = v + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }

        return s1 * s1 + s2 * s2 - coeff * s1 * s2;
    }

    /** Frequency of the strongest line of the Hann-windowed signal from start on, between loHz and hiHz:
        a 1 Hz scan, then a 0.01 Hz scan around its best. */
    double peakFrequency (const std::vector<float>& x, size_t start, double sampleRate, double loHz, double hiHz)
    {
        const size_t n = x.size() - start;
        std::vector<double> windowed (n);
        for (size_t i = 0; i < n; ++i)
            windowed[i] = x[start + i] * (0.5 - 0.5 * std::cos (2.0 * pi * (double) i / (double) (n - 1)));

        const auto scan = [&] (double from, double to, double step)
        {
            double bestHz = from, bestPower = -1.0;
            for (double hz = from; hz <= to; hz += step)
            {
                const double power = powerAt (windowed, hz, sampleRate);
                if (power > bestPower)
                {
                    bestPower = power;
                    bestHz = hz;
                }
            }
            return bestHz;
        };

        const double coarse = scan (loHz, hiHz, 1.0);
        return scan (coarse - 1.0, coarse + 1.0, 0.01);
    }
}

TEST (PitchShifter, SizesWindowAndBufferFromTheRate)
{
    struct Case { double sampleRate; float window; int length; };

    const Case cases[] =
    {
        { 44100.0, 1146.6f, 2302 },
        { 48000.0, 1248.0f, 2504 },
        { 96000.0, 2496.0f, 5000 },
        { 9846.0,  256.0f,  520 },   // 255.996 samples: the 256-sample floor
        { 8000.0,  256.0f,  520 },
    };

    for (const auto& c : cases)
    {
        PitchShifter shifter;
        shifter.prepare (c.sampleRate);
        EXPECT_FLOAT_EQ (shifter.getWindowLength(), c.window) << c.sampleRate;
        EXPECT_EQ (shifter.getBufferLength(), c.length) << c.sampleRate;
        EXPECT_EQ (shifter.getDelay(), 0.0f);
    }
}

// Without correction the output is the input delayed by half a window, at 48 kHz a whole
// 624 samples, at 44.1 kHz 573.3 samples (split 0.7 / 0.3 between two neighbours).
TEST (PitchShifter, WithoutAmountDelaysByHalfAWindow)
{
    struct Case { double sampleRate; int firstTap; float firstWeight; float secondWeight; };

    const Case cases[] =
    {
        { 48000.0, 624, 1.0f, 0.0f },
        { 44100.0, 573, 0.7f, 0.3f },
    };

    for (const auto& c : cases)
    {
        PitchShifter shifter;
        shifter.prepare (c.sampleRate);

        const int numSamples = shifter.getBufferLength() * 3;
        const int impulseAt = 1000;   // far enough in to cross a wrap of the history

        for (int n = 0; n < numSamples; ++n)
        {
            const float y = shifter.processSample (n == impulseAt ? 1.0f : 0.0f, 1.7f, 0.0f);
            const int lag = n - impulseAt;
            const float expected = lag == c.firstTap ? c.firstWeight
                                 : lag == c.firstTap + 1 ? c.secondWeight
                                 : 0.0f;
            ASSERT_NEAR (y, expected, 1.0e-4f) << "rate " << c.sampleRate << " lag " << lag;
        }

        EXPECT_EQ (shifter.getDelay(), 0.0f);
    }
}

TEST (PitchShifter, DelayMovesWithRatioAndReturnsToZeroWhenAmountFalls)
{
    PitchShifter shifter;
    shifter.prepare (44100.0);
    const float window = shifter.getWindowLength();

    // ratio 0.5: the delay grows half a sample per sample
    for (int n = 0; n < 10; ++n)
        shifter.processSample (0.1f, 0.5f, 1.0f);
    EXPECT_FLOAT_EQ (shifter.getDelay(), 5.0f);

    // ratio 2: it falls one sample per sample and wraps from below 0 to just under the window
    for (int n = 0; n < 6; ++n)
        shifter.processSample (0.1f, 2.0f, 1.0f);
    EXPECT_NEAR (shifter.getDelay(), window - 1.0f, 1.0e-3f);

    // an amount of 0.0001 or less counts as off and sends the delay home
    shifter.processSample (0.1f, 2.0f, 0.0001f);
    EXPECT_EQ (shifter.getDelay(), 0.0f);

    shifter.processSample (0.1f, 0.5f, 0.00011f);
    EXPECT_FLOAT_EQ (shifter.getDelay(), 0.5f);

    shifter.processSample (0.1f, 0.5f, -3.0f);
    EXPECT_EQ (shifter.getDelay(), 0.0f);

    // with ratio 1 it stands still
    for (int n = 0; n < 3; ++n)
        shifter.processSample (0.1f, 0.5f, 1.0f);
    const float held = shifter.getDelay();
    for (int n = 0; n < 1000; ++n)
        shifter.processSample (0.1f, 1.0f, 1.0f);
    EXPECT_EQ (shifter.getDelay(), held);
}

TEST (PitchShifter, DelayStaysInsideTheWindow)
{
    for (const float ratio : { 0.1f, 0.25f, 0.6f, 1.3f, 3.9f, 4.0f, 9.0f })
    {
        PitchShifter shifter;
        shifter.prepare (48000.0);

        for (int n = 0; n < 20000; ++n)
        {
            shifter.processSample (0.0f, ratio, 1.0f);
            ASSERT_GE (shifter.getDelay(), 0.0f) << ratio;
            ASSERT_LT (shifter.getDelay(), shifter.getWindowLength()) << ratio;
        }
    }
}

// Ratio and amount are limited: 9 acts as 4, 0.1 as 0.25, an amount of 3 as 1.
TEST (PitchShifter, LimitsRatioAndAmount)
{
    struct Case { float ratio, amount, limitedRatio, limitedAmount; };

    const Case cases[] =
    {
        { 9.0f,  1.0f, 4.0f,  1.0f },
        { 0.1f,  1.0f, 0.25f, 1.0f },
        { 1.5f,  3.0f, 1.5f,  1.0f },
        { 0.7f, -1.0f, 0.7f,  0.0f },
    };

    const auto input = sine (311.0, 44100.0, 6000);

    for (const auto& c : cases)
    {
        PitchShifter a, b;
        a.prepare (44100.0);
        b.prepare (44100.0);

        for (const float x : input)
            ASSERT_EQ (a.processSample (x, c.ratio, c.amount), b.processSample (x, c.limitedRatio, c.limitedAmount))
                << c.ratio << " " << c.amount;
    }
}

// The two Hann-weighted taps always sum to one, so a constant input comes out unchanged at any
// ratio and amount, across every wrap of the taps.
TEST (PitchShifter, ConstantInputPassesUnchanged)
{
    for (const float ratio : { 0.25f, 0.8f, 1.0f, 1.26f, 2.0f, 4.0f })
    {
        for (const float amount : { 1.0f, 0.5f })
        {
            PitchShifter shifter;
            shifter.prepare (44100.0);

            for (int n = 0; n < 20000; ++n)
            {
                const float y = shifter.processSample (0.8f, ratio, amount);
                if (n > shifter.getBufferLength())
                {
                    ASSERT_NEAR (y, 0.8f, 1.0e-5f) << "ratio " << ratio << " amount " << amount << " n " << n;
                }
            }
        }
    }
}

// The stereo call shares one set of taps between the channels; each channel must still come out
// exactly as from a shifter of its own, through bypass, changing ratios and wraps of the history.
TEST (PitchShifter, StereoFrameEqualsTwoMonoShifters)
{
    for (const double rate : { 44100.0, 48000.0, 8000.0 })
    {
        PitchShifter stereo, left, right;
        stereo.prepare (rate);
        left.prepare (rate);
        right.prepare (rate);

        const auto inL = sine (220.0, rate, 12000);
        const auto inR = sine (331.0, rate, 12000);

        for (int n = 0; n < 12000; ++n)
        {
            const float ratio = 0.5f + 3.0f * (float) ((n / 700) % 5) / 4.0f;           // 0.5 ... 3.5, in steps
            const float amount = (n / 1500) % 3 == 1 ? 0.0f : 0.3f + 0.0001f * (float) (n % 1000);
            const auto frame = stereo.advance (ratio, amount);
            const float l = stereo.read (0, frame, inL[(size_t) n]);
            const float r = stereo.read (1, frame, inR[(size_t) n]);

            ASSERT_EQ (l, left.processSample (inL[(size_t) n], ratio, amount)) << rate << " n " << n;
            ASSERT_EQ (r, right.processSample (inR[(size_t) n], ratio, amount)) << rate << " n " << n;
            ASSERT_EQ (stereo.getDelay(), left.getDelay());
        }
    }
}

// The engine skips computing the ratio whenever usesRatio() says it is ignored: with such an
// amount two very different ratios must give the same samples, otherwise they must not.
TEST (PitchShifter, UsesRatioTellsWhenTheRatioMatters)
{
    struct Case { float amount; bool uses; };
    const Case cases[] = { { -1.0f, false }, { 0.0f, false }, { 0.0001f, false }, { 0.00011f, true }, { 0.5f, true }, { 7.0f, true } };

    const auto input = sine (311.0, 44100.0, 3000);

    for (const auto& c : cases)
    {
        EXPECT_EQ (PitchShifter::usesRatio (c.amount), c.uses) << c.amount;

        PitchShifter slow, fast;
        slow.prepare (44100.0);
        fast.prepare (44100.0);
        bool differed = false;

        for (const float x : input)
            differed = slow.processSample (x, 0.5f, c.amount) != fast.processSample (x, 2.0f, c.amount) || differed;

        EXPECT_EQ (differed, c.uses) << c.amount;
    }
}

TEST (PitchShifter, RatioOneAtFullAmountEqualsThePlainDelay)
{
    PitchShifter shifted, plain;
    shifted.prepare (44100.0);
    plain.prepare (44100.0);

    for (const float x : sine (523.0, 44100.0, 5000))
        ASSERT_NEAR (shifted.processSample (x, 1.0f, 1.0f), plain.processSample (x, 1.0f, 0.0f), 1.0e-6f);
}

// The taps hand over every half window, so the output's spectrum is a set of lines spaced by the
// hand-over rate 2 |1 - ratio| sampleRate / W around ratio x f. When half a window holds a whole
// number of input cycles (f a multiple of 1 / 13 ms) the hand-overs are seamless and the output is a
// clean sine at exactly ratio x f; otherwise the strongest line lies within half a spacing of it.
TEST (PitchShifter, ShiftsASineToRatioTimesItsFrequency)
{
    struct Case { double sampleRate; double inputHz; float ratio; bool seamless; };

    const double seamlessStepHz = 1.0 / 0.013;

    const Case cases[] =
    {
        { 44100.0, 3.0 * seamlessStepHz, 1.259921f, true },    // up a major third
        { 48000.0, 4.0 * seamlessStepHz, 0.749154f, true },    // down a fourth
        { 48000.0, 2.0 * seamlessStepHz, 2.0f,      true },    // up an octave
        { 44100.0, 220.0,                1.259921f, false },
        { 44100.0, 440.0,                0.749154f, false },
        { 48000.0, 196.0,                1.5f,      false },
        { 48000.0, 300.0,                2.0f,      false },
    };

    for (const auto& c : cases)
    {
        PitchShifter shifter;
        shifter.prepare (c.sampleRate);

        auto signal = sine (c.inputHz, c.sampleRate, (int) c.sampleRate);
        for (auto& x : signal)
            x = shifter.processSample (x, c.ratio, 1.0f);

        const double expectedHz = c.inputHz * c.ratio;
        const double lineSpacingHz = 2.0 * std::abs (1.0 - c.ratio) * c.sampleRate / shifter.getWindowLength();
        const double tolerance = c.seamless ? 0.05 : lineSpacingHz * 0.5 + 0.05;

        const double measured = peakFrequency (signal, (size_t) shifter.getBufferLength(), c.sampleRate,
                                               expectedHz * 0.8, expectedHz * 1.2);
        EXPECT_NEAR (measured, expectedHz, tolerance) << "input " << c.inputHz << " ratio " << c.ratio;
    }
}

TEST (PitchShifter, ResetClearsHistoryAndDelay)
{
    PitchShifter shifter;
    shifter.prepare (48000.0);

    for (const float x : sine (250.0, 48000.0, 3000))
        shifter.processSample (x, 1.4f, 1.0f);
    ASSERT_NE (shifter.getDelay(), 0.0f);

    shifter.reset();
    EXPECT_EQ (shifter.getDelay(), 0.0f);

    // Fresh after reset: a zero input reads only zeros from every tap, for a whole history length.
    for (int n = 0; n < shifter.getBufferLength() + 10; ++n)
        ASSERT_EQ (shifter.processSample (0.0f, 1.4f, 1.0f), 0.0f) << n;
}

// The engine moves the shifter a run at a time: positions and weights four or eight samples at once, both
// channels' reads together from frames stored side by side (with a copy of the first frame after
// the last, for reads that straddle the end). A run must give what advance() and read() give
// sample by sample, within the run's polynomial window weights (1e-7 of each weight), and a
// skipped run must leave the histories and the taps where storing every sample would: at short
// and long histories, runs of every length up to a chunk, ratios at and between their limits,
// the correction faded out and back in.
TEST (PitchShifter, RunsMatchSampleBySampleOnBothChannels)
{
    constexpr int total = 12000;
    constexpr double weightTolerance = 1.0e-6;   // two weights within 1e-7 times samples of up to 1

    for (const double rate : { 44100.0, 8000.0, 192000.0 })
    {
        for (const int runLength : { 64, 17, 1 })
        for (const int planLanes : { 4, 8 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, runs of " << runLength << ", planned " << planLanes << " at a time");
            PitchShifter byRun, bySample;
            byRun.prepare (rate);
            bySample.prepare (rate);

            const auto inL = sine (220.0, rate, total);
            auto inR = sine (331.0, rate, total);
            for (auto& x : inR)
                x *= 0.8f;

            int runNumber = 0;

            for (int start = 0; start < total; start += runLength, ++runNumber)
            {
                const int n = std::min (runLength, total - start);
                float ratios[PitchShifter::maxRun], amounts[PitchShifter::maxRun];

                for (int k = 0; k < n; ++k)
                {
                    const int i = start + k;
                    ratios[k] = 0.25f + 3.75f * (float) ((i / 650) % 6) / 5.0f;   // 0.25 ... 4, in steps
                    amounts[k] = (i / 1700) % 3 == 1 ? 0.0f : 0.2f + 0.0008f * (float) (i % 1000);
                }

                const bool skip = runNumber % 7 == 3;
                float outL[PitchShifter::maxRun], outR[PitchShifter::maxRun];

                if (skip)
                    byRun.skipRun (ratios, amounts, inL.data() + start, inR.data() + start, n);
                else
                    processRun (byRun, planLanes, ratios, amounts, inL.data() + start, inR.data() + start, outL, outR, n);

                for (int k = 0; k < n; ++k)
                {
                    const int i = start + k;
                    const auto frame = bySample.advance (ratios[k], amounts[k]);

                    if (skip)
                    {
                        bySample.store (0, frame, inL[(size_t) i]);
                        bySample.store (1, frame, inR[(size_t) i]);
                        continue;
                    }

                    ASSERT_NEAR (outL[k], bySample.read (0, frame, inL[(size_t) i]), weightTolerance) << "sample " << i;
                    ASSERT_NEAR (outR[k], bySample.read (1, frame, inR[(size_t) i]), weightTolerance) << "sample " << i;
                }

                ASSERT_EQ (byRun.getDelay(), bySample.getDelay()) << "after the run from " << start;
            }
        }
    }
}

// A run stores all its input before it reads, which a tap standing exactly at its write position
// must not see: the second sample it reads (with no weight) is the one there before the run, and
// its sign still reaches the output. With the delay standing still (every ratio 1) the window
// weights are exactly 0 and 1 in both forms, so a run must give the very bits of advance() and
// read(), signs of zero included: the first tap at the write position (delay 0) or the second
// (delay half a window, reached in steps of exactly 0.5), at the lowest rate and a high one, runs
// of every kind of length, which at the lowest rate also split at the history's wrap.
TEST (PitchShifter, RunsAtTheWritePositionMatchSampleBySampleBitForBit)
{
    struct Case { double rate; int leadIn; };   // leadIn: samples at ratio 0.5 before the ratio stays at 1
    const Case cases[] { { 8000.0, 0 }, { 8000.0, 256 }, { 192000.0, 0 }, { 192000.0, 4992 } };
    constexpr int total = 3000;

    for (const auto& c : cases)
    {
        for (const int runLength : { 64, 37, 4, 1 })
        for (const int planLanes : { 4, 8 })
        {
            SCOPED_TRACE (testing::Message() << c.rate << " Hz, lead-in " << c.leadIn << ", runs of " << runLength
                                             << ", planned " << planLanes << " at a time");
            PitchShifter byRun, bySample;
            byRun.prepare (c.rate);
            bySample.prepare (c.rate);
            const int steps = c.leadIn + total;

            // Zeros of random signs, now and then a small number.
            std::vector<float> inL ((size_t) steps), inR ((size_t) steps);
            uint32_t state = 7u;
            for (size_t i = 0; i < inL.size(); ++i)
            {
                for (auto* x : { &inL[i], &inR[i] })
                {
                    state = state * 1664525u + 1013904223u;
                    *x = (state >> 31) != 0 ? -0.0f : 0.0f;
                    if ((state >> 24) % 16 == 0)
                        *x = (float) (state >> 8) * 1.0e-9f;
                }
            }

            for (int start = 0; start < steps; start += runLength)
            {
                const int n = std::min (runLength, steps - start);
                float ratios[PitchShifter::maxRun], amounts[PitchShifter::maxRun], outL[PitchShifter::maxRun], outR[PitchShifter::maxRun];

                for (int k = 0; k < n; ++k)
                {
                    ratios[k] = start + k < c.leadIn ? 0.5f : 1.0f;
                    amounts[k] = 1.0f;
                }

                processRun (byRun, planLanes, ratios, amounts, inL.data() + start, inR.data() + start, outL, outR, n);

                for (int k = 0; k < n; ++k)
                {
                    const size_t i = (size_t) (start + k);
                    const auto frame = bySample.advance (ratios[k], amounts[k]);
                    const float expectedL = bySample.read (0, frame, inL[i]), expectedR = bySample.read (1, frame, inR[i]);

                    if ((int) i < c.leadIn)
                        continue;

                    uint32_t bits[4];
                    std::memcpy (bits + 0, outL + k, 4);
                    std::memcpy (bits + 1, &expectedL, 4);
                    std::memcpy (bits + 2, outR + k, 4);
                    std::memcpy (bits + 3, &expectedR, 4);
                    ASSERT_EQ (bits[0], bits[1]) << "left, sample " << i;
                    ASSERT_EQ (bits[2], bits[3]) << "right, sample " << i;
                }

                ASSERT_EQ (byRun.getDelay(), bySample.getDelay()) << "after the run from " << start;
            }

            EXPECT_EQ (byRun.getDelay(), c.leadIn == 0 ? 0.0f : 0.5f * byRun.getWindowLength());
        }
    }
}
