#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

/** Re-tunes a signal with two crossfaded read taps sweeping through a short history.

    The taps sit half a window apart, each weighted by a Hann window that is zero where its delay
    wraps, so the wraps are silent and the weights sum to one. Each tap's read point moves by
    `ratio` samples per output sample, which carries the input at `ratio` times its pitch.
    With the amount at zero the output is the input delayed by half a window, the middle of the
    taps' sweep, so switching the correction on and off keeps the timing.
*/
class PitchShifter
{
public:
    /** Sizes the history for the given rate (one window of 26 ms, at least 256 samples) and clears it. */
    void prepare (double sampleRate);

    /** Clears the history and returns the taps to their start. */
    void reset();

    /** Stores x and returns the re-tuned sample.
        ratio is limited to 0.25 ... 4, amount (the share of the re-tuned signal) to 0 ... 1.
    */
    float processSample (float x, float ratio, float amount) noexcept
    {
        constexpr float minRatio = 0.25f, maxRatio = 4.0f;
        constexpr float bypassAmount = 0.0001f;
        constexpr float twoPi = 6.283185307179586f;

        ratio = std::clamp (ratio, minRatio, maxRatio);
        amount = std::clamp (amount, 0.0f, 1.0f);

        buffer[(std::size_t) writePos] = x;

        const float plain = read (halfWindow);
        float result;

        if (amount <= bypassAmount)
        {
            delay = 0.0f;
            result = plain;
        }
        else
        {
            float delay2 = delay + halfWindow;
            if (delay2 >= windowLength)
                delay2 -= windowLength;

            const float p1 = delay / windowLength;
            float p2 = p1 + 0.5f;
            if (p2 >= 1.0f)
                p2 -= 1.0f;

            const float tap1 = read (delay)  * (0.5f - 0.5f * std::cos (twoPi * p1));
            const float tap2 = read (delay2) * (0.5f - 0.5f * std::cos (twoPi * p2));

            result = (tap1 + tap2) * amount + (1.0f - amount) * plain;

            delay += 1.0f - ratio;
            while (delay >= windowLength)
                delay -= windowLength;
            while (delay < 0.0f)
                delay += windowLength;
        }

        if (++writePos == length)
            writePos = 0;

        return result;
    }

    /** Length of one sweep of a tap, in samples. */
    float getWindowLength() const noexcept     { return windowLength; }

    /** Length of the history, in samples. */
    int getBufferLength() const noexcept       { return length; }

    /** Current delay of the first tap, in samples (0 ... window length). */
    float getDelay() const noexcept            { return delay; }

private:
    /** Linear interpolation between the two samples around writePos - delaySamples. */
    float read (float delaySamples) const noexcept
    {
        float pos = (float) writePos - delaySamples;
        while (pos < 0.0f)
            pos += lengthAsFloat;

        int i = (int) pos;
        const float frac = pos - (float) i;

        // pos can round up to exactly length, so wrap both indices.
        if (i >= length)
            i -= length;
        int next = i + 1;
        if (next >= length)
            next -= length;

        return (1.0f - frac) * buffer[(std::size_t) i] + frac * buffer[(std::size_t) next];
    }

    std::vector<float> buffer;
    float windowLength = 256.0f;
    float halfWindow = 128.0f;
    int length = 0;
    float lengthAsFloat = 0.0f;
    int writePos = 0;
    float delay = 0.0f;
};
