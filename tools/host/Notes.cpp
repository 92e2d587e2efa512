/*
 * Names notes, measures distances in cents and takes medians, by plain arithmetic with no shared
 * state.
 */
#include "Notes.h"

#include <algorithm>
#include <cmath>

namespace keshdravo::host
{
namespace
{
const char* const pitchClassNames[] { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
}

double centsBetween (double hz, double referenceHz)
{
    return 1200.0 * std::log2 (hz / referenceHz);
}

juce::String noteName (double note)
{
    const auto whole = (int) std::lround (note);
    // C++ remainders keep the sign, so 12 is added and taken off again: note -1 gives -1, then 11,
    // which is "B".
    const auto pitchClass = ((whole % 12) + 12) % 12;
    const auto octave = (int) std::floor (whole / 12.0) - 1;
    return juce::String (pitchClassNames[pitchClass]) + juce::String (octave);
}

double centsToNearestAllowed (double note, int key, int mask)
{
    auto best = 1.0e9;

    // An octave either side holds every pitch class, so only a mask with none of the twelve bits
    // set returns 1.0e9.
    for (int candidate = (int) std::floor (note) - 12; candidate <= (int) std::ceil (note) + 12; ++candidate)
    {
        const auto degree = (((candidate - key) % 12) + 12) % 12;

        if ((mask >> degree) & 1)
            best = std::min (best, std::abs (note - candidate) * 100.0);
    }

    return best;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;

    const auto middle = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element (values.begin(), middle, values.end());

    if (values.size() % 2 == 1)
        return *middle;

    // nth_element leaves nothing larger before middle, so {4, 1, 3, 2} gives 3 and 2, hence 2.5.
    const auto below = *std::max_element (values.begin(), middle);
    return 0.5 * (below + *middle);
}
} // namespace keshdravo::host
