#include "engine/VoiceEngine.h"

#include "engine/Float4.h"
#include "engine/NotePitch.h"

#include <algorithm>
#include <cmath>
#include <limits>

// The AVX2 copy's eight-lane loops are always inlined into it: the compilers' note that a vector
// of eight passed without AVX would change the calling convention concerns no call ever made.
#if defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace
{
    constexpr int minimumScratch = 64, maximumScratch = 65536;
    constexpr float reverbGate = 0.001f;

    // While the input stays silent the tails are looked at this often (samples): reading every
    // reverb line costs a few microseconds.
    constexpr int tailCheckSpacing = 2048;

    bool isNumber (float x) noexcept   { return std::abs (x) <= std::numeric_limits<float>::max(); }

    void silenceNonNumbers (float* data, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
            data[i] = isNumber (data[i]) ? data[i] : 0.0f;
    }
}

VoiceEngine::VoiceEngine() = default;

void VoiceEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    // Outside the supported rates nothing runs, but everything is still sized (as small as it
    // gets), so no buffer is ever read unsized.
    passThrough = ! supportsSampleRate (newSampleRate);
    sampleRate = passThrough ? minSampleRate : newSampleRate;

    voiceTracker.prepare (sampleRate);
    retunerStage.prepare (sampleRate);
    synthVoice.prepare (sampleRate);
    voiceFilterStage.prepare (sampleRate);
    spaceStage.prepare (sampleRate);
    outputStage.prepare (sampleRate);

    for (auto& ramp : ramps)
        ramp.setRampLength ((int) std::lround (settingRampSeconds * sampleRate));

    // Whole chunks, so that a longer mono block cut into scratch-sized slices keeps its chunk and
    // cutoff-update positions; capped, since a host may announce any block size.
    constexpr int chunkSize = VoiceChunk::maxSamples;
    const int scratchLength = std::clamp (maximumBlockSize, minimumScratch, maximumScratch);
    scratch.assign ((std::size_t) ((scratchLength + chunkSize - 1) / chunkSize * chunkSize), 0.0f);

    reset();
}

void VoiceEngine::reset()
{
    voiceTracker.reset();
    retunerStage.reset();
    synthVoice.reset();
    voiceFilterStage.reset();
    spaceStage.reset();
    outputStage.reset();

    rampsStarted = false;
    silentSamples = 0;
    nextTailCheck = retunerStage.getShifter().getBufferLength();
    resting = false;
    snappedHz = 0.0f;
}

void VoiceEngine::process (float* left, float* right, int numSamples, StageTimer* timer)
{
    if (passThrough)
    {
        silenceNonNumbers (left, numSamples);
        if (right != nullptr)
            silenceNonNumbers (right, numSamples);
        return;
    }

    bool allNumbers = true;

    if (right != nullptr)
    {
        allNumbers = processBlock (left, right, numSamples, timer);
    }
    else
    {
        // Mono: the right channel is a copy of the left, computed and thrown away.
        const int sliceLength = (int) scratch.size();
        int start = 0;

        do
        {
            const int count = std::min (sliceLength, numSamples - start);
            std::copy (left + start, left + start + std::max (count, 0), scratch.begin());
            allNumbers = processBlock (left + start, scratch.data(), count, timer) && allNumbers;
            start += sliceLength;
        }
        while (start < numSamples);
    }

    // A host must never get a NaN back, and the chain must not stay stuck on one.
    if (! allNumbers)
    {
        reset();
        std::fill_n (left, std::max (numSamples, 0), 0.0f);
        if (right != nullptr)
            std::fill_n (right, std::max (numSamples, 0), 0.0f);
    }
}

bool VoiceEngine::processBlock (float* left, float* right, int numSamples, StageTimer* timer) noexcept
{
    return runsWidePath ? processBlockWide (left, right, numSamples, timer)
                        : processBlockBaseline (left, right, numSamples, timer);
}

// AVX2's registers hold eight floats, the baseline's four.
KESHDRAVO_WIDE_TARGET bool VoiceEngine::processBlockWide (float* left, float* right, int numSamples, StageTimer* timer) noexcept
{
    return runBlock<KESHDRAVO_HAS_WIDE_PATH ? 8 : 4> (left, right, numSamples, timer);
}

bool VoiceEngine::processBlockBaseline (float* left, float* right, int numSamples, StageTimer* timer) noexcept
{
    return runBlock<4> (left, right, numSamples, timer);
}

template <int lanes>
KESHDRAVO_CHAIN_INLINE inline bool VoiceEngine::runBlock (float* left, float* right, int numSamples, StageTimer* timer) noexcept
{
    const EngineParams p = params;
    voiceTracker.setSettings (p.glide, p.key, p.scaleMask, p.tuneOn);
    synthVoice.setDetune (p.detune);

    if (numSamples <= 0)
        return true;

    // A voice coming back after silence would have its first analysis correlate a whole window
    // at once; this shares that out over a host's short blocks before it.
    voiceTracker.workAhead (numSamples);

    for (int i = 0; i < numRampedSettings; ++i)
    {
        static constexpr float EngineParams::* rampedSettings[numRampedSettings] {
            &EngineParams::synth, &EngineParams::sub, &EngineParams::tone, &EngineParams::reso, &EngineParams::envMod,
            &EngineParams::drive, &EngineParams::verb, &EngineParams::mix, &EngineParams::outputGain
        };
        const float target = p.*rampedSettings[i];

        if (rampsStarted)
            ramps[(std::size_t) i].setTarget (target);
        else
            ramps[(std::size_t) i].snapTo (target);
    }

    rampsStarted = true;

    // The reverb runs for the whole block if it is heard anywhere in it: a ramp down ends on
    // the level that then switches it off.
    const auto& verbRamp = ramps[rampedVerb];
    const bool reverbOn = verbRamp.getCurrent() > reverbGate || verbRamp.getTarget() > reverbGate;

    auto done = [timer] (Stage stage)
    {
        if (timer != nullptr)
            timer->stageDone (stage);
    };

    auto& c = chunk;
    bool allNumbers = true;

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += VoiceChunk::maxSamples)
    {
        c.numSamples = std::min (VoiceChunk::maxSamples, numSamples - chunkStart);
        c.left = left + chunkStart;
        c.right = right + chunkStart;

        for (int i = 0; i < numRampedSettings; ++i)
        {
            c.settingSteady[i] = ! ramps[(std::size_t) i].isRamping();
            ramps[(std::size_t) i].fill (c.settings[i], c.numSamples);
        }

        const bool rest = mayRest (c);
        const bool still = rest && isStillSilence (c);

        if (still)
            voiceTracker.skipZeros (c);
        else
            voiceTracker.process (c);

        done (tracker);

        if (rest)
        {
            // Nothing to hear from the stages in between: they only keep their timing. On zeros
            // with the tracker standing still, only positions and phases move on, and the output's
            // levels while they settle.
            if (still && Retuner::isSteady (c))
                retunerStage.skipZeros (c);
            else
                retunerStage.keepUp (c);

            synthVoice.keepUp (c);

            if (still && outputStage.isSteadyOnZeros (p.levelMatch))
            {
                std::fill_n (c.left, c.numSamples, 0.0f);
                std::fill_n (c.right, c.numSamples, 0.0f);
            }
            else
            {
                std::fill_n (c.voiceL, c.numSamples, 0.0f);
                std::fill_n (c.voiceR, c.numSamples, 0.0f);
                allNumbers = outputStage.process (c, p.levelMatch) && allNumbers;
            }

            done (output);
            continue;
        }

        retunerStage.process<lanes> (c);
        done (retuner);
        synthVoice.process (c);
        done (synth);
        voiceFilterStage.process (c);
        done (voiceFilter);
        driveStage.process<lanes == 8> (c);
        done (drive);
        spaceStage.process (c, reverbOn);
        done (space);
        allNumbers = outputStage.process (c, p.levelMatch) && allNumbers;
        done (output);
    }

    // snappedHz follows the glided note on every sample, but only its value after the block's
    // last sample is ever read.
    snappedHz = noteToHz (voiceTracker.getGlidedNote());
    return allNumbers;
}

bool VoiceEngine::mayRest (VoiceChunk& c) noexcept
{
    // Four samples at a time; a lane is loud unless it is within the level, and a number unless
    // it is within the largest float (NaN is neither).
    const Float4 level = splat (silenceLevel), largest = splat (std::numeric_limits<float>::max());
    Int4 loud {}, notNumbers {};
    int k = 0;

    for (; k + 4 <= c.numSamples; k += 4)
    {
        const Float4 leftSize = abs4 (load4 (c.left + k)), rightSize = abs4 (load4 (c.right + k));
        loud |= ~(leftSize <= level) | ~(rightSize <= level);
        notNumbers |= ~(leftSize <= largest) | ~(rightSize <= largest);
    }

    bool silent = ! anyLane (loud), numbers = ! anyLane (notNumbers);

    for (; k < c.numSamples; ++k)
    {
        silent = silent && std::abs (c.left[k]) <= silenceLevel && std::abs (c.right[k]) <= silenceLevel;
        numbers = numbers && isNumber (c.left[k]) && isNumber (c.right[k]);
    }

    if (! numbers)
    {
        silenceNonNumbers (c.left, c.numSamples);
        silenceNonNumbers (c.right, c.numSamples);
        return mayRest (c);
    }

    if (! silent)
    {
        silentSamples = 0;
        nextTailCheck = retunerStage.getShifter().getBufferLength();
        resting = false;
        return false;
    }

    silentSamples = std::min (silentSamples + c.numSamples, std::numeric_limits<int>::max() - tailCheckSpacing);

    // The shifter's histories hold only silence once they have been filled with it. The synth
    // sounds at most at 2.4 x envelope x gate (its waves stay within 1.2, its level and share are
    // each envelope or gate times at most 1): gone once the gate has closed or the envelope fallen.
    // Then the filters and reverbs must ring down.
    constexpr float largestSynthPerEnvelopeAndGate = 2.4f;
    const float synthLevel = largestSynthPerEnvelopeAndGate * voiceTracker.getEnvelope() * voiceTracker.getGate();

    if (! resting && silentSamples >= nextTailCheck)
    {
        resting = synthLevel <= silenceLevel && ! voiceFilterStage.ringsAbove (silenceLevel)
               && ! spaceStage.ringsAbove (silenceLevel);
        nextTailCheck = silentSamples + tailCheckSpacing;
    }

    return resting;
}

bool VoiceEngine::isStillSilence (const VoiceChunk& c) const noexcept
{
    for (int i = 0; i < numRampedSettings; ++i)
        if (! c.settingSteady[i])
            return false;

    for (int k = 0; k < c.numSamples; ++k)
        if (c.left[k] != 0.0f || c.right[k] != 0.0f)
            return false;

    return voiceTracker.isSteadyOnZeros();
}
