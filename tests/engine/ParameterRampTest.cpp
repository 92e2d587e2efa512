#include "engine/ParameterRamp.h"
#include "engine/VoiceEngine.h"

#include "EngineTestSignals.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
    std::vector<float> take (ParameterRamp& ramp, int numSamples)
    {
        std::vector<float> values ((std::size_t) numSamples);
        ramp.fill (values.data(), numSamples);
        return values;
    }
}

// Settings that do not move must reach the chain bit for bit as they are, and a ramp must end
// exactly on its target, however the steps round on the way.
TEST (ParameterRamp, HoldsItsTargetExactlyAndEndsOnIt)
{
    struct Case
    {
        const char* name;
        float from, to;
        int rampLength;
    };

    for (const auto& c : { Case { "a value that does not move", 0.3f, 0.3f, 882 },
                           Case { "a tenth, which no step adds up to", 0.0f, 0.1f, 882 },
                           Case { "down across a wide range", 12000.0f, 60.0f, 441 },
                           Case { "a ramp of one sample jumps", 1.0f, 0.25f, 1 } })
    {
        SCOPED_TRACE (c.name);
        ParameterRamp ramp;
        ramp.setRampLength (c.rampLength);
        ramp.snapTo (c.from);
        ramp.setTarget (c.to);

        const auto values = take (ramp, c.rampLength + 100);

        for (int k = 0; k < c.rampLength - 1; ++k)
            ASSERT_TRUE (c.from <= c.to ? values[(std::size_t) k] <= c.to : values[(std::size_t) k] >= c.to) << k;

        for (int k = c.rampLength - 1; k < (int) values.size(); ++k)
            ASSERT_EQ (values[(std::size_t) k], c.to) << k;

        EXPECT_FALSE (ramp.isRamping());
    }
}

// A host moving a setting a little every block: each new target restarts the ramp from where the
// value stands, so it keeps moving without a jump at the block edge.
TEST (ParameterRamp, ANewTargetContinuesFromThePresentValue)
{
    constexpr int rampLength = 882, block = 512;
    ParameterRamp ramp;
    ramp.setRampLength (rampLength);
    ramp.snapTo (0.0f);

    float previous = 0.0f, largestStep = 0.0f;

    for (int b = 1; b <= 40; ++b)
    {
        ramp.setTarget (0.01f * (float) b);

        for (float value : take (ramp, block))
        {
            largestStep = std::max (largestStep, std::abs (value - previous));
            previous = value;
        }
    }

    // The host's step per block spread over the ramp, never the step itself.
    EXPECT_LT (largestStep, 0.01f / rampLength * 2.0f);
    EXPECT_GT (previous, 0.38f);
}

// reset() starts afresh: a ramp left half done must not carry over into the next block.
TEST (ParameterRamp, ResetDropsARampInProgress)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const auto voice = testsignals::sungVowel (220.0, 0.3f, block * 8, rate);

    EngineParams settled;
    settled.mix = 0.5f;
    settled.tone = 800.0f;
    settled.outputGain = 0.5f;

    VoiceEngine interrupted;
    interrupted.params = EngineParams {};
    interrupted.prepare (rate, block);
    auto scratch = voice;
    interrupted.process (scratch.data(), nullptr, block);
    interrupted.params = settled;
    interrupted.process (scratch.data() + block, nullptr, block / 8);   // a ramp is under way
    interrupted.reset();

    VoiceEngine fresh;
    fresh.params = settled;
    fresh.prepare (rate, block);

    auto a = voice, b = voice;
    interrupted.process (a.data(), nullptr, (int) a.size());
    fresh.process (b.data(), nullptr, (int) b.size());

    for (std::size_t n = 0; n < a.size(); ++n)
        ASSERT_EQ (a[n], b[n]) << n;
}
