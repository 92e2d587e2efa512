#include "engine/VoiceEngine.h"

#include <algorithm>

void VoiceEngine::prepare (double newSampleRate, int maximumBlockSize)
{
    sampleRate = newSampleRate;
    scratch.assign ((size_t) std::max (maximumBlockSize, 64), 0.0f);
    reset();
}

void VoiceEngine::reset()
{
}

void VoiceEngine::process (float* left, float* right, int numSamples)
{
    if (right == nullptr)
    {
        if ((int) scratch.size() < numSamples)
            scratch.assign ((size_t) numSamples, 0.0f);
        std::copy (left, left + std::max (numSamples, 0), scratch.begin());
        right = scratch.data();
    }
}
