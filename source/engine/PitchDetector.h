#pragma once

#include <cstddef>
#include <vector>

struct fftw_plan_s;

/** Finds the fundamental of a monophonic voice with a YIN-style analysis.

    The input is low-pass filtered and decimated by two; every hop of decimated samples the last
    window + maxLag of them are analysed: squared-difference function, cumulative mean
    normalisation, absolute threshold and parabolic refinement.

    The squared differences are computed as d(tau) = e(0) + e(tau) - 2 r(tau): window energies
    from running sums and the cross-correlation r from one FFT round trip in double precision,
    which gives the values of the direct double loop at a small fraction of its cost.

    prepare() allocates and makes the FFT plans (not real-time safe); processSample() and
    analyse() never allocate, lock or wait.
*/
class PitchDetector
{
public:
    PitchDetector();
    ~PitchDetector();

    PitchDetector (const PitchDetector&) = delete;
    PitchDetector& operator= (const PitchDetector&) = delete;

    /** Sizes every buffer for the given input rate and clears it. At rates where the shortest lag
        searched would exceed the longest (below about 220 Hz, above about 2.46 MHz, or not a
        positive number) every analysis reports confidence 0 and period 0.
    */
    void prepare (double sampleRate);

    /** Clears the ring buffer, the pre-filter and the last result; sizes stay. */
    void reset() noexcept;

    /** Feeds one input-rate sample; returns true when this sample completed an analysis. */
    bool processSample (float x) noexcept
    {
        const bool oldToggle = toggle;
        toggle = ! toggle;

        pre1 += (x - pre1) * preFilterCoefficient;
        pre2 += (pre1 - pre2) * preFilterCoefficient;

        if (! oldToggle)
            return false;

        ring[(std::size_t) writePos] = pre2;
        ++hopCounter;

        if (++writePos >= ringLength)
            writePos = 0;

        if (hopCounter < hop)
            return false;

        hopCounter = 0;
        analyse();
        return true;
    }

    /** True when a run of zeros in would leave the pre-filter as it is (its memories are zero, or
        stuck on the smallest value the arithmetic can still hold): then skipZeros() is exact. */
    bool isSteadyOnZeros() const noexcept
    {
        return pre1 + (0.0f - pre1) * preFilterCoefficient == pre1 && pre2 + (pre1 - pre2) * preFilterCoefficient == pre2;
    }

    /** Does what numSamples calls of processSample (0) would when isSteadyOnZeros(), without the
        pre-filter's arithmetic; returns the index of the sample that completed an analysis, or -1.
        An analysis runs at most every 512 samples: pass no more than that at once.
    */
    int skipZeros (int numSamples) noexcept
    {
        int analysedAt = -1;

        for (int k = 0; k < numSamples; ++k)
        {
            const bool oldToggle = toggle;
            toggle = ! toggle;

            if (! oldToggle)
                continue;

            ring[(std::size_t) writePos] = pre2;
            if (++writePos >= ringLength)
                writePos = 0;

            if (++hopCounter >= hop)
            {
                hopCounter = 0;
                analyse();
                analysedAt = k;
            }
        }

        return analysedAt;
    }

    /** Runs one analysis on the most recent decimated samples; always updates the confidence,
        the frequency only on success.
    */
    void analyse() noexcept;

    float getFrequency() const noexcept        { return frequency; }
    float getConfidence() const noexcept       { return confidence; }

    /** The whole-sample period (in decimated samples) the last analysis settled on, whether or not
        it was then judged clear enough; 0 when the analysis stopped at the silence floor.
    */
    int getPeriod() const noexcept             { return lastPeriod; }

    double getAnalysisRate() const noexcept    { return analysisRate; }
    int getWindow() const noexcept             { return window; }
    int getMinLag() const noexcept             { return minLag; }
    int getMaxLag() const noexcept             { return maxLag; }
    int getHop() const noexcept                { return hop; }
    int getRingLength() const noexcept         { return ringLength; }
    int getFftSize() const noexcept            { return fftSize; }

    /** The analysed stretch of the last analysis, and the squared and normalised differences of
        the last analysis that got past the silence floor.
    */
    const std::vector<float>& getFrame() const noexcept  { return frame; }
    const std::vector<float>& getDiff() const noexcept   { return diff; }
    const std::vector<float>& getCmnd() const noexcept   { return cmnd; }

private:
    void computeDifference (double energy0) noexcept;
    void releaseFft() noexcept;

    static constexpr float preFilterCoefficient = 0.35f;
    static constexpr int analysisWindow = 1024;   // a multiple of four: the energy sum runs in four lanes
    static constexpr int analysisHop = 256;
    static constexpr int maximumLag = 1024;
    static constexpr int ringMargin = 1032;

    std::vector<float> ring, frame, diff, cmnd;

    double analysisRate = 22050.0;
    int window = analysisWindow;
    int minLag = 2;
    int maxLag = 2;
    int hop = analysisHop;
    int ringLength = 0;

    int writePos = 0;
    int hopCounter = 0;
    bool toggle = false;
    float pre1 = 0.0f, pre2 = 0.0f;

    float frequency = 0.0f;
    float confidence = 0.0f;
    int lastPeriod = 0;

    // FFT cross-correlation: the first window samples and the whole frame are transformed,
    // the conjugate product goes back through the inverse plan.
    int fftSize = 0;
    double* windowIn = nullptr;
    double* frameIn = nullptr;
    double* correlationOut = nullptr;
    double (*windowSpectrum)[2] = nullptr;
    double (*frameSpectrum)[2] = nullptr;
    fftw_plan_s* windowPlan = nullptr;
    fftw_plan_s* framePlan = nullptr;
    fftw_plan_s* inversePlan = nullptr;
};
