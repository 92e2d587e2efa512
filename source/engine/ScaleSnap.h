#pragma once

#include <cmath>
#include <cstdint>

namespace scale_snap_detail
{
    /** Index of the lowest set bit; x must not be 0. */
    inline int lowestBit (uint32_t x) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        return __builtin_ctz (x);
       #else
        int i = 0;
        while ((x & 1u) == 0) { x >>= 1; ++i; }
        return i;
       #endif
    }

    /** Index of the highest set bit; x must not be 0. */
    inline int highestBit (uint32_t x) noexcept
    {
       #if defined (__GNUC__) || defined (__clang__)
        return 31 - __builtin_clz (x);
       #else
        int i = 0;
        while ((x >>= 1) != 0) ++i;
        return i;
       #endif
    }
}

/** Returns the allowed whole note nearest to a fractional MIDI note.

    Bit n of scaleMask allows the pitch class n semitones above key; a mask of 0 allows all twelve.
    The candidates are the fifteen whole notes from 7 below to 7 above the note rounded (halves away
    from zero); they cover every pitch class. Of the allowed candidates the closest wins, and of two
    equally close ones the lower, so a note exactly between two allowed notes goes down. A mask with
    none of its low twelve bits set gives back the rounded note.

    This runs on every sample while the voice is pitched, so instead of measuring all fifteen
    candidates it finds, from a bit pattern of the allowed ones, the nearest allowed candidate at or
    below the note and the nearest above it, and measures only those two: distance grows
    monotonically away from the note on either side, so the closest overall is one of them.
*/
inline float snapToScale (float note, int key, uint16_t scaleMask)
{
    using namespace scale_snap_detail;

    constexpr uint32_t allPitchClasses = 0xFFF;
    constexpr int searchRadius = 7;
    constexpr uint32_t candidateBits = (1u << (2 * searchRadius + 1)) - 1u;

    const uint32_t mask = (scaleMask == 0 ? allPitchClasses : scaleMask) & allPitchClasses;
    const int rounded = (int) std::round (note);
    const int lowest = rounded - searchRadius;

    int lowestPitchClass = (lowest - key) % 12;
    if (lowestPitchClass < 0)
        lowestPitchClass += 12;

    // Bit j set: candidate lowest + j is allowed. Three copies of the twelve-bit mask cover any
    // starting pitch class.
    const uint64_t maskRepeated = (uint64_t) mask * 0x1001001u;
    const uint32_t allowed = (uint32_t) (maskRepeated >> lowestPitchClass) & candidateBits;

    if (allowed == 0)
        return (float) rounded;

    // Candidates up to this index lie at or below the note.
    const int split = searchRadius + ((float) rounded <= note ? 1 : 0);
    const uint32_t atOrBelow = allowed & ((1u << split) - 1u);
    const uint32_t above = allowed & ~((1u << split) - 1u);

    if (atOrBelow == 0)
        return (float) (lowest + lowestBit (above));

    const int lower = lowest + highestBit (atOrBelow);

    if (above == 0)
        return (float) lower;

    const int upper = lowest + lowestBit (above);
    return std::abs ((float) upper - note) < std::abs ((float) lower - note) ? (float) upper : (float) lower;
}
