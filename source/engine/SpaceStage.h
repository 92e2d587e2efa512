#pragma once

#include "engine/WideInstructions.h"

#include "engine/CombReverb.h"
#include "engine/SvfSection.h"
#include "engine/VoiceChunk.h"

#include <algorithm>

/** Takes the drive's offset off each channel (DC blocking high-pass), then blends in the reverb:
    one per channel, the right one's lines a little longer so the two decorrelate.
*/
class SpaceStage
{
public:
    void prepare (double sampleRate)
    {
        constexpr float dcBlockHz = 24.0f, dcBlockQ = 0.7f;
        constexpr int rightReverbOffset = 23;

        for (auto* section : { &dcBlockL, &dcBlockR })
        {
            section->setSampleRate (sampleRate);
            section->setCutoff (dcBlockHz, dcBlockQ);
        }

        reverbL.prepare (sampleRate, 0);
        reverbR.prepare (sampleRate, rightReverbOffset);
        reset();
    }

    void reset()
    {
        dcBlockL.reset();
        dcBlockR.reset();
        reverbL.reset();
        reverbR.reset();
    }

    /** With reverbOn false the reverb neither runs nor is heard (its lines keep their place). */
    KESHDRAVO_CHAIN_INLINE void process (VoiceChunk& c, bool reverbOn) noexcept
    {
        // The filters and reverb positions run on local copies, so they stay in registers instead
        // of being reloaded after every store to the chunk; both channels' DC blocking in one pair.
        SvfLanes<2> dcBlock (dcBlockL, dcBlockR);

        if (reverbOn)
        {
            // Both channels in one loop, so the two reverbs' damping chains run side by side.
            // The DC blocking's chain and the combs' run side by side in one loop, the allpasses
            // and the blend after it over the whole run (see CombReverb::Pair::Run).
            CombReverb::Pair reverbs (reverbL, reverbR);
            const float* const verbAmount = c.settings[rampedVerb];
            float dryL[VoiceChunk::maxSamples], dryR[VoiceChunk::maxSamples];
            float sumL[VoiceChunk::maxSamples], sumR[VoiceChunk::maxSamples];
            float wetL[VoiceChunk::maxSamples], wetR[VoiceChunk::maxSamples];

            for (int start = 0; start < c.numSamples;)
            {
                auto run = reverbs.startRun (c.numSamples - start);
                const int end = start + run.getLength();

                for (int k = start; k < end; ++k)
                {
                    const Float4 dry = dcBlock.processSample (Float4 { c.voiceL[k], c.voiceR[k], 0.0f, 0.0f }).high;
                    dryL[k] = dry[0];
                    dryR[k] = dry[1];
                    run.combStep (k - start, dry[0], dry[1], sumL + start, sumR + start);
                }

                reverbs.endRun (run, sumL + start, sumR + start, wetL + start, wetR + start);
                start = end;
            }

            for (int k = 0; k < c.numSamples; ++k)
            {
                const float verb = verbAmount[k], reverbDry = 1.0f - verb * 0.5f;
                c.voiceL[k] = reverbDry * dryL[k] + verb * wetL[k];
                c.voiceR[k] = reverbDry * dryR[k] + verb * wetR[k];
            }
        }
        else
        {
            for (int k = 0; k < c.numSamples; ++k)
            {
                const Float4 dry = dcBlock.processSample (Float4 { c.voiceL[k], c.voiceR[k], 0.0f, 0.0f }).high;
                c.voiceL[k] = dry[0];
                c.voiceR[k] = dry[1];
            }
        }
    }

    /** True while the filters or anywhere in the reverbs' lines hold more than level (or a NaN).
        Reads every line, so it is for occasional checks, not every block. */
    bool ringsAbove (float level) const noexcept
    {
        return ! (dcBlockL.getLargestMemory() <= level && dcBlockR.getLargestMemory() <= level
                  && reverbL.getLargestMemory() <= level && reverbR.getLargestMemory() <= level);
    }

    const CombReverb& getReverb (int channel) const noexcept   { return channel == 0 ? reverbL : reverbR; }

private:
    SvfSection dcBlockL, dcBlockR;
    CombReverb reverbL, reverbR;
};
