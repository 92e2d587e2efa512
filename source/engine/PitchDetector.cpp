#include "engine/PitchDetector.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace
{
    /** Locks FFTW's planner for plan creation and destruction. The planner keeps global state,
        shared by every user of the library in the process: our instances, and whatever else the
        host has loaded (another plug-in, the host's own analysis). The first call therefore also
        makes FFTW take a lock of its own around every planner call, whoever makes it; our mutex
        orders our own calls and that one-time switch.
    */
    std::unique_lock<std::mutex> lockFftwPlanner()
    {
        static std::mutex mutex;
        static bool plannerMadeThreadSafe = false;
        std::unique_lock<std::mutex> lock (mutex);

        if (! plannerMadeThreadSafe)
        {
            fftw_make_planner_thread_safe();
            plannerMadeThreadSafe = true;
        }

        return lock;
    }

    // Smallest length >= n that is a power of two times 1, 3 or 9: the lengths FFTW's real
    // transforms are quickest at here. Odd lengths take a slow general path (1875 points cost four
    // times what 1920 do), and factors of 5 cost more than the extra length they save (720 points
    // take longer than 768).
    int fastFftSize (int n)
    {
        int best = std::numeric_limits<int>::max();

        for (int oddPart : { 1, 3, 9 })
        {
            int size = 2 * oddPart;
            while (size < n)
                size *= 2;
            best = std::min (best, size);
        }

        return best;
    }

    /** Two doubles in one register: SSE2, which every x86-64 processor has. */
    typedef double Double2 __attribute__ ((vector_size (16)));

    /** Sum of squares of n samples (n a multiple of four), in four partial sums so the additions
        need not wait on each other. */
    double energyOf (const float* samples, int n) noexcept
    {
        double partial[4] {};
        for (int k = 0; k < n; k += 4)
            for (int lane = 0; lane < 4; ++lane)
            {
                const double s = samples[k + lane];
                partial[lane] += s * s;
            }

        return (partial[0] + partial[1]) + (partial[2] + partial[3]);
    }

    constexpr double silenceEnergy = 1.0e-7;
    // The next window's energy is foreseen as this one's less the hop leaving plus the hop
    // entering, which rounds differently from summing it afresh: half the floor leaves far more
    // room than that rounding needs. (Foreseen wrongly, it would only cost time: the analysis
    // correlates whatever has not been.)
    constexpr double foreseenSilenceEnergy = 0.5 * silenceEnergy;
    constexpr double runningSumFloor = 1.0e-12;
    constexpr float threshold = 0.15f;
    constexpr float unclearMinimum = 0.6f;
    constexpr float flatParabola = 1.0e-9f;
}

PitchDetector::PitchDetector() = default;

PitchDetector::~PitchDetector()
{
    releaseFft();
}

void PitchDetector::releaseFft() noexcept
{
    const auto lock = lockFftwPlanner();

    for (auto* plan : { blockPlan, segmentPlan, inversePlan })
        if (plan != nullptr)
            fftw_destroy_plan (plan);

    fftw_free (blockIn);
    fftw_free (segmentIn);
    fftw_free (correlationOut);
    fftw_free (blockSpectrum);
    fftw_free (segmentSpectrum);

    blockPlan = segmentPlan = inversePlan = nullptr;
    blockIn = segmentIn = correlationOut = nullptr;
    blockSpectrum = segmentSpectrum = nullptr;
    fftSize = 0;
}

void PitchDetector::prepare (double sampleRate)
{
    // A rate that is not a positive number counts as 0, which leaves no lag to search. The lags
    // are limited before they become ints, so that no rate overflows them.
    analysisRate = sampleRate > 0.0 && std::isfinite (sampleRate) ? sampleRate / 2.0 : 0.0;
    window = analysisWindow;
    hop = analysisHop;
    minLag = std::max ((int) std::min (std::floor (analysisRate / 1200.0), (double) maximumLag + 1.0), 2);
    maxLag = (int) std::min (std::ceil (analysisRate / 55.0), (double) maximumLag);

    const int frameLength = window + maxLag;
    ringLength = maxLag + ringMargin;

    ring.assign ((std::size_t) ringLength, 0.0f);
    frame.assign ((std::size_t) frameLength, 0.0f);
    spareFrame.assign ((std::size_t) frameLength, 0.0f);
    diff.assign ((std::size_t) maxLag + 1, 0.0f);
    cmnd.assign ((std::size_t) maxLag + 1, 0.0f);
    runningSums.assign ((std::size_t) std::max (maxLag, 0) + 1, 0.0);
    blockCorrelations.assign ((std::size_t) (blocksPerWindow * (std::max (maxLag, 0) + 1)), 0.0);
    lagChains = LagChains {};
    lagChains.lastLag = maxLag;   // nothing left to finish

    // A circular correlation of length >= hop + maxLag never wraps for lags up to maxLag,
    // because the block ends maxLag samples before its segment does.
    const int newFftSize = fastFftSize (hop + std::max (maxLag, 0));

    if (newFftSize != fftSize)
    {
        releaseFft();

        const auto lock = lockFftwPlanner();
        const int bins = newFftSize / 2 + 1;

        blockIn = fftw_alloc_real ((std::size_t) newFftSize);
        segmentIn = fftw_alloc_real ((std::size_t) newFftSize);
        correlationOut = fftw_alloc_real ((std::size_t) newFftSize);
        blockSpectrum = fftw_alloc_complex ((std::size_t) bins);
        segmentSpectrum = fftw_alloc_complex ((std::size_t) bins);

        blockPlan = fftw_plan_dft_r2c_1d (newFftSize, blockIn, blockSpectrum, FFTW_ESTIMATE);
        segmentPlan = fftw_plan_dft_r2c_1d (newFftSize, segmentIn, segmentSpectrum, FFTW_ESTIMATE);
        inversePlan = fftw_plan_dft_c2r_1d (newFftSize, blockSpectrum, correlationOut, FFTW_ESTIMATE);
        fftSize = newFftSize;
    }

    std::fill (blockIn, blockIn + fftSize, 0.0);
    std::fill (segmentIn, segmentIn + fftSize, 0.0);

    reset();
}

void PitchDetector::reset() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    intake = Intake {};
    frequency = 0.0f;
    confidence = 0.0f;
    lastPeriod = 0;
    analysisCount = 0;
    transformsRun = 0;
    blocksAhead = 0;
    aheadTransform = 0;
    std::fill (std::begin (blockNumbers), std::end (blockNumbers), std::numeric_limits<long long>::min());   // none kept
}

void PitchDetector::correlateBlock (int offset, double* blockCorrelation) noexcept
{
    for (int transform = 0; transform < transformsPerBlock; ++transform)
        correlationTransform (transform, offset, blockCorrelation);
}

void PitchDetector::correlationTransform (int transform, int offset, double* blockCorrelation) noexcept
{
    // r_b(tau) = sum over j < hop of frame[offset + j] * frame[offset + j + tau], from conj (B) * S.
    // Past hop and hop + maxLag the inputs hold the zeros prepare() wrote: nothing else writes
    // there, and the forward transforms leave their input as it is.
    ++transformsRun;

    if (transform == 0)
    {
        std::copy_n (frame.begin() + offset, hop, blockIn);
        fftw_execute (blockPlan);
        return;
    }

    if (transform == 1)
    {
        std::copy_n (frame.begin() + offset, hop + maxLag, segmentIn);
        fftw_execute (segmentPlan);
        return;
    }

    const int bins = fftSize / 2 + 1;

    for (int k = 0; k < bins; ++k)
    {
        const double br = blockSpectrum[k][0], bi = blockSpectrum[k][1];
        const double sr = segmentSpectrum[k][0], si = segmentSpectrum[k][1];
        blockSpectrum[k][0] = br * sr + bi * si;
        blockSpectrum[k][1] = br * si - bi * sr;
    }

    fftw_execute (inversePlan);   // unnormalised: every value is fftSize times r_b(tau)
    std::copy_n (correlationOut, maxLag + 1, blockCorrelation);
}

void PitchDetector::keepCorrelation (int b, long long number) noexcept
{
    correlateBlock (b * hop, correlationSlot (number));
    markKept (number);
}

void PitchDetector::planBlocksAhead (double energy) noexcept
{
    // The next window is this one moved on by a hop: all of it is in this frame when the frame
    // reaches a hop past this window.
    if (maxLag < hop)
        return;

    const double leaving = energyOf (frame.data(), hop);
    const double entering = energyOf (frame.data() + window, hop);

    if (energy - leaving + entering < foreseenSilenceEnergy)
        return;

    // The next analysis's blocks are this frame's from the second on, and one still to come.
    for (int b = 1; b < blocksPerWindow; ++b)
        if (! isKept (analysisCount - blocksPerWindow + b))
            blocksAhead |= 1u << b;
}

bool PitchDetector::correlateAhead() noexcept
{
    if (blocksAhead == 0)
        return false;

    const int b = __builtin_ctz (blocksAhead);
    const long long number = analysisCount - blocksPerWindow + b;
    const bool last = aheadTransform == transformsPerBlock - 1;

    // The slot the last transform writes may hold a block the last analysis past the floor
    // still has lags to finish from: those lags are finished first, as getDiff() would.
    if (last)
        computeLagsThrough (maxLag);

    correlationTransform (aheadTransform, b * hop, correlationSlot (number));

    if (last)
    {
        markKept (number);
        blocksAhead &= blocksAhead - 1;
        aheadTransform = 0;
    }
    else
    {
        ++aheadTransform;
    }

    return true;
}

void PitchDetector::startDifferences (double energy0) noexcept
{
    // The window's blocks, oldest first; block b of analysis n is the newest block of analysis
    // n - 3 + b, and is kept in the slot of that number.
    for (int b = 0; b < blocksPerWindow; ++b)
    {
        const long long number = analysisCount - blocksPerWindow + b;

        if (! isKept (number))
            keepCorrelation (b, number);

        lagChains.blocks[b] = correlationSlot (number);
    }

    lagChains.frame = frame.data();
    lagChains.energy0 = energy0;
    lagChains.leaving = lagChains.entering = lagChains.runningSum = 0.0;
    lagChains.lastLag = 0;
    diff[0] = 0.0f;
    cmnd[0] = 1.0f;
}

void PitchDetector::computeLagsThrough (int tau) const noexcept
{
    const int first = lagChains.lastLag + 1;
    const int last = std::min (maxLag, (tau + lagsPerStretch - 1) / lagsPerStretch * lagsPerStretch);

    if (last < first)
        return;

    // e(tau) = e(0) - (energy of the first tau samples) + (energy of the tau samples after the window).
    // The normalisation's running sum is a chain of additions as long as the energies' two: in
    // the same loop the three chains run side by side.
    const float* const frameIn = lagChains.frame;
    const double* const* blocks = lagChains.blocks;
    const double energy0 = lagChains.energy0;
    const double twoOverSize = 2.0 / (double) fftSize;
    double leaving = lagChains.leaving, entering = lagChains.entering, runningSum = lagChains.runningSum;

    for (int lag = first; lag <= last; ++lag)
    {
        const double out = frameIn[lag - 1];
        const double in = frameIn[window + lag - 1];
        leaving += out * out;
        entering += in * in;

        const double r = (blocks[0][lag] + blocks[1][lag]) + (blocks[2][lag] + blocks[3][lag]);
        const double d = 2.0 * energy0 - leaving + entering - r * twoOverSize;
        const float difference = (float) std::max (d, 0.0);   // rounding can dip just below 0 at a perfect period
        diff[(std::size_t) lag] = difference;

        runningSum += difference;
        runningSums[(std::size_t) lag] = runningSum;
    }

    lagChains.leaving = leaving;
    lagChains.entering = entering;
    lagChains.runningSum = runningSum;
    lagChains.lastLag = last;

    // The divisions in a loop of their own, two lags at once in one instruction (the same
    // correctly rounded quotients as one at a time): one division after another would bound the
    // loop above. Both lanes are always divided; a sum at the floor takes 1 instead.
    auto weighted = [this] (int lag) { return (double) ((float) lag * diff[(std::size_t) lag]); };
    auto normalised = [] (double quotient, double sum) { return sum > runningSumFloor ? (float) quotient : 1.0f; };
    int lag = first;

    for (; lag + 1 <= last; lag += 2)
    {
        const Double2 sums { runningSums[(std::size_t) lag], runningSums[(std::size_t) lag + 1] };
        const Double2 quotients = Double2 { weighted (lag), weighted (lag + 1) } / sums;
        cmnd[(std::size_t) lag] = normalised (quotients[0], sums[0]);
        cmnd[(std::size_t) lag + 1] = normalised (quotients[1], sums[1]);
    }

    if (lag <= last)
        cmnd[(std::size_t) lag] = normalised (weighted (lag) / runningSums[(std::size_t) lag], runningSums[(std::size_t) lag]);
}

void PitchDetector::analyse() noexcept
{
    // What still waits for this analysis is finished first, from the frame it was planned on.
    while (hasWorkAhead())
        correlateAhead();

    ++analysisCount;   // numbers the blocks, whether or not this analysis gets to them

    // Below about 220 Hz and above about 2.46 MHz no lag lies between the shortest and the longest:
    // nothing to search, and nothing is ever reported.
    if (maxLag < minLag)
    {
        lastPeriod = 0;
        confidence = 0.0f;
        return;
    }

    // 1. The last window + maxLag decimated samples, oldest first, into the spare frame when the
    // current one still holds lags for getDiff() and getCmnd() to finish.
    if (lagChains.frame == frame.data() && lagChains.lastLag < maxLag)
        std::swap (frame, spareFrame);

    const int frameLength = window + maxLag;
    const int writePos = intake.writePos;
    const int start = writePos >= frameLength ? writePos - frameLength : writePos - frameLength + ringLength;
    const int firstPart = std::min (frameLength, ringLength - start);
    std::copy_n (ring.begin() + start, firstPart, frame.begin());
    std::copy_n (ring.begin(), frameLength - firstPart, frame.begin() + firstPart);

    // 2. Energy of the window.
    const double energy = energyOf (frame.data(), window);

    // Below this the window holds nothing a singer could have made: a voice fading out, the
    // pre-filter's decay, formant ringing. Normalised differences of such a frame still look clean
    // (they ignore the level), so without this floor a fade-out would report a confident pitch.
    if (energy < silenceEnergy)
    {
        lastPeriod = 0;
        confidence = 0.0f;
        planBlocksAhead (energy);
        return;
    }

    // 3 and 4. Squared differences and their cumulative mean normalisation, a stretch of lags
    // at a time as the search reads them: a voice's dip usually ends long before the last lag.
    startDifferences (energy);

    auto cmndAt = [this] (int tau)
    {
        if (tau > lagChains.lastLag)
            computeLagsThrough (tau);
        return cmnd[(std::size_t) tau];
    };

    // 5. First dip below the threshold, followed to its bottom.
    int period = -1;

    for (int tau = minLag; tau <= maxLag; ++tau)
    {
        if (cmndAt (tau) < threshold)
        {
            period = tau;
            while (period + 1 <= maxLag && cmndAt (period) > cmndAt (period + 1))
                ++period;
            break;
        }
    }

    // 6. Otherwise the deepest point, if it is deep enough (the search above has computed every lag).
    const bool foundDip = period >= 0;

    if (! foundDip)
    {
        period = minLag;
        for (int tau = minLag + 1; tau <= maxLag; ++tau)
            if (cmnd[(std::size_t) tau] < cmnd[(std::size_t) period])
                period = tau;
    }

    lastPeriod = period;

    if (! foundDip && cmndAt (period) > unclearMinimum)
    {
        confidence = 0.0f;
        return;
    }

    // 7. Parabolic refinement between the neighbours.
    float refined = (float) period;

    if (minLag < period && period < maxLag)
    {
        const float before = cmndAt (period - 1);
        const float at = cmndAt (period);
        const float after = cmndAt (period + 1);
        const float den = 2.0f * (2.0f * at - after - before);

        if (std::abs (den) > flatParabola)
            refined = (float) period + (after - before) / den;
    }

    // 8. A period below one sample means nothing.
    if (refined < 1.0f)
    {
        confidence = 0.0f;
        return;
    }

    // 9. Result; the confidence belongs to the whole-sample period.
    frequency = (float) (analysisRate / (double) refined);
    confidence = std::clamp (1.0f - cmndAt (period), 0.0f, 1.0f);
}
