#pragma once

#include <algorithm>

/** A setting that moves to a new value in a straight line over a fixed number of samples
    instead of jumping there, so that a host's automation, sent once per block, reaches the
    signal without a step at every block edge.

    While the setting does not move, every value it hands out is the target itself, bit for bit,
    and a ramp always ends exactly on its target: a chain fed by settings that do not move sounds
    exactly as it would without it. A new target restarts the ramp from wherever the value is, so
    a host that moves the setting a little every block gets a steady slope, not a staircase.
*/
class ParameterRamp
{
public:
    /** The number of samples a ramp takes (at least one). */
    void setRampLength (int samples) noexcept { rampLength = std::max (samples, 1); }

    /** Jumps to a value with no ramp: for a fresh start, when there is nothing to move from. */
    void snapTo (float value) noexcept
    {
        current = target = value;
        samplesLeft = 0;
    }

    /** Starts a ramp from the present value to a new one; the same target keeps the ramp going. */
    void setTarget (float newTarget) noexcept
    {
        if (newTarget == target)
            return;

        target = newTarget;
        samplesLeft = rampLength;
        step = (target - current) / (float) rampLength;
    }

    bool isRamping() const noexcept { return samplesLeft > 0; }
    float getTarget() const noexcept { return target; }
    float getCurrent() const noexcept { return current; }

    /** Writes the next numSamples values and moves on by as many. */
    void fill (float* values, int numSamples) noexcept
    {
        int k = 0;

        for (; k < numSamples && samplesLeft > 0; ++k)
        {
            // The last step lands on the target itself, whatever the rounding on the way.
            current = --samplesLeft == 0 ? target : current + step;
            values[k] = current;
        }

        std::fill (values + k, values + std::max (numSamples, k), target);
    }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int rampLength = 1, samplesLeft = 0;
};
