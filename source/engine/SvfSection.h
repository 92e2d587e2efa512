#pragma once

#include "engine/Float4.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

/** A second-order state-variable filter integrated with the trapezoidal rule
    (topology-preserving transform), giving low-pass and high-pass outputs of one input.

    setCutoff() recomputes the coefficients and keeps the integrator memories, so the cutoff
    can move while the filter runs.
*/
class SvfSection
{
public:
    struct Output
    {
        float low, high;
    };

    /** Sets the rate used by setCutoff(); the coefficients are kept until the next setCutoff(). */
    void setSampleRate (double sampleRate);

    /** What setCutoff() sets: the three gains of the integrators and the damping 1 / Q. */
    struct Coefficients
    {
        float a1, a2, a3, k;
    };

    /** The coefficients for a cutoff (limited to 20 Hz ... 0.45 x the sample rate) and a quality factor
        (values below 0.35 act as 0.35) at this section's rate; the section itself is not changed.
    */
    Coefficients coefficientsFor (float cutoffHz, float q) const noexcept
    {
        constexpr float minCutoffHz = 20.0f;
        constexpr float minQ = 0.35f;
        constexpr float pi = 3.14159265358979f;

        const float fc = std::clamp (cutoffHz, minCutoffHz, maxCutoffHz);
        const float g = std::tan (pi * fc / rateAsFloat);

        Coefficients c;
        c.k = 1.0f / std::max (q, minQ);
        c.a1 = 1.0f / (1.0f + g * (g + c.k));
        c.a2 = g * c.a1;
        c.a3 = g * c.a2;
        return c;
    }

    /** Takes coefficients computed by coefficientsFor() (of a section at the same rate); the
        integrator memories stay.
    */
    void setCoefficients (const Coefficients& c) noexcept
    {
        coefA1 = c.a1;
        coefA2 = c.a2;
        coefA3 = c.a3;
        damping = c.k;
    }

    /** Sets the cutoff (limited to 20 Hz ... 0.45 x the sample rate) and the quality factor
        (values below 0.35 act as 0.35).
    */
    void setCutoff (float cutoffHz, float q) noexcept
    {
        setCoefficients (coefficientsFor (cutoffHz, q));
    }

    /** Advances the filter by one sample. */
    Output processSample (float x) noexcept
    {
        Output out;
        advance (x, ic1, ic2, coefA1, coefA2, coefA3, damping, out.low, out.high);
        return out;
    }

    /** Clears the integrator memories; the coefficients stay. */
    void reset() noexcept
    {
        ic1 = 0.0f;
        ic2 = 0.0f;
    }

    /** The larger magnitude of the two integrator memories: how much the filter still rings
        (NaN when either is). */
    float getLargestMemory() const noexcept
    {
        return ic1 != ic1 || ic2 != ic2 ? ic1 + ic2 : std::max (std::abs (ic1), std::abs (ic2));
    }

    float a1() const noexcept   { return coefA1; }
    float a2() const noexcept   { return coefA2; }
    float a3() const noexcept   { return coefA3; }
    float k() const noexcept    { return damping; }

private:
    template <std::size_t> friend class SvfLanes;

    /** One sample of the recurrence, on a float or on the lanes of a Float4 alike, so that sections
        in lanes compute exactly what one section does.
    */
    template <typename Value>
    static void advance (Value x, Value& ic1, Value& ic2, Value a1, Value a2, Value a3, Value k,
                         Value& low, Value& high) noexcept
    {
        const Value d = x - ic2;
        const Value bp = a1 * ic1 + a2 * d;
        const Value lp = ic2 + a2 * ic1 + a3 * d;

        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;

        low = lp;
        high = x - lp - k * bp;
    }

    static constexpr double maxCutoffRatio = 0.45;

    float rateAsFloat = 44100.0f;
    float maxCutoffHz = (float) (maxCutoffRatio * 44100.0);

    float coefA1 = 0.0f, coefA2 = 0.0f, coefA3 = 0.0f;
    float damping = 1.0f;   // 1 / Q
    float ic1 = 0.0f, ic2 = 0.0f;
};

/** Up to four sections advanced together, each in a lane of one register: processSample() lane
    by lane, so each lane gives its own section's outputs bit for bit, all of them in one chain of
    instructions (about the instructions of one section). The memories and coefficients live here
    while it lasts and go back to the sections when it ends.
*/
template <std::size_t numSections>
class SvfLanes
{
public:
    static_assert (1 <= numSections && numSections <= 4, "a section to each lane of a Float4");

    /** Takes the sections' memories and coefficients, the first section into lane 0. */
    template <typename... Sections>
    explicit SvfLanes (Sections&... s) noexcept
        : sections { &s... },
          ic1 { s.ic1... }, ic2 { s.ic2... },
          a1 { s.coefA1... }, a2 { s.coefA2... }, a3 { s.coefA3... }, damping { s.damping... }
    {
        static_assert (sizeof... (Sections) == numSections, "one section to a lane");
    }

    ~SvfLanes()
    {
        for (std::size_t lane = 0; lane < numSections; ++lane)
        {
            auto& section = *sections[lane];
            section.setCoefficients ({ a1[lane], a2[lane], a3[lane], damping[lane] });
            section.ic1 = ic1[lane];
            section.ic2 = ic2[lane];
        }
    }

    SvfLanes (const SvfLanes&) = delete;
    SvfLanes& operator= (const SvfLanes&) = delete;

    /** SvfSection::setCoefficients() for the first count sections (a stereo pair: 2; more than
        there are: all of them); the others keep theirs. */
    void setCoefficients (const SvfSection::Coefficients& c, std::size_t count) noexcept
    {
        for (std::size_t lane = 0; lane < std::min (count, numSections); ++lane)
        {
            a1[lane] = c.a1;
            a2[lane] = c.a2;
            a3[lane] = c.a3;
            damping[lane] = c.k;
        }
    }

    /** Lane by lane the sections' outputs (lanes past the last section mean nothing). */
    struct Outputs
    {
        Float4 low, high;
    };

    /** SvfSection::processSample() on each section, lane by lane: x[0] into the first section. */
    Outputs processSample (Float4 x) noexcept
    {
        Outputs out;
        SvfSection::advance (x, ic1, ic2, a1, a2, a3, damping, out.low, out.high);
        return out;
    }

private:
    SvfSection* sections[numSections];
    Float4 ic1, ic2, a1, a2, a3, damping;   // lanes past the last section: zeros
};
