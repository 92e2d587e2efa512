#pragma once

#include "engine/BlepOscillator.h"
#include "engine/CombReverb.h"
#include "engine/ParameterRamp.h"
#include "engine/PitchDetector.h"
#include "engine/PitchShifter.h"
#include "engine/SnapMemo.h"
#include "engine/SvfSection.h"

#include <cstdint>
#include <array>
#include <cstddef>
#include <limits>
#include <vector>

/** Settings of the voice engine, filled by the processor before every block. */
struct EngineParams
{
    bool tuneOn = false;
    int32_t key = 0;             // root, semitones above C
    uint16_t scaleMask = 0xFFF;  // allowed pitch classes above the key; 0 means all twelve
    float glide = 60.0f;         // ms
    float synth = 0.6f;
    float detune = 12.0f;        // cents
    float sub = 0.4f;
    float tone = 2500.0f;        // Hz
    float reso = 3.0f;           // Q
    float envMod = 0.4f;
    float drive = 0.35f;
    float verb = 0.25f;
    float mix = 1.0f;
    float outputGain = 1.0f;     // linear
    bool levelMatch = true;
};

/** The whole signal path: mono voice in, synth voice and re-tuned voice out, in place.

    Per sample: mono sum, pitch detection, loudness envelope and voicing gate, note smoothing,
    snapping and glide, re-tuning of the dry voice, synth oscillators, blend and tone filter,
    drive, DC blocking, reverb, dry/wet mix, level matching and output gain.

    Sample rates: the chain runs from 8 kHz to 768 kHz (minSampleRate ... maxSampleRate), where the
    detector can look for a voice's pitch and every buffer has a sensible size. At any other rate a
    host may announce (below, above, zero, negative or not a number) the engine passes its input
    through unchanged and never reports a pitch; its buffers are then sized for the lowest
    supported rate, so that no rate can make them huge. Before the first prepare() it passes
    through too.

    prepare() sizes every buffer; process() then never allocates, locks or waits. A mono block
    longer than the size prepared for goes through in slices of that size, a whole number of
    chunks, so it sounds exactly as it would in one piece.

    The settings that shape level or tone (synth, sub, tone, reso, envMod, drive, verb, mix,
    outputGain) move to a new value in a short straight ramp rather than in one step, so a host's
    automation, sent once per block, does not buzz at the block rate; gains and mixes move every
    sample, cutoff and resonance at every cutoff update. The others (key, scale, switches, glide,
    detune) take effect at the next block. After prepare() and reset() the first block takes the
    settings as they are, with nothing to ramp from. Settings that do not move sound exactly as
    they would with no ramps at all.

    The settings are used as they are: whoever fills them keeps them finite and within their
    ranges. Settings outside them cannot make the engine read or write outside its buffers, and
    reset() brings back a chain they have filled with NaN.
*/
class VoiceEngine
{
public:
    EngineParams params;

    /** How long a ramped setting takes to reach a new value: long enough that a jump across a
        whole range does not click, short enough to feel immediate. */
    static constexpr double settingRampSeconds = 0.020;

    /** The range of rates the chain runs at (inclusive); elsewhere the input passes through. */
    static constexpr double minSampleRate = 8000.0, maxSampleRate = 768000.0;

    VoiceEngine();

    /** True for a rate the chain runs at; false for every other value, NaN included. */
    static bool supportsSampleRate (double rate) noexcept
    {
        return minSampleRate <= rate && rate <= maxSampleRate;
    }

    /** Sizes every buffer, computes the rate-dependent constants and resets. */
    void prepare (double newSampleRate, int maximumBlockSize);

    /** Returns every piece of state to where prepare() leaves it, as a freshly prepared engine
        has it: signal memories, levels, gate, notes, readouts, oscillator phases, shifter and
        detector positions and the per-block constants. Sizes, rate and fixed coefficients stay.
    */
    void reset();

    /** Processes a block in place; right is null for a mono block. */
    void process (float* left, float* right, int numSamples);

    /** True when an analysis result is trusted as the voice's pitch: clear enough and within
        the range of a singing voice (all limits exclusive).
    */
    static bool acceptsPitch (float confidence, float frequencyHz) noexcept
    {
        return confidence > 0.55f && 40.0f < frequencyHz && frequencyHz < 1500.0f;
    }

    float getDetectedHz() const noexcept  { return detectedHz; }
    float getSnappedHz() const noexcept   { return snappedHz; }
    float getConfidence() const noexcept  { return confidence; }

    /** The rate the chain was prepared for; while passing through, the lowest supported rate. */
    double getSampleRate() const noexcept        { return sampleRate; }
    bool isPassingThrough() const noexcept       { return passThrough; }
    float getEnvelope() const noexcept           { return envelope; }
    float getGate() const noexcept               { return gate; }
    bool isVoiced() const noexcept               { return voiced; }
    float getSmoothedNote() const noexcept       { return smoothedNote; }
    float getGlidedNote() const noexcept         { return glidedNote; }
    float getTuneMix() const noexcept            { return tuneMix; }
    float getLevelGain() const noexcept          { return levelGain; }
    float getInputLevel() const noexcept         { return inputLevel; }
    float getOutputLevel() const noexcept        { return outputLevel; }
    float getGlideCoefficient() const noexcept   { return glideCoeff; }
    std::size_t getScratchSize() const noexcept  { return scratch.size(); }

    const PitchDetector& getDetector() const noexcept          { return detector; }
    const PitchShifter& getShifter() const noexcept            { return shifter; }
    const CombReverb& getReverb (int channel) const noexcept    { return channel == 0 ? reverbL : reverbR; }

private:
    /** The whole chain on one block of two channels. */
    void processStereo (float* left, float* right, int numSamples);

    double sampleRate = 44100.0;
    bool passThrough = true;   // nothing is sized before prepare()

    PitchDetector detector;
    PitchShifter shifter;   // both channels: they always get the same ratio and amount
    // Saw 4 (right channel's undetuned saw) runs at saw 1's frequency from the same phase, so its
    // output is saw 1's and saw1 serves both channels.
    BlepOscillator saw1, saw2, saw3, subOsc;
    SvfSection toneL, toneR, airBand, dcBlockL, dcBlockR;
    CombReverb reverbL, reverbR;

    SnapMemo snapMemo;

    /** The settings that ramp, in the order of rampedSettings. */
    enum RampedSetting
    {
        rampedSynth, rampedSub, rampedTone, rampedReso, rampedEnvMod, rampedDrive, rampedVerb, rampedMix,
        rampedOutputGain, numRampedSettings
    };
    static constexpr float EngineParams::* rampedSettings[numRampedSettings] {
        &EngineParams::synth, &EngineParams::sub, &EngineParams::tone, &EngineParams::reso, &EngineParams::envMod,
        &EngineParams::drive, &EngineParams::verb, &EngineParams::mix, &EngineParams::outputGain
    };
    std::array<ParameterRamp, numRampedSettings> ramps;
    bool rampsStarted = false;   // false: the next block takes the settings as they are

    // Per-sample values handed from one stage of the chain to the next within a chunk.
    static constexpr int chunkSize = 64;
    static constexpr int toneUpdateInterval = 16;   // samples between tone-filter cutoff updates
    static_assert (chunkSize % toneUpdateInterval == 0, "every chunk starts on a cutoff update");
    struct ChunkValues
    {
        float mono[chunkSize], envelope[chunkSize], gate[chunkSize], tuneMix[chunkSize], semitones[chunkSize],
              synthNote[chunkSize], synthHz[chunkSize], filtL[chunkSize], filtR[chunkSize];
        float settings[numRampedSettings][chunkSize];   // the ramped settings, sample by sample
        float driveGain[chunkSize], driveAsymmetry[chunkSize], driveNormaliser[chunkSize];
        PitchShifter::Frame shifterFrames[chunkSize];
        SvfSection::Coefficients toneCoefficients[chunkSize / toneUpdateInterval];
        float resonanceCompensation[chunkSize / toneUpdateInterval];
    };
    ChunkValues chunk {};

    std::vector<float> scratch;

    /** The per-block values that cost a power, with the settings they were computed from
        (NaN: not computed yet, so the first block computes them). */
    struct BlockConstants
    {
        float glide = std::numeric_limits<float>::quiet_NaN(), glideCoeff = 0.0f;
        float detune = std::numeric_limits<float>::quiet_NaN(), detuneUp = 1.0f, detuneDown = 1.0f;
    };
    BlockConstants blockConstants;

    float envelope = 0.0f;
    float gate = 0.0f;
    bool voiced = false;
    float smoothedNote = 60.0f;
    float glidedNote = 60.0f;
    double glideState = 60.0;   // glidedNote's running value, kept in double so long glides arrive
    float tuneMix = 0.0f;
    float levelGain = 1.0f;
    float inputLevel = 0.0f, outputLevel = 0.0f;

    // The note of detectedHz, recomputed only when detectedHz changes.
    float detectedNote = 60.0f;

    float noteCoeff = 0.0f, glideCoeff = 0.0f, gateCoeff = 0.0f, levelGainCoeff = 0.0f,
          tuneMixCoeff = 0.0f, attackCoeff = 0.0f, releaseCoeff = 0.0f, levelFollowCoeff = 0.0f;
    float maxCutoffHz = 0.0f;

    float detectedHz = 0.0f;
    float snappedHz = 0.0f;
    float confidence = 0.0f;
};
