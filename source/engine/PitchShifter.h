#pragma once

#include <algorithm>
#include <array>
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
    static constexpr int maxChannels = 2;

    /** Where a read at some delay falls: the two neighbouring history samples and the share of the second. */
    struct Tap
    {
        int index, next;
        float frac;
    };

    /** Everything one output sample reads, the same for every channel: where the sample is stored,
        the plain tap half a window back and, while shifting, the two sweeping taps and their weights.
    */
    struct Frame
    {
        Tap plain, first, second;
        float weight1, weight2, amount;
        int writeIndex;
        bool shifting;
    };

    /** Sizes the histories for the given rate (one window of 26 ms, at least 256 samples) and clears them. */
    void prepare (double sampleRate);

    /** Clears the histories and returns the taps to their start. */
    void reset();

    /** Stores x and returns the re-tuned sample.
        ratio is limited to 0.25 ... 4, amount (the share of the re-tuned signal) to 0 ... 1.
    */
    float processSample (float x, float ratio, float amount) noexcept
    {
        return read (0, advance (ratio, amount), x);
    }

    /** First half of a sample's work, on the taps alone: computes this sample's frame, then moves the
        taps on by one sample. The frames of a run of samples can be computed ahead of their read()s,
        as long as each frame is read, in order, once for every channel in use.
        ratio is limited to 0.25 ... 4, amount to 0 ... 1.
    */
    Frame advance (float ratio, float amount) noexcept
    {
        constexpr float minRatio = 0.25f, maxRatio = 4.0f;
        constexpr float twoPi = 6.283185307179586f;

        ratio = std::clamp (ratio, minRatio, maxRatio);
        amount = std::clamp (amount, 0.0f, 1.0f);

        Frame frame;
        frame.writeIndex = writePos;
        frame.plain = tapAt (halfWindow);
        frame.amount = amount;
        frame.shifting = amount > bypassAmount;

        if (! frame.shifting)
        {
            delay = 0.0f;
            frame.first = frame.second = frame.plain;
            frame.weight1 = frame.weight2 = 0.0f;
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

            frame.first = tapAt (delay);
            frame.second = tapAt (delay2);
            frame.weight1 = 0.5f - 0.5f * std::cos (twoPi * p1);
            frame.weight2 = 0.5f - 0.5f * std::cos (twoPi * p2);

            delay += 1.0f - ratio;
            while (delay >= windowLength)
                delay -= windowLength;
            while (delay < 0.0f)
                delay += windowLength;
        }

        if (++writePos == length)
            writePos = 0;

        return frame;
    }

    /** Second half of a sample's work, for one channel: stores x and returns the re-tuned sample. */
    float read (int channel, const Frame& frame, float x) noexcept
    {
        store (channel, frame, x);
        const float* history = histories[(std::size_t) channel].data();

        const float plain = interpolate (history, frame.plain);

        if (! frame.shifting)
            return plain;

        const float shifted1 = interpolate (history, frame.first) * frame.weight1;
        const float shifted2 = interpolate (history, frame.second) * frame.weight2;
        return (shifted1 + shifted2) * frame.amount + (1.0f - frame.amount) * plain;
    }

    /** Second half of a sample's work when its output is not needed: stores x only. */
    void store (int channel, const Frame& frame, float x) noexcept
    {
        histories[(std::size_t) channel][(std::size_t) frame.writeIndex] = x;
    }

    /** True when advance() with this amount uses its ratio; at or below a tiny amount the shifter
        passes the plain delayed signal and the ratio is ignored.
    */
    static bool usesRatio (float amount) noexcept
    {
        return std::clamp (amount, 0.0f, 1.0f) > bypassAmount;
    }

    /** Length of one sweep of a tap, in samples. */
    float getWindowLength() const noexcept     { return windowLength; }

    /** Length of each history, in samples. */
    int getBufferLength() const noexcept       { return length; }

    /** Current delay of the first tap, in samples (0 ... window length). */
    float getDelay() const noexcept            { return delay; }

private:
    static constexpr float bypassAmount = 0.0001f;

    /** The two samples around writePos - delaySamples for linear interpolation. */
    Tap tapAt (float delaySamples) const noexcept
    {
        float pos = (float) writePos - delaySamples;
        while (pos < 0.0f)
            pos += lengthAsFloat;

        // Only a NaN ratio (from settings that are not numbers) gets here with a NaN delay: it
        // reads the newest sample rather than anywhere in memory.
        if (! (pos <= lengthAsFloat))
            pos = (float) writePos;

        int i = (int) pos;
        const float frac = pos - (float) i;

        // pos can round up to exactly length, so wrap both indices.
        if (i >= length)
            i -= length;
        int next = i + 1;
        if (next >= length)
            next -= length;

        return { i, next, frac };
    }

    static float interpolate (const float* history, Tap tap) noexcept
    {
        return (1.0f - tap.frac) * history[tap.index] + tap.frac * history[tap.next];
    }

    std::array<std::vector<float>, maxChannels> histories;
    float windowLength = 256.0f;
    float halfWindow = 128.0f;
    int length = 0;
    float lengthAsFloat = 0.0f;
    int writePos = 0;
    float delay = 0.0f;
};
