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

        // The air band and both channels' tone filters advance together, in three lanes of one
        // register, so that one chain of instructions carries all three. The tone filters take
        // the air band's output of the same sample, so the air band runs airLead samples ahead
        // (its first samples alone, before the lanes start), its outputs kept until they are due.
        // One sample ahead would put the trip from the air band's lane to the tone filters'
        // input on the chain itself; four keep it off (measured: one is slower than no lanes).
        constexpr int airLead = 4;
        float airHigh[VoiceChunk::maxSamples];
        const int airAhead = std::min (airLead, c.numSamples);

        for (int k = 0; k < airAhead; ++k)
            airHigh[k] = airBand.processSample (c.mono[k]).high;

        const auto blendAndFilter = [&] (SvfLanes<3>& lanes, int from, int to, bool airRuns)
        {
            for (int k = from; k < to; ++k)
            {
                const float air = airHigh[k] * (0.5f * synthAmount[k] * 0.5f);
                const float gate = c.gate[k];
                const float amp = c.envelope[k] * gate * 2.0f;
                const float w = synthAmount[k] * gate;
                const float voiceL = c.synthL[k] * amp * w + (1.0f - w) * c.retunedL[k] + air;
                const float voiceR = c.synthR[k] * amp * w + (1.0f - w) * c.retunedR[k] + air;

                const auto& update = updates[k / interval];

                // Both channels' filters run at one rate with one cutoff: same coefficients.
                if (k % interval == 0)
                    lanes.setCoefficients (update.coefficients, 2);

                const auto out = lanes.processSample (Float4 { voiceL, voiceR, airRuns ? c.mono[k + airLead] : 0.0f, 0.0f });
                if (airRuns)
                    airHigh[k + airLead] = out.high[2];

                c.voiceL[k] = out.low[0] * update.resonanceCompensation;
                c.voiceR[k] = out.low[1] * update.resonanceCompensation;
            }
        };

        {
            SvfLanes<3> lanes (toneL, toneR, airBand);
            blendAndFilter (lanes, 0, c.numSamples - airAhead, true);
        }

        // The last samples: the air band has taken the whole chunk, so its lane runs on zeros in a
        // throwaway copy.
        SvfSection airDone = airBand;
        SvfLanes<3> lanes (toneL, toneR, airDone);
        blendAndFilter (lanes, c.numSamples - airAhead, c.numSamples, false);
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
