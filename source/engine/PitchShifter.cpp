/*
 * Allocates and clears the histories the taps read; prepare() must run before any sample is
 * processed, because until then they have no elements.
 */
#include "engine/PitchShifter.h"

void PitchShifter::prepare (double sampleRate)
{
    constexpr double windowSeconds = 0.026;
    constexpr float minWindowLength = 256.0f;
    constexpr int guardSamples = 8;

    windowLength = std::max ((float) (sampleRate * windowSeconds), minWindowLength);
    halfWindow = windowLength * 0.5f;
    // At 48 kHz the window is 1248 samples, so each history gets 2 * 1248 + 8 = 2504.
    length = (int) std::ceil (2.0f * windowLength) + guardSamples;
    lengthAsFloat = (float) length;

    for (auto& history : histories)
        history.assign ((std::size_t) length, 0.0f);

    writePos = 0;
    delay = 0.0f;
}

void PitchShifter::reset()
{
    for (auto& history : histories)
        std::fill (history.begin(), history.end(), 0.0f);

    writePos = 0;
    delay = 0.0f;
}
