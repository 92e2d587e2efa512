#pragma once

#include <cstdint>
#include <cstring>

/** Four floats worked on at once: one SSE register on x86-64, plain code elsewhere.

    Written with the compiler's vector extensions (GCC and Clang), so each operation is the same
    IEEE operation as on a single float, lane by lane: a stage moved into lanes rounds exactly as
    it did one value at a time.
*/
using Float4 = float __attribute__ ((vector_size (16)));
using Int4 = int32_t __attribute__ ((vector_size (16)));
using UInt4 = uint32_t __attribute__ ((vector_size (16)));

/** Eight floats, for loops of the AVX2 copy of the chain, where they fill one register. */
using Float8 = float __attribute__ ((vector_size (32)));
using Int8 = int32_t __attribute__ ((vector_size (32)));
using UInt8 = uint32_t __attribute__ ((vector_size (32)));

/** The vectors of a number of lanes, for loops written once for both copies of the chain. */
template <int lanes> struct LaneVectors;
template <> struct LaneVectors<4> { using Float = Float4; using Int = Int4; using UInt = UInt4; };
template <> struct LaneVectors<8> { using Float = Float8; using Int = Int8; using UInt = UInt8; };

inline Float4 splat (float x) noexcept                { return Float4 { x, x, x, x }; }
inline Float4 load4 (const float* p) noexcept         { Float4 v; std::memcpy (&v, p, sizeof v); return v; }
inline void store4 (float* p, Float4 v) noexcept      { std::memcpy (p, &v, sizeof v); }

// The compilers note that a 32-byte vector passed without AVX would change the calling convention:
// select() and the lane math below take vectors of either width and are always inlined, so none
// is ever passed.
#if defined (__GNUC__)
 #pragma GCC diagnostic push
 #pragma GCC diagnostic ignored "-Wpsabi"
#endif

/** Lane by lane: where mask is set (all ones, as a comparison gives), a; elsewhere b. Floats or
    integers, four lanes or eight. */
template <typename Values, typename Mask>
__attribute__ ((always_inline)) inline Values select (Mask mask, Values a, Values b) noexcept
{
    return (Values) ((mask & (Mask) a) | (~mask & (Mask) b));
}

/** Four vectors turned the other way: lanes[j] holds lane j of rows[0 ... 3]. */
inline void transpose4 (const Float4* rows, Float4* lanes) noexcept
{
    const Float4 low01 = __builtin_shufflevector (rows[0], rows[1], 0, 4, 1, 5);    // 0 of 0, 0 of 1, 1 of 0, 1 of 1
    const Float4 low23 = __builtin_shufflevector (rows[2], rows[3], 0, 4, 1, 5);
    const Float4 high01 = __builtin_shufflevector (rows[0], rows[1], 2, 6, 3, 7);   // lanes 2 and 3 likewise
    const Float4 high23 = __builtin_shufflevector (rows[2], rows[3], 2, 6, 3, 7);
    lanes[0] = __builtin_shufflevector (low01, low23, 0, 1, 4, 5);
    lanes[1] = __builtin_shufflevector (low01, low23, 2, 3, 6, 7);
    lanes[2] = __builtin_shufflevector (high01, high23, 0, 1, 4, 5);
    lanes[3] = __builtin_shufflevector (high01, high23, 2, 3, 6, 7);
}

/** True when any lane of a mask is set. */
inline bool anyLane (Int4 mask) noexcept
{
    return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
}

/** |x| lane by lane: the sign bit cleared, so a NaN stays a NaN. */
inline Float4 abs4 (Float4 x) noexcept
{
    return (Float4) ((Int4) x & Int4 { 0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff });
}

/** The smaller and the larger of a and b; a NaN in a comes through, as a NaN in a signal should. */
inline Float4 min4 (Float4 a, Float4 b) noexcept      { return select (b < a, b, a); }
inline Float4 max4 (Float4 a, Float4 b) noexcept      { return select (b > a, b, a); }

/** The lane math below, for four lanes (Float4) and for eight (Float8, only in loops compiled into
    the AVX2 copy of the chain, where eight lanes are one register). Lane by lane the same
    operations whatever the width, so eight lanes give exactly what two groups of four give.
    Inlined always: a vector of eight never passes through a call. */
namespace lanes
{
    /** The integer vectors of a float vector's width. */
    template <typename Floats>
    struct Bits : LaneVectors<(int) (sizeof (Floats) / sizeof (float))> {};

    template <typename Floats>
    __attribute__ ((always_inline)) inline Floats splatAs (float x) noexcept
    {
        Floats v {};
        return v + x;   // 0 + x is x exactly for every x but -0, and no constant here is -0
    }

    /** e^x for |x| <= 80, to within about two units in the last place (a NaN lane gives 1: the
        conversions to integers below must not see one). */
    template <typename Floats>
    __attribute__ ((always_inline)) inline Floats exp (Floats x) noexcept
    {
        using Int = typename Bits<Floats>::Int;
        using UInt = typename Bits<Floats>::UInt;
        x = select (x == x, x, splatAs<Floats> (0.0f));

        constexpr float log2e = 1.44269504088896341f;
        // ln 2 in two parts, the first with few enough bits that n * lnTwoHigh is exact.
        constexpr float lnTwoHigh = 0.693359375f, lnTwoLow = -2.12194440e-4f;

        // x = n ln 2 + r with |r| <= ln 2 / 2; e^r from its Taylor series, whose first dropped term
        // is below 1.2e-7 there.
        const Floats rounding = select (x < 0.0f, splatAs<Floats> (-0.5f), splatAs<Floats> (0.5f));
        const Floats nAsFloat = __builtin_convertvector (__builtin_convertvector (x * log2e + rounding, Int), Floats);
        const Floats r = (x - nAsFloat * lnTwoHigh) - nAsFloat * lnTwoLow;

        Floats p = splatAs<Floats> (1.0f / 720.0f);
        p = p * r + 1.0f / 120.0f;
        p = p * r + 1.0f / 24.0f;
        p = p * r + 1.0f / 6.0f;
        p = p * r + 0.5f;
        p = p * r + 1.0f;
        p = p * r + 1.0f;

        // Times 2^n, put straight into the exponent.
        const UInt n = (UInt) __builtin_convertvector (nAsFloat, Int);
        return (Floats) ((UInt) p + (n << 23));
    }

    /** tanh, lane by lane, to within 2.5e-7 of the exact value: 1 - 2 / (e^2|x| + 1) with the sign put back. */
    template <typename Floats>
    __attribute__ ((always_inline)) inline Floats tanh (Floats x) noexcept
    {
        using UInt = typename Bits<Floats>::UInt;

        // tanh(10) is 1 in float; beyond it e^2|x| would only grow towards overflow.
        constexpr float saturation = 10.0f;
        const UInt signBit = (UInt {} + 1u) << 31;

        const Floats unsignedX = (Floats) ((UInt) x & ~signBit);
        const Floats limit = splatAs<Floats> (saturation);
        const Floats magnitude = select (limit < unsignedX, limit, unsignedX);
        const Floats t = 1.0f - 2.0f / (lanes::exp (magnitude + magnitude) + 1.0f);
        // A NaN comes through as itself.
        return select (magnitude == magnitude, (Floats) ((UInt) t | ((UInt) x & signBit)), x);
    }
}

#if defined (__GNUC__)
 #pragma GCC diagnostic pop
#endif

/** e^x for |x| <= 80, lane by lane (see lanes::exp). */
inline Float4 exp4 (Float4 x) noexcept     { return lanes::exp (x); }

/** tanh lane by lane, to within 2.5e-7 of the exact value (see lanes::tanh). */
inline Float4 tanh4 (Float4 x) noexcept    { return lanes::tanh (x); }
