#pragma once

#include "engine/WideInstructions.h"

#include "engine/PitchShifter.h"
#include "engine/VoiceChunk.h"

#include <cmath>

/** Re-tunes both channels of the dry voice by the tracker's correction, faded in by its mix. */
class Retuner
{
public:
    void prepare (double sampleRate)   { shifter.prepare (sampleRate); }
    void reset()                       { shifter.reset(); }

    /** planLanes: how many samples the shifter plans at once, as wide as the chain's copy allows. */
    template <int planLanes>
    KESHDRAVO_CHAIN_INLINE void process (VoiceChunk& c) noexcept
    {
        // The ratios first, so the powers of two run as a loop of independent calls.
        float ratios[VoiceChunk::maxSamples];
        for (int k = 0; k < c.numSamples; ++k)
            ratios[k] = ratioFor (c.semitones[k], c.tuneMix[k]);

        static_assert (VoiceChunk::maxSamples <= PitchShifter::maxRun, "a chunk is one run of the shifter");
        shifter.processRun<planLanes> (ratios, c.tuneMix, c.left, c.right, c.retunedL, c.retunedR, c.numSamples);
    }

    /** Stores the input as process() would, for the chunks of silence that skip the re-tuning:
        the taps move on and the histories hold the silence, so the voice resumes where it would. */
    KESHDRAVO_CHAIN_INLINE void keepUp (const VoiceChunk& c) noexcept
    {
        float ratios[VoiceChunk::maxSamples];
        for (int k = 0; k < c.numSamples; ++k)
            ratios[k] = ratioFor (c.semitones[k], c.tuneMix[k]);

        shifter.skipRun (ratios, c.tuneMix, c.left, c.right, c.numSamples);
    }

    /** True when keepUp() on a chunk that stays as this one starts would not move the taps:
        no correction to apply (every ratio exactly 1). */
    static bool isSteady (const VoiceChunk& c) noexcept
    {
        return ratioFor (c.semitones[0], c.tuneMix[0]) == 1.0f;
    }

    /** keepUp() for a chunk of zeros whose per-sample values all stand still, when isSteady(). */
    void skipZeros (const VoiceChunk& c) noexcept
    {
        shifter.skipZeros (c.tuneMix[0], c.numSamples);
    }

    const PitchShifter& getShifter() const noexcept   { return shifter; }

private:
    static float ratioFor (float semitones, float amount) noexcept
    {
        // Below this a power of two is exactly 1 in float: no call. With the correction faded
        // out (tune off) the shifter ignores its ratio altogether.
        constexpr float noShiftSemitones = 1.0e-7f;

        if (! PitchShifter::usesRatio (amount) || std::abs (semitones) < noShiftSemitones)
            return 1.0f;

        return std::exp2 (semitones / 12.0f);
    }

    PitchShifter shifter;   // both channels: they always get the same ratio and amount
};
