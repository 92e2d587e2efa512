#pragma once

#include <juce_core/juce_core.h>

#include "engine/NotePitch.h"

namespace keshdravo::host
{
// Notes and frequencies convert with the engine's own noteToHz and hzToNote (engine/NotePitch.h).

/** Distance from referenceHz up to hz in cents (negative when hz is lower). */
double centsBetween (double hz, double referenceHz);

/** "A4", "C#3", ...: the nearest whole note with its octave (60 is C4). */
juce::String noteName (double note);

/** Distance in cents from note to the nearest note whose pitch class (counted from key) is
    allowed by the twelve-bit mask; octaves do not matter. */
double centsToNearestAllowed (double note, int key, int mask);

/** The median of the values (0 for none). */
double median (std::vector<double> values);
} // namespace keshdravo::host
