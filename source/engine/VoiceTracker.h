#pragma once

#include "engine/WideInstructions.h"

#include "engine/PitchDetector.h"
#include "engine/SnapMemo.h"
#include "engine/Smoothing.h"
#include "engine/VoiceChunk.h"

#include <algorithm>
#include <cmath>

/** Follows the voice: mono sum, pitch detection, loudness envelope and voicing gate, the note
    smoothed, snapped to the scale and glided, and the share of correction to apply.

    Hands on per sample the envelope, gate, correction mix, the correction in semitones and the
    note the synth plays; keeps the readouts of the last sample.
*/
class VoiceTracker
{
public:
    void prepare (double sampleRate);

    /** Every state back to its start; the rate and coefficients stay. */
    void reset();

    /** Takes a block's settings: the glide time, the scale and whether correction is on. */
    void setSettings (float glideMs, int key, uint16_t scaleMask, bool tuneOn) noexcept;

    KESHDRAVO_CHAIN_INLINE void process (VoiceChunk& chunk) noexcept;

    /** True when a chunk of zeros would leave every state as it is (the detector's pre-filter,
        envelope, gate, notes and correction mix): then skipZeros() is exact. */
    bool isSteadyOnZeros() const noexcept;

    /** process() for a chunk of zeros when isSteadyOnZeros(): the detector moves on and analyses
        as it would, every per-sample value is the one it stays at. */
    void skipZeros (VoiceChunk& chunk) noexcept;

    /** True when an analysis result is trusted as the voice's pitch: clear enough and within
        the range of a singing voice (all limits exclusive).
    */
    static bool acceptsPitch (float confidence, float frequencyHz) noexcept
    {
        return confidence > 0.55f && 40.0f < frequencyHz && frequencyHz < 1500.0f;
    }

    /** Does the share of the detector's waiting work (PitchDetector::correlateAhead()) that
        falls on a block of numSamples, spread evenly over a hop's worth of input, the shortest
        blocks one transform each; what is left when the analysis comes, it does itself. The
        results are the same whenever it is done. */
    void workAhead (int numSamples) noexcept
    {
        if (! detector.hasWorkAhead())
            return;

        const int inputPerHop = 2 * detector.getHop();   // the hop counts samples decimated by two
        const int transforms = std::max (1, std::min (numSamples, inputPerHop) * PitchDetector::maxTransformsAhead / inputPerHop);

        for (int i = 0; i < transforms && detector.correlateAhead(); ++i)
        {
        }
    }

    const PitchDetector& getDetector() const noexcept   { return detector; }
    float getDetectedHz() const noexcept   { return detectedHz; }
    float getConfidence() const noexcept   { return confidence; }
    bool isVoiced() const noexcept         { return voiced; }
    float getEnvelope() const noexcept     { return follower.envelope; }
    float getGate() const noexcept         { return follower.gate; }
    float getSmoothedNote() const noexcept { return follower.smoothedNote; }
    float getGlidedNote() const noexcept   { return follower.glidedNote; }
    float getTuneMix() const noexcept      { return follower.tuneMix; }

private:
    /** Takes the result of an analysis the detector has just completed. */
    void takeAnalysis() noexcept;

    /** What the tracker carries from one sample to the next besides the detector's intake. */
    struct Follower
    {
        float envelope = 0.0f;
        float gate = 0.0f;
        float smoothedNote = 0.0f;
        float glidedNote = 0.0f;
        double glideState = 0.0;   // glidedNote's running value, kept in double so long glides arrive
        float tuneMix = 0.0f;
    };

    /** The per-sample values handed on, from a follower's state. */
    KESHDRAVO_CHAIN_INLINE static void writeSample (VoiceChunk& chunk, int k, const Follower& f) noexcept;

    static constexpr float gateThreshold = 0.0006f;      // envelope above which a voiced sound opens the gate
    static constexpr float noteTrackingGate = 0.005f;    // gate above which the notes follow the detector
    static constexpr float maxCorrectionSemitones = 12.0f;

    PitchDetector detector;
    SnapMemo snapMemo;
    double sampleRate = 44100.0;

    float noteCoeff = 0.0f, gateCoeff = 0.0f, tuneMixCoeff = 0.0f, attackCoeff = 0.0f, releaseCoeff = 0.0f;
    float glideMs = 0.0f, glideCoeff = 0.0f;   // glideCoeff is recomputed only when glideMs changes
    float tuneTarget = 0.0f;

    Follower follower;
    bool voiced = false;
    float detectedHz = 0.0f, detectedNote = 0.0f;   // detectedNote is recomputed only when detectedHz changes
    float confidence = 0.0f;
};

inline void VoiceTracker::writeSample (VoiceChunk& c, int k, const Follower& f) noexcept
{
    const float noteDistance = f.glidedNote - f.smoothedNote;
    c.envelope[k] = f.envelope;
    c.gate[k] = f.gate;
    c.tuneMix[k] = f.tuneMix;
    c.semitones[k] = std::clamp (noteDistance * f.gate * f.tuneMix, -maxCorrectionSemitones, maxCorrectionSemitones);
    c.synthNote[k] = f.smoothedNote + noteDistance * f.tuneMix;
}

inline void VoiceTracker::process (VoiceChunk& c) noexcept
{
    // Every value carried from one sample to the next runs in locals for the chunk: kept in
    // members, each would be reloaded after every store to the chunk (see PitchDetector::Intake).
    PitchDetector::Intake intake = detector.getIntake();
    Follower f = follower;

    for (int k = 0; k < c.numSamples; ++k)
    {
        const float h = (c.left[k] + c.right[k]) * 0.5f;
        c.mono[k] = h;

        if (detector.processSample (intake, h))
            takeAnalysis();

        const float level = std::abs (h);
        f.envelope = smooth (f.envelope, level, level > f.envelope ? attackCoeff : releaseCoeff);
        f.gate = smooth (f.gate, (voiced && f.envelope > gateThreshold) ? 1.0f : 0.0f, gateCoeff);

        if (f.gate > noteTrackingGate && detectedHz > 0.0f)
        {
            f.smoothedNote = smooth (f.smoothedNote, detectedNote, noteCoeff);
            // A float one-pole stops moving once a step is below half a unit in the last place:
            // at 500 ms that leaves the note up to 8 cents short of its target for good. The glide
            // therefore runs in double precision; everything after it reads a float.
            const double target = snapMemo.snap (f.smoothedNote);
            f.glideState += (target - f.glideState) * (double) glideCoeff;
            f.glidedNote = (float) f.glideState;
        }

        f.tuneMix = smooth (f.tuneMix, tuneTarget, tuneMixCoeff);
        writeSample (c, k, f);
    }

    detector.setIntake (intake);
    follower = f;
}
