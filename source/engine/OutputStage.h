#pragma once

#include "engine/WideInstructions.h"

#include "engine/Float4.h"
#include "engine/Smoothing.h"
#include "engine/VoiceChunk.h"

#include <algorithm>
#include <cmath>

/** Mixes the processed voice with the dry input, matches the output's level to the input's
    (when on) and applies the output gain, writing the result over the input.
*/
class OutputStage
{
public:
    void prepare (double sampleRate)
    {
        constexpr float levelGainTime = 0.080f, levelFollowTime = 0.150f;
        levelGainCoeff = onePoleCoefficient (levelGainTime, sampleRate);
        levelFollowCoeff = onePoleCoefficient (levelFollowTime, sampleRate);
        reset();
    }

    void reset() noexcept
    {
        inputLevel = outputLevel = 0.0f;
        levelGain = 1.0f;
    }

    /** Returns false when some output sample is NaN (the limits keep infinities out). */
    KESHDRAVO_CHAIN_INLINE bool process (VoiceChunk& c, bool levelMatch) noexcept
    {
        constexpr float minLevelGain = 0.2f, maxLevelGain = 5.0f;
        constexpr float outputLimit = 4.0f;

        const float* const mixAmount = c.settings[rampedMix];
        const float* const outputGain = c.settings[rampedOutputGain];

        // The level followers run in locals for the chunk.
        float inLevel = inputLevel, outLevel = outputLevel, gain = levelGain;

        for (int k = 0; k < c.numSamples; ++k)
        {
            const float mix = mixAmount[k];
            float outL = mix * c.voiceL[k] + (1.0f - mix) * c.left[k];
            float outR = mix * c.voiceR[k] + (1.0f - mix) * c.right[k];

            if (levelMatch)
            {
                inLevel = smooth (inLevel, std::abs (c.mono[k]), levelFollowCoeff);
                outLevel = smooth (outLevel, std::abs ((outL + outR) * 0.5f), levelFollowCoeff);

                const float ratio = outLevel > silentOutputLevel ? std::clamp (inLevel / outLevel, minLevelGain, maxLevelGain)
                                                                 : 1.0f;
                gain = smooth (gain, ratio, levelGainCoeff);
                outL *= gain;
                outR *= gain;
            }
            else
            {
                gain = 1.0f;
            }

            c.left[k] = std::clamp (outL * outputGain[k], -outputLimit, outputLimit);
            c.right[k] = std::clamp (outR * outputGain[k], -outputLimit, outputLimit);
        }

        inputLevel = inLevel;
        outputLevel = outLevel;
        levelGain = gain;

        // A pass of its own, four samples at a time: inside the loop above the test cost more.
        Int4 notNumbers {};
        int k = 0;
        for (; k + 4 <= c.numSamples; k += 4)
        {
            const Float4 l = load4 (c.left + k), r = load4 (c.right + k);
            notNumbers |= (l != l) | (r != r);
        }

        bool numbers = ! anyLane (notNumbers);
        for (; k < c.numSamples; ++k)
            numbers = numbers && c.left[k] == c.left[k] && c.right[k] == c.right[k];

        return numbers;
    }

    /** True when process() on silence (input and voice all zeros) would change no level: the
        output is then zeros. */
    bool isSteadyOnZeros (bool levelMatch) const noexcept
    {
        // process() would set the gain to 1, so only a gain already there stays unchanged.
        if (! levelMatch)
            return levelGain == 1.0f;

        // A level is steady when one more step returns the same float, even if it is not zero. The
        // output level must also be no higher than the floor, which makes 1 the gain's target.
        return smooth (inputLevel, 0.0f, levelFollowCoeff) == inputLevel
            && smooth (outputLevel, 0.0f, levelFollowCoeff) == outputLevel
            && ! (outputLevel > silentOutputLevel)
            && smooth (levelGain, 1.0f, levelGainCoeff) == levelGain;
    }

    float getInputLevel() const noexcept    { return inputLevel; }
    float getOutputLevel() const noexcept   { return outputLevel; }
    float getLevelGain() const noexcept     { return levelGain; }

private:
    static constexpr float silentOutputLevel = 0.00001f;

    float levelGainCoeff = 0.0f, levelFollowCoeff = 0.0f;
    float inputLevel = 0.0f, outputLevel = 0.0f, levelGain = 1.0f;
};
