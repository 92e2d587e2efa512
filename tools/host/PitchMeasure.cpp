/*
 * Measures pitch by comparing a signal with delayed copies of itself and taking the first delay
 * that matches well.
 */
#include "PitchMeasure.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace keshdravo::host
{
PitchEstimate estimatePitch (const float* samples, int numSamples, double sampleRate, double minHz, double maxHz)
{
    constexpr double threshold = 0.2;

    const auto minLag = std::max (2, (int) std::floor (sampleRate / maxHz));
    const auto maxLag = (int) std::ceil (sampleRate / minHz);
    // Keeps samples[j + lag] in bounds up to lag maxLag + 1. At 44.1 kHz and 60 Hz maxLag is 735,
    // so fewer than 1471 samples give no estimate.
    const auto window = numSamples - maxLag - 1;

    if (window < maxLag || minLag >= maxLag)
        return {};

    std::vector<double> normalised ((size_t) maxLag + 2, 1.0);
    double runningSum = 0.0;

    for (int lag = 1; lag <= maxLag + 1; ++lag)
    {
        double difference = 0.0;

        for (int j = 0; j < window; ++j)
        {
            const double d = (double) samples[j] - (double) samples[j + lag];
            difference += d * d;
        }

        runningSum += difference;
        // Dividing by the mean difference so far keeps short lags from winning. Silence gives 1.0
        // throughout, so no period is found.
        normalised[(size_t) lag] = runningSum > 0.0 ? difference * lag / runningSum : 1.0;
    }

    auto best = -1;

    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        if (normalised[(size_t) lag] < threshold)
        {
            // Walks to the bottom of the first dip; taking the deepest dip instead could pick a
            // multiple of the period.
            while (lag + 1 <= maxLag && normalised[(size_t) lag + 1] < normalised[(size_t) lag])
                ++lag;

            best = lag;
            break;
        }
    }

    if (best < 0)
        return {};

    const auto before = normalised[(size_t) best - 1];
    const auto at = normalised[(size_t) best];
    const auto after = normalised[(size_t) best + 1];
    const auto denominator = before - 2.0 * at + after;
    const auto refined = std::abs (denominator) > 1.0e-12 ? best + 0.5 * (before - after) / denominator : (double) best;

    return { sampleRate / refined, std::clamp (1.0 - at, 0.0, 1.0) };
}
} // namespace keshdravo::host
