#pragma once

#include "engine/WideInstructions.h"

#include "engine/Float4.h"
#include "engine/VoiceChunk.h"

#include <cmath>
#include <cstring>

/** Saturates both channels: a gain of 1 ... 10 with a little even-order asymmetry into tanh,
    then back down by the gain's square root so the drive raises density more than level.

    tanh runs on many samples at once (lanes::tanh, within 2.5e-7 of the exact value): eight at
    a time in the AVX2 copy of the chain, where eight floats are one register, four elsewhere.
    The lanes do the same arithmetic at either width, so both copies give the same samples.
*/
class DriveStage
{
public:
    /** eightLanes: only for the AVX2 copy of the chain (compiled elsewhere, eight lanes would be
        split into halves again). */
    template <bool eightLanes = false>
    KESHDRAVO_CHAIN_INLINE void process (VoiceChunk& c) noexcept
    {
        const int n = c.numSamples;
        const float* const drive = c.settings[rampedDrive];

        if (c.settingSteady[rampedDrive])
        {
            const Shape shape = shapeFor (drive[0]);
            for (float* channel : { c.voiceL, c.voiceR })
                saturate<eightLanes> (channel, n, [&shape] (int) { return shape; });
        }
        else
        {
            for (float* channel : { c.voiceL, c.voiceR })
                saturate<eightLanes> (channel, n, [drive] (int k) { return shapeFor (drive[k]); });
        }
    }

private:
    struct Shape
    {
        float gain, asymmetry, normaliser;
    };

    static Shape shapeFor (float drive) noexcept
    {
        const float gain = 1.0f + 9.0f * drive;
        return { gain, 0.12f * drive * gain, std::sqrt (gain) };
    }

    template <bool eightLanes, typename ShapeAt>
    KESHDRAVO_CHAIN_INLINE static void saturate (float* x, int n, ShapeAt shapeAt) noexcept
    {
        int k = 0;

        if constexpr (eightLanes)
            k = saturateGroups<Float8> (x, k, n, shapeAt);

        k = saturateGroups<Float4> (x, k, n, shapeAt);

        // The last few samples of a chunk shorter than a multiple of four, padded with zeros.
        if (k < n)
        {
            float rest[4] {}, gain[4] { 1.0f, 1.0f, 1.0f, 1.0f }, asymmetry[4] {}, normaliser[4] { 1.0f, 1.0f, 1.0f, 1.0f };

            for (int lane = 0; k + lane < n; ++lane)
            {
                const Shape s = shapeAt (k + lane);
                rest[lane] = x[k + lane];
                gain[lane] = s.gain;
                asymmetry[lane] = s.asymmetry;
                normaliser[lane] = s.normaliser;
            }

            const Float4 v = load4 (rest);
            store4 (rest, tanh4 (load4 (asymmetry) * (v * v) + load4 (gain) * v) / load4 (normaliser));

            for (int lane = 0; k + lane < n; ++lane)
                x[k + lane] = rest[lane];
        }
    }

   #if defined (__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wpsabi"   // eight lanes are only ever inlined into the AVX2 copy
   #endif

    /** Saturates whole groups of as many samples as Floats has lanes, from k on; returns where
        the groups end. */
    template <typename Floats, typename ShapeAt>
    KESHDRAVO_CHAIN_INLINE static int saturateGroups (float* x, int k, int n, ShapeAt shapeAt) noexcept
    {
        constexpr int width = (int) (sizeof (Floats) / sizeof (float));

        for (; k + width <= n; k += width)
        {
            Floats gain {}, asymmetry {}, normaliser {};

            for (int lane = 0; lane < width; ++lane)
            {
                const Shape s = shapeAt (k + lane);
                gain[lane] = s.gain;
                asymmetry[lane] = s.asymmetry;
                normaliser[lane] = s.normaliser;
            }

            Floats v;
            std::memcpy (&v, x + k, sizeof v);
            v = lanes::tanh (asymmetry * (v * v) + gain * v) / normaliser;
            std::memcpy (x + k, &v, sizeof v);
        }

        return k;
    }

   #if defined (__GNUC__)
    #pragma GCC diagnostic pop
   #endif
};
