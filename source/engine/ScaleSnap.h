#pragma once

#include <cmath>
#include <cstdint>

/** Returns the allowed whole note nearest to a fractional MIDI note.

    Bit n of scaleMask allows the pitch class n semitones above key; a mask of 0 allows all twelve.
    The fifteen candidates around the rounded note cover every pitch class, and the strict comparison
    over rising candidates sends a note exactly between two allowed notes to the lower one. A mask
    with none of its low twelve bits set gives back the rounded note.
*/
inline float snapToScale (float note, int key, uint16_t scaleMask)
{
    constexpr uint16_t allPitchClasses = 0xFFF;
    constexpr int searchRadius = 7;

    const unsigned mask = scaleMask == 0 ? allPitchClasses : scaleMask;
    const int rounded = (int) std::round (note);   // halves away from zero

    float best = 1.0e9f;
    int result = rounded;

    int pitchClass = (rounded - searchRadius - key) % 12;
    if (pitchClass < 0)
        pitchClass += 12;

    for (int m = rounded - searchRadius; m <= rounded + searchRadius; ++m)
    {
        if ((mask >> pitchClass) & 1u)
        {
            const float distance = std::abs ((float) m - note);

            if (distance < best)
            {
                best = distance;
                result = m;
            }
        }

        if (++pitchClass == 12)
            pitchClass = 0;
    }

    return (float) result;
}
