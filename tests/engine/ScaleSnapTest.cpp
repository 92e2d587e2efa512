#include <gtest/gtest.h>

#include "engine/ScaleSnap.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace
{
    struct SnapCase
    {
        float note;
        int key;
        uint16_t mask;
        float expected;
    };

    bool isAllowed (int note, int key, uint16_t mask)
    {
        const unsigned effective = mask == 0 ? 0xFFFu : mask;
        return ((effective >> (((note - key) % 12 + 12) % 12)) & 1u) != 0;
    }
}

TEST (ScaleSnap, SnapsKnownNotes)
{
    const SnapCase cases[] =
    {
        // chromatic: nearest whole note, a tie goes down
        { 60.5f,  0, 0xFFF, 60.0f },
        { 60.6f,  0, 0xFFF, 61.0f },
        { 60.4f,  0, 0xFFF, 60.0f },
        { 59.5f,  0, 0xFFF, 59.0f },
        { -0.5f,  0, 0xFFF, -1.0f },
        // mask 0 allows every pitch class
        { 60.5f,  0, 0,     60.0f },
        { 61.7f,  5, 0,     62.0f },
        // key D with only the root allowed: the nearest D (2 + 12k)
        { 60.0f,  2, 0x001, 62.0f },
        { 55.9f,  2, 0x001, 50.0f },
        { 56.0f,  2, 0x001, 50.0f },   // exactly between 50 and 62
        { 56.1f,  2, 0x001, 62.0f },
        { 67.9f,  2, 0x001, 62.0f },
        { 68.1f,  2, 0x001, 74.0f },
        { 0.4f,   2, 0x001, 2.0f },
        { -3.0f,  2, 0x001, 2.0f },
        { -4.5f,  2, 0x001, -10.0f },
        // key A, degrees 0, 3, 5, 7, 10 above it: C and D allowed, C# not
        { 60.2f,  9, 0x4A9, 60.0f },
        { 61.4f,  9, 0x4A9, 62.0f },
        { 61.0f,  9, 0x4A9, 60.0f },   // exactly between C and D
        { 68.9f,  9, 0x4A9, 69.0f },
        // C major
        { 66.0f,  0, 0xAB5, 65.0f },   // F# lies between F and G: down
        { 70.2f,  0, 0xAB5, 71.0f },
        // no bit in 0..11: the note rounded, halves away from zero
        { 60.5f,  0, 0xF000, 61.0f },
        { 60.4f,  0, 0xF000, 60.0f },
        { -2.5f,  0, 0xF000, -3.0f },
        { 61.5f,  7, 0x1000, 62.0f },
    };

    for (const auto& c : cases)
        EXPECT_EQ (snapToScale (c.note, c.key, c.mask), c.expected)
            << "note " << c.note << " key " << c.key << " mask 0x" << std::hex << c.mask;
}

namespace
{
    /** Checks that snapping gives an allowed whole note with no allowed note closer and, of two
        equally close, the lower one. */
    void expectNearestAllowed (float note, int key, uint16_t mask)
    {
        const float snapped = snapToScale (note, key, mask);

        ASSERT_EQ (snapped, std::round (snapped)) << note;
        const int result = (int) snapped;
        ASSERT_TRUE (isAllowed (result, key, mask)) << "note " << note << " key " << key << " mask " << mask;

        const float distance = std::abs (snapped - note);

        for (int m = result - 12; m <= result + 12; ++m)
        {
            if (m == result || ! isAllowed (m, key, mask))
                continue;

            const float other = std::abs ((float) m - note);
            ASSERT_TRUE (other > distance || (other == distance && m > result))
                << "note " << note << " key " << key << " mask " << mask
                << " gave " << result << " but " << m << " is at least as close";
        }
    }
}

// Over the whole note range and every key for the scales in use, and over one octave (with
// exact halves) and a few negative notes for every possible mask.
TEST (ScaleSnap, ResultIsTheNearestAllowedNoteEverywhere)
{
    for (const uint16_t mask : { 0, 0xFFF, 0xAB5, 0x5AD, 0x4A9, 0x091, 0x001, 0x800, 0x421 })
        for (int key = 0; key < 12; ++key)
            for (int step = 0; step <= 127 * 8; ++step)
            {
                expectNearestAllowed ((float) step / 8.0f, key, (uint16_t) mask);
                if (HasFatalFailure())
                    return;
            }

    for (int mask = 1; mask <= 0xFFF; ++mask)
        for (int key = 0; key < 12; ++key)
            for (const float note : { 60.0f, 60.25f, 60.5f, 61.5f, 62.7f, 63.5f, 64.1f, 65.5f, 66.9f,
                                      67.5f, 68.3f, 69.5f, 70.5f, 71.6f, 72.0f, -0.5f, -2.5f, -3.3f })
            {
                expectNearestAllowed (note, key, (uint16_t) mask);
                if (HasFatalFailure())
                    return;
            }
}
