#pragma once

#include "engine/WideInstructions.h"

#include "engine/Float4.h"
#include "engine/VoiceChunk.h"

#include <cmath>

/** Saturates both channels: a gain of 1 ... 10 with a little even-order asymmetry into tanh,
    then back down by the gain's square root so the drive raises density more than level.

    tanh runs four samples at a time (tanh4, within 2.5e-7 of the exact value).
*/
class DriveStage
{
public:
    KESHDRAVO_CHAIN_INLINE void process (VoiceChunk& c) noexcept
    {
        const int n = c.numSamples;
        const float* const drive = c.settings[rampedDrive];

        if (c.settingSteady[rampedDrive])
        {
            const Shape shape = shapeFor (drive[0]);
            for (float* channel : { c.voiceL, c.voiceR })
                saturate (channel, n, [&shape] (int) { return shape; });
        }
        else
        {
            for (float* channel : { c.voiceL, c.voiceR })
                saturate (channel, n, [drive] (int k) { return shapeFor (drive[k]); });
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

    template <typename ShapeAt>
    static void saturate (float* x, int n, ShapeAt shapeAt) noexcept
    {
        int k = 0;

        for (; k + 4 <= n; k += 4)
        {
            Float4 gain {}, asymmetry {}, normaliser {};

            for (int lane = 0; lane < 4; ++lane)
            {
                const Shape s = shapeAt (k + lane);
                gain[lane] = s.gain;
                asymmetry[lane] = s.asymmetry;
                normaliser[lane] = s.normaliser;
            }

            const Float4 v = load4 (x + k);
            store4 (x + k, tanh4 (asymmetry * (v * v) + gain * v) / normaliser);
        }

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
};
