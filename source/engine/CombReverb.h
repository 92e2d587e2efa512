#pragma once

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

    /** Sizes every line for the rate plus stereoOffset samples, clears it and rewinds the positions. */
    void prepare (double sampleRate, int stereoOffset);

    /** Clears the lines and the damping memories; the positions stay. */
    void reset();

    /** Feeds one sample and returns the reverberated sample. */
    float processSample (float x) noexcept
    {
        constexpr float allpassFeedback = 0.5f;
        constexpr float combSumGain = 0.25f;

        float sum = 0.0f;

        for (int i = 0; i < numCombs; ++i)
        {
            float* line = combs[(std::size_t) i].data();
            int& pos = combPos[(std::size_t) i];

            const float y = line[pos];
            combMemory[(std::size_t) i] += (y - combMemory[(std::size_t) i]) * damping;
            line[pos] = x + combMemory[(std::size_t) i] * feedback;

            if (++pos == combLength[(std::size_t) i])
                pos = 0;

            sum += y;
        }

        const float b1 = allpasses[0][(std::size_t) allpassPos[0]];
        const float w1 = b1 * allpassFeedback + sum * combSumGain;
        allpasses[0][(std::size_t) allpassPos[0]] = w1;
        if (++allpassPos[0] == allpassLength[0])
            allpassPos[0] = 0;
        const float o1 = b1 - w1 * allpassFeedback;

        const float b2 = allpasses[1][(std::size_t) allpassPos[1]];
        const float w2 = b2 * allpassFeedback + o1;
        allpasses[1][(std::size_t) allpassPos[1]] = w2;
        if (++allpassPos[1] == allpassLength[1])
            allpassPos[1] = 0;

        return b2 - w2 * allpassFeedback;
    }

    int getCombLength (int i) const noexcept        { return combLength[(std::size_t) i]; }
    int getAllpassLength (int i) const noexcept     { return allpassLength[(std::size_t) i]; }
    int getCombPosition (int i) const noexcept      { return combPos[(std::size_t) i]; }
    int getAllpassPosition (int i) const noexcept   { return allpassPos[(std::size_t) i]; }

private:
    std::array<std::vector<float>, numCombs> combs;
    std::array<std::vector<float>, numAllpasses> allpasses;
    std::array<int, numCombs> combLength {};
    std::array<int, numAllpasses> allpassLength {};
    std::array<int, numCombs> combPos {};
    std::array<int, numAllpasses> allpassPos {};
    std::array<float, numCombs> combMemory {};

    float feedback;
    float damping;   // coefficient of the low-pass inside each comb; 1 would mean no damping
};
