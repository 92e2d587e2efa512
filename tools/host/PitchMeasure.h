#pragma once

namespace keshdravo::host
{
/** One pitch estimate of a stretch of audio. */
struct PitchEstimate
{
    double hz = 0.0;        ///< 0 when no period was found
    double clarity = 0.0;   ///< 1 − the normalised difference at the period, 0..1
};

/** estimatePitch: the fundamental of samples[0 .. numSamples) by the normalised squared
    difference (YIN) over periods from maxHz down to minHz, refined by a parabola. Independent of
    the plug-in's own tracker, so the tests can measure what comes out of it. */
PitchEstimate estimatePitch (const float* samples, int numSamples, double sampleRate,
                             double minHz = 60.0, double maxHz = 1000.0);
} // namespace keshdravo::host
