#pragma once

#include <cstddef>
#include <vector>

struct fftw_plan_s;

/** Finds the fundamental of a monophonic voice with a YIN-style analysis.

    The input is low-pass filtered and decimated by two; every hop of decimated samples the last
    window + maxLag of them are analysed: squared-difference function, cumulative mean
    normalisation, absolute threshold and parabolic refinement.

    The squared differences are computed as d(tau) = e(0) + e(tau) - 2 r(tau): window energies
    from running sums and the cross-correlation r in double precision. The window is four hops
    long, so r is the sum of four hop-long blocks' correlations, and each block's correlation
    (one FFT round trip of a short segment) is kept for the next three analyses: an analysis
    transforms one new block instead of the whole frame. Blocks skipped while the input was
    below the silence floor are computed when they are first needed, from the same samples, so
    the result never depends on what was skipped.

    An analysis's window ends maxLag samples before its newest sample, so where maxLag >= hop
    the next analysis's window has already arrived when this one runs, and an analysis that
    stops at the silence floor knows whether the next will get past it. When it will, the blocks
    that one needs and has not got wait for correlateAhead(), a transform at a time: a caller
    working in short blocks spreads them over the blocks before that analysis, which then
    transforms one block (and whatever is still waiting) instead of its whole window at once.
    (The first transforms after a long silence run from cold caches, several times slower than
    the rest: spread one by one, no block carries more than one of them.)

    An analysis computes the differences and their normalisation a stretch of lags at a time,
    only as far as its search needs: to the end of the first dip's descent, or to maxLag when
    there is none. getDiff() and getCmnd() finish the remaining lags when they are read, by the
    same operations in the same order, so they return what computing every lag gives.

    prepare() allocates and makes the FFT plans (not real-time safe); processSample(),
    analyse() and correlateAhead() never allocate, lock or wait.
*/
class PitchDetector
{
    static constexpr float preFilterCoefficient = 0.35f;
    static constexpr int analysisWindow = 1024;   // a multiple of four: the energy sum runs in four lanes
    static constexpr int analysisHop = 256;
    static constexpr int maximumLag = 1024;
    static constexpr int ringMargin = 1032;

    static constexpr int blocksPerWindow = analysisWindow / analysisHop;
    static_assert (analysisWindow % analysisHop == 0 && (blocksPerWindow & (blocksPerWindow - 1)) == 0,
                   "the window is a power-of-two count of whole hops: block slots are numbers modulo it");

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

    /** What every input sample moves on: the pre-filter's memories, the decimation's phase and
        where the next decimated sample goes. A loop over many samples keeps its own copy (from
        getIntake(), fed through processSample (intake, x), handed back with setIntake()): the
        detector's copy lives in memory, and since every decimated sample is stored as a float
        the compiler must reload it after each store, which puts a trip through memory on the
        pre-filter's chain from one sample to the next.
    */
    struct Intake
    {
        float pre1 = 0.0f, pre2 = 0.0f;
        int writePos = 0;
        int hopCounter = 0;
        bool toggle = false;
    };

    /** Feeds one input-rate sample; returns true when this sample completed an analysis. */
    bool processSample (float x) noexcept
    {
        return processSample (intake, x);
    }

    /** processSample() on a caller's copy of the intake. When the sample completes a hop, the
        copy goes back to the detector before it analyses; after the last sample the caller hands
        it back with setIntake().
    */
    bool processSample (Intake& in, float x) noexcept
    {
        const bool oldToggle = in.toggle;
        in.toggle = ! in.toggle;

        in.pre1 += (x - in.pre1) * preFilterCoefficient;
        in.pre2 += (in.pre1 - in.pre2) * preFilterCoefficient;

        if (! oldToggle)
            return false;

        ring[(std::size_t) in.writePos] = in.pre2;
        ++in.hopCounter;

        if (++in.writePos >= ringLength)
            in.writePos = 0;

        if (in.hopCounter < hop)
            return false;

        in.hopCounter = 0;
        intake = in;
        analyse();
        return true;
    }

    const Intake& getIntake() const noexcept        { return intake; }
    void setIntake (const Intake& in) noexcept      { intake = in; }

    /** True when a run of zeros in would leave the pre-filter as it is (its memories are zero, or
        stuck on the smallest value the arithmetic can still hold): then skipZeros() is exact. */
    bool isSteadyOnZeros() const noexcept
    {
        const float pre1 = intake.pre1, pre2 = intake.pre2;
        return pre1 + (0.0f - pre1) * preFilterCoefficient == pre1 && pre2 + (pre1 - pre2) * preFilterCoefficient == pre2;
    }

    /** Does what numSamples calls of processSample (0) would when isSteadyOnZeros(), without the
        pre-filter's arithmetic; returns the index of the sample that completed an analysis, or -1.
        An analysis runs at most every 512 samples: pass no more than that at once.
    */
    int skipZeros (int numSamples) noexcept
    {
        int analysedAt = -1;
        Intake& in = intake;

        for (int k = 0; k < numSamples; ++k)
        {
            const bool oldToggle = in.toggle;
            in.toggle = ! in.toggle;

            if (! oldToggle)
                continue;

            ring[(std::size_t) in.writePos] = in.pre2;
            if (++in.writePos >= ringLength)
                in.writePos = 0;

            if (++in.hopCounter >= hop)
            {
                in.hopCounter = 0;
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

    /** Takes the next step (one transform) of correlating the blocks waiting for the next
        analysis (see the class notes), if any wait; true when it did. The block correlations are
        the ones that analysis would compute, from the same samples: results never depend on
        whether or when this is called. */
    bool correlateAhead() noexcept;

    /** True while some transform waits for correlateAhead(). */
    bool hasWorkAhead() const noexcept   { return blocksAhead != 0; }

    /** The transforms one block correlation takes, and the most that can wait for
        correlateAhead() between two analyses (every block of a window but its newest). */
    static constexpr int transformsPerBlock = 3;
    static constexpr int maxTransformsAhead = (blocksPerWindow - 1) * transformsPerBlock;

    /** How many transforms have run since the last reset(): transformsPerBlock per analysis
        while a voice goes on, a whole window's after a stretch of silence. */
    long long getTransformsRun() const noexcept   { return transformsRun; }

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
    /** The length of the block correlation's transforms: at least hop + maxLag. */
    int getFftSize() const noexcept            { return fftSize; }

    /** How many lags the analysis computes at a time: enough that the loops run at full speed,
        few enough that little is computed past the end of a dip. Even, so that the divisions'
        pairs stay where they would be over all lags.
    */
    static constexpr int lagsPerStretch = 32;
    static_assert (lagsPerStretch % 2 == 0, "the divisions go in pairs from lag 1");

    /** The analysed stretch of the last analysis, and the squared and normalised differences of
        the last analysis that got past the silence floor, at every lag. The differences first
        finish the lags that analysis did not need: read them between analyses, not while one runs.
    */
    const std::vector<float>& getFrame() const noexcept  { return frame; }
    const std::vector<float>& getDiff() const noexcept   { computeLagsThrough (maxLag); return diff; }
    const std::vector<float>& getCmnd() const noexcept   { computeLagsThrough (maxLag); return cmnd; }

private:
    /** Gets the block correlations of this analysis's window and starts the chains at lag 0. */
    void startDifferences (double energy0) noexcept;

    /** Squared differences into diff and their cumulative mean normalisation into cmnd, from the
        last lag computed through the end of the stretch that holds tau (at most maxLag). */
    void computeLagsThrough (int tau) const noexcept;

    /** The correlation of the hop-long block at frame[offset] with the maxLag samples after it,
        lags 0 to maxLag, into blockCorrelation: its transforms one after the other. */
    void correlateBlock (int offset, double* blockCorrelation) noexcept;

    /** One of the transforms of correlateBlock(), 0 to transformsPerBlock - 1; the last writes
        blockCorrelation. Between them the transforms' buffers hold the block's spectra. */
    void correlationTransform (int transform, int offset, double* blockCorrelation) noexcept;

    /** The slot that keeps the correlation of the block numbered number (the slots hold the last
        blocksPerWindow numbers' correlations, modulo that count), where it lies, whether it is
        there now, and noting that it is. */
    static std::size_t slotOf (long long number) noexcept   { return (std::size_t) (number & (blocksPerWindow - 1)); }
    double* correlationSlot (long long number) noexcept
    {
        return blockCorrelations.data() + slotOf (number) * ((std::size_t) maxLag + 1);
    }
    bool isKept (long long number) const noexcept   { return blockNumbers[slotOf (number)] == number; }
    void markKept (long long number) noexcept       { blockNumbers[slotOf (number)] = number; }

    /** Correlates the block at b * hop in this frame, numbered number, into its slot. */
    void keepCorrelation (int b, long long number) noexcept;

    /** After an analysis that stopped at the silence floor (energy: its window's): marks the
        blocks of this frame that the next analysis will need, when it will get past the floor. */
    void planBlocksAhead (double energy) noexcept;

    void releaseFft() noexcept;

    std::vector<float> ring, frame;
    std::vector<float> spareFrame;   // where the next frame goes while the last one has lags to finish
    mutable std::vector<float> diff, cmnd;
    mutable std::vector<double> runningSums;   // the normalisation's running sum at every lag

    double analysisRate = 22050.0;
    int window = analysisWindow;
    int minLag = 2;
    int maxLag = 2;
    int hop = analysisHop;
    int ringLength = 0;

    Intake intake;

    float frequency = 0.0f;
    float confidence = 0.0f;
    int lastPeriod = 0;

    // Block correlations: a hop-long block and the segment of hop + maxLag samples it starts are
    // transformed, their conjugate product goes back through the inverse plan.
    int fftSize = 0;
    double* blockIn = nullptr;
    double* segmentIn = nullptr;
    double* correlationOut = nullptr;
    double (*blockSpectrum)[2] = nullptr;
    double (*segmentSpectrum)[2] = nullptr;
    fftw_plan_s* blockPlan = nullptr;
    fftw_plan_s* segmentPlan = nullptr;
    fftw_plan_s* inversePlan = nullptr;

    // The last blocksPerWindow block correlations, each maxLag + 1 long, in slots by the block's
    // number in the stream (the analysis count at which it was the newest block): a slot whose
    // number is not the one wanted is computed afresh.
    std::vector<double> blockCorrelations;
    long long blockNumbers[blocksPerWindow] {};
    long long analysisCount = 0;
    long long transformsRun = 0;
    unsigned blocksAhead = 0;   // bit b: the block at b * hop in this frame waits for correlateAhead()
    int aheadTransform = 0;     // the next transform of the lowest block waiting (between them the
                                // transforms' buffers hold its spectra)

    /** How far the differences of the last analysis past the silence floor have got, and what
        their next lag continues from. */
    struct LagChains
    {
        const float* frame = nullptr;
        const double* blocks[blocksPerWindow] {};
        double energy0 = 0.0;
        double leaving = 0.0, entering = 0.0, runningSum = 0.0;
        int lastLag = 0;
    };
    mutable LagChains lagChains;
};
