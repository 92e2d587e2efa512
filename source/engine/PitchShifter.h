#pragma once

#include "engine/WideInstructions.h"

#include "engine/Float4.h"

#include <algorithm>
#include <cstring>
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
        const float plain = interpolate (channel, frame.plain);

        if (! frame.shifting)
            return plain;

        const float shifted1 = interpolate (channel, frame.first) * frame.weight1;
        const float shifted2 = interpolate (channel, frame.second) * frame.weight2;
        return (shifted1 + shifted2) * frame.amount + (1.0f - frame.amount) * plain;
    }

    /** The most samples processRun() takes at once. */
    static constexpr int maxRun = 64;

    /** Re-tunes a run of up to maxRun samples of two channels, each with its ratio and amount,
        into out (which may be in). The same as advance() and read() sample by sample, except that
        the two taps' window weights come from one cosine (the second is one minus the first) and
        a polynomial for it: weights within 1e-7 of advance()'s. Everything that is not carried
        from one sample to the next is computed several samples at a time: the taps' positions and
        weights planLanes (4, or 8 in the AVX2 copy of the chain) at once, the reads four.
    */
    template <int planLanes = 4>
    KESHDRAVO_CHAIN_INLINE void processRun (const float* ratios, const float* amounts, const float* inL, const float* inR,
                     float* outL, float* outR, int n) noexcept
    {
        // 1. The taps' delays, which each sample carries on to the next.
        const int writeIndexAtStart = writePos;
        planDelays (ratios, amounts, n);

        // 2. Where the taps read and how much each weighs, planLanes samples at a time.
        planTaps<planLanes> (n);

        // 3. The run's stores, all before its reads. A tap reads at most a window back from its
        // write position, and the history holds two windows and more: no read sees a store made
        // later in the run, except the second sample of a tap exactly at its write position, which
        // reads (with no weight, yet with its sign) what is there before the next sample's store.
        // The slots' earlier pairs are kept for it, up to one past the run.
        const int earlierBeforeWrap = std::min (n + 1, length - writeIndexAtStart);
        std::copy_n (frames.data() + 2 * writeIndexAtStart, 2 * earlierBeforeWrap, run.earlier);
        std::copy_n (frames.data(), 2 * (n + 1 - earlierBeforeWrap), run.earlier + 2 * earlierBeforeWrap);
        storeRun (inL, inR, writeIndexAtStart, n);

        // 4. The reads and the mix, four samples at a time.
        const Int4 lane { 0, 1, 2, 3 };

        for (int k = 0; k < n; k += 4)
        {
            Int4 writeIndex;
            std::memcpy (&writeIndex, run.writeIndex + k, sizeof writeIndex);
            const Int4 inRun = lane < n - k;
            const Int4 nowhere {};

            Float4 plainL, plainR, firstL, firstR, secondL, secondR;
            interpolatePairs (run.plain, k, nowhere, plainL, plainR);
            interpolatePairs (run.first, k, inRun & (tapIndex (run.first, k) == writeIndex), firstL, firstR);
            interpolatePairs (run.second, k, inRun & (tapIndex (run.second, k) == writeIndex), secondL, secondR);

            const Float4 amount = load4 (run.amount + k), w1 = load4 (run.weight1 + k), w2 = load4 (run.weight2 + k);
            const auto shifting = amount > bypassAmount;
            const Float4 shiftedL = firstL * w1 + secondL * w2;
            const Float4 shiftedR = firstR * w1 + secondR * w2;
            const Float4 left = select (shifting, shiftedL * amount + (1.0f - amount) * plainL, plainL);
            const Float4 right = select (shifting, shiftedR * amount + (1.0f - amount) * plainR, plainR);

            const auto bytes = (std::size_t) std::min (4, n - k) * sizeof (float);
            std::memcpy (outL + k, &left, bytes);
            std::memcpy (outR + k, &right, bytes);
        }
    }

    /** Moves a run of samples on as processRun() would, storing the input, when its output is
        not needed: the taps keep their timing and the histories what was played into them. */
    KESHDRAVO_CHAIN_INLINE void skipRun (const float* ratios, const float* amounts, const float* inL, const float* inR, int n) noexcept
    {
        planDelays (ratios, amounts, n);

        storeRun (inL, inR, run.writeIndex[0], n);
    }

    /** skipRun() for a run of zeros in whose every ratio is exactly 1 and amount the same: the
        delay stands (or is 0 without shifting), the histories take the zeros, the write position moves on. */
    void skipZeros (float amount, int n) noexcept
    {
        if (! (std::clamp (amount, 0.0f, 1.0f) > bypassAmount))
            delay = 0.0f;

        const int first = std::min (n, length - writePos);
        std::fill_n (frames.begin() + 2 * writePos, 2 * first, 0.0f);
        std::fill_n (frames.begin(), 2 * (n - first), 0.0f);
        copyFirstPairPastEnd();

        writePos = (writePos + n) % length;
    }

    /** Second half of a sample's work when its output is not needed: stores x only. */
    void store (int channel, const Frame& frame, float x) noexcept
    {
        frames[(std::size_t) (2 * frame.writeIndex + channel)] = x;

        if (frame.writeIndex == 0)
            copyFirstPairPastEnd();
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
    static constexpr int maxPlanLanes = 8;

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

    float interpolate (int channel, Tap tap) const noexcept
    {
        return (1.0f - tap.frac) * frames[(std::size_t) (2 * tap.index + channel)]
             + tap.frac * frames[(std::size_t) (2 * tap.next + channel)];
    }

    /** After every store to the first slot: the pair past the end mirrors it, so that the two
        samples of every read are side by side, even the read that wraps. */
    void copyFirstPairPastEnd() noexcept
    {
        frames[(std::size_t) (2 * length)] = frames[0];
        frames[(std::size_t) (2 * length + 1)] = frames[1];
    }

    /** Stores n samples of both channels from slot start on, wrapping at the end of the history. */
    void storeRun (const float* inL, const float* inR, int start, int n) noexcept
    {
        const int beforeWrap = std::min (n, length - start);
        storePairs (inL, inR, start, beforeWrap);
        storePairs (inL + beforeWrap, inR + beforeWrap, 0, n - beforeWrap);
    }

    /** Stores n samples of both channels from slot start on, without wrapping. */
    void storePairs (const float* inL, const float* inR, int start, int n) noexcept
    {
        float* pair = frames.data() + 2 * start;

        for (int k = 0; k < n; ++k)
        {
            pair[2 * k] = inL[k];
            pair[2 * k + 1] = inR[k];
        }

        if (start == 0 && n > 0)
            copyFirstPairPastEnd();
    }

    /** Step 1 of a run: each sample's write position, amount and first tap's delay, in run. */
    KESHDRAVO_CHAIN_INLINE void planDelays (const float* ratios, const float* amounts, int n) noexcept
    {
        // The delay and the write position run in locals: as members they would be reloaded
        // after every store to the run, a trip through memory on the delay's chain each sample.
        float d = delay;
        int position = writePos;

        for (int k = 0; k < n; ++k)
        {
            constexpr float minRatio = 0.25f, maxRatio = 4.0f;
            const float amount = std::clamp (amounts[k], 0.0f, 1.0f);
            run.amount[k] = amount;
            run.writeIndex[k] = position;
            run.delay[k] = d;

            if (amount > bypassAmount)
            {
                // A step (-3 ... 0.75 samples) is far shorter than a window: at most one wrap,
                // as selects, which keep branches off the delay's chain.
                d += 1.0f - std::clamp (ratios[k], minRatio, maxRatio);
                d = d >= windowLength ? d - windowLength : d;
                d = d < 0.0f ? d + windowLength : d;
            }
            else
            {
                d = 0.0f;
            }

            if (++position == length)
                position = 0;
        }

        delay = d;
        writePos = position;
    }

    /** A run's taps of one kind, one entry per sample. */
    struct RunTaps
    {
        int index[maxRun + maxPlanLanes - 1], next[maxRun + maxPlanLanes - 1];
        float frac[maxRun + maxPlanLanes - 1];
    };

    static Int4 tapIndex (const RunTaps& taps, int k) noexcept
    {
        Int4 index;
        std::memcpy (&index, taps.index + k, sizeof index);
        return index;
    }

    /** A run's reads of one kind for four samples from k on, both channels. Each read is one
        load of its two neighbouring pairs; where atWrite is set, the second pair is the one the
        slot held before the run. */
    void interpolatePairs (const RunTaps& taps, int k, Int4 atWrite, Float4& left, Float4& right) const noexcept
    {
        // Each v[j] is { left, right, next left, next right } of sample k + j.
        Float4 v[4];
        for (int j = 0; j < 4; ++j)
            v[j] = load4 (frames.data() + 2 * taps.index[k + j]);

        if (anyLane (atWrite))
            for (int j = 0; j < 4; ++j)
                if (atWrite[j] != 0)
                {
                    v[j][2] = run.earlier[2 * (k + j + 1)];
                    v[j][3] = run.earlier[2 * (k + j + 1) + 1];
                }

        Float4 lanes[4];   // left, right, next left, next right, each over the four samples
        transpose4 (v, lanes);

        const Float4 frac = load4 (taps.frac + k);
        left = (1.0f - frac) * lanes[0] + frac * lanes[2];
        right = (1.0f - frac) * lanes[1] + frac * lanes[3];
    }

    /** Step 2 of a run: the taps and weights of its samples, `lanes` at a time. */
    template <int lanes>
    KESHDRAVO_CHAIN_INLINE void planTaps (int n) noexcept
    {
        static_assert (lanes <= maxPlanLanes, "the run's plan has room past its end for one group");
        using Float = typename LaneVectors<lanes>::Float;
        using Int = typename LaneVectors<lanes>::Int;

        // The last group may run past n: give it harmless positions. Its results are never read.
        for (int k = n; k % lanes != 0; ++k)
        {
            run.writeIndex[k] = 0;
            run.delay[k] = 0.0f;
        }

        for (int k = 0; k < n; k += lanes)
        {
            Int writeIndex;
            Float delay1;
            std::memcpy (&writeIndex, run.writeIndex + k, sizeof writeIndex);
            std::memcpy (&delay1, run.delay + k, sizeof delay1);
            const Float writePosition = __builtin_convertvector (writeIndex, Float);
            Float delay2 = delay1 + halfWindow;
            delay2 = delay2 >= windowLength ? delay2 - windowLength : delay2;

            tapsAt (writePosition, writePosition - halfWindow, run.plain, k);
            tapsAt (writePosition, writePosition - delay1, run.first, k);
            tapsAt (writePosition, writePosition - delay2, run.second, k);
            weightsAt (delay1 / windowLength, k);
        }
    }

    /** tapAt() for a group of samples, from their read positions writePosition - delay. Vectors
        are passed by reference here: these are always inlined, and never pass a wide one in a call. */
    template <typename Float>
    KESHDRAVO_CHAIN_INLINE void tapsAt (const Float& writePosition, const Float& unwrapped, RunTaps& taps, int k) const noexcept
    {
        using Int = decltype (unwrapped < unwrapped);

        Float pos = unwrapped;
        // Delays stay below a window, shorter than the history: one wrap is enough.
        pos = pos < 0.0f ? pos + lengthAsFloat : pos;
        // Only a NaN ratio gets here with a NaN delay: it reads the newest sample.
        pos = pos <= lengthAsFloat ? pos : writePosition;

        Int i = __builtin_convertvector (pos, Int);
        const Float frac = pos - __builtin_convertvector (i, Float);
        i = i >= length ? i - length : i;
        Int next = i + 1;
        next = next >= length ? next - length : next;

        std::memcpy (taps.index + k, &i, sizeof i);
        std::memcpy (taps.next + k, &next, sizeof next);
        std::memcpy (taps.frac + k, &frac, sizeof frac);
    }

    /** The two taps' window weights for a group of samples, from the first tap's place p in its
        sweep (0 ... 1): one cosine, cos (2 pi p), to within about 1e-7, folded onto a quarter
        cycle, where its Taylor series to the twelfth power is exact to 7e-9. */
    template <typename Float>
    KESHDRAVO_CHAIN_INLINE void weightsAt (const Float& p, int k) noexcept
    {
        constexpr float twoPi = 6.283185307179586f;

        // cos (2 pi p) = -cos (2 pi q) with q = p - 1/2, and cos (2 pi |q|) = -cos (2 pi (1/2 - |q|)).
        Float q = p - 0.5f;
        q = -q > q ? -q : q;
        const auto beyondQuarter = q > 0.25f;
        const Float x = twoPi * (beyondQuarter ? 0.5f - q : q);
        const Float x2 = x * x;

        Float c = x2 * (1.0f / 479001600.0f) - 1.0f / 3628800.0f;
        c = c * x2 + 1.0f / 40320.0f;
        c = c * x2 - 1.0f / 720.0f;
        c = c * x2 + 1.0f / 24.0f;
        c = c * x2 - 0.5f;
        c = c * x2 + 1.0f;
        c = beyondQuarter ? c : -c;

        const Float weight1 = 0.5f - 0.5f * c, weight2 = 0.5f + 0.5f * c;
        std::memcpy (run.weight1 + k, &weight1, sizeof weight1);
        std::memcpy (run.weight2 + k, &weight2, sizeof weight2);
    }

    /** The plan of a run: what step 1 of processRun() works out for the steps after it. Room
        for the samples past a run that step 2's last group computes, whose results are never used. */
    struct Run
    {
        int writeIndex[maxRun + maxPlanLanes - 1];
        float delay[maxRun + maxPlanLanes - 1], amount[maxRun + maxPlanLanes - 1], weight1[maxRun + maxPlanLanes - 1], weight2[maxRun + maxPlanLanes - 1];
        RunTaps plain, first, second;
        // What the slots from the run's first write position on held before its stores, in
        // pairs of both channels, up to one past the run.
        float earlier[2 * (maxRun + 1)];
    };

    // The histories of both channels side by side, a pair per slot, and a copy of the first pair
    // after the last.
    std::vector<float> frames;
    float windowLength = 256.0f;
    float halfWindow = 128.0f;
    int length = 0;
    float lengthAsFloat = 0.0f;
    int writePos = 0;
    float delay = 0.0f;
    Run run {};
};
