// The production VoiceEngine against the literal reference engine (tests/reference), side by side
// on the same input, block by block.
//
// Two questions, asked separately so that each failure points at its cause:
//
// 1. Does the production detector reach the literal detector's decisions? Every analysis is
//    compared: stopped at the silence floor or not, the whole-sample period tau*, accepted or not
//    must be equal; confidence and frequency may differ only by the rounding of the FFT
//    correlation against the direct double loop (bounds below). The engine's own detector is
//    checked after every block against the same analysis run on the mono voice alone, so blocks
//    holding several analyses are covered too.
//
// 2. Given the same analysis results, does the rest of the chain compute the same samples? The
//    reference adopts the production detector's confidence and frequency (its own are still
//    compared in 1) and must then produce the same readouts and every output sample within
//    outputBound: the production chain may round differently (tanh four samples at a time) and
//    skip what silence makes inaudible, but a different decision, a stage out of order or a tail
//    cut short shows as a far larger difference.
//
// A third run lets the reference go on with its own analysis results and bounds how far the two
// engines drift apart on the detector's rounding alone.
//
// Design of the table (every signal, rate, block size and setting at least once, without
// multiplying them all out):
// - every signal at every rate (40 runs); block size and setting rotate with signal and rate, so
//   each signal meets every block size, and each rate every block size and every setting;
// - the sung phrases at 44.1 kHz through every setting at every block size (30 runs), and a
//   phrase after a long rest through every setting (6 runs).
// Signal lengths are short (0.3 to 2.6 s): the direct double loop costs window x maxLag per
// analysis, a million multiply-adds at 192 kHz.

#include <gtest/gtest.h>

#include "EngineTestSignals.h"
#include "LiteralEngine.h"
#include "engine/PitchDetector.h"
#include "engine/CombReverb.h"
#include "engine/SvfSection.h"
#include "engine/VoiceEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace testsignals;

namespace
{
    //==============================================================================================
    // Signals

    enum class Signal { phrases, silence, noise, faintSine, levelStep, octaveGlide, monoPhrase, phraseAfterRest };
    constexpr Signal allSignals[] { Signal::phrases, Signal::silence, Signal::noise, Signal::faintSine,
                                    Signal::levelStep, Signal::octaveGlide, Signal::monoPhrase, Signal::phraseAfterRest };

    const char* nameOf (Signal s)
    {
        switch (s)
        {
            case Signal::phrases:     return "SungPhrases";
            case Signal::silence:     return "DigitalSilence";
            case Signal::noise:       return "WhiteNoise";
            case Signal::faintSine:   return "Sine1e5";
            case Signal::levelStep:   return "LevelStep";
            case Signal::octaveGlide: return "OctaveGlide";
            case Signal::monoPhrase:  return "MonoPhrase";
            case Signal::phraseAfterRest: return "PhraseAfterRest";
        }
        return "?";
    }

    struct Input
    {
        std::vector<float> left, right;   // right is empty for a mono input
    };

    /** A sung vowel whose fundamental follows hzAt (seconds -> Hz): harmonics under three formants.
        The harmonics stop at 5 kHz, so that high rates cost no more than low ones to make.
    */
    template <typename HzAt>
    std::vector<float> vowel (HzAt hzAt, double seconds, double rate)
    {
        struct Formant { double hz, bandwidth, gain; };
        const Formant formants[] { { 730.0, 90.0, 1.0 }, { 1090.0, 110.0, 0.5 }, { 2440.0, 170.0, 0.25 } };

        const int length = (int) (seconds * rate);
        std::vector<float> out ((std::size_t) length);
        double phase = 0.0;

        for (int n = 0; n < length; ++n)
        {
            const double hz = hzAt (n / rate);
            phase += hz / rate;
            phase -= std::floor (phase);

            double s = 0.0, total = 0.0;
            for (int k = 1; k * hz < 5000.0; ++k)
            {
                double w = 0.05;
                for (const auto& f : formants)
                    w += f.gain / (1.0 + std::pow ((k * hz - f.hz) / f.bandwidth, 2.0));
                w /= k;
                s += w * std::sin (twoPi * k * phase);
                total += w;
            }
            out[(std::size_t) n] = (float) (s / total);
        }
        return out;
    }

    /** Amplitude of a phrase from start to end (seconds): a 40 ms rise, a hold, then from fadeAt an
        exponential fade of 140 dB over the rest. The fade is what matters: its tail passes
        through window energies below the silence floor while still clearly pitched.
    */
    double phraseGain (double t, double start, double fadeAt, double end, double level)
    {
        if (t < start || t >= end)
            return 0.0;
        if (t < start + 0.04)
            return level * 0.5 * (1.0 - std::cos (3.14159265358979 * (t - start) / 0.04));
        if (t < fadeAt)
            return level;
        return level * std::pow (10.0, -7.0 * (t - fadeAt) / (end - fadeAt));
    }

    /** The right channel of a stereo voice: the left, a little later and quieter. */
    std::vector<float> laterAndQuieter (const std::vector<float>& left)
    {
        std::vector<float> right (left.size(), 0.0f);
        for (std::size_t n = 3; n < left.size(); ++n)
            right[n] = 0.9f * left[n - 3];
        return right;
    }

    Input makeInput (Signal signal, double rate)
    {
        auto shaped = [rate] (std::vector<float> x, auto gainAt)
        {
            for (std::size_t n = 0; n < x.size(); ++n)
                x[n] = (float) (x[n] * gainAt ((double) n / rate));
            return x;
        };

        switch (signal)
        {
            case Signal::phrases:
            {
                // Two phrases on different notes, each fading out into a rest of digital silence.
                const auto g = vowel ([] (double t) { return t < 1.1 ? 196.0 : 262.0; }, 2.1, rate);
                auto left = shaped (g, [] (double t) { return phraseGain (t, 0.08, 0.7, 1.05, 0.5)
                                                            + phraseGain (t, 1.15, 1.6, 1.95, 0.4); });
                return { left, laterAndQuieter (left) };
            }
            case Signal::silence:
                return { std::vector<float> ((std::size_t) (0.3 * rate), 0.0f),
                         std::vector<float> ((std::size_t) (0.3 * rate), 0.0f) };
            case Signal::noise:
                return { noise (0.3f, (int) (0.4 * rate), 11u), noise (0.3f, (int) (0.4 * rate), 23u) };
            case Signal::faintSine:
            {
                // A window energy of about 5e-8: below the silence floor however clean the tone.
                auto x = sine (220.0, 1.0e-5f, (int) (0.4 * rate), rate);
                return { x, x };
            }
            case Signal::levelStep:
            {
                const auto g = vowel ([] (double) { return 220.0; }, 0.7, rate);
                auto left = shaped (g, [] (double t) { return t < 0.3 ? 0.02 : 0.6; });
                return { left, laterAndQuieter (left) };
            }
            case Signal::octaveGlide:
            {
                const auto g = vowel ([] (double t) { return 150.0 * std::pow (2.0, std::min (t / 0.8, 1.0)); }, 1.0, rate);
                auto left = shaped (g, [] (double t) { return phraseGain (t, 0.0, 1.0, 1.1, 0.5); });
                return { left, laterAndQuieter (left) };
            }
            case Signal::monoPhrase:
            {
                const auto g = vowel ([] (double) { return 330.0; }, 0.8, rate);
                return { shaped (g, [] (double t) { return phraseGain (t, 0.02, 0.45, 0.75, 0.5); }), {} };
            }
            case Signal::phraseAfterRest:
            {
                // A phrase whose every tail rings out in a long rest, long enough for the engine to
                // rest too, then a phrase on another note: it must come back as if nothing had rested.
                const auto g = vowel ([] (double t) { return t < 1.0 ? 220.0 : 294.0; }, 2.6, rate);
                auto left = shaped (g, [] (double t) { return phraseGain (t, 0.05, 0.35, 0.55, 0.5)
                                                            + phraseGain (t, 2.0, 2.3, 2.6, 0.5); });
                return { left, laterAndQuieter (left) };
            }
        }
        return {};
    }

    const Input& inputFor (Signal signal, double rate)
    {
        static std::map<std::pair<int, double>, Input> made;
        const auto key = std::make_pair ((int) signal, rate);
        auto found = made.find (key);
        if (found == made.end())
            found = made.emplace (key, makeInput (signal, rate)).first;
        return found->second;
    }

    //==============================================================================================
    // Settings

    enum class Setting { defaults, fixedScale, oneDegree, maxima, minima, dryOnly };
    constexpr Setting allSettings[] { Setting::defaults, Setting::fixedScale, Setting::oneDegree,
                                      Setting::maxima, Setting::minima, Setting::dryOnly };

    const char* nameOf (Setting s)
    {
        switch (s)
        {
            case Setting::defaults:   return "Defaults";
            case Setting::fixedScale: return "TuneAMinor";
            case Setting::oneDegree:  return "TuneCustomOneDegree";
            case Setting::maxima:     return "EveryAmountAtMaximum";
            case Setting::minima:     return "EveryAmountAtMinimum";
            case Setting::dryOnly:    return "Mix0LevelMatchOff";
        }
        return "?";
    }

    literal::Settings makeSettings (Setting setting)
    {
        literal::Settings s;   // the engine's values at construction

        switch (setting)
        {
            case Setting::defaults:
                break;
            case Setting::fixedScale:
                s.tuneOn = true;
                s.key = 9;               // A natural minor: degrees 0 2 3 5 7 8 10
                s.scaleMask = 0x5AD;
                break;
            case Setting::oneDegree:
                s.tuneOn = true;
                s.key = 2;               // Custom with degree 0 only: every note goes to a D
                s.scaleMask = 0x001;
                break;
            case Setting::maxima:
                s.tuneOn = true;
                s.key = 11;
                s.scaleMask = 0;         // treated as all twelve
                s.glide = 500.0f;
                s.synth = 1.0f;
                s.detune = 50.0f;
                s.sub = 1.0f;
                s.tone = 12000.0f;
                s.reso = 8.0f;
                s.envMod = 1.0f;
                s.drive = 1.0f;
                s.verb = 1.0f;
                s.mix = 1.0f;
                s.outputGain = (float) std::pow (10.0, 12.0 / 20.0);   // +12 dB
                break;
            case Setting::minima:
                // Every amount at the bottom of its range, except mix, which would leave only the input.
                s.glide = 0.0f;
                s.synth = 0.0f;
                s.detune = 0.0f;
                s.sub = 0.0f;
                s.tone = 200.0f;
                s.reso = 0.5f;
                s.envMod = 0.0f;
                s.drive = 0.0f;
                s.verb = 0.0f;
                s.outputGain = (float) std::pow (10.0, -24.0 / 20.0);  // -24 dB
                break;
            case Setting::dryOnly:
                s.mix = 0.0f;
                s.levelMatch = false;
                break;
        }
        return s;
    }

    EngineParams toEngineParams (const literal::Settings& s)
    {
        EngineParams p;
        p.tuneOn = s.tuneOn;
        p.key = s.key;
        p.scaleMask = s.scaleMask;
        p.glide = s.glide;
        p.synth = s.synth;
        p.detune = s.detune;
        p.sub = s.sub;
        p.tone = s.tone;
        p.reso = s.reso;
        p.envMod = s.envMod;
        p.drive = s.drive;
        p.verb = s.verb;
        p.mix = s.mix;
        p.outputGain = s.outputGain;
        p.levelMatch = s.levelMatch;
        return p;
    }

    //==============================================================================================
    // The table

    constexpr double allRates[] { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    constexpr int allBlocks[] { 1, 64, 500, 512, 4096 };

    struct Case
    {
        Signal signal;
        double rate;
        int block;
        Setting setting;
    };

    std::vector<Case> everySignalAtEveryRate()
    {
        std::vector<Case> cases;
        for (int s = 0; s < 8; ++s)
            for (int r = 0; r < 5; ++r)
                cases.push_back ({ allSignals[s], allRates[r], allBlocks[(s + r) % 5], allSettings[(s + 2 * r) % 6] });
        return cases;
    }

    std::vector<Case> phrasesThroughEverySettingAndBlock()
    {
        std::vector<Case> cases;
        for (auto setting : allSettings)
        {
            for (int block : allBlocks)
                cases.push_back ({ Signal::phrases, 44100.0, block, setting });

            // Every setting into a rest and out of it: the largest gains put the most weight on
            // what resting leaves out.
            cases.push_back ({ Signal::phraseAfterRest, 44100.0, 64, setting });
        }
        return cases;
    }

    // How CTest and failure messages name a case.
    void PrintTo (const Case& c, std::ostream* out)
    {
        *out << nameOf (c.signal) << ", " << c.rate << " Hz, blocks of " << c.block << ", " << nameOf (c.setting);
    }

    std::string caseName (const testing::TestParamInfo<Case>& info)
    {
        const auto& c = info.param;
        return std::string (nameOf (c.signal)) + "_" + std::to_string ((int) c.rate) + "Hz_Block"
             + std::to_string (c.block) + "_" + nameOf (c.setting);
    }

    //==============================================================================================
    // Bounds

    // The FFT correlation gives each squared difference to within a few units in the last place
    // of the float it is stored in, against the direct loop; through the normalisation and the
    // parabola that moves the confidence and the frequency by about as much.
    constexpr float confidenceTolerance = 2.0e-6f;
    constexpr double frequencyRelativeTolerance = 2.0e-6;

    // How far any output sample may be from the literal engine's: -100 dBFS, far below hearing,
    // with every analysis decision identical. It holds with the same analysis results and with
    // each engine on its own detector (whose last-place differences could move the notes and so
    // the oscillators' phases). Measured: at most 7.2e-7 from the drive's tanh computed four
    // samples at a time (within 2.5e-7 of the exact value), and 3.8e-6 where a rest skipped the
    // voice's stages with every amount, drive and output gain at its largest.
    constexpr double outputBound = 1.0e-5;

    /** What one engine's detector reached at one analysis. */
    struct AnalysisResult
    {
        bool belowFloor;
        int period;
        float confidence, frequency;
        bool accepted;
    };

    /** The production detector run alone on the engine's mono voice: its analyses are the ones the
        engine's own detector makes, whatever the block size.
    */
    std::vector<AnalysisResult> productionAnalyses (const Input& in, double rate)
    {
        PitchDetector detector;
        detector.prepare (rate);
        std::vector<AnalysisResult> results;

        const bool mono = in.right.empty();
        for (std::size_t n = 0; n < in.left.size(); ++n)
        {
            const float h = (in.left[n] + (mono ? in.left[n] : in.right[n])) * 0.5f;
            if (detector.processSample (h))
                results.push_back ({ detector.getPeriod() == 0, detector.getPeriod(), detector.getConfidence(),
                                     detector.getFrequency(),
                                     VoiceEngine::acceptsPitch (detector.getConfidence(), detector.getFrequency()) });
        }
        return results;
    }

    struct RunSummary
    {
        double maxOutputDifference = 0.0;
        long long firstDifferenceAt = -1;
        bool rested = false;   // the engine rested on silence at some block
        std::vector<literal::Analysis> referenceAnalyses;   // the reference detector's own results
    };

    /** Runs both engines over the input in blocks; the reference adopts the production analysis
        results when adopt is set. Checks the readouts after every block: exactly when adopting,
        within the detector bounds otherwise.
    */
    void runSideBySide (const Case& c, const Input& in, const std::vector<AnalysisResult>& production, bool adopt,
                        RunSummary& summary)
    {
        const auto settings = makeSettings (c.setting);
        const bool mono = in.right.empty();

        VoiceEngine engine;
        engine.params = toEngineParams (settings);
        engine.prepare (c.rate, c.block);

        literal::VoiceEngine reference;
        reference.settings = settings;
        reference.prepare (c.rate, c.block);

        std::vector<literal::VoiceEngine::Result> adopted;
        for (const auto& a : production)
            adopted.push_back ({ a.confidence, a.frequency });
        if (adopt)
            reference.adopted = &adopted;

        std::vector<float> prodL = in.left, refL = in.left;
        std::vector<float> prodR = mono ? std::vector<float>() : in.right;
        std::vector<float> refR = prodR;

        const int total = (int) in.left.size();

        for (int start = 0; start < total; start += c.block)
        {
            const int n = std::min (c.block, total - start);
            engine.process (prodL.data() + start, mono ? nullptr : prodR.data() + start, n);
            reference.process (refL.data() + start, mono ? nullptr : refR.data() + start, n);

            // The engine's detector must stand where the detector alone stood after as many analyses.
            const std::size_t done = reference.analyses.size();
            ASSERT_LE (done, production.size());
            if (done > 0)
            {
                const auto& last = production[done - 1];
                ASSERT_EQ (engine.getDetector().getPeriod(), last.period) << "block at " << start;
                ASSERT_EQ (engine.getDetector().getConfidence(), last.confidence) << "block at " << start;
                ASSERT_EQ (engine.getDetector().getFrequency(), last.frequency) << "block at " << start;
            }

            ASSERT_EQ (engine.isVoiced(), reference.voiced) << "block at " << start;
            summary.rested = summary.rested || engine.isResting();

            if (adopt)
            {
                ASSERT_EQ (engine.getConfidence(), reference.confidence) << "block at " << start;
                ASSERT_EQ (engine.getDetectedHz(), reference.detectedHz) << "block at " << start;
                ASSERT_EQ (engine.getSnappedHz(), reference.snappedHz) << "block at " << start;
            }
            else
            {
                ASSERT_NEAR (engine.getConfidence(), reference.confidence, confidenceTolerance) << "block at " << start;
                ASSERT_NEAR (engine.getDetectedHz(), reference.detectedHz,
                             frequencyRelativeTolerance * reference.detectedHz) << "block at " << start;
                ASSERT_NEAR (engine.getSnappedHz(), reference.snappedHz,
                             frequencyRelativeTolerance * reference.snappedHz) << "block at " << start;
            }
        }

        ASSERT_EQ (reference.analyses.size(), production.size());

        for (int n = 0; n < total; ++n)
        {
            double d = std::abs ((double) prodL[(std::size_t) n] - refL[(std::size_t) n]);
            if (! mono)
                d = std::max (d, std::abs ((double) prodR[(std::size_t) n] - refR[(std::size_t) n]));
            if (d > 0.0 && summary.firstDifferenceAt < 0)
                summary.firstDifferenceAt = n;
            summary.maxOutputDifference = std::max (summary.maxOutputDifference, d);
        }

        summary.referenceAnalyses = std::move (reference.analyses);
    }
}

//==================================================================================================
class EngineMatchesLiteral : public testing::TestWithParam<Case> {};

TEST_P (EngineMatchesLiteral, SameDecisionsReadoutsAndSamples)
{
    const Case c = GetParam();
    const Input& in = inputFor (c.signal, c.rate);
    const auto production = productionAnalyses (in, c.rate);

    // Given the production detector's results, the chain after it computes the same samples.
    RunSummary adopted;
    ASSERT_NO_FATAL_FAILURE (runSideBySide (c, in, production, true, adopted));
    EXPECT_LE (adopted.maxOutputDifference, outputBound) << "first difference at sample " << adopted.firstDifferenceAt;

    // A rest must have been reached where the signal holds one, or the return from it went untested.
    if (c.signal == Signal::phraseAfterRest || c.signal == Signal::silence)
        EXPECT_TRUE (adopted.rested);

    // Every analysis: the same decisions, confidence and frequency within the FFT's rounding.
    // Mismatches are counted by kind and the first few shown, so a broken rule shows its pattern.
    const auto& own = adopted.referenceAnalyses;
    ASSERT_EQ (own.size(), production.size());

    struct Mismatches
    {
        const char* what;
        int count = 0;
        std::string firstFew;
    };
    Mismatches acceptance { "accepted differently" }, floor { "silence floor applied differently" },
               period { "different period tau*" }, values { "confidence or frequency beyond rounding" };

    int belowFloor = 0, accepted = 0;
    float maxConfidenceDifference = 0.0f;
    double maxFrequencyDifference = 0.0;

    for (std::size_t k = 0; k < own.size(); ++k)
    {
        const auto& ref = own[k];
        const auto& prod = production[k];

        auto note = [&] (Mismatches& m)
        {
            if (m.count++ < 3)
                m.firstFew += (testing::Message() << "\n    analysis " << k << " at " << (double) ref.inputSample / c.rate
                                                  << " s, window energy " << ref.energy << ": production tau* "
                                                  << prod.period << ", " << prod.frequency << " Hz, confidence "
                                                  << prod.confidence << (prod.accepted ? ", accepted" : ", rejected")
                                                  << "; literal tau* " << ref.period << ", " << ref.frequency
                                                  << " Hz, confidence " << ref.confidence
                                                  << (ref.accepted ? ", accepted" : ", rejected")).GetString();
        };

        if (prod.accepted != ref.accepted)
            note (acceptance);
        if (prod.belowFloor != ref.belowSilenceFloor)
            note (floor);
        if (prod.period != ref.period)
            note (period);
        if (std::abs (prod.confidence - ref.confidence) > confidenceTolerance
            || std::abs ((double) prod.frequency - ref.frequency) > frequencyRelativeTolerance * ref.frequency)
            note (values);

        belowFloor += ref.belowSilenceFloor ? 1 : 0;
        accepted += ref.accepted ? 1 : 0;
        maxConfidenceDifference = std::max (maxConfidenceDifference, std::abs (prod.confidence - ref.confidence));
        if (ref.frequency > 0.0f)
            maxFrequencyDifference = std::max (maxFrequencyDifference,
                                               std::abs ((double) prod.frequency - ref.frequency) / ref.frequency);
    }

    for (const auto* m : { &acceptance, &floor, &period, &values })
        EXPECT_EQ (m->count, 0) << m->count << " of " << own.size() << " analyses " << m->what << ", first:" << m->firstFew;

    // Each engine on its own detector.
    RunSummary freeRunning;
    ASSERT_NO_FATAL_FAILURE (runSideBySide (c, in, production, false, freeRunning));
    EXPECT_LE (freeRunning.maxOutputDifference, outputBound);

    std::printf ("[ measured ] %zu analyses (%d below the floor, %d accepted); max confidence difference %.3g, "
                 "max relative frequency difference %.3g; output difference %.3g with adopted results, "
                 "%.3g free-running%s\n",
                 own.size(), belowFloor, accepted, (double) maxConfidenceDifference, maxFrequencyDifference,
                 adopted.maxOutputDifference, freeRunning.maxOutputDifference, adopted.rested ? "; rested" : "");
}

INSTANTIATE_TEST_SUITE_P (EverySignalAtEveryRate, EngineMatchesLiteral, testing::ValuesIn (everySignalAtEveryRate()),
                          caseName);
INSTANTIATE_TEST_SUITE_P (PhrasesThroughEverySettingAndBlock, EngineMatchesLiteral,
                          testing::ValuesIn (phrasesThroughEverySettingAndBlock()), caseName);

// The literal engine's values at construction are the production engine's: the "Defaults" rows
// compare like with like.
// Built without the AVX2 copy of the chain, this executable must really run the baseline copy;
// built with it, the engine takes whichever this processor runs.
TEST (EngineMatchesLiteral, RunsTheCopyOfTheChainItWasBuiltFor)
{
   #if defined (KESHDRAVO_ENGINE_BASELINE_ONLY)
    EXPECT_FALSE (VoiceEngine().runsWideInstructions());
   #else
    EXPECT_EQ (VoiceEngine().runsWideInstructions(), processorRunsWidePath());
   #endif
    std::printf ("[ measured ] the chain runs its %s copy\n", VoiceEngine().runsWideInstructions() ? "AVX2" : "baseline");
}

TEST (EngineMatchesLiteral, StartsFromTheSameSettings)
{
    const EngineParams fromLiteral = toEngineParams (literal::Settings {});
    const EngineParams own;
    EXPECT_EQ (fromLiteral.tuneOn, own.tuneOn);
    EXPECT_EQ (fromLiteral.key, own.key);
    EXPECT_EQ (fromLiteral.scaleMask, own.scaleMask);
    EXPECT_EQ (fromLiteral.glide, own.glide);
    EXPECT_EQ (fromLiteral.synth, own.synth);
    EXPECT_EQ (fromLiteral.detune, own.detune);
    EXPECT_EQ (fromLiteral.sub, own.sub);
    EXPECT_EQ (fromLiteral.tone, own.tone);
    EXPECT_EQ (fromLiteral.reso, own.reso);
    EXPECT_EQ (fromLiteral.envMod, own.envMod);
    EXPECT_EQ (fromLiteral.drive, own.drive);
    EXPECT_EQ (fromLiteral.verb, own.verb);
    EXPECT_EQ (fromLiteral.mix, own.mix);
    EXPECT_EQ (fromLiteral.outputGain, own.outputGain);
    EXPECT_EQ (fromLiteral.levelMatch, own.levelMatch);
}

// The reverbs and the two-channel filters run their channels' or their combs' arithmetic in the
// lanes of one register; lane by lane it must round as the literal engine's one-at-a-time code
// does, bit for bit, at every rate (every set of line lengths) and both stereo offsets, run in
// chunks as the chain runs them. A lane mix-up or a changed order of operations shows here before
// it is lost in the whole chain's budget.
TEST (EngineMatchesLiteral, ReverbsAndFilterPairsRoundAsTheLiteralOnes)
{
    constexpr int chunk = 64, total = 250 * chunk;   // past the longest comb at 192 kHz, twice

    for (const double rate : allRates)
    {
        SCOPED_TRACE (rate);
        CombReverb left, right;
        left.prepare (rate, 0);
        right.prepare (rate, 23);
        literal::CombReverb literalLeft, literalRight;
        literalLeft.prepare (rate, 0);
        literalRight.prepare (rate, 23);

        SvfSection blockL, blockR, toneL, toneR;
        literal::SvfSection literalBlockL, literalBlockR, literalToneL, literalToneR;
        for (auto* s : { &blockL, &blockR, &toneL, &toneR })
            s->setSampleRate (rate);
        for (auto* s : { &literalBlockL, &literalBlockR, &literalToneL, &literalToneR })
            s->setSampleRate (rate);
        for (auto* s : { &blockL, &blockR })
            s->setCutoff (24.0f, 0.7f);
        for (auto* s : { &literalBlockL, &literalBlockR })
            s->setCutoff (24.0f, 0.7f);
        for (auto* s : { &toneL, &toneR })
            s->setCutoff (900.0f, 6.0f);
        for (auto* s : { &literalToneL, &literalToneR })
            s->setCutoff (900.0f, 6.0f);

        int wetSamples = 0;

        for (int start = 0; start < total; start += chunk)
        {
            CombReverb::Pair reverbs (left, right);
            SvfLanes<2> block (blockL, blockR), tone (toneL, toneR);

            for (int n = start; n < start + chunk; ++n)
            {
                // Bursts of a tone with an offset, then silence for the tails.
                const float x = n % 900 < 500 ? 0.5f * std::sin ((float) n * 0.21f) + 0.1f : 0.0f;
                const float y = n % 900 < 500 ? 0.4f * std::sin ((float) n * 0.13f + 1.0f) - 0.05f : 0.0f;

                const float wet = reverbs.processFirst (x);
                ASSERT_EQ (wet, literalLeft.processSample (x)) << "sample " << n;
                ASSERT_EQ (reverbs.processSecond (y), literalRight.processSample (y)) << "sample " << n;
                wetSamples += wet != 0.0f ? 1 : 0;

                const auto blocked = block.processSample (Float4 { x, y, 0.0f, 0.0f });
                ASSERT_EQ (blocked.high[0], literalBlockL.processSample (x).high) << "sample " << n;
                ASSERT_EQ (blocked.high[1], literalBlockR.processSample (y).high) << "sample " << n;

                const auto toned = tone.processSample (Float4 { x, y, 0.0f, 0.0f });
                ASSERT_EQ (toned.low[0], literalToneL.processSample (x).low) << "sample " << n;
                ASSERT_EQ (toned.low[1], literalToneR.processSample (y).low) << "sample " << n;
            }
        }

        EXPECT_GT (wetSamples, total / 4) << "the reverbs must have rung for the comparison to mean anything";
    }
}
