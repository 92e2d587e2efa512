#pragma once

// The voice engine written out plainly, one sample at a time: every stage of the chain in signal
// order, every formula with its operations in the order they read, no shortcut of any kind: the
// yardstick the production VoiceEngine is measured against.
//
// Nothing here is fast on purpose. The pitch analysis runs the direct double loop for the squared
// differences; every coefficient is recomputed each sample where it is used; every component
// is its own object (five oscillators, two shifters), even where the production code shares one.
// This code knows nothing of the production engine: it shares no header or helper with it, so a
// mistake copied into a shared helper cannot hide in both.
//
// The one accepted departure from plain single precision: the glided note runs in double, as the
// production engine's does, so long glides arrive at their target instead of stalling short of it.

#include <cstdint>
#include <vector>

namespace literal
{
    /** The engine's settings, with the engine's own values at construction. */
    struct Settings
    {
        bool tuneOn = false;
        int32_t key = 0;
        uint16_t scaleMask = 0xFFF;
        float glide = 60.0f;        // ms
        float synth = 0.6f;
        float detune = 12.0f;       // cents
        float sub = 0.4f;
        float tone = 2500.0f;       // Hz
        float reso = 3.0f;          // Q
        float envMod = 0.4f;
        float drive = 0.35f;
        float verb = 0.25f;
        float mix = 1.0f;
        float outputGain = 1.0f;    // linear
        bool levelMatch = true;
    };

    /** 1 - exp (-1 / (t x rate)), single precision, the rate taken as float. */
    float onePoleCoefficient (float timeSeconds, double sampleRate);

    /** The allowed whole note nearest to a note: the fifteen candidates around it, one by one. */
    float snapToScale (float note, int key, uint16_t scaleMask);

    /** What one pitch analysis found. */
    struct Analysis
    {
        long long inputSample = 0;   // index of the input sample that completed it, counted from prepare()
        double energy = 0.0;         // of the window, in double
        bool belowSilenceFloor = false;
        int period = 0;              // tau*, whole decimated samples; 0 when stopped at the silence floor
        float confidence = 0.0f;
        float frequency = 0.0f;      // the detector's frequency after the analysis (kept when it failed)
        bool accepted = false;       // the engine's acceptance: clear enough and in the voice's range
    };

    class PitchDetector
    {
    public:
        void prepare (double sampleRate);
        void reset();

        /** Feeds one input-rate sample; true when it completed an analysis. */
        bool processSample (float x);

        float frequency = 0.0f;
        float confidence = 0.0f;
        double lastEnergy = 0.0;
        int lastPeriod = 0;

        double analysisRate = 22050.0;
        int window = 1024, minLag = 2, maxLag = 2, hop = 256;
        int ringLength = 0;

    private:
        void analyse();

        std::vector<float> ring, frame, diff, cmnd;
        int writePos = 0, hopCounter = 0;
        bool toggle = false;
        float pre1 = 0.0f, pre2 = 0.0f;
    };

    class PitchShifter
    {
    public:
        void prepare (double sampleRate);
        void reset();
        float processSample (float x, float ratio, float amount);

        float windowLength = 256.0f;   // W
        int length = 0;                // N
        float delay = 0.0f;            // D

    private:
        float read (float delaySamples) const;

        std::vector<float> buffer;
        int writePos = 0;
    };

    float polyBlep (float t, float dt);

    class BlepOscillator
    {
    public:
        void setSampleRate (double rate)   { sampleRate = rate; }
        void setFrequency (float hz);
        float saw();
        float square();

        double sampleRate = 44100.0;
        float phase = 0.0f;
        float increment = 0.0f;

    private:
        void advance();
    };

    class SvfSection
    {
    public:
        struct Output { float low, high; };

        void setSampleRate (double rate)   { sampleRate = rate; }
        void setCutoff (float cutoffHz, float q);
        Output processSample (float x);
        void reset()                       { ic1 = ic2 = 0.0f; }

        double sampleRate = 44100.0;
        float a1 = 0.0f, a2 = 0.0f, a3 = 0.0f, k = 1.0f;
        float ic1 = 0.0f, ic2 = 0.0f;
    };

    class CombReverb
    {
    public:
        void prepare (double sampleRate, int stereoOffset);
        void reset();
        float processSample (float x);

    private:
        std::vector<float> combs[4], allpasses[2];
        int combPos[4] {}, allpassPos[2] {};
        float combMemory[4] {};
        const float feedback = 0.62f;
        const float damping = 0.32f;
    };

    class VoiceEngine
    {
    public:
        Settings settings;

        void prepare (double sampleRate, int maximumBlockSize);
        void reset();

        /** In place; right null for a mono block. */
        void process (float* left, float* right, int numSamples);

        // The three readout values.
        float detectedHz = 0.0f;
        float snappedHz = 0.0f;
        float confidence = 0.0f;

        /** Every analysis since prepare(), in order, with this engine's own results. */
        std::vector<Analysis> analyses;

        /** What an analysis hands on to the engine. */
        struct Result
        {
            float confidence, frequency;
        };

        /** When set, the engine goes on after its k-th analysis with adopted[k] instead of its own
            result (still recorded in analyses). This separates the two questions a comparison asks:
            did another implementation's detector reach the same results, and given the same results,
            does the rest of its chain compute the same samples?
        */
        const std::vector<Result>* adopted = nullptr;

        bool voiced = false;
        float envelope = 0.0f, gate = 0.0f;
        float smoothedNote = 60.0f, glidedNote = 60.0f;
        float tuneMix = 0.0f, levelGain = 1.0f, inputLevel = 0.0f, outputLevel = 0.0f;

    private:
        void processOneSample (float& left, float& right, int i);

        double sampleRate = 44100.0;
        long long samplesSincePrepare = 0;

        PitchDetector detector;
        PitchShifter shifterL, shifterR;
        BlepOscillator saw1, saw2, saw3, saw4, subOsc;
        SvfSection toneL, toneR, airBand, dcBlockL, dcBlockR;
        CombReverb reverbL, reverbR;
        std::vector<float> scratch;

        double glidedNoteExact = 60.0;

        float noteCoeff = 0.0f, glideCoeff = 0.0f, gateCoeff = 0.0f, levelGainCoeff = 0.0f, tuneMixCoeff = 0.0f,
              attackCoeff = 0.0f, releaseCoeff = 0.0f, levelFollowCoeff = 0.0f;

        // Per-block values.
        float detuneUp = 1.0f, detuneDown = 1.0f, resonanceCompensation = 1.0f;
    };
}
