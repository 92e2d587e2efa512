#include "engine/CombReverb.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    // Line lengths in samples at 44.1 kHz.
    constexpr std::array<int, CombReverb::numCombs> combTunings { 1116, 1188, 1277, 1356 };
    constexpr std::array<int, CombReverb::numAllpasses> allpassTunings { 556, 441 };

    constexpr double tuningRate = 44100.0;
    constexpr int minLineLength = 8;

    int lineLength (int tuning, double sampleRate, int stereoOffset)
    {
        // The offset is added after scaling, so it counts samples at any rate: 1116 at 48 kHz
        // gives 1214, and an offset of 23 makes that 1237.
        return std::max (stereoOffset + (int) (tuning * sampleRate / tuningRate), minLineLength);
    }
}

CombReverb::CombReverb()
{
    lines.feedback = 0.62f;
    lines.damping = 0.32f;
}

void CombReverb::prepare (double sampleRate, int stereoOffset)
{
    for (std::size_t i = 0; i < combs.size(); ++i)
    {
        lines.combLength[i] = lineLength (combTunings[i], sampleRate, stereoOffset);
        combs[i].assign ((std::size_t) lines.combLength[i], 0.0f);
        // Taken after assign(), which may reallocate the vector.
        lines.comb[i] = combs[i].data();
        lines.combPos[i] = 0;
        lines.combMemory[i] = 0.0f;
    }

    for (std::size_t i = 0; i < allpasses.size(); ++i)
    {
        lines.allpassLength[i] = lineLength (allpassTunings[i], sampleRate, stereoOffset);
        allpasses[i].assign ((std::size_t) lines.allpassLength[i], 0.0f);
        lines.allpass[i] = allpasses[i].data();
        lines.allpassPos[i] = 0;
    }
}

void CombReverb::reset()
{
    for (auto& line : combs)
        std::fill (line.begin(), line.end(), 0.0f);

    for (auto& line : allpasses)
        std::fill (line.begin(), line.end(), 0.0f);

    lines.combMemory = splat (0.0f);
}

float CombReverb::getLargestMemory() const noexcept
{
    float largest = 0.0f;
    bool notANumber = false;

    auto include = [&] (float x)
    {
        largest = std::max (largest, std::abs (x));
        notANumber = notANumber || x != x;
    };

    for (const auto& line : combs)
        for (float x : line)
            include (x);

    for (const auto& line : allpasses)
        for (float x : line)
            include (x);

    for (int i = 0; i < numCombs; ++i)
        include (lines.combMemory[i]);

    return notANumber ? std::numeric_limits<float>::quiet_NaN() : largest;
}
