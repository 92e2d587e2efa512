#pragma once

#include "engine/ScaleSnap.h"

#include <cstdint>

/** Remembers the last result of snapToScale() together with the range of notes that give that
    same result, so a slowly moving note costs a comparison instead of a fifteen-candidate search.

    The answer is the nearest allowed note T; it stays T for every note in
    ((A + T) / 2, (T + B) / 2], A and B being the allowed notes next to T below and above (a note
    exactly halfway goes to the lower one). Those midpoints are exact in float, and so are the
    distances snapToScale() compares for notes well away from zero, so the remembered answer is
    bit-identical to a fresh search. Outside that safe range, and for a mask without any of its
    twelve bits, every call searches.
*/
class SnapMemo
{
public:
    /** Sets key and mask; forgets the remembered range when either changes. */
    void setScale (int newKey, uint16_t newMask) noexcept
    {
        if (newKey == key && newMask == mask)
            return;

        key = newKey;
        mask = newMask;
        allowed = (mask & allPitchClasses) == 0 ? allPitchClasses : (unsigned) (mask & allPitchClasses);
        searchOnly = (mask != 0 && (mask & allPitchClasses) == 0);
        low = 1.0f;
        high = 0.0f;
    }

    /** The same value as snapToScale (note, key, mask). */
    float snap (float note) noexcept
    {
        if (note > low && note <= high)
            return result;

        result = snapToScale (note, key, mask);

        if (searchOnly || ! (note > minSafeNote && note < maxSafeNote))
        {
            low = 1.0f;
            high = 0.0f;
            return result;
        }

        const int target = (int) result;
        low = result - 0.5f * (float) distanceToAllowed (target, -1);
        high = result + 0.5f * (float) distanceToAllowed (target, +1);
        return result;
    }

private:
    /** Steps (1 ... 12) from note to the next allowed note in the given direction. */
    int distanceToAllowed (int note, int direction) const noexcept
    {
        for (int steps = 1; steps < 12; ++steps)
        {
            int pitchClass = (note + direction * steps - key) % 12;
            if (pitchClass < 0)
                pitchClass += 12;

            if ((allowed >> pitchClass) & 1u)
                return steps;
        }
        return 12;
    }

    static constexpr unsigned allPitchClasses = 0xFFF;
    // Notes in this range keep every distance to a candidate exact in float.
    static constexpr float minSafeNote = 16.0f, maxSafeNote = 1000.0f;

    int key = 0;
    uint16_t mask = 0xFFF;
    unsigned allowed = allPitchClasses;
    bool searchOnly = false;
    float low = 1.0f, high = 0.0f;   // empty range: nothing remembered
    float result = 0.0f;
};
