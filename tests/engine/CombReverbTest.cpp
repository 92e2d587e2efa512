#include <gtest/gtest.h>

#include "engine/CombReverb.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
    std::vector<float> impulseResponse (CombReverb& reverb, int numSamples)
    {
        std::vector<float> out ((size_t) numSamples);
        for (int n = 0; n < numSamples; ++n)
            out[(size_t) n] = reverb.processSample (n == 0 ? 1.0f : 0.0f);
        return out;
    }

    double energy (const std::vector<float>& x, size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) x[i] * x[i];
        return sum;
    }
}

TEST (CombReverb, LineLengthsFollowTheRateAndTheStereoOffset)
{
    struct Case { double sampleRate; int offset; int combs[4]; int allpasses[2]; };

    const Case cases[] =
    {
        { 44100.0, 0,  { 1116, 1188, 1277, 1356 }, { 556, 441 } },
        { 44100.0, 23, { 1139, 1211, 1300, 1379 }, { 579, 464 } },
        { 48000.0, 0,  { 1214, 1293, 1389, 1475 }, { 605, 480 } },
        { 48000.0, 23, { 1237, 1316, 1412, 1498 }, { 628, 503 } },
        { 96000.0, 0,  { 2429, 2586, 2779, 2951 }, { 1210, 960 } },
        { 100.0,   0,  { 8, 8, 8, 8 },             { 8, 8 } },   // absurdly low rate: the 8-sample floor
    };

    for (const auto& c : cases)
    {
        CombReverb reverb;
        reverb.prepare (c.sampleRate, c.offset);

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (reverb.getCombLength (i), c.combs[i]) << c.sampleRate << " comb " << i;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ (reverb.getAllpassLength (i), c.allpasses[i]) << c.sampleRate << " allpass " << i;
    }
}

TEST (CombReverb, RightLinesAreLongerBy23AtEveryRate)
{
    for (const double sampleRate : { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        CombReverb left, right;
        left.prepare (sampleRate, 0);
        right.prepare (sampleRate, 23);

        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (right.getCombLength (i) - left.getCombLength (i), 23) << sampleRate;
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ (right.getAllpassLength (i) - left.getAllpassLength (i), 23) << sampleRate;
    }
}

// The first echo arrives when the shortest comb returns the impulse: through the two allpasses
// (0.25 into the first, whose output -0.125 feeds the second) it comes out as 0.0625.
TEST (CombReverb, ImpulseResponseStartsAtTheShortestComb)
{
    struct Case { double sampleRate; int offset; int firstEcho; };
    const Case cases[] = { { 44100.0, 0, 1116 }, { 44100.0, 23, 1139 }, { 48000.0, 0, 1214 }, { 48000.0, 23, 1237 } };

    for (const auto& c : cases)
    {
        CombReverb reverb;
        reverb.prepare (c.sampleRate, c.offset);
        const auto ir = impulseResponse (reverb, c.firstEcho + 1);

        for (int n = 0; n < c.firstEcho; ++n)
            ASSERT_EQ (ir[(size_t) n], 0.0f) << c.sampleRate << " sample " << n;
        EXPECT_FLOAT_EQ (ir[(size_t) c.firstEcho], 0.0625f) << c.sampleRate;
    }
}

// Steady states that pin the loop gains. A comb of length L with the damping low-pass D(z) in its
// feedback answers H = z^-L / (1 - feedback D(z) z^-L); the allpasses pass DC and Nyquist with a
// gain of +1 for an even length and -1 for an odd one.
// DC: D = 1, each comb gives 1 / 0.38, and with the 0.25 scaling of the sum the output is 1 / 0.38.
// Nyquist at 44.1 kHz: D = 0.32 / 1.68; the three even combs give 1 / (1 - 0.62 D), the odd one
// -1 / (1 + 0.62 D), and the odd second allpass flips the sign: -0.6268375 x.
TEST (CombReverb, SteadyStateGainsAtDcAndNyquist)
{
    const double dampingAtNyquist = 0.32 / 1.68;
    const double evenComb = 1.0 / (1.0 - 0.62 * dampingAtNyquist);
    const double oddComb = -1.0 / (1.0 + 0.62 * dampingAtNyquist);
    const float nyquistGain = (float) (-0.25 * (3.0 * evenComb + oddComb));

    struct Case { bool alternating; float gain; };
    const Case cases[] = { { false, 1.0f / 0.38f }, { true, nyquistGain } };

    for (const auto& c : cases)
    {
        CombReverb reverb;
        reverb.prepare (44100.0, 0);

        for (int n = 0; n < 3 * 44100; ++n)
        {
            const float x = c.alternating && (n % 2) != 0 ? -1.0f : 1.0f;
            const float y = reverb.processSample (x);
            if (n >= 3 * 44100 - 100)
            {
                ASSERT_NEAR (y, c.gain * x, 1.0e-4f) << (c.alternating ? "Nyquist " : "DC ") << n;
            }
        }
    }
}

TEST (CombReverb, TailDecays)
{
    CombReverb reverb;
    reverb.prepare (48000.0, 23);
    const auto ir = impulseResponse (reverb, 4 * 48000);

    const double early = energy (ir, 0, 24000);
    const double late = energy (ir, 3 * 48000, 4 * 48000);

    EXPECT_GT (early, 0.0);
    EXPECT_LT (late, early * 1.0e-6);
    EXPECT_LT (*std::max_element (ir.begin(), ir.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); }), 1.0f);
}

// reset empties the lines and the damping memories but leaves every position where it was;
// prepare rewinds them.
TEST (CombReverb, ResetClearsButKeepsPositions)
{
    CombReverb reverb;
    reverb.prepare (44100.0, 23);

    const int fed = 1500;
    for (int n = 0; n < fed; ++n)
        reverb.processSample (std::sin ((float) n * 0.37f));

    reverb.reset();

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (reverb.getCombPosition (i), fed % reverb.getCombLength (i)) << "comb " << i;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (reverb.getAllpassPosition (i), fed % reverb.getAllpassLength (i)) << "allpass " << i;

    // nothing of the earlier signal remains, not even in the damping memories
    for (int n = 0; n < 3000; ++n)
        ASSERT_EQ (reverb.processSample (0.0f), 0.0f) << n;

    // and an impulse now rings exactly like one into a fresh reverb
    CombReverb fresh;
    fresh.prepare (44100.0, 23);
    const auto expected = impulseResponse (fresh, 6000);
    const auto actual = impulseResponse (reverb, 6000);
    for (size_t n = 0; n < expected.size(); ++n)
        ASSERT_FLOAT_EQ (actual[n], expected[n]) << n;

    reverb.prepare (44100.0, 23);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (reverb.getCombPosition (i), 0);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (reverb.getAllpassPosition (i), 0);
}

// A pair carrying two reverbs must ring exactly like each one sample by sample, across pairs
// living for runs of any length (including empty ones and runs that wrap every line), and hand
// back the positions and damping memories where the per-sample calls leave them.
TEST (CombReverb, PairEqualsEachReverbSampleBySample)
{
    CombReverb perSampleA, perSampleB, pairedA, pairedB;
    perSampleA.prepare (48000.0, 0);
    pairedA.prepare (48000.0, 0);
    perSampleB.prepare (48000.0, 23);
    pairedB.prepare (48000.0, 23);

    const int runLengths[] = { 1, 64, 0, 500, 1777, 3, 2048 };
    int n = 0;

    for (const int runLength : runLengths)
    {
        CombReverb::Pair pair (pairedA, pairedB);

        for (int k = 0; k < runLength; ++k, ++n)
        {
            const float x = std::sin ((float) n * 0.37f) * (n % 700 < 350 ? 1.0f : 0.0f);
            const float y = std::cos ((float) n * 0.21f) * 0.5f;
            ASSERT_EQ (pair.processFirst (x), perSampleA.processSample (x)) << "run of " << runLength << ", sample " << k;
            ASSERT_EQ (pair.processSecond (y), perSampleB.processSample (y)) << "run of " << runLength << ", sample " << k;
        }
    }

    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (pairedA.getCombPosition (i), perSampleA.getCombPosition (i)) << "comb " << i;
        EXPECT_EQ (pairedB.getCombPosition (i), perSampleB.getCombPosition (i)) << "comb " << i;
    }
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (pairedA.getAllpassPosition (i), perSampleA.getAllpassPosition (i)) << "allpass " << i;
        EXPECT_EQ (pairedB.getAllpassPosition (i), perSampleB.getAllpassPosition (i)) << "allpass " << i;
    }

    // The damping memories came back too: the tails stay equal after the last pair has gone.
    for (int k = 0; k < 3000; ++k)
    {
        ASSERT_EQ (pairedA.processSample (0.0f), perSampleA.processSample (0.0f)) << "tail sample " << k;
        ASSERT_EQ (pairedB.processSample (0.0f), perSampleB.processSample (0.0f)) << "tail sample " << k;
    }
}

TEST (CombReverb, RunsGiveWhatThePairGivesSampleBySample)
{
    // The same two reverbs fed alike, one pair sample by sample, the other in runs as the space
    // stage runs them: chunks of several lengths, each cut where a line wraps, at rates where the
    // lines are far longer than a chunk and where they are shorter (8 samples).
    const struct { double rate; int chunk; } cases[] {
        { 44100.0, 64 }, { 44100.0, 37 }, { 8000.0, 64 }, { 96000.0, 1 }, { 100.0, 64 }, { 100.0, 5 },
    };
    constexpr int maxChunk = 64, total = 6000;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, chunks of " << c.chunk);
        CombReverb bySampleL, bySampleR, inRunsL, inRunsR;
        bySampleL.prepare (c.rate, 0);
        inRunsL.prepare (c.rate, 0);
        bySampleR.prepare (c.rate, 23);
        inRunsR.prepare (c.rate, 23);

        auto inputL = [] (int n) { return n % 900 < 500 ? 0.5f * std::sin ((float) n * 0.21f) + 0.1f : 0.0f; };
        auto inputR = [] (int n) { return n % 700 < 300 ? 0.4f * std::sin ((float) n * 0.13f + 1.0f) : 0.0f; };
        int runs = 0, wetSamples = 0;

        for (int start = 0; start < total; start += c.chunk)
        {
            float sumL[maxChunk], sumR[maxChunk], wetL[maxChunk], wetR[maxChunk];
            CombReverb::Pair bySample (bySampleL, bySampleR), inRuns (inRunsL, inRunsR);

            for (int done = 0; done < c.chunk;)
            {
                auto run = inRuns.startRun (c.chunk - done);
                ASSERT_GT (run.getLength(), 0);
                for (int j = 0; j < run.getLength(); ++j)
                    run.combStep (j, inputL (start + done + j), inputR (start + done + j), sumL + done, sumR + done);
                inRuns.endRun (run, sumL + done, sumR + done, wetL + done, wetR + done);
                done += run.getLength();
                ++runs;
            }

            for (int j = 0; j < c.chunk; ++j)
            {
                ASSERT_EQ (wetL[j], bySample.processFirst (inputL (start + j))) << "sample " << start + j;
                ASSERT_EQ (wetR[j], bySample.processSecond (inputR (start + j))) << "sample " << start + j;
                wetSamples += wetL[j] != 0.0f ? 1 : 0;
            }
        }

        EXPECT_GT (wetSamples, total / 4) << "the reverbs must have rung for the comparison to mean anything";
        if (c.chunk > 1)
            EXPECT_GT (runs, total / c.chunk) << "no run was ever cut at a wrap";
        for (int i = 0; i < CombReverb::numCombs; ++i)
            EXPECT_EQ (inRunsL.getCombPosition (i), bySampleL.getCombPosition (i));
        for (int i = 0; i < CombReverb::numAllpasses; ++i)
            EXPECT_EQ (inRunsR.getAllpassPosition (i), bySampleR.getAllpassPosition (i));
    }
}
