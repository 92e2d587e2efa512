#pragma once

#include "engine/PitchDetector.h"
#include "engine/SnapMemo.h"
#include "engine/VoiceChunk.h"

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

    void process (VoiceChunk& chunk) noexcept;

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

    const PitchDetector& getDetector() const noexcept   { return detector; }
    float getDetectedHz() const noexcept   { return detectedHz; }
    float getConfidence() const noexcept   { return confidence; }
    bool isVoiced() const noexcept         { return voiced; }
    float getEnvelope() const noexcept     { return envelope; }
    float getGate() const noexcept         { return gate; }
    float getSmoothedNote() const noexcept { return smoothedNote; }
    float getGlidedNote() const noexcept   { return glidedNote; }
    float getTuneMix() const noexcept      { return tuneMix; }

private:
    /** Takes the result of an analysis the detector has just completed. */
    void takeAnalysis() noexcept;

    /** The per-sample values handed on, from the present state. */
    void writeSample (VoiceChunk& chunk, int k) const noexcept;

    PitchDetector detector;
    SnapMemo snapMemo;
    double sampleRate = 44100.0;

    float noteCoeff = 0.0f, gateCoeff = 0.0f, tuneMixCoeff = 0.0f, attackCoeff = 0.0f, releaseCoeff = 0.0f;
    float glideMs = 0.0f, glideCoeff = 0.0f;   // glideCoeff is recomputed only when glideMs changes
    float tuneTarget = 0.0f;

    float envelope = 0.0f;
    float gate = 0.0f;
    bool voiced = false;
    float smoothedNote = 0.0f;
    float glidedNote = 0.0f;
    double glideState = 0.0;   // glidedNote's running value, kept in double so long glides arrive
    float tuneMix = 0.0f;
    float detectedHz = 0.0f, detectedNote = 0.0f;   // detectedNote is recomputed only when detectedHz changes
    float confidence = 0.0f;
};
