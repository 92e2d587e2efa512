#include <gtest/gtest.h>

#include "engine/SvfSection.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** Peak magnitude of the low and high outputs for a unit sine, after the filter has settled. */
    SvfSection::Output sineGain (SvfSection& filter, double hz, double sampleRate)
    {
        const int settle = (int) sampleRate / 2, measure = (int) sampleRate / 4;
        SvfSection::Output peak { 0.0f, 0.0f };

        for (int n = 0; n < settle + measure; ++n)
        {
            const auto out = filter.processSample ((float) std::sin (2.0 * pi * hz * n / sampleRate));
            if (n >= settle)
            {
                peak.low = std::max (peak.low, std::abs (out.low));
                peak.high = std::max (peak.high, std::abs (out.high));
            }
        }

        return peak;
    }
}

// g = tan (pi fc / sampleRate), k = 1 / max (Q, 0.35), a1 = 1 / (1 + g (g + k)), a2 = g a1,
// a3 = g a2, worked out by hand at double precision; fc is limited to 20 Hz ... 0.45 sampleRate.
TEST (SvfSection, CoefficientsMatchHandComputedValues)
{
    struct Case { double sampleRate; float cutoffHz, q; double k, a1, a2, a3; };

    const Case cases[] =
    {
        { 44100.0, 1000.0f,  0.7071f, 1.4142271, 0.90415141,  0.064519052,  0.0046039944 },
        { 48000.0, 24.0f,    0.7f,    1.4285714, 0.99775857,  0.0015672768, 2.4618746e-06 },
        { 44100.0, 3200.0f,  0.7f,    1.4285714, 0.72189594,  0.16747552,   0.038853315 },
        { 44100.0, 10.0f,    1.0f,    1.0,       0.99857524,  0.0014227296, 2.0270476e-06 },   // held at 20 Hz
        { 44100.0, 30000.0f, 2.0f,    0.5,       0.022716775, 0.14342807,   0.90556919 },      // held at 19845 Hz
        { 48000.0, 25000.0f, 0.5f,    2.0,       0.018694747, 0.11803399,   0.74523728 },      // held at 21600 Hz
        { 96000.0, 500.0f,   0.2f,    2.8571429, 0.95508991,  0.015629017,  0.00025575202 },   // Q held at 0.35
        { 44100.0, 19845.0f, 8.0f,    0.125,     0.024008061, 0.15158093,   0.95704432 },
    };

    for (const auto& c : cases)
    {
        SvfSection filter;
        filter.setSampleRate (c.sampleRate);
        filter.setCutoff (c.cutoffHz, c.q);

        const auto near = [] (double actual, double expected) { return std::abs (actual - expected) <= 2.0e-5 * expected; };
        EXPECT_PRED2 (near, filter.k(), c.k)   << c.sampleRate << " " << c.cutoffHz << " " << c.q;
        EXPECT_PRED2 (near, filter.a1(), c.a1) << c.sampleRate << " " << c.cutoffHz << " " << c.q;
        EXPECT_PRED2 (near, filter.a2(), c.a2) << c.sampleRate << " " << c.cutoffHz << " " << c.q;
        EXPECT_PRED2 (near, filter.a3(), c.a3) << c.sampleRate << " " << c.cutoffHz << " " << c.q;
    }
}

TEST (SvfSection, DampingFollowsQWithAFloorAt035)
{
    struct Case { float q, k; };
    const Case cases[] = { { 0.5f, 2.0f }, { 1.0f, 1.0f }, { 8.0f, 0.125f }, { 0.35f, 1.0f / 0.35f },
                           { 0.2f, 1.0f / 0.35f }, { 0.0f, 1.0f / 0.35f }, { -4.0f, 1.0f / 0.35f } };

    for (const auto& c : cases)
    {
        SvfSection filter;
        filter.setSampleRate (44100.0);
        filter.setCutoff (1000.0f, c.q);
        EXPECT_FLOAT_EQ (filter.k(), c.k) << c.q;
    }
}

TEST (SvfSection, CutoffIsHeldBetween20HzAnd045TimesTheRate)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        SvfSection limited, edge;
        limited.setSampleRate (sampleRate);
        edge.setSampleRate (sampleRate);

        limited.setCutoff (5.0f, 0.7f);
        edge.setCutoff (20.0f, 0.7f);
        EXPECT_EQ (limited.a1(), edge.a1());
        EXPECT_EQ (limited.a2(), edge.a2());

        limited.setCutoff (1.0e6f, 0.7f);
        edge.setCutoff ((float) (0.45 * sampleRate), 0.7f);
        EXPECT_EQ (limited.a1(), edge.a1());
        EXPECT_EQ (limited.a2(), edge.a2());

        // and just inside the limits the coefficients do move
        edge.setCutoff ((float) (0.44 * sampleRate), 0.7f);
        EXPECT_NE (limited.a2(), edge.a2());
    }
}

// DC passes the low output whole and leaves nothing at the high output: the DC blocker's case.
TEST (SvfSection, LowPassPassesDcAndHighPassRemovesIt)
{
    struct Case { double sampleRate; float cutoffHz, q; };
    const Case cases[] = { { 44100.0, 24.0f, 0.7f }, { 48000.0, 200.0f, 3.0f }, { 44100.0, 2500.0f, 0.5f } };

    for (const auto& c : cases)
    {
        SvfSection filter;
        filter.setSampleRate (c.sampleRate);
        filter.setCutoff (c.cutoffHz, c.q);

        SvfSection::Output out {};
        for (int n = 0; n < (int) c.sampleRate; ++n)
            out = filter.processSample (0.75f);

        EXPECT_NEAR (out.low, 0.75f, 1.0e-4f) << c.cutoffHz;
        EXPECT_NEAR (out.high, 0.0f, 1.0e-4f) << c.cutoffHz;
    }
}

// The cutoff is pre-warped, so at the cutoff both outputs have a gain of exactly Q; five octaves above
// it the low-pass is down by the square of the pre-warped frequency ratio (about 60 dB) while the
// high-pass passes, five octaves below the reverse.
TEST (SvfSection, FrequencyResponse)
{
    struct Case { double sampleRate; float cutoffHz, q; double toneHz; float low, high, tolerance; };

    const Case cases[] =
    {
        { 44100.0, 1000.0f,  4.0f,    1000.0,  4.0f,     4.0f,     0.04f },
        { 48000.0, 10000.0f, 0.7071f, 10000.0, 0.7071f,  0.7071f,  0.01f },
        { 44100.0, 200.0f,   0.7071f, 6400.0,  0.000844f, 1.0f,     0.00002f },   // five octaves up
        { 44100.0, 3200.0f,  0.7f,    100.0,   0.99998f,  0.000943f, 0.00002f },  // five octaves down
    };

    for (const auto& c : cases)
    {
        SvfSection filter;
        filter.setSampleRate (c.sampleRate);
        filter.setCutoff (c.cutoffHz, c.q);
        const auto gain = sineGain (filter, c.toneHz, c.sampleRate);
        EXPECT_NEAR (gain.low, c.low, c.tolerance) << c.cutoffHz << " Q " << c.q << " tone " << c.toneHz;
        EXPECT_NEAR (gain.high, c.high, c.tolerance) << c.cutoffHz << " Q " << c.q << " tone " << c.toneHz;
    }
}

// setCutoff keeps the integrator memories, so a settled filter carries on without a jump;
// reset clears them.
TEST (SvfSection, SetCutoffKeepsMemoriesAndResetClearsThem)
{
    SvfSection filter;
    filter.setSampleRate (44100.0);
    filter.setCutoff (300.0f, 0.7f);

    for (int n = 0; n < 44100; ++n)
        filter.processSample (1.0f);

    filter.setCutoff (5000.0f, 2.0f);
    EXPECT_NEAR (filter.processSample (1.0f).low, 1.0f, 1.0e-5f);

    filter.reset();
    const auto first = filter.processSample (1.0f);
    EXPECT_FLOAT_EQ (first.low, filter.a3());
    EXPECT_LT (first.low, 0.5f);
}

// The DC blocking runs both channels as two lanes of one register: for every kind of setting (a
// low cutoff at high resonance, a mid one, the highest cutoff at low resonance, the DC blocker's),
// with the coefficients changed every 16 samples as the tone filter does and the lanes living for
// runs of any length, each lane must give its own section's outputs bit for bit, and the sections
// must get their memories and coefficients back when the lanes end.
TEST (SvfLanes, TwoLanesEachEqualTheirOwnSectionBitForBit)
{
    struct Setting { const char* what; float cutoffHz, q; bool moving; };
    const Setting settings[] {
        { "low cutoff, high resonance", 80.0f, 12.0f, false },
        { "mid cutoff, moving every 16 samples", 1500.0f, 0.7f, true },
        { "highest cutoff, low resonance", 30000.0f, 0.2f, false },
        { "DC blocker", 24.0f, 0.7f, false },
    };

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.what);
        SvfSection pairedA, pairedB, aloneA, aloneB;
        for (auto* s : { &pairedA, &pairedB, &aloneA, &aloneB })
        {
            s->setSampleRate (48000.0);
            s->setCutoff (setting.cutoffHz, setting.q);
        }

        int n = 0;

        for (const int runLength : { 64, 1, 0, 17, 500, 3 })
        {
            SvfLanes<2> pair (pairedA, pairedB);

            for (int k = 0; k < runLength; ++k, ++n)
            {
                if (setting.moving && n % 16 == 0)
                {
                    const auto c = aloneA.coefficientsFor (setting.cutoffHz * (1.0f + 0.5f * std::sin ((float) n * 0.01f)), setting.q);
                    pair.setCoefficients (c, 2);
                    aloneA.setCoefficients (c);
                    aloneB.setCoefficients (c);
                }

                const float xa = std::sin ((float) n * 0.37f) * (n % 300 < 150 ? 1.0f : 0.01f);
                const float xb = std::cos ((float) n * 0.053f) * 0.5f + 0.25f;   // with an offset to block
                const auto out = pair.processSample (Float4 { xa, xb, 0.0f, 0.0f });
                const auto a = aloneA.processSample (xa);
                const auto b = aloneB.processSample (xb);

                ASSERT_EQ (out.low[0], a.low) << "sample " << n;
                ASSERT_EQ (out.high[0], a.high) << "sample " << n;
                ASSERT_EQ (out.low[1], b.low) << "sample " << n;
                ASSERT_EQ (out.high[1], b.high) << "sample " << n;
            }
        }

        for (const auto& [paired, alone] : { std::pair (&pairedA, &aloneA), std::pair (&pairedB, &aloneB) })
        {
            EXPECT_EQ (paired->a1(), alone->a1());
            EXPECT_EQ (paired->k(), alone->k());
            for (int k = 0; k < 200; ++k)
                ASSERT_EQ (paired->processSample (0.0f).low, alone->processSample (0.0f).low) << "tail sample " << k;
        }
    }
}

// The voice filter runs the air band as a third lane beside the tone filters' two: for settings
// of every kind in both the first two lanes and the third, with the first two's cutoff moved every
// 16 samples (or once, in the middle of a run) while the third keeps its own, and the lanes living
// for runs of any length, each lane must give its own section's outputs bit for bit, and the
// sections must get their memories and coefficients back when the lanes end.
TEST (SvfLanes, ThreeLanesEachEqualTheirOwnSectionBitForBit)
{
    enum class Move { never, every16Samples, onceMidRun };
    struct Setting { const char* what; float pairHz, pairQ, thirdHz, thirdQ; Move move; };
    const Setting settings[] {
        { "low cutoff, high resonance beside the air band", 80.0f, 12.0f, 3200.0f, 0.7f, Move::never },
        { "mid cutoff moving every 16 samples", 1500.0f, 0.7f, 3200.0f, 0.7f, Move::every16Samples },
        { "cutoff jumping once mid-run", 400.0f, 3.0f, 3200.0f, 0.7f, Move::onceMidRun },
        { "highest cutoff, low resonance, beside a low third", 30000.0f, 0.2f, 24.0f, 0.7f, Move::every16Samples },
        { "third at the highest cutoff, high resonance", 200.0f, 0.5f, 30000.0f, 8.0f, Move::onceMidRun },
    };

    for (const auto& setting : settings)
    {
        SCOPED_TRACE (setting.what);
        SvfSection laned[3], alone[3];
        for (int i = 0; i < 3; ++i)
            for (auto* s : { &laned[i], &alone[i] })
            {
                s->setSampleRate (48000.0);
                s->setCutoff (i < 2 ? setting.pairHz : setting.thirdHz, i < 2 ? setting.pairQ : setting.thirdQ);
            }

        const auto input = [] (int lane, int n)
        {
            switch (lane)
            {
                case 0:  return std::sin ((float) n * 0.37f) * (n % 300 < 150 ? 1.0f : 0.01f);
                case 1:  return std::cos ((float) n * 0.053f) * 0.5f + 0.25f;
                default: return std::sin ((float) n * 1.9f) * 0.8f - std::sin ((float) n * 0.011f) * 0.3f;
            }
        };

        int n = 0;

        for (const int runLength : { 64, 1, 0, 17, 500, 3 })
        {
            SvfLanes<3> trio (laned[0], laned[1], laned[2]);

            for (int k = 0; k < runLength; ++k, ++n)
            {
                const bool moves = setting.move == Move::every16Samples ? n % 16 == 0
                                 : setting.move == Move::onceMidRun && k == runLength / 2 && runLength > 100;
                if (moves)
                {
                    const float hz = setting.pairHz * (1.0f + 0.5f * std::sin ((float) n * 0.01f + 1.0f));
                    const auto c = alone[0].coefficientsFor (hz, setting.pairQ);
                    trio.setCoefficients (c, 2);
                    alone[0].setCoefficients (c);
                    alone[1].setCoefficients (c);
                }

                const auto out = trio.processSample (Float4 { input (0, n), input (1, n), input (2, n), 0.0f });

                for (int lane = 0; lane < 3; ++lane)
                {
                    const auto expected = alone[lane].processSample (input (lane, n));
                    ASSERT_EQ (out.low[lane], expected.low) << "lane " << lane << " sample " << n;
                    ASSERT_EQ (out.high[lane], expected.high) << "lane " << lane << " sample " << n;
                }
            }
        }

        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ (laned[i].a1(), alone[i].a1()) << "section " << i;
            EXPECT_EQ (laned[i].a2(), alone[i].a2()) << "section " << i;
            EXPECT_EQ (laned[i].a3(), alone[i].a3()) << "section " << i;
            EXPECT_EQ (laned[i].k(), alone[i].k()) << "section " << i;
            for (int k = 0; k < 200; ++k)
                ASSERT_EQ (laned[i].processSample (0.0f).high, alone[i].processSample (0.0f).high) << "section " << i << " tail sample " << k;
        }
    }
}
