// What the engine does with settings and sample rates nobody should send it: it must never read or
// write outside its buffers (run these under the sanitizers too), and reset() must bring it back.

#include <gtest/gtest.h>

#include "EngineRunner.h"
#include "EngineTestSignals.h"
#include "engine/PitchDetector.h"
#include "engine/VoiceEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace testsignals;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSize = 256;

    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    const float denormal = std::numeric_limits<float>::denorm_min() * 1000.0f;

    /** A steady tone with three harmonics, cheap to make at any rate. */
    std::vector<float> harmonicTone (double hz, int numSamples, double sampleRate)
    {
        std::vector<float> out ((std::size_t) numSamples);
        for (int n = 0; n < numSamples; ++n)
        {
            const double phase = twoPi * hz * n / sampleRate;
            out[(std::size_t) n] = (float) (0.3 * (std::sin (phase) + 0.5 * std::sin (2.0 * phase)
                                                    + 0.25 * std::sin (3.0 * phase)) / 1.75);
        }
        return out;
    }

    bool allFinite (const std::vector<float>& x)
    {
        return std::all_of (x.begin(), x.end(), [] (float s) { return std::isfinite (s); });
    }
}

TEST (VoiceEngineRobustness, SettingsThatAreNotNumbersNeverReachOutsideTheBuffersAndResetRecovers)
{
    // Every float setting with every kind of value the processor never hands over, with the
    // correction on and off. While they last the output may be anything; afterwards, with sound
    // settings and a reset(), the engine must sound exactly like a fresh one.
    struct Field { const char* name; float EngineParams::*member; };
    const Field fields[] {
        { "glide", &EngineParams::glide }, { "synth", &EngineParams::synth }, { "detune", &EngineParams::detune },
        { "sub", &EngineParams::sub }, { "tone", &EngineParams::tone }, { "reso", &EngineParams::reso },
        { "envMod", &EngineParams::envMod }, { "drive", &EngineParams::drive }, { "verb", &EngineParams::verb },
        { "mix", &EngineParams::mix }, { "outputGain", &EngineParams::outputGain },
    };
    const float values[] { notANumber, infinity, -infinity, 1.0e30f, -1.0e30f, denormal };

    const auto voice = sungVowel (207.0, 0.5f, (int) (0.3 * rate), rate);
    const auto after = sungVowel (233.0, 0.5f, (int) (0.3 * rate), rate);

    for (bool tuneOn : { false, true })
    {
        EngineParams sound;
        sound.tuneOn = tuneOn;
        sound.key = 9;
        sound.scaleMask = 0x5AD;

        VoiceEngine fresh;
        fresh.params = sound;
        fresh.prepare (rate, blockSize);
        const auto expected = runStereo (fresh, after, after, blockSize);

        for (const auto& field : fields)
        {
            for (float value : values)
            {
                SCOPED_TRACE (std::string (field.name) + " = " + std::to_string (value) + (tuneOn ? ", tune on" : ", tune off"));
                VoiceEngine engine;
                engine.params = sound;
                engine.prepare (rate, blockSize);
                runStereo (engine, voice, voice, blockSize);

                engine.params.*field.member = value;
                runStereo (engine, voice, voice, blockSize);
                runMono (engine, voice, blockSize);

                engine.params = sound;
                engine.reset();
                const auto out = runStereo (engine, after, after, blockSize);
                ASSERT_EQ (out.left, expected.left);
                ASSERT_EQ (out.right, expected.right);
                EXPECT_GT (rms (out.left, out.left.size() / 2, out.left.size()), 0.01);
            }
        }
    }
}

TEST (VoiceEngineRobustness, AnyKeyAndMaskSnapAsTheirPitchClass)
{
    // Only the key's pitch class counts, so keys twelve apart (or at the ends of an int) snap alike.
    const auto voice = sungVowel (207.0, 0.5f, (int) (0.5 * rate), rate);
    const int32_t keys[] { std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), -3, 21 };

    for (int32_t key : keys)
    {
        SCOPED_TRACE (key);
        const int32_t pitchClass = ((key % 12) + 12) % 12;

        VoiceEngine engine, reference;
        for (auto* e : { &engine, &reference })
        {
            e->params.tuneOn = true;
            e->params.scaleMask = 0x091;
            e->prepare (rate, blockSize);
        }
        engine.params.key = key;
        reference.params.key = pitchClass;

        EXPECT_EQ (runStereo (engine, voice, voice, blockSize).left, runStereo (reference, voice, voice, blockSize).left);
        EXPECT_EQ (engine.getSnappedHz(), reference.getSnappedHz());
    }
}

TEST (VoiceEngineRobustness, EveryRateIsSafeAndOnlySupportedRatesRunTheChain)
{
    // Inside the supported range the chain runs and finds the tone; at every other rate a host could
    // announce the input comes back untouched, no pitch is ever reported and nothing is sized by
    // the rate. A 440 Hz tone lies inside what the detector searches at every supported rate.
    const double rates[] { 1.0, 100.0, 7999.0, 8000.0, 11025.0, 44100.0, 192000.0, 384000.0, 768000.0, 768001.0,
                           2.46e6, 2.8224e6, 1.0e9, 1.0e300, 0.0, -44100.0,
                           std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity() };
    constexpr double toneHz = 440.0;

    VoiceEngine largest;
    largest.prepare (VoiceEngine::maxSampleRate, blockSize);

    for (double sampleRate : rates)
    {
        SCOPED_TRACE (sampleRate);
        const bool supported = VoiceEngine::minSampleRate <= sampleRate && sampleRate <= VoiceEngine::maxSampleRate;
        EXPECT_EQ (VoiceEngine::supportsSampleRate (sampleRate), supported);

        VoiceEngine engine;
        engine.params.tuneOn = true;
        engine.prepare (sampleRate, blockSize);
        EXPECT_EQ (engine.isPassingThrough(), ! supported);

        EXPECT_LE (engine.getShifter().getBufferLength(), largest.getShifter().getBufferLength());
        EXPECT_LE (engine.getReverb (1).getCombLength (3), largest.getReverb (1).getCombLength (3));
        EXPECT_LE (engine.getDetector().getRingLength(), largest.getDetector().getRingLength());

        const int length = supported ? (int) (0.5 * sampleRate) : 65536;
        const auto tone = harmonicTone (toneHz, length, supported ? sampleRate : 44100.0);
        bool everReported = false;
        const auto out = runStereo (engine, tone, tone, blockSize, [&] (int)
        {
            everReported = everReported || engine.getConfidence() > 0.0f || engine.getDetectedHz() > 0.0f;
        });

        EXPECT_TRUE (allFinite (out.left) && allFinite (out.right));

        if (supported)
        {
            // At 8 kHz the period is nine decimated samples: the parabola is good to about 11 cents there.
            EXPECT_NEAR (cents (engine.getDetectedHz(), toneHz), 0.0, 15.0);
            EXPECT_TRUE (engine.isVoiced());
            EXPECT_NE (out.left, tone);
        }
        else
        {
            EXPECT_FALSE (everReported);
            EXPECT_EQ (out.left, tone);
            EXPECT_EQ (out.right, tone);
            EXPECT_EQ (runMono (engine, tone, 100), tone);

            // Passing through, a NaN or infinity still comes back as silence, the rest untouched.
            auto spoilt = tone;
            spoilt[5] = std::numeric_limits<float>::quiet_NaN();
            spoilt[6] = std::numeric_limits<float>::infinity();
            auto expected = tone;
            expected[5] = expected[6] = 0.0f;
            EXPECT_EQ (runStereo (engine, spoilt, spoilt, blockSize).right, expected);
            EXPECT_EQ (runMono (engine, spoilt, 100), expected);
        }
    }
}

TEST (PitchDetectorRates, RatesWithoutALagToSearchNeverReportAPeriod)
{
    // Where the shortest lag would be longer than the longest (or the rate is no rate at all) the
    // detector must not search past its buffers; every analysis reports nothing. Just inside those
    // edges it still analyses.
    const struct { double rate; bool searches; } cases[] {
        { 1.0, false }, { 100.0, false }, { 0.0, false }, { -48000.0, false },
        { std::numeric_limits<double>::quiet_NaN(), false }, { std::numeric_limits<double>::infinity(), false },
        { 2.46e6, false }, { 2.8224e6, false }, { 1.0e9, false },
        { 400.0, true }, { 2.4e6, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        PitchDetector detector;
        detector.prepare (c.rate);
        EXPECT_EQ (detector.getMinLag() <= detector.getMaxLag(), c.searches);
        EXPECT_LE (detector.getMaxLag() + 1, (int) detector.getCmnd().size());

        // A tone the detector would see as periodic at a lag inside its range wherever there is one.
        const double toneRate = c.searches ? c.rate : 44100.0;
        const auto tone = harmonicTone (toneRate / (2.0 * (detector.getMinLag() + 0.5)), 16384, toneRate);
        int analyses = 0, reported = 0;

        for (float s : tone)
        {
            if (detector.processSample (s))
            {
                ++analyses;
                reported += detector.getPeriod() != 0 || detector.getConfidence() > 0.0f ? 1 : 0;
            }
        }

        EXPECT_GT (analyses, 0);
        if (c.searches)
            EXPECT_GT (reported, 0);
        else
            EXPECT_EQ (reported, 0);
    }
}
