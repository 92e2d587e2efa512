#include <gtest/gtest.h>

#include "engine/Float4.h"
#include "engine/WideInstructions.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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

#if defined (__GNUC__)
 #pragma GCC diagnostic ignored "-Wpsabi"   // the eight-lane tanh is inlined into an AVX2 function
#endif

namespace
{
    // tanh of every value, eight lanes at a time, compiled as the engine's AVX2 copy is.
    KESHDRAVO_WIDE_TARGET void tanhInEights (const std::vector<float>& in, std::vector<float>& out)
    {
        for (std::size_t k = 0; k + 8 <= in.size(); k += 8)
        {
            Float8 v;
            std::memcpy (&v, in.data() + k, sizeof v);
            v = lanes::tanh (v);
            std::memcpy (out.data() + k, &v, sizeof v);
        }
    }
}

// The AVX2 copy of the drive runs tanh eight lanes at a time, the baseline four: both must give
// the same samples, bit for bit, including at the saturation edge, zeros, infinities and NaN.
TEST (Float4, TanhInEightLanesIsTanhInFourBitForBit)
{
    if (! processorRunsWidePath())
        GTEST_SKIP() << "this processor has no AVX2: the eight-lane copy never runs here";

    std::vector<float> in;
    for (double x = -12.0; x <= 12.0; x += 3.7e-4)
        in.push_back ((float) x);
    const float inf = std::numeric_limits<float>::infinity();
    for (float edge : { 10.0f, -10.0f, std::nextafter (10.0f, 0.0f), 0.0f, -0.0f, inf, -inf,
                        std::numeric_limits<float>::quiet_NaN(), 1.0e-30f, 88.0f, -200.0f })
        in.push_back (edge);
    while (in.size() % 8 != 0)
        in.push_back (0.25f);

    std::vector<float> inEights (in.size());
    tanhInEights (in, inEights);

    for (std::size_t k = 0; k < in.size(); k += 4)
    {
        const Float4 four = tanh4 (load4 (in.data() + k));
        for (std::size_t lane = 0; lane < 4; ++lane)
        {
            uint32_t a, b;
            const float fromFour = four[lane];
            std::memcpy (&a, &fromFour, sizeof a);
            std::memcpy (&b, &inEights[k + lane], sizeof b);
            ASSERT_EQ (a, b) << "tanh (" << in[k + lane] << ")";
        }
    }
}

// The shifter's reads and the synth's waves turn four samples' vectors into four lanes' vectors.
TEST (Float4, TransposeTurnsRowsIntoLanes)
{
    Float4 rows[4], columns[4];
    for (int row = 0; row < 4; ++row)
        for (int lane = 0; lane < 4; ++lane)
            rows[row][lane] = (float) (10 * row + lane);

    transpose4 (rows, columns);

    for (int row = 0; row < 4; ++row)
        for (int lane = 0; lane < 4; ++lane)
            EXPECT_EQ (columns[lane][row], rows[row][lane]) << "lane " << lane << " of row " << row;
}
