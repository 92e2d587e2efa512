#include <gtest/gtest.h>

#include "EngineRunner.h"
#include "EngineTestSignals.h"
#include "engine/Smoothing.h"
#include "engine/VoiceEngine.h"

#include <cmath>
#include <limits>
#include <vector>

using namespace testsignals;

namespace
{
    constexpr double rate = 44100.0;
    const float middleCHz = 440.0f * std::pow (2.0f, -9.0f / 12.0f);   // note 60

    constexpr double silenceFloor = 1.0e-7;

    /** Energy of the window the detector's last analysis looked at. */
    double windowEnergy (const PitchDetector& detector)
    {
        double e = 0.0;
        for (int k = 0; k < detector.getWindow(); ++k)
            e += (double) detector.getFrame()[(std::size_t) k] * detector.getFrame()[(std::size_t) k];
        return e;
    }
}

TEST (OnePoleCoefficient, MatchesTheTimeConstantsAt44k1)
{
    struct Case { float seconds; float expected; };
    const Case cases[] { { 0.003f, 0.0075301f }, { 0.006f, 0.0037722f }, { 0.045f, 0.00050378f } };

    for (const auto& c : cases)
        EXPECT_NEAR (onePoleCoefficient (c.seconds, rate), c.expected, c.expected * 2.0e-5f) << c.seconds;

    // After t seconds a step has covered 1 - 1/e of its way.
    const float c80ms = onePoleCoefficient (0.08f, rate);
    float y = 0.0f;
    for (int n = 0; n < (int) (0.08 * rate); ++n)
        y += (1.0f - y) * c80ms;
    EXPECT_NEAR (y, 1.0f - std::exp (-1.0f), 1.0e-3f);
}

TEST (VoiceEngineFrame, AcceptsOnlyClearPitchesInsideTheVoiceRange)
{
    struct Case { float confidence, hz; bool accepted; };
    const Case cases[] {
        { 0.9f, 220.0f, true },    { 0.5501f, 220.0f, true }, { 0.55f, 220.0f, false }, { 0.2f, 220.0f, false },
        { 0.9f, 40.0f, false },    { 0.9f, 40.01f, true },    { 0.9f, 1499.9f, true },  { 0.9f, 1500.0f, false },
        { 0.0f, 0.0f, false },     { 1.0f, 39.0f, false },    { 1.0f, 2000.0f, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (VoiceEngine::acceptsPitch (c.confidence, c.hz), c.accepted) << c.confidence << " / " << c.hz;
}

// Sines in growing amounts of noise give confidences across the whole range; each analysis must be
// taken exactly when its confidence passes the limit, and a rejected one must keep detectedHz.
TEST (VoiceEngineFrame, AnalysesAreAcceptedByConfidence)
{
    int accepted = 0, rejectedVoiced = 0, acceptedUnclear = 0;

    for (float noiseLevel : { 0.0f, 0.15f, 0.3f, 0.45f, 0.6f, 0.8f, 1.2f })
    {
        VoiceEngine engine;
        engine.prepare (rate, 512);

        auto voice = sine (196.0, 0.4f, 44100, rate);
        const auto hiss = noise (noiseLevel, 44100, 99u);
        for (std::size_t n = 0; n < voice.size(); ++n)
            voice[n] += hiss[n];

        float previousHz = engine.getDetectedHz();
        // Blocks of 512 end exactly on an analysis.
        runStereo (engine, voice, voice, 512, [&] (int)
        {
            const float c = engine.getConfidence();
            const bool take = c > 0.55f;
            EXPECT_EQ (engine.isVoiced(), take) << "confidence " << c;

            if (take)
            {
                ++accepted;
                if (c < 0.85f)
                    ++acceptedUnclear;
                EXPECT_EQ (engine.getDetectedHz(), engine.getDetector().getFrequency());
            }
            else
            {
                if (c > 0.0f)
                    ++rejectedVoiced;
                EXPECT_EQ (engine.getDetectedHz(), previousHz);
            }
            previousHz = engine.getDetectedHz();
        });
    }

    // The table must really have produced each kind of analysis.
    EXPECT_GT (accepted, 0);
    EXPECT_GT (acceptedUnclear, 0);
    EXPECT_GT (rejectedVoiced, 0);
}

TEST (VoiceEngineFrame, SteadySineIsDetectedWithin2Cents)
{
    VoiceEngine engine;
    engine.prepare (rate, 512);

    const auto voice = sine (220.0, 0.5f, 22050, rate);
    runStereo (engine, voice, voice, 512);

    EXPECT_TRUE (engine.isVoiced());
    EXPECT_GT (engine.getConfidence(), 0.95f);
    EXPECT_NEAR (cents (engine.getDetectedHz(), 220.0), 0.0, 2.0);
    EXPECT_GT (engine.getGate(), 0.99f);
}

TEST (VoiceEngineFrame, SilenceClosesTheGateAndHoldsNotesAndDetectedPitch)
{
    VoiceEngine engine;
    engine.prepare (rate, 512);

    const auto voice = sine (220.0, 0.5f, 22050, rate);
    runStereo (engine, voice, voice, 512);
    ASSERT_GT (engine.getGate(), 0.99f);

    const std::vector<float> silence (512, 0.0f);

    // While the voice leaves the analysis frame the analyses still find it; from the first window
    // below the silence floor on, none may be accepted and detectedHz holds.
    int belowFloor = 0;
    for (int block = 0; block < 16; ++block)
    {
        const float before = engine.getDetectedHz();
        runStereo (engine, silence, silence, 512);   // 22050 + 512 k: each block holds one analysis

        if (windowEnergy (engine.getDetector()) < silenceFloor)
        {
            ++belowFloor;
            EXPECT_EQ (engine.getConfidence(), 0.0f) << "block " << block;
            EXPECT_FALSE (engine.isVoiced()) << "block " << block;
            EXPECT_EQ (engine.getDetectedHz(), before) << "block " << block;
        }
        else
        {
            EXPECT_EQ (belowFloor, 0) << "energy came back in block " << block;
        }
    }
    ASSERT_GE (belowFloor, 10);

    const float detected = engine.getDetectedHz(), smoothed = engine.getSmoothedNote(), glided = engine.getGlidedNote();
    const float envelope = engine.getEnvelope();

    runStereo (engine, std::vector<float> (22050, 0.0f), std::vector<float> (22050, 0.0f), 512, [&] (int)
    {
        EXPECT_EQ (engine.getConfidence(), 0.0f);
        EXPECT_FALSE (engine.isVoiced());
    });

    EXPECT_LT (engine.getEnvelope(), envelope);
    EXPECT_LT (engine.getGate(), 1.0e-6f);
    EXPECT_EQ (engine.getDetectedHz(), detected);
    EXPECT_EQ (engine.getSmoothedNote(), smoothed);
    EXPECT_EQ (engine.getGlidedNote(), glided);
    EXPECT_NEAR (detected, 220.0f, 5.0f);   // the last partly voiced frames may pull it a little
}

// A sung phrase fading out exponentially, into a rest: the analyses of its tail see a clear period
// at window energies below the silence floor. They must read confidence 0 and leave detectedHz at
// the phrase's pitch, so the gate stays shut and the readout shows the sung note in the rest.
TEST (VoiceEngineFrame, FadeOutTailIsNotAcceptedAndKeepsTheSungPitch)
{
    for (double fadeRate : { 44100.0, 96000.0 })
    {
        SCOPED_TRACE (fadeRate);
        VoiceEngine engine;
        engine.prepare (fadeRate, 512);

        auto phrase = sungVowel (247.0, 0.5f, (int) (1.5 * fadeRate), fadeRate);
        const int fadeStart = (int) (0.5 * fadeRate), fadeLength = (int) (0.6 * fadeRate);
        for (int n = fadeStart; n < (int) phrase.size(); ++n)   // 140 dB over the fade, then digital silence
            phrase[(std::size_t) n] = n < fadeStart + fadeLength
                ? phrase[(std::size_t) n] * (float) std::pow (10.0, -7.0 * (n - fadeStart) / fadeLength)
                : 0.0f;

        float sungHz = 0.0f;
        int tailAnalyses = 0;

        runStereo (engine, phrase, phrase, 512, [&] (int start)
        {
            // Blocks of 512 end exactly on an analysis.
            const double energy = windowEnergy (engine.getDetector());
            if (energy >= silenceFloor)
            {
                if (engine.isVoiced())
                    sungHz = engine.getDetectedHz();
                return;
            }

            if (start < fadeStart)
                return;   // the frame still filling at the very start

            ++tailAnalyses;
            EXPECT_EQ (engine.getConfidence(), 0.0f) << "at " << start / fadeRate << " s, window energy " << energy;
            EXPECT_FALSE (engine.isVoiced()) << "at " << start / fadeRate << " s";
            EXPECT_EQ (engine.getDetectedHz(), sungHz) << "at " << start / fadeRate << " s";
        });

        EXPECT_NEAR (cents (sungHz, 247.0), 0.0, 20.0);
        EXPECT_GE (tailAnalyses, 40);
        EXPECT_EQ (engine.getDetectedHz(), sungHz);
        EXPECT_LT (engine.getGate(), 1.0e-6f);
    }
}

TEST (VoiceEngineFrame, MonoMatchesStereoWithEqualChannels)
{
    for (int blockSize : { 64, 512, 1000 })
    {
        SCOPED_TRACE (blockSize);
        VoiceEngine mono, stereo;
        mono.params.tuneOn = stereo.params.tuneOn = true;
        mono.prepare (rate, blockSize);
        stereo.prepare (rate, blockSize);

        const auto voice = sungVowel (207.0, 0.5f, 30000, rate);
        const auto monoOut = runMono (mono, voice, blockSize);
        const auto stereoOut = runStereo (stereo, voice, voice, blockSize);

        ASSERT_EQ (monoOut, stereoOut.left);
        EXPECT_EQ (mono.getSnappedHz(), stereo.getSnappedHz());
        EXPECT_GT (rms (monoOut, 10000, 30000), 0.01);
    }
}

TEST (VoiceEngineFrame, MonoBlocksLongerThanPreparedGoThroughInSlicesUnchanged)
{
    // Prepared sizes that are not whole chunks; blocks up to many times longer, ending mid-chunk.
    // The stereo engine takes every block in one piece: the mono engine's slices must not show.
    const struct { int prepared; std::size_t scratch; int block; } cases[] {
        { 128, 128u, 4096 }, { 16, 64u, 1000 }, { 100, 128u, 4099 }, { 500, 512u, 1537 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.block);
        VoiceEngine mono, stereo;
        mono.prepare (rate, c.prepared);
        stereo.prepare (rate, c.prepared);
        EXPECT_EQ (mono.getScratchSize(), c.scratch);

        const auto voice = sungVowel (180.0, 0.5f, 3 * 4096, rate);
        const auto monoOut = runMono (mono, voice, c.block);
        EXPECT_EQ (mono.getScratchSize(), c.scratch);

        const auto stereoOut = runStereo (stereo, voice, voice, c.block);
        EXPECT_EQ (monoOut, stereoOut.left);
        EXPECT_EQ (mono.getSnappedHz(), stereo.getSnappedHz());
        EXPECT_GT (rms (monoOut, 4096, monoOut.size()), 0.01);
    }

    // However large a block a host announces, the scratch stays bounded.
    VoiceEngine huge;
    huge.prepare (rate, std::numeric_limits<int>::max());
    EXPECT_EQ (huge.getScratchSize(), 65536u);
}

TEST (VoiceEngineFrame, EmptyBlocksLeaveBuffersAndStateAlone)
{
    VoiceEngine engine, reference;
    engine.prepare (rate, 512);
    reference.prepare (rate, 512);

    const auto voice = sungVowel (230.0, 0.5f, 8192, rate);
    runStereo (engine, voice, voice, 512);
    runStereo (reference, voice, voice, 512);

    std::vector<float> left { 0.25f, -0.5f, 0.75f }, right { -0.1f, 0.2f, -0.3f };
    const auto leftBefore = left, rightBefore = right;

    for (int n : { 0, -1, -512 })
    {
        engine.process (left.data(), right.data(), n);
        engine.process (left.data(), nullptr, n);
    }
    EXPECT_EQ (left, leftBefore);
    EXPECT_EQ (right, rightBefore);

    // Nothing moved: both engines go on identically.
    const auto more = sungVowel (230.0, 0.5f, 4096, rate);
    EXPECT_EQ (runStereo (engine, more, more, 512).left, runStereo (reference, more, more, 512).left);
}

TEST (VoiceEngineFrame, FirstNoteGlidesFromMiddleC)
{
    VoiceEngine engine;
    engine.params.glide = 100.0f;
    engine.prepare (rate, 512);

    EXPECT_EQ (engine.getGlidedNote(), 60.0f);
    EXPECT_EQ (engine.getSmoothedNote(), 60.0f);

    auto voice = sine (440.0, 0.5f, 44100, rate);
    std::vector<float> snapped, gates;
    for (std::size_t n = 0; n < voice.size(); ++n)
    {
        float l = voice[n], r = voice[n];
        engine.process (&l, &r, 1);
        snapped.push_back (engine.getSnappedHz());
        gates.push_back (engine.getGate());
    }

    std::size_t opened = 0;
    while (opened < gates.size() && gates[opened] <= 0.005f)
        ++opened;
    ASSERT_GT (opened, 1000u);   // the detector needs a hop or more before the first verdict
    ASSERT_LT (opened, gates.size());

    for (std::size_t n = 0; n < opened; ++n)
        ASSERT_NEAR (snapped[n], middleCHz, 1.0e-3f) << n;

    // From there it rises smoothly toward A4, never jumping.
    EXPECT_NEAR (snapped[opened], middleCHz, 1.0f);
    for (std::size_t n = opened + 1; n < snapped.size(); ++n)
    {
        ASSERT_GE (snapped[n], snapped[n - 1] - 1.0e-3f) << n;
        ASSERT_LT (snapped[n] - snapped[n - 1], 1.0f) << n;
    }
    EXPECT_NEAR (snapped.back(), 440.0f, 0.5f);
}

TEST (VoiceEngineFrame, QuietVoiceNeverOpensTheGate)
{
    VoiceEngine engine;
    engine.prepare (rate, 512);

    // |(l + r) / 2| stays at or below 0.0006 while the tone is perfectly clear.
    const auto left = sine (220.0, 0.0006f, 44100, rate);
    bool everVoiced = false;

    runStereo (engine, left, left, 256, [&] (int)
    {
        everVoiced = everVoiced || engine.isVoiced();
        ASSERT_EQ (engine.getGate(), 0.0f);
        ASSERT_NEAR (engine.getSnappedHz(), middleCHz, 1.0e-3f);
    });

    EXPECT_TRUE (everVoiced);
    EXPECT_GT (engine.getConfidence(), 0.9f);
    EXPECT_LE (engine.getEnvelope(), 0.0006f);
    EXPECT_EQ (engine.getSmoothedNote(), 60.0f);
}

TEST (VoiceEngineFrame, ResetAndPrepareBringEveryStateBackToItsStart)
{
    // After reset() (or a new prepare()) the engine must be indistinguishable from a freshly
    // prepared one: the same readouts now, and the same samples from then on.
    const auto expectFresh = [] (const VoiceEngine& engine, const VoiceEngine& fresh)
    {
        EXPECT_EQ (engine.getEnvelope(), fresh.getEnvelope());
        EXPECT_EQ (engine.getGate(), fresh.getGate());
        EXPECT_EQ (engine.isVoiced(), fresh.isVoiced());
        EXPECT_EQ (engine.getTuneMix(), fresh.getTuneMix());
        EXPECT_EQ (engine.getSmoothedNote(), fresh.getSmoothedNote());
        EXPECT_EQ (engine.getGlidedNote(), fresh.getGlidedNote());
        EXPECT_EQ (engine.getDetectedHz(), fresh.getDetectedHz());
        EXPECT_EQ (engine.getSnappedHz(), fresh.getSnappedHz());
        EXPECT_EQ (engine.getConfidence(), fresh.getConfidence());
        EXPECT_EQ (engine.getLevelGain(), fresh.getLevelGain());
        EXPECT_EQ (engine.getInputLevel(), fresh.getInputLevel());
        EXPECT_EQ (engine.getOutputLevel(), fresh.getOutputLevel());
        EXPECT_EQ (engine.getShifter().getDelay(), fresh.getShifter().getDelay());
        EXPECT_EQ (engine.getDetector().getConfidence(), 0.0f);
        EXPECT_EQ (engine.getDetector().getFrequency(), 0.0f);
    };

    EngineParams params;
    params.tuneOn = true;
    params.glide = 300.0f;
    params.detune = 37.0f;

    const auto voice = sine (330.0, 0.5f, 22050, rate);
    const auto next = sungVowel (250.0, 0.4f, 22050, rate);

    for (double secondRate : { rate, 48000.0 })
    {
        SCOPED_TRACE (secondRate);
        VoiceEngine engine;
        engine.params = params;
        engine.prepare (rate, 512);
        runStereo (engine, voice, voice, 512);
        ASSERT_GT (engine.getGate(), 0.9f);
        ASSERT_GT (engine.getTuneMix(), 0.9f);
        ASSERT_NE (engine.getGlidedNote(), 60.0f);

        if (secondRate == rate)
            engine.reset();
        else
            engine.prepare (secondRate, 256);

        VoiceEngine fresh;
        fresh.params = params;
        fresh.prepare (secondRate, 256);
        expectFresh (engine, fresh);
        EXPECT_EQ (engine.getSampleRate(), secondRate);

        EXPECT_EQ (runStereo (engine, next, next, 256).left, runStereo (fresh, next, next, 256).left);
    }

    VoiceEngine engine;
    engine.prepare (48000.0, 256);
    EXPECT_EQ (engine.getDetector().getMaxLag(), 437);
    EXPECT_EQ (engine.getShifter().getBufferLength(), 2504);
    EXPECT_EQ (engine.getReverb (1).getCombLength (0) - engine.getReverb (0).getCombLength (0), 23);
}

TEST (VoiceEngineFrame, TracksAVoiceAtEveryCommonRate)
{
    for (double sampleRate : { 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (sampleRate);
        VoiceEngine engine;
        engine.params.tuneOn = true;
        engine.prepare (sampleRate, 480);

        const auto voice = sine (246.94, 0.4f, (int) (0.5 * sampleRate), sampleRate);   // B3
        const auto out = runStereo (engine, voice, voice, 480);

        EXPECT_NEAR (cents (engine.getDetectedHz(), 246.94), 0.0, 2.0);
        EXPECT_NEAR (engine.getSnappedHz(), 246.94f, 0.5f);
        for (float s : out.left)
            ASSERT_TRUE (std::isfinite (s));
        EXPECT_GT (rms (out.left, out.left.size() / 2, out.left.size()), 0.01);
    }
}
