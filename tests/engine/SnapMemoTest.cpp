#include <gtest/gtest.h>

#include "engine/ScaleSnap.h"
#include "engine/SnapMemo.h"

#include <cmath>
#include <cstdint>
#include <vector>

// The memo must give exactly what a fresh search gives, for every path a note can take: slow
// glides across the decision points, exact midpoints, jumps, and scale changes on the way.
TEST (SnapMemo, AlwaysEqualsAFreshSearch)
{
    const uint16_t masks[] { 0xFFF, 0x000, 0x001, 0x4A9, 0xAB5, 0x801, 0x421, 0xF000, 0xF0A5 };

    std::vector<float> path;
    for (float note = 10.0f; note < 110.0f; note += 0.0137f)   // slow rise
        path.push_back (note);
    for (float note = 110.0f; note > 10.0f; note -= 0.0213f)   // slow fall
        path.push_back (note);
    for (int n = 10; n <= 110; ++n)                             // exact whole and half notes, both ways
        for (float offset : { 0.0f, 0.5f, -0.5f, std::nextafter (0.5f, 1.0f), std::nextafter (0.5f, 0.0f) })
            path.push_back ((float) n + offset);
    uint32_t state = 1u;
    for (int k = 0; k < 5000; ++k)                              // jumps
    {
        state = state * 1664525u + 1013904223u;
        path.push_back (12.0f + 100.0f * (float) (state >> 8) / 16777216.0f);
    }

    for (uint16_t mask : masks)
        for (int key = 0; key < 12; ++key)
        {
            SnapMemo memo;
            memo.setScale (key, mask);
            for (float note : path)
                ASSERT_EQ (memo.snap (note), snapToScale (note, key, mask))
                    << "note " << note << " key " << key << " mask " << mask;
        }

    // Changing the scale mid-way forgets the remembered range.
    SnapMemo memo;
    memo.setScale (0, 0xFFF);
    EXPECT_EQ (memo.snap (61.2f), 61.0f);
    memo.setScale (9, 0x4A9);
    EXPECT_EQ (memo.snap (61.2f), 62.0f);
    memo.setScale (2, 0x001);
    EXPECT_EQ (memo.snap (61.2f), 62.0f);
    EXPECT_EQ (memo.snap (56.0f), 50.0f);   // exactly halfway between 50 and 62 goes down
}
