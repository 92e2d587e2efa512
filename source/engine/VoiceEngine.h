#pragma once

#include "engine/DriveStage.h"
#include "engine/OutputStage.h"
#include "engine/ParameterRamp.h"
#include "engine/Retuner.h"
#include "engine/SpaceStage.h"
#include "engine/SynthVoice.h"
#include "engine/VoiceChunk.h"
#include "engine/VoiceFilter.h"
#include "engine/VoiceTracker.h"

#include <array>
#include <cstddef>
#include <cstdint>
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

    The chain, stage by stage (each a class of its own, run over short chunks of the block):
    VoiceTracker (mono sum, pitch detection, loudness envelope and voicing gate, note smoothing,
    snapping and glide), Retuner (the dry voice re-tuned), SynthVoice (saws and sub), VoiceFilter
    (blend and tone filter), DriveStage, SpaceStage (DC blocking and reverb) and OutputStage
    (dry/wet mix, level matching and output gain).

    Silence costs little: once the input has stayed below -140 dBFS and every filter and reverb
    line has rung down below it too, the chain rests. Chunks of silence then only keep the
    tracker, the shifter's histories and the oscillators' phases running, so a voice that comes
    back sounds as the whole chain would have made it (to within far less than the quietest sound
    it makes). On digital zeros, once the tracker's smoothers have settled, even its arithmetic is
    skipped: the detector only moves its ring on.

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

    Whatever the block holds, what comes out is finite. A NaN or infinity in the input is
    replaced by silence where it stands, before the chain reads it: one would otherwise settle in
    the filters' and reverb's memories and keep the output silent or noisy for good. Should the
    chain still make a NaN (finite input absurdly loud can overflow somewhere), the block comes
    out silent and the engine starts afresh, as after reset(). Both checks ride on loops that
    read every sample anyway (the silence check and the output stage's).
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

    /** Input and tails at or below this (-140 dBFS) count as silence: 20 dB under the level where
        a tail is inaudible, so that with drive and output gain at their largest what silence
        skips stays below 1e-5. */
    static constexpr float silenceLevel = 1.0e-7f;

    /** The stages in the order they run, for StageTimer. */
    enum Stage { tracker, retuner, synth, voiceFilter, drive, space, output, numStages };
    static constexpr const char* stageNames[numStages] { "tracker", "retuner", "synth", "voiceFilter",
                                                         "drive", "space", "output" };

    /** Told when each stage has finished a chunk; for measuring where the time goes. */
    struct StageTimer
    {
        virtual ~StageTimer() = default;
        virtual void stageDone (Stage stage) noexcept = 0;
    };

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

    /** Processes a block in place; right is null for a mono block. With a timer, it hears of
        every stage's end in every chunk. */
    void process (float* left, float* right, int numSamples, StageTimer* timer = nullptr);

    /** True when an analysis result is trusted as the voice's pitch (see VoiceTracker). */
    static bool acceptsPitch (float confidence, float frequencyHz) noexcept
    {
        return VoiceTracker::acceptsPitch (confidence, frequencyHz);
    }

    float getDetectedHz() const noexcept  { return voiceTracker.getDetectedHz(); }
    float getSnappedHz() const noexcept   { return snappedHz; }
    float getConfidence() const noexcept  { return voiceTracker.getConfidence(); }

    /** True when the chain runs its AVX2 copy (same samples, less time). */
    bool runsWideInstructions() const noexcept   { return runsWidePath; }

    /** The rate the chain was prepared for; while passing through, the lowest supported rate. */
    double getSampleRate() const noexcept        { return sampleRate; }
    bool isPassingThrough() const noexcept       { return passThrough; }
    /** True while silence is skipping the stages after the tracker. */
    bool isResting() const noexcept              { return resting; }
    float getEnvelope() const noexcept           { return voiceTracker.getEnvelope(); }
    float getGate() const noexcept               { return voiceTracker.getGate(); }
    bool isVoiced() const noexcept               { return voiceTracker.isVoiced(); }
    float getSmoothedNote() const noexcept       { return voiceTracker.getSmoothedNote(); }
    float getGlidedNote() const noexcept         { return voiceTracker.getGlidedNote(); }
    float getTuneMix() const noexcept            { return voiceTracker.getTuneMix(); }
    float getLevelGain() const noexcept          { return outputStage.getLevelGain(); }
    float getInputLevel() const noexcept         { return outputStage.getInputLevel(); }
    float getOutputLevel() const noexcept        { return outputStage.getOutputLevel(); }
    std::size_t getScratchSize() const noexcept  { return scratch.size(); }

    const PitchDetector& getDetector() const noexcept          { return voiceTracker.getDetector(); }
    const PitchShifter& getShifter() const noexcept            { return retunerStage.getShifter(); }
    const CombReverb& getReverb (int channel) const noexcept    { return spaceStage.getReverb (channel); }

private:
    /** The whole chain on one block of two channels, in the copy this processor runs best;
        false when some output sample is NaN. */
    bool processBlock (float* left, float* right, int numSamples, StageTimer* timer) noexcept;
    bool processBlockWide (float* left, float* right, int numSamples, StageTimer* timer) noexcept;
    bool processBlockBaseline (float* left, float* right, int numSamples, StageTimer* timer) noexcept;
    /** The chain for one of its copies; lanes: the widest vectors (in floats) its loops may use. */
    template <int lanes>
    KESHDRAVO_CHAIN_INLINE bool runBlock (float* left, float* right, int numSamples, StageTimer* timer) noexcept;

    /** True when this chunk of silence may skip the stages after the tracker; keeps count of
        the silence and checks the tails now and then. Replaces any NaN or infinity in the
        chunk's input with silence first. */
    bool mayRest (VoiceChunk& chunk) noexcept;

    /** True when this chunk is all zeros, no setting moves and the tracker would stand still
        through it: a resting chain then only moves positions and phases on. */
    bool isStillSilence (const VoiceChunk& chunk) const noexcept;

    double sampleRate = 44100.0;
    bool passThrough = true;   // nothing is sized before prepare()
    bool runsWidePath = processorRunsWidePath();

    std::array<ParameterRamp, numRampedSettings> ramps;
    bool rampsStarted = false;   // false: the next block takes the settings as they are

    VoiceChunk chunk {};
    VoiceTracker voiceTracker;
    Retuner retunerStage;
    SynthVoice synthVoice;
    VoiceFilter voiceFilterStage;
    DriveStage driveStage;
    SpaceStage spaceStage;
    OutputStage outputStage;

    // Silence: how many samples the input has stayed silent, when to look at the tails next, and
    // whether the chain is resting.
    int silentSamples = 0, nextTailCheck = 0;
    bool resting = false;

    std::vector<float> scratch;
    float snappedHz = 0.0f;
};
