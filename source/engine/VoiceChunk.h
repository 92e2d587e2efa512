#pragma once

#include "engine/PitchShifter.h"

/** The settings that move in short ramps rather than steps, in the order the chunk holds them. */
enum RampedSetting
{
    rampedSynth, rampedSub, rampedTone, rampedReso, rampedEnvMod, rampedDrive, rampedVerb, rampedMix,
    rampedOutputGain, numRampedSettings
};

/** One short run of samples on its way through the chain: the block's two channels and the
    per-sample values each stage hands to the next.

    The chain runs stage after stage over a chunk rather than sample by sample through every
    stage: each stage's loop is short and holds only its own state, and the costly stateless
    functions (powers of two, tanh) run over many independent samples at once.
*/
struct VoiceChunk
{
    static constexpr int maxSamples = 64;
    static constexpr int toneUpdateInterval = 16;   // samples between tone-filter cutoff updates
    static_assert (maxSamples % toneUpdateInterval == 0, "every chunk starts on a cutoff update");

    int numSamples = 0;
    float* left = nullptr;    // the input, replaced with the output by the last stage
    float* right = nullptr;

    float settings[numRampedSettings][maxSamples];   // the ramped settings, sample by sample
    bool settingSteady[numRampedSettings];           // true: the setting holds one value over the chunk

    // The voice tracker's results.
    float mono[maxSamples], envelope[maxSamples], gate[maxSamples], tuneMix[maxSamples],
          semitones[maxSamples], synthNote[maxSamples];

    float retunedL[maxSamples], retunedR[maxSamples];   // the dry voice re-tuned
    float synthL[maxSamples], synthR[maxSamples];       // the synth voice before its envelope
    float voiceL[maxSamples], voiceR[maxSamples];       // the blended voice, through each later stage in place
};
