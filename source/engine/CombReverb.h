#pragma once

#include "engine/WideInstructions.h"

#include "engine/Float4.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

/** A small reverb: four damped feedback combs in parallel, then two allpasses in series.

    The line lengths come from tunings at 44.1 kHz scaled to the sample rate; a stereo offset
    lengthens every line by the same number of samples so two reverbs fed alike decorrelate.
    processSample() returns the wet signal only.
*/
class CombReverb
{
public:
    static constexpr int numCombs = 4;
    static constexpr int numAllpasses = 2;

    /** Sets the fixed feedback and damping; the lines stay empty until prepare(). */
    CombReverb();

    // The lines are reached through pointers into the vectors below: a move keeps them valid, a copy would not.
    CombReverb (const CombReverb&) = delete;
    CombReverb& operator= (const CombReverb&) = delete;
    CombReverb (CombReverb&&) noexcept = default;
    CombReverb& operator= (CombReverb&&) noexcept = default;

    /** Sizes every line for the rate plus stereoOffset samples, clears it and rewinds the positions. */
    void prepare (double sampleRate, int stereoOffset);

    /** Clears the lines and the damping memories; the positions stay. */
    void reset();

    /** Feeds one sample and returns the reverberated sample. */
    float processSample (float x) noexcept
    {
        return step (lines, x);
    }

    /** The largest magnitude held in any line or damping memory: how loud the tail still is.
        Reads every line, so it is for occasional checks. NaN anywhere gives NaN. */
    float getLargestMemory() const noexcept;

    int getCombLength (int i) const noexcept        { return lines.combLength[i]; }
    int getAllpassLength (int i) const noexcept     { return lines.allpassLength[i]; }
    int getCombPosition (int i) const noexcept      { return lines.combPos[i]; }
    int getAllpassPosition (int i) const noexcept   { return lines.allpassPos[i]; }

private:
    /** Where the lines are and how far each has run: everything a sample updates besides the lines' contents. */
    struct Lines
    {
        float* comb[numCombs];
        float* allpass[numAllpasses];
        int combLength[numCombs];
        int allpassLength[numAllpasses];
        int combPos[numCombs];
        int allpassPos[numAllpasses];
        Float4 combMemory;   // the combs' damping memories, one comb per lane
        float feedback;
        float damping;   // coefficient of the low-pass inside each comb; 1 would mean no damping
    };

    /** One reverb's combs from where a run starts: its lines at their positions and their damping. */
    struct Combs
    {
        float* line[numCombs];
        Float4 memory;   // one comb per lane
        float feedback, damping;
    };

    static void startCombs (const Lines& l, Combs& c) noexcept
    {
        for (int i = 0; i < numCombs; ++i)
            c.line[i] = l.comb[i] + l.combPos[i];
        c.memory = l.combMemory;
        c.feedback = l.feedback;
        c.damping = l.damping;
    }

    /** Sample j of a run through the combs: read, damp lane by lane, write back where it was
        read; returns the combs' sum. The four damping memories are the lanes of one register:
        held in memory, as the eight of a stereo pair would be for want of registers, each comb's
        chain from one sample to the next would wait on a store and a load. */
    KESHDRAVO_CHAIN_INLINE static float combStepOf (Combs& c, int j, float x) noexcept
    {
        static_assert (numCombs == 4, "one comb per lane");
        const Float4 y { c.line[0][j], c.line[1][j], c.line[2][j], c.line[3][j] };
        c.memory += (y - c.memory) * c.damping;
        const Float4 fedBack = x + c.memory * c.feedback;

        float sum = 0.0f;
        for (int i = 0; i < numCombs; ++i)
        {
            c.line[i][j] = fedBack[i];
            sum += y[i];
        }

        return sum;
    }

    /** The two allpasses over a run's comb sums, the wet samples into wet; every line's
        position then moves on by the run's length. */
    KESHDRAVO_CHAIN_INLINE static void allpassRun (Lines& l, const float* __restrict sum, float* __restrict wet,
                                                   int length) noexcept
    {
        constexpr float allpassFeedback = 0.5f;
        constexpr float combSumGain = 0.25f;
        float* __restrict first = l.allpass[0] + l.allpassPos[0];
        float* __restrict second = l.allpass[1] + l.allpassPos[1];

        // No sample depends on another here: a long run goes eight samples to an instruction.
        for (int j = 0; j < length; ++j)
        {
            const float b1 = first[j];
            const float w1 = b1 * allpassFeedback + sum[j] * combSumGain;
            first[j] = w1;
            const float o1 = b1 - w1 * allpassFeedback;

            const float b2 = second[j];
            const float w2 = b2 * allpassFeedback + o1;
            second[j] = w2;
            wet[j] = b2 - w2 * allpassFeedback;
        }

        auto moveOn = [length] (int& pos, int lineLength) { pos = pos + length == lineLength ? 0 : pos + length; };
        for (int i = 0; i < numCombs; ++i)
            moveOn (l.combPos[i], l.combLength[i]);
        for (int i = 0; i < numAllpasses; ++i)
            moveOn (l.allpassPos[i], l.allpassLength[i]);
    }

    /** One sample: a run of one, in which no line can wrap. */
    static float step (Lines& l, float x) noexcept
    {
        Combs c;
        startCombs (l, c);
        const float sum = combStepOf (c, 0, x);
        l.combMemory = c.memory;
        float wet;
        allpassRun (l, &sum, &wet, 1);
        return wet;
    }

    std::array<std::vector<float>, numCombs> combs;
    std::array<std::vector<float>, numAllpasses> allpasses;
    Lines lines {};

public:
    /** Feeds one sample to each of two reverbs and returns their wet samples, exactly as
        processSample() on each, for a loop that carries both channels. The line positions and
        damping memories stay in the Pair until it ends and go back to the reverbs then.
    */
    class Pair
    {
    public:
        Pair (CombReverb& a, CombReverb& b) noexcept : first (a), second (b), linesA (a.lines), linesB (b.lines) {}
        ~Pair() { first.lines = linesA; second.lines = linesB; }

        Pair (const Pair&) = delete;
        Pair& operator= (const Pair&) = delete;

        float processFirst (float x) noexcept    { return step (linesA, x); }
        float processSecond (float x) noexcept   { return step (linesB, x); }

        /** A stretch of samples over which no line of either reverb wraps, run in two passes
            that give exactly what processFirst() and processSecond() give sample by sample.

            Every line is longer than a run, so no sample of a run reads what the run itself
            wrote: only the combs' damping memories carry from one sample to the next. combStep()
            runs them (a caller's loop can carry another chain beside theirs, as the DC blocking
            before the reverbs), keeping each sample's comb sum; endRun() then runs the allpasses
            over the whole stretch at once, many samples to an instruction, and moves every
            position on. Per sample this leaves out the twelve position updates and the
            allpasses' chain that processFirst() and processSecond() carry.
        */
        class Run
        {
        public:
            /** The combs of both reverbs at sample j of the run, fed xA and xB; their sums into sumA[j], sumB[j]. */
            KESHDRAVO_CHAIN_INLINE void combStep (int j, float xA, float xB, float* sumA, float* sumB) noexcept
            {
                sumA[j] = combStepOf (a, j, xA);
                sumB[j] = combStepOf (b, j, xB);
            }

            int getLength() const noexcept   { return length; }

        private:
            friend class Pair;

            Combs a, b;
            int length = 0;
        };

        /** The next run: as many samples as are left (up to limit) before a line of either reverb wraps. */
        KESHDRAVO_CHAIN_INLINE Run startRun (int limit) const noexcept
        {
            Run run;
            run.length = std::min (samplesBeforeAWrap (linesB), std::min (samplesBeforeAWrap (linesA), limit));
            startCombs (linesA, run.a);
            startCombs (linesB, run.b);
            return run;
        }

        /** The allpasses of both reverbs over the run's comb sums, the wet samples into wetA and
            wetB; every line's position moves on by the run's length. */
        KESHDRAVO_CHAIN_INLINE void endRun (const Run& run, const float* sumA, const float* sumB,
                                            float* wetA, float* wetB) noexcept
        {
            linesA.combMemory = run.a.memory;
            linesB.combMemory = run.b.memory;
            allpassRun (linesA, sumA, wetA, run.length);
            allpassRun (linesB, sumB, wetB, run.length);
        }

    private:
        static int samplesBeforeAWrap (const Lines& l) noexcept
        {
            int samples = l.combLength[0] - l.combPos[0];
            for (int i = 1; i < numCombs; ++i)
                samples = std::min (samples, l.combLength[i] - l.combPos[i]);
            for (int i = 0; i < numAllpasses; ++i)
                samples = std::min (samples, l.allpassLength[i] - l.allpassPos[i]);
            return samples;
        }

        CombReverb& first;
        CombReverb& second;
        Lines linesA, linesB;
    };
};
