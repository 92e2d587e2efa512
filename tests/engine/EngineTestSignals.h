/*
 * Generates mono signals as float vectors and measures the pitch and level of such vectors.
 * Nothing is kept between calls, so equal arguments give equal samples in every run. The
 * measurements take a half-open index range, which lets a caller leave out a start-up stretch; the
 * range must lie within the vector. A measured frequency can be passed to cents with a reference
 * from noteToHz to express the pitch error.
 */
#pragma once

// Deterministic test signals and measurements shared by the engine tests and the benchmark.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsignals
{
    constexpr double twoPi = 6.283185307179586;

    inline float noteToHz (double note)
    {
        // Note 69 is 440 Hz and 12 notes make an octave, so 81 gives 880 Hz; fractional notes fall
        // in between.
        return (float) (440.0 * std::pow (2.0, (note - 69.0) / 12.0));
    }

    inline std::vector<float> sine (double hz, float amplitude, int numSamples, double sampleRate)
    {
        std::vector<float> out ((std::size_t) numSamples);
        for (int n = 0; n < numSamples; ++n)
            out[(std::size_t) n] = amplitude * (float) std::sin (twoPi * hz * n / sampleRate);
        return out;
    }

    /** Uniform white noise in -amplitude ... amplitude from a fixed-seed generator. */
    inline std::vector<float> noise (float amplitude, int numSamples, uint32_t seed = 12345u)
    {
        std::vector<float> out ((std::size_t) numSamples);
        uint32_t state = seed;
        for (auto& s : out)
        {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
            state = state * 1664525u + 1013904223u;
            // The upper 24 bits fit a float exactly: 0 maps to -amplitude, 8388608 to 0 and
            // 16777215 to just below +amplitude.
            s = amplitude * ((float) (state >> 8) / 8388608.0f - 1.0f);
        }
        return out;
    }

    /** A sung "ah": harmonics of a glottal-like source shaped by three formants, with a gentle
        5.5 Hz vibrato of +-vibratoCents around the given fundamental. Peak around `amplitude`.
    */
    inline std::vector<float> sungVowel (double hz, float amplitude, int numSamples, double sampleRate,
                                         double vibratoCents = 15.0)
    {
        struct Formant { double hz, bandwidth, gain; };
        const Formant formants[] { { 730.0, 90.0, 1.0 }, { 1090.0, 110.0, 0.5 }, { 2440.0, 170.0, 0.25 } };

        // The factor 1.1 leaves room for the vibrato to raise the top harmonic: 220 Hz at 44.1 kHz
        // gives 19845 / 242, so 82 harmonics. The fundamental must be low enough for at least one,
        // or the total used as divisor below stays 0.
        const int numHarmonics = (int) (0.45 * sampleRate / (hz * 1.1));
        std::vector<double> weights ((std::size_t) numHarmonics + 1, 0.0);
        double total = 0.0;

        for (int k = 1; k <= numHarmonics; ++k)
        {
            const double f = hz * k;
            double w = 0.0;
            for (const auto& fm : formants)
                w += fm.gain / (1.0 + std::pow ((f - fm.hz) / fm.bandwidth, 2.0));
            // The 0.05 keeps harmonics between the formants audible, and dividing by k makes the
            // source fall off with frequency.
            w = (w + 0.05) / k;
            weights[(std::size_t) k] = w;
            total += w;
        }

        std::vector<float> out ((std::size_t) numSamples);
        double phase = 0.0;

        for (int n = 0; n < numSamples; ++n)
        {
            const double vibrato = std::pow (2.0, vibratoCents / 1200.0 * std::sin (twoPi * 5.5 * n / sampleRate));
            // The phase is accumulated because the frequency changes with every sample. Dropping
            // whole cycles is harmless, as each harmonic is a whole multiple of the phase.
            phase += hz * vibrato / sampleRate;
            phase -= std::floor (phase);

            double s = 0.0;
            for (int k = 1; k <= numHarmonics; ++k)
                s += weights[(std::size_t) k] * std::sin (twoPi * k * phase);

            // The weights are positive and sum to total, so the output cannot exceed the
            // amplitude.
            out[(std::size_t) n] = (float) (amplitude * s / total);
        }

        return out;
    }

    /** Mean frequency from the upward zero crossings (linearly interpolated) in [begin, end). */
    inline double zeroCrossingHz (const std::vector<float>& x, std::size_t begin, std::size_t end, double sampleRate)
    {
        double first = -1.0, last = -1.0;
        int crossings = 0;

        for (std::size_t n = begin + 1; n < end; ++n)
        {
            if (x[n - 1] < 0.0f && x[n] >= 0.0f)
            {
                // With -0.25 before and 0.75 after, the crossing lies 0.25 of a sample past n - 1.
                const double t = (double) (n - 1) + x[n - 1] / (double) (x[n - 1] - x[n]);
                if (first < 0.0)
                    first = t;
                last = t;
                ++crossings;
            }
        }

        // N crossings span N - 1 periods: three of them over 200 samples at 48 kHz give 480 Hz.
        // Fewer than two give 0.
        return crossings > 1 ? (crossings - 1) * sampleRate / (last - first) : 0.0;
    }

    inline double rms (const std::vector<float>& x, std::size_t begin, std::size_t end)
    {
        double sum = 0.0;
        for (std::size_t n = begin; n < end; ++n)
            sum += (double) x[n] * x[n];
        return end > begin ? std::sqrt (sum / (double) (end - begin)) : 0.0;
    }

    inline double cents (double hz, double referenceHz)
    {
        // Positive when hz is above the reference, 1200 per octave. A 0 from zeroCrossingHz turns
        // into minus infinity.
        return 1200.0 * std::log2 (hz / referenceHz);
    }
}
