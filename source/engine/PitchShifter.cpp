#include "engine/PitchShifter.h"

void PitchShifter::prepare (double sampleRate)
{
    constexpr double windowSeconds = 0.026;
    constexpr float minWindowLength = 256.0f;
    constexpr int guardSamples = 8;

    windowLength = std::max ((float) (sampleRate * windowSeconds), minWindowLength);
    halfWindow = windowLength * 0.5f;
    length = (int) std::ceil (2.0f * windowLength) + guardSamples;
    lengthAsFloat = (float) length;

    frames.assign ((std::size_t) (2 * (length + 1)), 0.0f);

    writePos = 0;
    delay = 0.0f;
}

void PitchShifter::reset()
{
    std::fill (frames.begin(), frames.end(), 0.0f);

    writePos = 0;
    delay = 0.0f;
}
