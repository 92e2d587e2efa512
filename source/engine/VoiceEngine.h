#pragma once

#include <cstdint>
#include <vector>

/** Settings of the voice engine, filled by the processor before every block. */
struct EngineParams
{
    bool tuneOn = false;
    int32_t key = 0;
    uint16_t scaleMask = 0xFFF;
    float glide = 60.0f;      // ms
    float synth = 0.6f;
    float detune = 12.0f;     // cents
    float sub = 0.4f;
    float tone = 2500.0f;     // Hz
    float reso = 3.0f;        // Q
    float envMod = 0.4f;
    float drive = 0.35f;
    float verb = 0.25f;
    float mix = 1.0f;
    float outputGain = 1.0f;  // linear
    bool levelMatch = true;
};

/** The whole signal path: mono voice in, synth voice and re-tuned voice out, in place. */
class VoiceEngine
{
public:
    EngineParams params;

    void prepare (double newSampleRate, int maximumBlockSize);
    void reset();

    /** Processes a block in place; right is null for a mono block. */
    void process (float* left, float* right, int numSamples);

    float getDetectedHz() const noexcept  { return detectedHz; }
    float getSnappedHz() const noexcept   { return snappedHz; }
    float getConfidence() const noexcept  { return confidence; }

private:
    double sampleRate = 44100.0;
    std::vector<float> scratch;

    float detectedHz = 0.0f;
    float snappedHz = 0.0f;
    float confidence = 0.0f;
};
