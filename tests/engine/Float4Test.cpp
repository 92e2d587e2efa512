#include <gtest/gtest.h>

#include "engine/Float4.h"

#include <cmath>
#include <limits>

// The drive's tanh, four samples at a time: within 2.5e-7 of the exact value everywhere a signal
// can go, odd, saturating to exactly +-1, and a NaN stays a NaN (as from std::tanh) rather than
// turning into a full-scale sample.
TEST (Float4, TanhIsWithinItsBoundEverywhere)
{
    double worst = 0.0;

    for (double x = -40.0; x <= 40.0; x += 1.0e-4)
    {
        const Float4 in { (float) x, (float) -x, (float) (x * 1.0e-3), (float) (x * 1.0e-6) };
        const Float4 out = tanh4 (in);

        for (int lane = 0; lane < 4; ++lane)
            worst = std::max (worst, std::abs ((double) out[lane] - std::tanh ((double) in[lane])));

        ASSERT_EQ (out[0], -out[1]) << x;
    }

    EXPECT_LE (worst, 2.5e-7);

    const float inf = std::numeric_limits<float>::infinity();
    const Float4 edges = tanh4 (Float4 { inf, -inf, 0.0f, -0.0f });
    EXPECT_EQ (edges[0], 1.0f);
    EXPECT_EQ (edges[1], -1.0f);
    EXPECT_EQ (edges[2], 0.0f);
    EXPECT_TRUE (std::signbit (edges[3]));

    const Float4 withNaN = tanh4 (Float4 { std::numeric_limits<float>::quiet_NaN(), 0.5f, -3.0f, 20.0f });
    EXPECT_TRUE (std::isnan (withNaN[0]));
    EXPECT_NEAR (withNaN[1], std::tanh (0.5f), 2.5e-7f) << "a NaN in one lane leaves the others alone";
    EXPECT_NEAR (withNaN[2], std::tanh (-3.0f), 2.5e-7f);
    EXPECT_EQ (withNaN[3], 1.0f);
}

TEST (Float4, ExpIsWithinTwoUnitsInTheLastPlace)
{
    double worst = 0.0;

    for (double x = -80.0; x <= 80.0; x += 1.0e-3)
    {
        const float value = exp4 (splat ((float) x))[0];
        worst = std::max (worst, std::abs (value / std::exp ((double) (float) x) - 1.0));
    }

    EXPECT_LE (worst, 2.5e-7);
}

// The shifter's reads and the synth's waves turn four samples' vectors into four lanes' vectors.
TEST (Float4, TransposeTurnsRowsIntoLanes)
{
    Float4 rows[4], lanes[4];
    for (int row = 0; row < 4; ++row)
        for (int lane = 0; lane < 4; ++lane)
            rows[row][lane] = (float) (10 * row + lane);

    transpose4 (rows, lanes);

    for (int row = 0; row < 4; ++row)
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ (lanes[lane][row], rows[row][lane]) << "lane " << lane << " of row " << row;
}
