#pragma once

#include <cmath>

/** The per-sample step c of a one-pole smoother y <- y + (x - y) * c whose time constant is
    timeSeconds at the given sample rate. Single precision throughout, the rate taken as float,
    so every smoother in the engine gets bit-identical coefficients.
*/
inline float onePoleCoefficient (float timeSeconds, double sampleRate) noexcept
{
    return 1.0f - std::exp (-1.0f / (timeSeconds * (float) sampleRate));
}

/** One step of that smoother: current moves towards target by the share coefficient. */
inline float smooth (float current, float target, float coefficient) noexcept
{
    return current + (target - current) * coefficient;
}
