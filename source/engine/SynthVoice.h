#pragma once

#include "engine/WideInstructions.h"

#include "engine/Float4.h"
#include "engine/NotePitch.h"
#include "engine/VoiceChunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

/** The synth voice before its envelope: per channel a saw at the note plus a detuned saw (up on
    the left, down on the right), and a sub-octave square on both.

    The four oscillators (saw, saw up, saw down, sub) run as the four lanes of one register, each
    lane the same arithmetic as a band-limited oscillator of its own: phase from 0 to 1, a
    polynomial step correction (polyBlep) where a cycle jumps. The right channel's undetuned saw
    would run at the left one's frequency from the same phase, so one saw serves both channels.
*/
class SynthVoice
{
public:
    static constexpr float minSynthHz = 30.0f, maxSynthHz = 4000.0f;

    void prepare (double sampleRate)
    {
        constexpr double maxFrequencyRatio = 0.45;
        rateAsFloat = (float) sampleRate;
        maxFrequencyHz = (float) (maxFrequencyRatio * sampleRate);
        reset();
    }

    /** Restarts every cycle at phase 0. */
    void reset() noexcept
    {
        phase = splat (0.0f);
        lastNote = std::numeric_limits<float>::quiet_NaN();
        detuneCents = std::numeric_limits<float>::quiet_NaN();
    }

    /** Takes a block's detune; the powers are only recomputed when it has changed. */
    void setDetune (float cents) noexcept
    {
        if (cents == detuneCents)
            return;

        detuneCents = cents;
        detuneUp = std::exp2 (cents / 1200.0f);
        detuneDown = std::exp2 (-cents / 1200.0f);
    }

    KESHDRAVO_CHAIN_INLINE void process (VoiceChunk& c) noexcept
    {
        constexpr float detunedLevel = 0.7f, sawLevel = 0.42f, subLevel = 0.45f;

        // The increments first: the notes' divisions in a loop of their own, which the compiler
        // runs four or eight at a time, then a loop of independent powers and divisions; the loop
        // after it carries only the phases from one sample to the next.
        float exponents[VoiceChunk::maxSamples];
        for (int k = 0; k < c.numSamples; ++k)
            exponents[k] = noteToExponent (c.synthNote[k]);

        for (int k = 0; k < c.numSamples; ++k)
            increments[k] = incrementsFor (c.synthNote[k], exponents[k]);

        // The phases in a local: as a member they would be reloaded after every store to phases.
        Float4 running = phase;

        for (int k = 0; k < c.numSamples; ++k)
        {
            phases[k] = running;
            running += increments[k];
            running = select (running >= 1.0f, running - 1.0f, running);
        }

        phase = running;

        // The waves, four samples at a time: the phases and increments turned so that each
        // register holds one oscillator over four samples, which the mix then takes as they are.
        for (int k = 0; k < c.numSamples; k += 4)
        {
            // Indexed as the oscillators: saw, saw up, saw down, sub.
            Float4 at[4], increment[4];
            transpose4 (phases + k, at);
            transpose4 (increments + k, increment);
            constexpr int subLane = 3;

            Float4 subHalfCycleLater = at[subLane] + 0.5f;
            subHalfCycleLater = select (subHalfCycleLater >= 1.0f, subHalfCycleLater - 1.0f, subHalfCycleLater);

            Float4 saws[3];
            for (int lane = 0; lane < 3; ++lane)
                saws[lane] = at[lane] + at[lane] - 1.0f;
            Float4 sub = select (at[subLane] < 0.5f, splat (1.0f), splat (-1.0f));

            // Most samples are nowhere near a step of any wave: no correction to compute.
            // Elsewhere polyBlep() is exactly zero, which leaves each wave as it is.
            Int4 anyNearStep = nearStep (subHalfCycleLater, increment[subLane]);
            for (int lane = 0; lane < 4; ++lane)
                anyNearStep |= nearStep (at[lane], increment[lane]);

            if (anyLane (anyNearStep))
            {
                for (int lane = 0; lane < 3; ++lane)
                    saws[lane] -= polyBlep (at[lane], increment[lane]);

                sub = (sub + polyBlep (at[subLane], increment[subLane])) - polyBlep (subHalfCycleLater, increment[subLane]);
            }

            sub = sub * load4 (c.settings[rampedSub] + k) * subLevel;
            const Float4 left = (saws[0] + detunedLevel * saws[1]) * sawLevel + sub;
            const Float4 right = (saws[0] + detunedLevel * saws[2]) * sawLevel + sub;

            const auto bytes = (std::size_t) std::min (4, c.numSamples - k) * sizeof (float);
            std::memcpy (c.synthL + k, &left, bytes);
            std::memcpy (c.synthR + k, &right, bytes);
        }
    }

    /** Advances every cycle as process() would, for the chunks of silence that skip the synth. */
    KESHDRAVO_CHAIN_INLINE void keepUp (const VoiceChunk& c) noexcept
    {
        for (int k = 0; k < c.numSamples; ++k)
        {
            phase += incrementsFor (c.synthNote[k], noteToExponent (c.synthNote[k]));
            phase = select (phase >= 1.0f, phase - 1.0f, phase);
        }
    }

    /** Lanes whose phase t lies within one increment dt of a step: where polyBlep() is not zero. */
    static Int4 nearStep (Float4 t, Float4 dt) noexcept
    {
        return (dt > 0.0f) & ((t < dt) | (t > 1.0f - dt));
    }

    /** The band-limiting correction for a unit step at phase 0, lane by lane: non-zero only within
        one increment dt on either side of the step (none at all for dt <= 0). */
    static Float4 polyBlep (Float4 t, Float4 dt) noexcept
    {
        const Float4 after = t / dt;
        const Float4 before = (t - 1.0f) / dt;
        const Float4 justAfter = (after + after) - after * after - 1.0f;
        const Float4 justBefore = before * before + (before + before) + 1.0f;

        const Float4 zero = splat (0.0f);
        const Float4 nearStep = select (t < dt, justAfter, select (t > 1.0f - dt, justBefore, zero));
        return select (dt <= 0.0f, zero, nearStep);
    }

    /** The oscillators' phases (saw, saw up, saw down, sub), 0 ... 1. */
    Float4 getPhases() const noexcept   { return phase; }

private:
    /** The lanes' phase increments for a note (whose noteToExponent() is given): its frequency,
        detuned up and down, and an octave below. */
    Float4 incrementsFor (float note, float exponent) noexcept
    {
        // The note only moves while the voice is tracked or a glide runs: its power is reused otherwise.
        if (! (note == lastNote))
        {
            lastNote = note;
            const float hz = std::clamp (exponentToHz (exponent), minSynthHz, maxSynthHz);
            // Halving is exact, so half the frequency over the rate is half the saw's increment bit for bit.
            const Float4 hzPerLane { hz, hz * detuneUp, hz * detuneDown, hz * 0.5f };
            lastIncrement = min4 (max4 (hzPerLane, splat (0.0f)), splat (maxFrequencyHz)) / rateAsFloat;
        }

        return lastIncrement;
    }

    float rateAsFloat = 44100.0f;
    float maxFrequencyHz = 0.45f * 44100.0f;
    Float4 phase {};

    float detuneCents = 0.0f, detuneUp = 1.0f, detuneDown = 1.0f;
    float lastNote = 0.0f;
    Float4 lastIncrement {};
    // Cleared once: the waves' last group of four may read entries past a short chunk, and leaves them unused.
    Float4 increments[VoiceChunk::maxSamples] {}, phases[VoiceChunk::maxSamples] {};
};
