#pragma once

#include <algorithm>

/** The polynomial band-limiting correction for a unit step at phase 0 of a cycle.

    t is the phase (0 ... 1) and dt the phase increment per sample; the correction is non-zero only
    within one increment on either side of the step.
*/
inline float polyBlep (float t, float dt)
{
    if (dt <= 0.0f)
        return 0.0f;

    if (t < dt)
    {
        const float x = t / dt;
        return 2.0f * x - x * x - 1.0f;
    }

    if (t > 1.0f - dt)
    {
        const float x = (t - 1.0f) / dt;
        return x * x + 2.0f * x + 1.0f;
    }

    return 0.0f;
}

/** A phase-accumulating oscillator with band-limited saw and square outputs.

    saw() and square() read the value at the current phase and then advance by one sample.
    The phase is only restarted by resetPhase().
*/
class BlepOscillator
{
public:
    /** Sets the rate used by setFrequency(); the current increment is kept. */
    void setSampleRate (double sampleRate);

    /** Restarts the cycle at phase 0. */
    void resetPhase() noexcept      { phase = 0.0f; }

    /** Sets the increment from a frequency, limited to 0 ... 0.45 x the sample rate. */
    void setFrequency (float hz) noexcept
    {
        increment = std::clamp (hz, 0.0f, maxFrequencyHz) / rateAsFloat;
    }

    /** Sets the phase increment per sample directly, limited to 0 ... 0.5 (one cycle every two samples). */
    void setIncrement (float phasePerSample) noexcept
    {
        constexpr float maxIncrement = 0.5f;
        increment = std::clamp (phasePerSample, 0.0f, maxIncrement);
    }

    /** The highest frequency setFrequency() accepts at the current rate, in Hz. */
    float getMaxFrequency() const noexcept  { return maxFrequencyHz; }

    /** Rising saw from -1 to +1 with its jump at phase 0. */
    float saw() noexcept
    {
        const float value = 2.0f * phase - 1.0f - polyBlep (phase, increment);
        advance();
        return value;
    }

    /** Square that is +1 in the first half of the cycle and -1 in the second. */
    float square() noexcept
    {
        const float level = phase < 0.5f ? 1.0f : -1.0f;

        float shifted = phase + 0.5f;
        if (shifted >= 1.0f)
            shifted -= 1.0f;

        const float value = level + polyBlep (phase, increment) - polyBlep (shifted, increment);
        advance();
        return value;
    }

    float getPhase() const noexcept       { return phase; }
    float getIncrement() const noexcept   { return increment; }

private:
    void advance() noexcept
    {
        phase += increment;
        if (phase >= 1.0f)
            phase -= 1.0f;
    }

    static constexpr double maxFrequencyRatio = 0.45;

    double sampleRate = 44100.0;
    float rateAsFloat = 44100.0f;
    float maxFrequencyHz = (float) (maxFrequencyRatio * 44100.0);
    float phase = 0.0f;
    float increment = 0.0f;
};
