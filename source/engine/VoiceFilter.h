#pragma once

#include "engine/WideInstructions.h"

#include "engine/SvfSection.h"
#include "engine/VoiceChunk.h"

#include <algorithm>
#include <cmath>

/** Blends the synth voice (shaped by the singer's envelope) with the re-tuned voice and a touch of
    the voice's breathy top, then low-passes each channel through the tone filter, whose cutoff
    opens with the envelope (envMod) and is updated every toneUpdateInterval samples.
*/
class VoiceFilter
{
public:
    void prepare (double sampleRate)
    {
        constexpr float airBandHz = 3200.0f, airBandQ = 0.7f;

        for (auto* section : { &toneL, &toneR, &airBand })
            section->setSampleRate (sampleRate);

        airBand.setCutoff (airBandHz, airBandQ);
        maxCutoffHz = (float) (0.45 * sampleRate);
        reset();
    }

    void reset() noexcept
    {
        for (auto* section : { &toneL, &toneR, &airBand })
            section->reset();
    }

    KESHDRAVO_CHAIN_INLINE void process (VoiceChunk& c) noexcept
    {
        constexpr int interval = VoiceChunk::toneUpdateInterval;
        const float* const synthAmount = c.settings[rampedSynth];

        // The cutoff updates' tangents and square roots first, in a loop of their own.
        for (int k = 0; k < c.numSamples; k += interval)
        {
            const float reso = c.settings[rampedReso][k];
            float cutoff = c.settings[rampedTone][k]
                         * (1.0f + 4.0f * c.settings[rampedEnvMod][k] * std::min (6.0f * c.envelope[k], 1.0f));
            cutoff = std::clamp (cutoff, minToneCutoffHz, maxCutoffHz);
            updates[k / interval].coefficients = toneL.coefficientsFor (cutoff, reso);
            updates[k / interval].resonanceCompensation = c.settingSteady[rampedReso] && k > 0
                                                              ? updates[0].resonanceCompensation
                                                              : 1.0f / std::sqrt (std::max (reso, 1.0f));
        }

        // The filters run on local copies for the chunk, so their state stays in registers
        // across the stores to the chunk; both channels' tone filters in one pair.
        SvfSection air = airBand;
        SvfPair tone (toneL, toneR);

        for (int k = 0; k < c.numSamples; ++k)
        {
            const float airHigh = air.processSample (c.mono[k]).high * (0.5f * synthAmount[k] * 0.5f);
            const float gate = c.gate[k];
            const float amp = c.envelope[k] * gate * 2.0f;
            const float w = synthAmount[k] * gate;
            const float voiceL = c.synthL[k] * amp * w + (1.0f - w) * c.retunedL[k] + airHigh;
            const float voiceR = c.synthR[k] * amp * w + (1.0f - w) * c.retunedR[k] + airHigh;

            const auto& update = updates[k / interval];

            // Both channels' filters run at one rate with one cutoff: same coefficients.
            if (k % interval == 0)
                tone.setCoefficients (update.coefficients);

            const Float4 low = tone.processSample (voiceL, voiceR).low;
            c.voiceL[k] = low[0] * update.resonanceCompensation;
            c.voiceR[k] = low[1] * update.resonanceCompensation;
        }

        airBand = air;
    }

    /** True while any filter still holds more than level (or a NaN). */
    bool ringsAbove (float level) const noexcept
    {
        return ! (airBand.getLargestMemory() <= level && toneL.getLargestMemory() <= level
                  && toneR.getLargestMemory() <= level);
    }

private:
    static constexpr float minToneCutoffHz = 60.0f;

    struct CutoffUpdate
    {
        SvfSection::Coefficients coefficients;
        float resonanceCompensation;
    };

    SvfSection toneL, toneR, airBand;
    float maxCutoffHz = 0.0f;
    CutoffUpdate updates[VoiceChunk::maxSamples / VoiceChunk::toneUpdateInterval];
};
