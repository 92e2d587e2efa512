#pragma once

#include "engine/Float4.h"

#include <algorithm>
#include <cmath>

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
    friend class SvfPair;
    friend class SvfTrio;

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

/** Two sections with the same coefficients (a stereo pair) advanced together, each in a lane of
    one register: processSample() lane by lane, so the same outputs bit for bit, in about half the
    instructions of two sections one after the other. The memories and coefficients live in the
    pair while it lasts and go back to the sections when it ends.
*/
class SvfPair
{
public:
    /** Takes both sections' memories and the first one's coefficients (the second's must be the same). */
    SvfPair (SvfSection& a, SvfSection& b) noexcept
        : first (a), second (b),
          ic1 { a.ic1, b.ic1, 0.0f, 0.0f }, ic2 { a.ic2, b.ic2, 0.0f, 0.0f },
          coefficients { a.coefA1, a.coefA2, a.coefA3, a.damping }
    {
        setCoefficients (coefficients);
    }

    ~SvfPair()
    {
        for (auto* section : { &first, &second })
            section->setCoefficients (coefficients);

        first.ic1 = ic1[0];
        first.ic2 = ic2[0];
        second.ic1 = ic1[1];
        second.ic2 = ic2[1];
    }

    SvfPair (const SvfPair&) = delete;
    SvfPair& operator= (const SvfPair&) = delete;

    /** SvfSection::setCoefficients() for both sections; the memories stay. */
    void setCoefficients (const SvfSection::Coefficients& c) noexcept
    {
        coefficients = c;
        a1 = splat (c.a1);
        a2 = splat (c.a2);
        a3 = splat (c.a3);
        damping = splat (c.k);
    }

    /** Both sections' outputs: lane 0 the first's, lane 1 the second's (lanes 2 and 3 mean nothing). */
    struct Outputs
    {
        Float4 low, high;
    };

    /** SvfSection::processSample() on each section, xa into the first and xb into the second. */
    Outputs processSample (float xa, float xb) noexcept
    {
        Outputs out;
        SvfSection::advance (Float4 { xa, xb, 0.0f, 0.0f }, ic1, ic2, a1, a2, a3, damping, out.low, out.high);
        return out;
    }

private:
    SvfSection& first;
    SvfSection& second;
    Float4 ic1, ic2;
    SvfSection::Coefficients coefficients;
    Float4 a1 {}, a2 {}, a3 {}, damping {};
};

/** Three sections, each with coefficients of its own, advanced together in lanes 0, 1 and 2 of one
    register: processSample() lane by lane, so each lane gives its own section's outputs bit for
    bit, all three in one chain of instructions. The memories and coefficients live here while it
    lasts and go back to the sections when it ends.
*/
class SvfTrio
{
public:
    /** Takes the three sections' memories and coefficients. */
    SvfTrio (SvfSection& a, SvfSection& b, SvfSection& c) noexcept
        : sections { &a, &b, &c },
          ic1 { a.ic1, b.ic1, c.ic1, 0.0f }, ic2 { a.ic2, b.ic2, c.ic2, 0.0f },
          a1 { a.coefA1, b.coefA1, c.coefA1, 0.0f }, a2 { a.coefA2, b.coefA2, c.coefA2, 0.0f },
          a3 { a.coefA3, b.coefA3, c.coefA3, 0.0f }, damping { a.damping, b.damping, c.damping, 0.0f },
          thirdCoefficients { c.coefA1, c.coefA2, c.coefA3, c.damping }
    {
    }

    ~SvfTrio()
    {
        for (int lane = 0; lane < 3; ++lane)
        {
            auto& s = *sections[lane];
            s.setCoefficients ({ a1[lane], a2[lane], a3[lane], damping[lane] });
            s.ic1 = ic1[lane];
            s.ic2 = ic2[lane];
        }
    }

    SvfTrio (const SvfTrio&) = delete;
    SvfTrio& operator= (const SvfTrio&) = delete;

    /** SvfSection::setCoefficients() for the first two sections (a stereo pair); the third keeps its own. */
    void setFirstTwoCoefficients (const SvfSection::Coefficients& c) noexcept
    {
        a1 = Float4 { c.a1, c.a1, thirdCoefficients.a1, 0.0f };
        a2 = Float4 { c.a2, c.a2, thirdCoefficients.a2, 0.0f };
        a3 = Float4 { c.a3, c.a3, thirdCoefficients.a3, 0.0f };
        damping = Float4 { c.k, c.k, thirdCoefficients.k, 0.0f };
    }

    /** Lanes 0, 1 and 2 the three sections' outputs (lane 3 means nothing). */
    using Outputs = SvfPair::Outputs;

    /** SvfSection::processSample() on each section: xa into the first, xb the second, xc the third. */
    Outputs processSample (float xa, float xb, float xc) noexcept
    {
        Outputs out;
        SvfSection::advance (Float4 { xa, xb, xc, 0.0f }, ic1, ic2, a1, a2, a3, damping, out.low, out.high);
        return out;
    }

private:
    SvfSection* sections[3];
    Float4 ic1, ic2, a1, a2, a3, damping;
    SvfSection::Coefficients thirdCoefficients;   // kept whole: setting the other two takes nothing out of the lanes
};
