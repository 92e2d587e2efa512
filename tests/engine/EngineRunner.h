#pragma once

// Runs a VoiceEngine over whole signals in fixed-size blocks, the way a host would.

#include "engine/VoiceEngine.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace testsignals
{
    struct StereoSignal
    {
        std::vector<float> left, right;
    };

    /** Processes copies of the channels in blocks of blockSize; afterBlock (if set) is called
        after every block with the index of the block's first sample.
    */
    inline StereoSignal runStereo (VoiceEngine& engine, std::vector<float> left, std::vector<float> right, int blockSize,
                                   const std::function<void (int)>& afterBlock = {})
    {
        const int total = (int) left.size();
        for (int start = 0; start < total; start += blockSize)
        {
            const int n = std::min (blockSize, total - start);
            engine.process (left.data() + start, right.data() + start, n);
            if (afterBlock)
                afterBlock (start);
        }
        return { std::move (left), std::move (right) };
    }

    inline std::vector<float> runMono (VoiceEngine& engine, std::vector<float> signal, int blockSize)
    {
        const int total = (int) signal.size();
        for (int start = 0; start < total; start += blockSize)
            engine.process (signal.data() + start, nullptr, std::min (blockSize, total - start));
        return signal;
    }
}
