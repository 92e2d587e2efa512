#include <gtest/gtest.h>

#include "EngineTestSignals.h"
#include "engine/PitchDetector.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace testsignals;

namespace
{
    /** A 220 Hz vowel held for half a second, then fading out exponentially over 0.6 s by 140 dB,
        as a held note does: its frames pass below the silence floor with a clear period still in them. */
    std::vector<float> fadingPhrase (double rate)
    {
        auto phrase = sungVowel (220.0, 0.5f, (int) (1.2 * rate), rate);
        const int fadeStart = (int) (0.5 * rate), fadeLength = (int) (0.6 * rate);
        for (int n = fadeStart; n < (int) phrase.size(); ++n)
            phrase[(std::size_t) n] *= (float) std::pow (10.0, -7.0 * std::min (n - fadeStart, fadeLength) / fadeLength);
        return phrase;
    }

    /** The squared-difference function as the direct double loop; the FFT path must match it. */
    std::vector<float> plainDifference (const std::vector<float>& frame, int window, int maxLag)
    {
        std::vector<float> d ((std::size_t) maxLag + 1, 0.0f);
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            double sum = 0.0;
            for (int j = 0; j < window; ++j)
            {
                const double delta = (double) frame[(std::size_t) j] - (double) frame[(std::size_t) (j + tau)];
                sum += delta * delta;
            }
            d[(std::size_t) tau] = (float) sum;
        }
        return d;
    }

    std::vector<float> plainCmnd (const std::vector<float>& d)
    {
        std::vector<float> c (d.size(), 1.0f);
        double running = 0.0;
        for (std::size_t tau = 1; tau < d.size(); ++tau)
        {
            running += d[tau];
            const float weighted = (float) tau * d[tau];
            c[tau] = running > 1.0e-12 ? (float) ((double) weighted / running) : 1.0f;
        }
        return c;
    }

    double windowEnergy (const std::vector<float>& frame, int window)
    {
        double e = 0.0;
        for (int j = 0; j < window; ++j)
            e += (double) frame[(std::size_t) j] * frame[(std::size_t) j];
        return e;
    }

    /** What the detector's search (threshold, descent, deepest point, parabolic refinement)
        settles on over complete normalised differences, in the detector's own float arithmetic. */
    struct SearchResult
    {
        int dipStart = -1;   // the first lag below the threshold; -1 when none is
        int period = 0;
        bool reported = false;
        float confidence = 0.0f;
        float frequency = 0.0f;   // when reported
    };

    SearchResult searchCompleteArrays (const std::vector<float>& cmnd, int minLag, int maxLag, double analysisRate)
    {
        SearchResult result;

        for (int tau = minLag; tau <= maxLag && result.dipStart < 0; ++tau)
            if (cmnd[(std::size_t) tau] < 0.15f)
                result.dipStart = tau;

        if (result.dipStart >= 0)
        {
            result.period = result.dipStart;
            while (result.period + 1 <= maxLag && cmnd[(std::size_t) result.period] > cmnd[(std::size_t) result.period + 1])
                ++result.period;
        }
        else
        {
            result.period = (int) (std::min_element (cmnd.begin() + minLag, cmnd.begin() + maxLag + 1) - cmnd.begin());
            if (cmnd[(std::size_t) result.period] > 0.6f)
                return result;
        }

        const int period = result.period;
        float refined = (float) period;
        if (minLag < period && period < maxLag)
        {
            const float before = cmnd[(std::size_t) period - 1], at = cmnd[(std::size_t) period], after = cmnd[(std::size_t) period + 1];
            const float den = 2.0f * (2.0f * at - after - before);
            if (std::abs (den) > 1.0e-9f)
                refined = (float) period + (after - before) / den;
        }

        if (refined < 1.0f)
            return result;

        result.reported = true;
        result.confidence = std::clamp (1.0f - cmnd[(std::size_t) period], 0.0f, 1.0f);
        result.frequency = (float) (analysisRate / (double) refined);
        return result;
    }

    /** Feeds the signal and returns the confidences of all analyses. */
    std::vector<float> feed (PitchDetector& detector, const std::vector<float>& x)
    {
        std::vector<float> confidences;
        for (float s : x)
            if (detector.processSample (s))
                confidences.push_back (detector.getConfidence());
        return confidences;
    }
}

TEST (PitchDetector, SizesFollowTheSampleRate)
{
    struct Case { double rate; double analysisRate; int minLag, maxLag, ring, frameLength; };
    const Case cases[] {
        { 44100.0, 22050.0, 18, 401, 1433, 1425 },
        { 48000.0, 24000.0, 20, 437, 1469, 1461 },
        { 96000.0, 48000.0, 40, 873, 1905, 1897 },
        { 192000.0, 96000.0, 80, 1024, 2056, 2048 },
    };

    PitchDetector detector;   // one instance re-prepared: sizes must follow every change
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        detector.prepare (c.rate);
        EXPECT_EQ (detector.getAnalysisRate(), c.analysisRate);
        EXPECT_EQ (detector.getMinLag(), c.minLag);
        EXPECT_EQ (detector.getMaxLag(), c.maxLag);
        EXPECT_EQ (detector.getRingLength(), c.ring);
        EXPECT_EQ (detector.getWindow(), 1024);
        EXPECT_EQ (detector.getHop(), 256);
        EXPECT_EQ ((int) detector.getFrame().size(), c.frameLength);
        EXPECT_EQ ((int) detector.getDiff().size(), c.maxLag + 1);
        EXPECT_EQ ((int) detector.getCmnd().size(), c.maxLag + 1);
        EXPECT_GE (detector.getFftSize(), c.maxLag + 256);
        EXPECT_EQ (detector.getFftSize() % 2, 0);   // odd lengths take FFTW's slow path
    }
}

TEST (PitchDetector, AnalysesEvery512InputSamplesStartingOnTheSecondSample)
{
    PitchDetector detector;
    detector.prepare (44100.0);

    std::vector<int> analysisAt;
    for (int n = 0; n < 2048; ++n)
        if (detector.processSample (0.1f))
            analysisAt.push_back (n);

    EXPECT_EQ (analysisAt, (std::vector<int> { 511, 1023, 1535, 2047 }));
}

// The FFT correlation must give the direct loop's d(tau) and d'(tau) to float precision, and so
// the same period, frequency and confidence, on every kind of frame the detector meets.
TEST (PitchDetector, FftDifferenceMatchesThePlainLoop)
{
    const double rate = 44100.0;
    const int length = 12000;

    std::vector<float> onset (length, 0.0f);   // silence, then a voice: frames partly empty
    {
        const auto voice = sungVowel (196.0, 0.5f, length, rate);
        std::copy (voice.begin() + 3000, voice.end(), onset.begin() + 3000);
    }

    std::vector<float> noisyVoice = sine (330.0, 0.3f, length, rate);
    {
        const auto n = noise (0.3f, length, 777u);
        for (int i = 0; i < length; ++i)
            noisyVoice[(std::size_t) i] += n[(std::size_t) i];
    }

    struct Case { const char* name; std::vector<float> signal; };
    const Case cases[] {
        { "sung vowel 220 Hz", sungVowel (220.0, 0.6f, length, rate) },
        { "low vowel 70 Hz", sungVowel (70.0, 0.8f, length, rate) },
        { "pure sine 1000 Hz", sine (1000.0, 0.9f, length, rate) },
        { "white noise", noise (0.5f, length) },
        { "sine in noise", noisyVoice },
        { "onset after silence", onset },
        { "barely above the silence floor", sine (150.0, 2.0e-5f, length, rate) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PitchDetector detector;
        detector.prepare (rate);

        const int window = detector.getWindow(), maxLag = detector.getMaxLag(), minLag = detector.getMinLag();
        int compared = 0;
        float previousHz = detector.getFrequency();

        for (float s : c.signal)
        {
            if (! detector.processSample (s))
                continue;

            const auto& frame = detector.getFrame();
            const double energy = windowEnergy (frame, window);
            if (energy < 1.0e-7)
            {
                // The analysis stops before d(tau): nothing found, the last frequency stays.
                EXPECT_EQ (detector.getConfidence(), 0.0f) << "window energy " << energy;
                EXPECT_EQ (detector.getFrequency(), previousHz) << "window energy " << energy;
                EXPECT_EQ (detector.getPeriod(), 0);
                ++compared;
                continue;
            }

            const auto refDiff = plainDifference (frame, window, maxLag);
            const auto refCmnd = plainCmnd (refDiff);
            const auto& diff = detector.getDiff();
            const auto& cmnd = detector.getCmnd();

            // Float precision of each value; values that are themselves float rounding noise
            // compared to the window energy (a perfect period) get an absolute allowance.
            for (int tau = 1; tau <= maxLag; ++tau)
            {
                const double ref = refDiff[(std::size_t) tau];
                ASSERT_NEAR (diff[(std::size_t) tau], ref, 4.0e-7 * ref + 1.0e-12 * energy) << "tau " << tau;
                ASSERT_NEAR (cmnd[(std::size_t) tau], refCmnd[(std::size_t) tau],
                             1.0e-6 * refCmnd[(std::size_t) tau] + 1.0e-9) << "tau " << tau;
            }

            // The result the direct loop leads to.
            const auto expected = searchCompleteArrays (refCmnd, minLag, maxLag, detector.getAnalysisRate());
            EXPECT_EQ (detector.getPeriod(), expected.period);

            if (! expected.reported)
            {
                EXPECT_EQ (detector.getConfidence(), 0.0f);
                EXPECT_EQ (detector.getFrequency(), previousHz);
                ++compared;
                continue;
            }

            EXPECT_NEAR (detector.getConfidence(), expected.confidence, 2.0e-6f);
            EXPECT_NEAR (detector.getFrequency(), expected.frequency, 1.0e-4f * detector.getFrequency());
            previousHz = detector.getFrequency();
            ++compared;
        }

        EXPECT_GE (compared, 8);
    }
}

TEST (PitchDetector, FindsASteadySineWithin2Cents)
{
    struct Case { double rate; double hz; };
    const Case cases[] { { 44100.0, 220.0 }, { 48000.0, 220.0 }, { 96000.0, 110.0 }, { 44100.0, 880.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz rate, " << c.hz << " Hz tone");
        PitchDetector detector;
        detector.prepare (c.rate);

        const auto confidences = feed (detector, sine (c.hz, 0.5f, (int) (0.5 * c.rate), c.rate));
        ASSERT_FALSE (confidences.empty());
        EXPECT_GT (confidences.back(), 0.95f);
        EXPECT_NEAR (cents (detector.getFrequency(), c.hz), 0.0, 2.0);
    }
}

TEST (PitchDetector, SilenceGivesZeroConfidenceAndKeepsTheFrequency)
{
    PitchDetector detector;
    detector.prepare (44100.0);

    feed (detector, sine (220.0, 0.5f, 22050, 44100.0));
    ASSERT_NEAR (detector.getFrequency(), 220.0f, 0.5f);

    // While the voice leaves the frame the analyses still see part of it and find it; the
    // pre-filter's decay that follows it is no voice: from the first window below the silence
    // floor on, every analysis reports 0 and the result stays.
    const std::vector<float> silence (512, 0.0f);
    float kept = detector.getFrequency();
    int belowFloor = 0;

    for (int k = 0; k < 8; ++k)
    {
        ASSERT_EQ (feed (detector, silence).size(), 1u);
        const double energy = windowEnergy (detector.getFrame(), detector.getWindow());
        SCOPED_TRACE (testing::Message() << "analysis " << k << " after the voice, window energy " << energy);

        if (energy < 1.0e-7)
        {
            ++belowFloor;
            EXPECT_EQ (detector.getConfidence(), 0.0f);
            EXPECT_EQ (detector.getFrequency(), kept);
        }
        else
        {
            // A partly filled window still finds the voice, pulled a little by the edge.
            EXPECT_EQ (belowFloor, 0) << "energy came back";
            EXPECT_NEAR (detector.getFrequency(), 220.0f, 5.0f);
            kept = detector.getFrequency();
        }
    }
    EXPECT_GE (belowFloor, 2);
    EXPECT_GT (kept, 0.0f);

    const auto confidences = feed (detector, std::vector<float> (22050, 0.0f));
    ASSERT_GT (confidences.size(), 40u);
    for (std::size_t k = 0; k < confidences.size(); ++k)
        EXPECT_EQ (confidences[k], 0.0f) << "analysis " << k;
    EXPECT_EQ (detector.getFrequency(), kept);

    // A fresh detector on digital silence: confidence 0 from the first analysis on, frequency 0.
    PitchDetector fresh;
    fresh.prepare (44100.0);
    for (float c : feed (fresh, std::vector<float> (8192, 0.0f)))
        EXPECT_EQ (c, 0.0f);
    EXPECT_EQ (fresh.getFrequency(), 0.0f);
}

TEST (PitchDetector, ResetClearsTheRingAndTheResult)
{
    PitchDetector detector;
    detector.prepare (44100.0);
    feed (detector, sine (220.0, 0.5f, 8192, 44100.0));
    ASSERT_GT (detector.getConfidence(), 0.9f);

    detector.reset();
    EXPECT_EQ (detector.getFrequency(), 0.0f);
    EXPECT_EQ (detector.getConfidence(), 0.0f);

    // With a cleared ring, silence right after the reset finds no energy.
    const auto confidences = feed (detector, std::vector<float> (1024, 0.0f));
    ASSERT_EQ (confidences.size(), 2u);
    EXPECT_EQ (confidences[0], 0.0f);
    EXPECT_EQ (detector.getFrequency(), 0.0f);

    // After a reset in the middle of a tone it must analyse exactly as a fresh detector: nothing
    // of the tone before (the ring, the block correlations kept for later analyses) may reach a
    // result.
    feed (detector, sine (220.0, 0.5f, 8192, 44100.0));
    detector.reset();

    PitchDetector fresh;
    fresh.prepare (44100.0);

    const auto nextTone = sine (330.0, 0.4f, 4096, 44100.0);
    EXPECT_EQ (feed (detector, nextTone), feed (fresh, nextTone));
    EXPECT_EQ (detector.getDiff(), fresh.getDiff());
    EXPECT_EQ (detector.getFrequency(), fresh.getFrequency());
}

// A clean tone whose window energy (about 5e-8) is below the silence floor is not a voice, however
// clear its period: it must never be reported.
TEST (PitchDetector, AToneBelowTheSilenceFloorIsNeverReported)
{
    for (double rate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        PitchDetector detector;
        detector.prepare (rate);

        int analyses = 0;
        for (float s : sine (220.0, 1.0e-5f, (int) rate, rate))
        {
            if (! detector.processSample (s))
                continue;

            ++analyses;
            const double energy = windowEnergy (detector.getFrame(), detector.getWindow());
            ASSERT_LT (energy, 1.0e-7);
            EXPECT_EQ (detector.getConfidence(), 0.0f) << "analysis " << analyses << ", window energy " << energy;
        }

        EXPECT_GT (analyses, 80);
        EXPECT_EQ (detector.getFrequency(), 0.0f);
        EXPECT_EQ (detector.getPeriod(), 0);
    }
}

// A phrase that fades out exponentially, as a held note does, passes through windows below the
// silence floor that still hold a perfectly clear period: the floor alone must silence them.
TEST (PitchDetector, AFadeOutStopsReportingAtTheSilenceFloor)
{
    const double rate = 44100.0;
    const auto phrase = fadingPhrase (rate);

    PitchDetector detector;
    detector.prepare (rate);

    float lastFound = 0.0f;
    int faintAnalyses = 0;

    for (float s : phrase)
    {
        if (! detector.processSample (s))
            continue;

        const double energy = windowEnergy (detector.getFrame(), detector.getWindow());
        if (energy < 1.0e-7)
        {
            ++faintAnalyses;
            EXPECT_EQ (detector.getConfidence(), 0.0f) << "window energy " << energy;
            EXPECT_EQ (detector.getFrequency(), lastFound) << "window energy " << energy;
        }
        else if (detector.getConfidence() > 0.0f)
        {
            lastFound = detector.getFrequency();
        }
    }

    EXPECT_NEAR (lastFound, 220.0f, 2.0f);
    EXPECT_GE (faintAnalyses, 20);   // a third of the fade lies below the floor
}

// A caller's loop feeds the detector through its own copy of the intake, handed back after each
// run. Every analysis, wherever it falls in a run, must see exactly the samples that feeding the
// detector one call at a time gives it: the same frame, period, confidence and frequency, and the
// same intake after each run.
TEST (PitchDetector, FeedingACopyOfTheIntakeMatchesFeedingSampleBySample)
{
    const auto x = sungVowel (220.0, 0.4f, 6000, 44100.0);

    for (int runLength : { 1, 7, 64, 511, 512, 513, 6000 })
    {
        SCOPED_TRACE (runLength);
        PitchDetector bySample, byRun;
        bySample.prepare (44100.0);
        byRun.prepare (44100.0);
        int analyses = 0;

        for (int start = 0; start < (int) x.size(); start += runLength)
        {
            const int end = std::min ((int) x.size(), start + runLength);
            PitchDetector::Intake intake = byRun.getIntake();

            for (int n = start; n < end; ++n)
            {
                const bool analysed = bySample.processSample (x[(std::size_t) n]);
                ASSERT_EQ (byRun.processSample (intake, x[(std::size_t) n]), analysed) << "sample " << n;

                if (analysed)
                {
                    ++analyses;
                    ASSERT_EQ (byRun.getFrame(), bySample.getFrame()) << "sample " << n;
                    EXPECT_EQ (byRun.getPeriod(), bySample.getPeriod()) << "sample " << n;
                    EXPECT_EQ (byRun.getConfidence(), bySample.getConfidence()) << "sample " << n;
                    EXPECT_EQ (byRun.getFrequency(), bySample.getFrequency()) << "sample " << n;
                }
            }

            byRun.setIntake (intake);
            const auto& a = byRun.getIntake();
            const auto& b = bySample.getIntake();
            ASSERT_TRUE (a.pre1 == b.pre1 && a.pre2 == b.pre2 && a.writePos == b.writePos
                         && a.hopCounter == b.hopCounter && a.toggle == b.toggle) << "after the run ending at " << end;
        }

        EXPECT_EQ (analyses, 11);
        EXPECT_GT (bySample.getConfidence(), 0.9f);   // the frames held a voice, not only zeros
    }
}

// The normalisation divides two lags at once and the last one alone when their count is odd: at
// every rate (an odd and an even number of lags, frames from an onset and from a held voice) each
// value must be exactly the running mean of the detector's own differences, bit for bit.
TEST (PitchDetector, NormalisationIsExactlyTheRunningMeanOfItsOwnDifferences)
{
    struct Case { double rate; bool oddLagCount; };
    const Case cases[] { { 22050.0, true }, { 44100.0, true }, { 96000.0, true }, { 192000.0, false } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        PitchDetector detector;
        detector.prepare (c.rate);
        EXPECT_EQ (detector.getMaxLag() % 2 == 1, c.oddLagCount);   // lags 1 ... maxLag

        const int length = (int) (0.5 * c.rate);
        std::vector<float> x ((std::size_t) length, 0.0f);   // silence, then a voice
        const auto voice = sungVowel (180.0, 0.5f, length, c.rate);
        std::copy (voice.begin() + length / 3, voice.end(), x.begin() + length / 3);

        int compared = 0;

        for (float s : x)
        {
            if (! detector.processSample (s) || detector.getPeriod() == 0)
                continue;

            const auto expected = plainCmnd (detector.getDiff());
            ASSERT_EQ (detector.getCmnd(), expected) << "analysis " << compared;
            ++compared;
        }

        EXPECT_GE (compared, 10);
    }
}

// The analysis computes the normalised differences only as far as its search reads them, a
// stretch of lags at a time. Wherever its dip lies (in the first stretch, with the neighbour the
// descent and the refinement read in the next stretch, with a descent crossing from one stretch
// into the next, near and at the last lag) or when there is none, it must settle exactly where the
// search over the complete arrays does, bit for bit. Each row sweeps the period finely around
// where its kind of dip lies, and must meet that kind at least once.
TEST (PitchDetector, StopsComputingLagsOnlyWhereTheCompleteSearchSettles)
{
    enum class Kind { inFirstStretch, neighbourInNextStretch, descentAcrossStretches, nearLastLag, atLastLag, noDip };

    const double rate = 44100.0;
    const int stretch = PitchDetector::lagsPerStretch;
    const auto stretchOf = [&] (int tau) { return (tau - 1) / stretch; };

    PitchDetector sizes;
    sizes.prepare (rate);
    const int maxLag = sizes.getMaxLag(), minLag = sizes.getMinLag();
    ASSERT_LT (minLag, stretch);

    struct Case { const char* name; Kind kind; double shortestPeriod, longestPeriod; };
    const Case cases[] {
        { "dip in the first stretch", Kind::inFirstStretch, minLag + 1.0, stretch - 4.0 },
        { "neighbour in the next stretch", Kind::neighbourInNextStretch, 2.0 * stretch - 2.0, 2.0 * stretch + 2.0 },
        { "descent across a stretch boundary", Kind::descentAcrossStretches, 4.0 * stretch - 2.0, 4.0 * stretch + 6.0 },
        { "dip near the last lag", Kind::nearLastLag, maxLag - 12.0, maxLag - 2.0 },
        { "dip at the last lag", Kind::atLastLag, maxLag - 1.0, maxLag + 6.0 },
        { "no dip: noise", Kind::noDip, 0.0, 0.0 },
    };

    const auto isOfKind = [&] (Kind kind, const SearchResult& r)
    {
        switch (kind)
        {
            case Kind::inFirstStretch:          return r.dipStart >= 0 && stretchOf (r.period + 1) == 0;
            case Kind::neighbourInNextStretch:  return r.dipStart >= 0 && r.period % stretch == 0 && r.period < maxLag;
            case Kind::descentAcrossStretches:  return r.dipStart >= 0 && stretchOf (r.dipStart) < stretchOf (r.period);
            case Kind::nearLastLag:             return r.dipStart >= 0 && stretchOf (r.period) == stretchOf (maxLag) && r.period < maxLag;
            case Kind::atLastLag:               return r.dipStart >= 0 && r.period == maxLag;
            case Kind::noDip:                   return r.dipStart < 0;
        }
        return false;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::vector<float>> signals;

        if (c.kind == Kind::noDip)
            for (uint32_t seed : { 1u, 2u, 3u })
                signals.push_back (noise (0.5f, 6144, seed));
        else
            for (double period = c.shortestPeriod; period <= c.longestPeriod; period += 0.5)
                signals.push_back (sine (sizes.getAnalysisRate() / period, 0.5f, 6144, rate));

        int ofKind = 0, compared = 0;

        for (const auto& signal : signals)
        {
            PitchDetector detector;
            detector.prepare (rate);
            float previousHz = detector.getFrequency();

            for (float s : signal)
            {
                if (! detector.processSample (s) || detector.getPeriod() == 0)
                    continue;

                const auto expected = searchCompleteArrays (detector.getCmnd(), minLag, maxLag, detector.getAnalysisRate());
                ASSERT_EQ (detector.getPeriod(), expected.period) << "analysis " << compared;
                ASSERT_EQ (detector.getConfidence(), expected.confidence) << "period " << expected.period;
                ASSERT_EQ (detector.getFrequency(), expected.reported ? expected.frequency : previousHz) << "period " << expected.period;

                previousHz = detector.getFrequency();
                ofKind += isOfKind (c.kind, expected) ? 1 : 0;
                ++compared;
            }
        }

        EXPECT_GT (ofKind, 0) << "no analysis of this kind among " << compared << ": the row no longer tests it";
    }
}

// The lags an analysis did not need are finished when the differences are read. Analyses that
// stop at the silence floor in between must leave them as that analysis would have computed them:
// read after a fade-out's first analyses below the floor, whose frames still hold a clear period
// (see AFadeOutStopsReportingAtTheSilenceFloor), they equal what reading them right away gave.
TEST (PitchDetector, DifferencesReadAfterSilentAnalysesAreThoseOfTheLastVoicedOne)
{
    const double rate = 44100.0;
    const auto x = fadingPhrase (rate);

    PitchDetector readEveryTime, readAfterSilence;
    readEveryTime.prepare (rate);
    readAfterSilence.prepare (rate);
    const int lastStretch = (readEveryTime.getMaxLag() - 1) / PitchDetector::lagsPerStretch;

    std::vector<float> lastDiff, lastCmnd;
    bool lagsLeft = false;   // the last voiced analysis stopped at a dip before the last stretch
    int compared = 0;

    for (float s : x)
    {
        const bool analysed = readEveryTime.processSample (s);
        ASSERT_EQ (readAfterSilence.processSample (s), analysed);

        if (! analysed)
            continue;

        if (readEveryTime.getPeriod() != 0)
        {
            lastDiff = readEveryTime.getDiff();
            lastCmnd = readEveryTime.getCmnd();
            lagsLeft = readEveryTime.getConfidence() > 1.0f - 0.15f
                       && readEveryTime.getPeriod() / PitchDetector::lagsPerStretch < lastStretch;
        }
        else if (lagsLeft)
        {
            ++compared;
            ASSERT_EQ (readAfterSilence.getDiff(), lastDiff) << "silent analysis " << compared;
            ASSERT_EQ (readAfterSilence.getCmnd(), lastCmnd) << "silent analysis " << compared;
        }
    }

    EXPECT_GE (compared, 10);
}

namespace
{
    /** A vowel that stops for gapSamples and comes back, after a lead-in: the analyses in the
        gap stop at the silence floor, with the voice on either side of them. The lead-in and the
        gap hold a hum of humAmplitude (1e-5 stays below the floor). The voice comes back at once,
        or swelling by 100 dB over swellSeconds: then the analyses either side of the floor have
        windows near it, where what the blocks correlated in the quiet hold weighs as much as the
        voice does. */
    std::vector<float> phraseWithGap (double rate, int gapSamples, float humAmplitude = 0.0f, double swellSeconds = 0.0)
    {
        const int lead = (int) (0.2 * rate), sung = (int) (0.4 * rate), swell = (int) (swellSeconds * rate);
        auto x = sine (330.0, humAmplitude, lead + sung + gapSamples + sung, rate);
        auto first = sungVowel (220.0, 0.5f, sung, rate);
        auto second = sungVowel (247.0, 0.4f, sung, rate);

        for (int n = 0; n < swell; ++n)
            second[(std::size_t) n] *= (float) std::pow (10.0, -5.0 * (swell - n) / swell);

        // The first note is released by 100 dB over its last 0.1 s: its last analyses past the
        // floor still find a clear period early in their search, and leave lags to finish.
        const int release = (int) (0.1 * rate);
        for (int n = 0; n < release; ++n)
            first[(std::size_t) (sung - release + n)] *= (float) std::pow (10.0, -5.0 * n / release);

        std::copy (first.begin(), first.end(), x.begin() + lead);
        std::copy (second.begin(), second.end(), x.begin() + lead + sung + gapSamples);
        return x;
    }
}

// A detector whose caller correlates ahead between samples gives the same result at every
// analysis as one that never does, and its differences, read at any time after an analysis past
// the floor, are still that analysis's: the slots correlated ahead may be ones that analysis still
// had lags to finish from. Gaps of one to several silent analyses, and rates with and without room
// to see the next window coming (below about 28 kHz the frame does not reach it).
TEST (PitchDetector, CorrelatingAheadChangesNoResult)
{
    struct Case { double rate; int gapSamples; float hum; double swellSeconds; int aheadEvery; };
    const Case cases[] {
        { 44100.0, 2600, 0.0f, 0.0, 64 },      { 44100.0, 3000, 1.0e-5f, 0.0, 64 }, { 44100.0, 3600, 1.0e-5f, 0.3, 1 },
        { 44100.0, 6000, 1.0e-5f, 0.3, 64 },   { 44100.0, 3000, 0.0f, 0.2, 300 },   { 48000.0, 4000, 1.0e-5f, 0.3, 32 },
        { 96000.0, 7000, 1.0e-5f, 0.3, 64 },   { 22050.0, 3000, 1.0e-5f, 0.3, 64 },
    };

    int aheadOverLagsLeft = 0;   // correlations ahead while the last analysis past the floor had lags left

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, gap of " << c.gapSamples << ", hum " << c.hum
                                         << ", swell " << c.swellSeconds << " s, ahead every " << c.aheadEvery);
        const auto x = phraseWithGap (c.rate, c.gapSamples, c.hum, c.swellSeconds);

        PitchDetector plain, ahead;
        plain.prepare (c.rate);
        ahead.prepare (c.rate);

        std::vector<float> lastDiff ((std::size_t) plain.getMaxLag() + 1, 0.0f), lastCmnd = lastDiff;
        const int lastStretch = (plain.getMaxLag() - 1) / PitchDetector::lagsPerStretch;
        bool lagsLeft = false;   // the last analysis past the floor stopped at a dip before the last stretch
        int silentAnalyses = 0, stepsAhead = 0, stepsSinceAnalysis = 0;

        for (std::size_t n = 0; n < x.size(); ++n)
        {
            const bool analysed = plain.processSample (x[n]);
            ASSERT_EQ (ahead.processSample (x[n]), analysed) << "sample " << n;

            if (analysed)
            {
                ASSERT_EQ (ahead.getPeriod(), plain.getPeriod()) << "sample " << n;
                ASSERT_EQ (ahead.getConfidence(), plain.getConfidence()) << "sample " << n;
                ASSERT_EQ (ahead.getFrequency(), plain.getFrequency()) << "sample " << n;

                if (plain.getPeriod() != 0)
                {
                    lastDiff = plain.getDiff();
                    lastCmnd = plain.getCmnd();
                    lagsLeft = plain.getConfidence() > 1.0f - 0.15f && plain.getPeriod() / PitchDetector::lagsPerStretch < lastStretch;
                }
                else
                {
                    ++silentAnalyses;
                }
            }

            if (analysed)
                stepsSinceAnalysis = 0;

            // Compared once a block's last transform has written its slot (each analysis starts
            // the blocks waiting afresh): reading the differences finishes their lags, and
            // reading them sooner would leave nothing for that slot to overwrite.
            if (n % (std::size_t) c.aheadEvery == 0 && ahead.correlateAhead()
                && (++stepsAhead, ++stepsSinceAnalysis % PitchDetector::transformsPerBlock == 0))
            {
                aheadOverLagsLeft += lagsLeft ? 1 : 0;
                lagsLeft = false;
                ASSERT_EQ (ahead.getDiff(), lastDiff) << "after correlating ahead at sample " << n;
                ASSERT_EQ (ahead.getCmnd(), lastCmnd) << "after correlating ahead at sample " << n;
            }
        }

        EXPECT_GT (silentAnalyses, 0) << "the gap no longer reaches the silence floor";

        if (ahead.getMaxLag() < ahead.getHop())
            EXPECT_EQ (stepsAhead, 0);
        else
            EXPECT_GE (stepsAhead, 2) << "the lead-in and the gap should each have transforms to run ahead";
    }

    EXPECT_GT (aheadOverLagsLeft, 0) << "no case reuses a slot the last analysis still had lags to finish from";
}

// What correlating ahead is for: the first analysis of a voice after silence transforms one block,
// where on its own it transforms its whole window's four. Called every 32 samples, the transforms
// waiting are all done before it; called every 64, the last one is left to it. Measured in
// transforms.
TEST (PitchDetector, AVoiceAfterSilenceHasItsFirstAnalysisTransformOneBlockWhenCorrelatedAhead)
{
    const double rate = 44100.0;
    const auto x = phraseWithGap (rate, 6000);
    constexpr int perBlock = PitchDetector::transformsPerBlock;

    struct Case { int aheadEvery; long long firstAnalysisTransforms; };
    const Case cases[] { { 0, 4 * perBlock }, { 32, perBlock }, { 64, perBlock + 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "correlated ahead every " << c.aheadEvery << " samples (0: never)");
        PitchDetector detector;
        detector.prepare (rate);

        bool lastWasSilent = true;
        int firstAnalysesOfAVoice = 0;

        for (std::size_t n = 0; n < x.size(); ++n)
        {
            if (c.aheadEvery > 0 && n % (std::size_t) c.aheadEvery == 0)
            {
                const auto before = detector.getTransformsRun();
                detector.correlateAhead();
                ASSERT_LE (detector.getTransformsRun() - before, 1) << "sample " << n;
            }

            const auto before = detector.getTransformsRun();
            if (! detector.processSample (x[n]))
                continue;

            const auto transforms = detector.getTransformsRun() - before;
            const bool silent = detector.getPeriod() == 0;

            if (silent)
                EXPECT_EQ (transforms, 0) << "sample " << n;
            else if (! lastWasSilent)
                EXPECT_EQ (transforms, perBlock) << "sample " << n;
            else
            {
                ++firstAnalysesOfAVoice;
                EXPECT_EQ (transforms, c.firstAnalysisTransforms) << "first analysis of a voice at sample " << n;
            }

            lastWasSilent = silent;
        }

        EXPECT_EQ (firstAnalysesOfAVoice, 2);
    }
}
