#include <gtest/gtest.h>

#include "engine/BlepOscillator.h"

#include <cmath>

TEST (BlepOscillator, PolyBlepCorrectsOnlyNextToTheStep)
{
    struct Case { float t, dt, expected; };

    const Case cases[] =
    {
        { 0.0f,   0.01f, -1.0f },    // at the step
        { 0.005f, 0.01f, -0.25f },   // half an increment after it
        { 0.995f, 0.01f,  0.25f },   // half an increment before it
        { 0.01f,  0.01f,  0.0f },    // exactly one increment after: outside
        { 0.99f,  0.01f,  0.0f },    // exactly one increment before: outside
        { 0.5f,   0.01f,  0.0f },
        { 0.1f,   0.3f,  -0.4444444f },
        { 0.8f,   0.3f,   0.1111111f },
        { 0.0f,   0.0f,   0.0f },    // no increment, no correction
        { 0.0f,  -0.1f,   0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (polyBlep (c.t, c.dt), c.expected, 1.0e-6f) << "t " << c.t << " dt " << c.dt;
}

// At 13230 Hz and 44.1 kHz the increment is 0.3: the phases run 0, .3, .6, .9, .2, .5, .8, .1, so
// both corrected regions and the plain ramp are visited.
TEST (BlepOscillator, SawAndSquareAtKnownPhases)
{
    const float expectedPhase[] = { 0.0f, 0.3f, 0.6f, 0.9f, 0.2f, 0.5f, 0.8f, 0.1f };
    const float expectedSaw[]   = { 0.0f, -0.4f, 0.2f, 0.3555556f, -0.4888889f, 0.0f, 0.4888889f, -0.3555556f };

    BlepOscillator osc;
    osc.setSampleRate (44100.0);
    osc.setFrequency (13230.0f);
    ASSERT_FLOAT_EQ (osc.getIncrement(), 0.3f);

    for (int n = 0; n < 8; ++n)
    {
        EXPECT_NEAR (osc.getPhase(), expectedPhase[n], 1.0e-6f) << n;
        EXPECT_NEAR (osc.saw(), expectedSaw[n], 1.0e-5f) << n;
    }

    // Increment 0.25: the square reads 0 at each of its jumps (the midpoint) and +1 / -1 between.
    BlepOscillator square;
    square.setSampleRate (44100.0);
    square.setFrequency (11025.0f);
    const float expectedSquare[] = { 0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, -1.0f };

    for (int n = 0; n < 8; ++n)
        EXPECT_NEAR (square.square(), expectedSquare[n], 1.0e-6f) << n;
}

TEST (BlepOscillator, SawReadsZeroAtPhaseZeroWithIncrementOneHundredth)
{
    BlepOscillator osc;
    osc.setSampleRate (44100.0);
    osc.setFrequency (441.0f);
    ASSERT_FLOAT_EQ (osc.getIncrement(), 0.01f);
    EXPECT_EQ (osc.getPhase(), 0.0f);
    EXPECT_EQ (osc.saw(), 0.0f);
    EXPECT_FLOAT_EQ (osc.saw(), -0.98f);
}

// A low square is +1 through its first half cycle and -1 through its second, away from the jumps.
TEST (BlepOscillator, SquareIsPositiveInTheFirstHalf)
{
    BlepOscillator osc;
    osc.setSampleRate (48000.0);
    osc.setFrequency (100.0f);
    const float dt = osc.getIncrement();

    for (int n = 0; n < 48000; ++n)
    {
        const float phase = osc.getPhase();
        const float value = osc.square();
        const bool nearJump = phase < dt || phase > 1.0f - dt || std::abs (phase - 0.5f) < dt;

        if (! nearJump)
        {
            ASSERT_EQ (value, phase < 0.5f ? 1.0f : -1.0f) << "phase " << phase;
        }
        else
        {
            ASSERT_LE (std::abs (value), 1.0f) << "phase " << phase;
        }
    }
}

TEST (BlepOscillator, FrequencyIsLimitedToZeroAndNearlyHalfTheRate)
{
    struct Case { double sampleRate; float hz; float expectedIncrement; };

    const Case cases[] =
    {
        { 44100.0, 30000.0f, 0.45f },
        { 44100.0, 19845.0f, 0.45f },
        { 48000.0, 1.0e6f,   0.45f },
        { 96000.0, 50000.0f, 0.45f },
        { 44100.0, -200.0f,  0.0f },
        { 44100.0, 0.0f,     0.0f },
    };

    for (const auto& c : cases)
    {
        BlepOscillator osc;
        osc.setSampleRate (c.sampleRate);
        osc.setFrequency (c.hz);
        EXPECT_FLOAT_EQ (osc.getIncrement(), c.expectedIncrement) << c.sampleRate << " " << c.hz;
    }

    // With no increment the phase stands and no correction applies.
    BlepOscillator still;
    still.setSampleRate (44100.0);
    still.setFrequency (-5.0f);
    EXPECT_EQ (still.saw(), -1.0f);
    EXPECT_EQ (still.getPhase(), 0.0f);
}

// The increment is a single-precision division by the rate taken as single precision, and the limit
// is formed at full precision before it is taken as single precision. At rates that are not whole
// numbers both differ in the last bit from the other orders of rounding.
TEST (BlepOscillator, IncrementPrecision)
{
    BlepOscillator osc;
    osc.setSampleRate (48000.01);
    osc.setFrequency (1.0f);
    EXPECT_EQ (osc.getIncrement(), 1.0f / 48000.01f);
    EXPECT_NE (osc.getIncrement(), (float) (1.0 / 48000.01));

    osc.setSampleRate (8000.5);
    osc.setFrequency (1.0e6f);
    const float limit = (float) (0.45 * 8000.5);
    ASSERT_NE (limit, 0.45f * 8000.5f);
    EXPECT_EQ (osc.getIncrement(), limit / 8000.5f);
}

// The phase wraps once per cycle and stays in 0 ... 1, so a long run keeps its pitch: after one
// second at 440 Hz the saw has jumped 440 times.
TEST (BlepOscillator, PhaseWrapsOncePerCycle)
{
    BlepOscillator osc;
    osc.setSampleRate (44100.0);
    osc.setFrequency (440.0f);

    int wraps = 0;
    float previous = osc.getPhase();

    for (int n = 0; n < 44100; ++n)
    {
        osc.saw();
        const float phase = osc.getPhase();
        ASSERT_GE (phase, 0.0f);
        ASSERT_LT (phase, 1.0f);
        if (phase < previous)
            ++wraps;
        previous = phase;
    }

    EXPECT_EQ (wraps, 440);

    // setSampleRate keeps the phase; only resetPhase restarts it
    osc.setSampleRate (48000.0);
    EXPECT_EQ (osc.getPhase(), previous);
    osc.resetPhase();
    EXPECT_EQ (osc.getPhase(), 0.0f);
}
