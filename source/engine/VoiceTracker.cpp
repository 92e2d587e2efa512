#include "engine/VoiceTracker.h"

#include "engine/NotePitch.h"
#include "engine/Smoothing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    constexpr float noteTime = 0.006f, gateTime = 0.008f, tuneMixTime = 0.025f, attackTime = 0.003f,
                    releaseTime = 0.045f;
    constexpr float startNote = 60.0f;
}

void VoiceTracker::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    detector.prepare (sampleRate);

    noteCoeff = onePoleCoefficient (noteTime, sampleRate);
    gateCoeff = onePoleCoefficient (gateTime, sampleRate);
    tuneMixCoeff = onePoleCoefficient (tuneMixTime, sampleRate);
    attackCoeff = onePoleCoefficient (attackTime, sampleRate);
    releaseCoeff = onePoleCoefficient (releaseTime, sampleRate);
    reset();
}

void VoiceTracker::reset()
{
    detector.reset();
    glideMs = std::numeric_limits<float>::quiet_NaN();   // the next block computes its coefficient
    follower = Follower {};
    follower.smoothedNote = follower.glidedNote = startNote;
    follower.glideState = startNote;
    voiced = false;
    detectedNote = startNote;
    detectedHz = confidence = 0.0f;
}

void VoiceTracker::setSettings (float newGlideMs, int key, uint16_t scaleMask, bool tuneOn) noexcept
{
    // Hosts send small blocks with settings that rarely move: the power is only recomputed when
    // the glide time has changed.
    if (! (newGlideMs == glideMs))
    {
        glideMs = newGlideMs;
        glideCoeff = onePoleCoefficient (std::max (newGlideMs, 1.0f) * 0.001f, sampleRate);
    }

    // Only the key's pitch class matters; taking it first keeps any key's arithmetic in range.
    snapMemo.setScale (key % 12, scaleMask);
    tuneTarget = tuneOn ? 1.0f : 0.0f;
}

void VoiceTracker::takeAnalysis() noexcept
{
    confidence = detector.getConfidence();
    const float hz = detector.getFrequency();

    if (acceptsPitch (confidence, hz))
    {
        if (hz != detectedHz)
            detectedNote = hzToNote (hz);

        detectedHz = hz;
        voiced = true;
    }
    else
    {
        voiced = false;
    }
}

bool VoiceTracker::isSteadyOnZeros() const noexcept
{
    // With the envelope this low the gate's target is 0 whatever an analysis decides, so the gate
    // stays where it is too; below the tracking gate the notes do not move.
    const float envelope = follower.envelope, gate = follower.gate, tuneMix = follower.tuneMix;
    return detector.isSteadyOnZeros()
        && envelope <= gateThreshold
        && smooth (envelope, 0.0f, 0.0f > envelope ? attackCoeff : releaseCoeff) == envelope
        && smooth (gate, 0.0f, gateCoeff) == gate
        && ! (gate > noteTrackingGate)
        && smooth (tuneMix, tuneTarget, tuneMixCoeff) == tuneMix;
}

void VoiceTracker::skipZeros (VoiceChunk& c) noexcept
{
    if (detector.skipZeros (c.numSamples) >= 0)
        takeAnalysis();

    std::fill_n (c.mono, c.numSamples, 0.0f);
    writeSample (c, 0, follower);

    for (auto* values : { c.envelope, c.gate, c.tuneMix, c.semitones, c.synthNote })
        std::fill_n (values + 1, c.numSamples - 1, values[0]);
}
