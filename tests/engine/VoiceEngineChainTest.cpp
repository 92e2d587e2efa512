#include <gtest/gtest.h>

#include "EngineRunner.h"
#include "EngineTestSignals.h"
#include "engine/Smoothing.h"
#include "engine/VoiceEngine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace testsignals;

namespace
{
    constexpr double rate = 44100.0;

    /** Only the re-tuned dry voice reaches the output, undistorted and unscaled: no synth, no air
        band, the tone filter wide open and flat, no reverb, no level matching.
    */
    void dryVoiceOnly (EngineParams& p)
    {
        p.synth = 0.0f;
        p.drive = 0.0f;
        p.tone = 12000.0f;
        p.envMod = 0.0f;
        p.reso = 0.7f;
        p.verb = 0.0f;
        p.mix = 1.0f;
        p.levelMatch = false;
        p.outputGain = 1.0f;
    }
}

// A voice 0.4 semitone below A3 is raised onto A3 with correction on, and left alone without it;
// with the longest glide too, which must still arrive on the note and not stop a few cents short.
TEST (VoiceEngineChain, CorrectionMovesAFlatVoiceOntoTheNote)
{
    const double flatHz = 220.0 * std::pow (2.0, -0.4 / 12.0);
    struct Case { bool tuneOn; float glideMs; double seconds; double expectedHz; };
    const Case cases[] { { true, 20.0f, 2.5, 220.0 }, { false, 20.0f, 2.5, flatHz }, { true, 500.0f, 6.0, 220.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.tuneOn ? "tune on, glide " : "tune off, glide ") << c.glideMs);
        VoiceEngine engine;
        dryVoiceOnly (engine.params);
        engine.params.tuneOn = c.tuneOn;
        engine.params.glide = c.glideMs;
        engine.prepare (rate, 512);

        const int length = (int) (c.seconds * rate);
        const auto voice = sine (flatHz, 0.3f, length, rate);
        const auto out = runStereo (engine, voice, voice, 512);

        EXPECT_NEAR (engine.getSmoothedNote(), 56.6f, 0.01f);
        EXPECT_NEAR (engine.getGlidedNote(), 57.0f, 2.0e-4f);
        EXPECT_NEAR (engine.getSnappedHz(), 220.0f, 0.01f);

        // The grains' crossfade pattern repeats every W / (ratio - 1) samples (about 1.1 s here);
        // measured over one repeat, what is left is the phase the taps slip at each wrap, worth up
        // to half a cycle per repeat (about 3.5 cents at 220 Hz), against a 40-cent correction.
        const double grainRepeat = engine.getShifter().getWindowLength() / (std::pow (2.0, 0.4 / 12.0) - 1.0);
        const auto from = (std::size_t) (length - grainRepeat);
        const double measured = zeroCrossingHz (out.left, from, (std::size_t) length, rate);
        EXPECT_NEAR (cents (measured, c.expectedHz), 0.0, 5.0) << measured << " Hz";
        EXPECT_NEAR (cents (zeroCrossingHz (out.right, from, (std::size_t) length, rate), c.expectedHz), 0.0, 5.0);
    }
}

// Right after prepare the glide starts from note 60 while the voice sits nearly two octaves higher:
// the distance is far beyond 12 semitones and the correction holds at one octave down.
TEST (VoiceEngineChain, CorrectionIsHeldAtTwelveSemitones)
{
    VoiceEngine engine;
    dryVoiceOnly (engine.params);
    engine.params.tuneOn = true;
    engine.params.glide = 500.0f;
    engine.prepare (rate, 64);

    // 1000 Hz is a whole number of cycles in the shifter's window (26 ms) and in half of it, so the
    // two grains stay in phase and the output is a clean tone at exactly the shifted pitch.
    const double voiceHz = 1000.0;
    const int length = (int) (0.6 * rate);
    const auto voice = sine (voiceHz, 0.3f, length, rate);

    int opened = -1;
    float minDistanceInWindow = 1.0e9f;
    std::vector<float> left = voice, right = voice;
    for (int start = 0; start < length; start += 64)
    {
        engine.process (left.data() + start, right.data() + start, std::min (64, length - start));
        if (opened < 0 && engine.getGate() > 0.99f)
            opened = start + 64;

        if (opened >= 0 && start >= opened && start < opened + (int) (0.2 * rate))
            minDistanceInWindow = std::min (minDistanceInWindow, engine.getSmoothedNote() - engine.getGlidedNote());
    }

    ASSERT_GT (opened, 0);
    ASSERT_LT (opened + (int) (0.2 * rate), length);
    ASSERT_GT (minDistanceInWindow, 12.2f);   // the glide really is more than an octave behind

    // An unlimited correction would put it somewhere between 290 and 450 Hz.
    const double measured = zeroCrossingHz (left, (std::size_t) opened + 2000, (std::size_t) (opened + 0.2 * rate), rate);
    EXPECT_NEAR (cents (measured, voiceHz / 2.0), 0.0, 2.0) << measured << " Hz";
}

TEST (VoiceEngineChain, LevelMatchGainStaysWithinItsBounds)
{
    struct Case
    {
        const char* name;
        double hz;
        float amplitude;
        float tone, reso, drive;
        float bound;
    };
    const Case cases[] {
        // A 3 kHz tone through a 200 Hz low-pass: the output is far quieter than the input.
        { "quiet output", 3000.0, 0.5f, 200.0f, 0.7f, 0.0f, 5.0f },
        // A soft tone on a resonant peak, driven hard: the output is far louder than the input.
        { "loud output", 1000.0, 0.01f, 1000.0f, 8.0f, 1.0f, 0.2f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VoiceEngine engine;
        dryVoiceOnly (engine.params);
        engine.params.levelMatch = true;
        engine.params.tone = c.tone;
        engine.params.reso = c.reso;
        engine.params.drive = c.drive;
        engine.prepare (rate, 64);

        const auto voice = sine (c.hz, c.amplitude, (int) (1.5 * rate), rate);
        float lowest = 1.0e9f, highest = -1.0e9f;
        runStereo (engine, voice, voice, 64, [&] (int)
        {
            lowest = std::min (lowest, engine.getLevelGain());
            highest = std::max (highest, engine.getLevelGain());
        });

        EXPECT_GE (lowest, 0.2f);
        EXPECT_LE (highest, 5.0f);
        EXPECT_NEAR (engine.getLevelGain(), c.bound, c.bound * 0.01f);
    }
}

TEST (VoiceEngineChain, LevelMatchFollowsWith80msAndResetsWhenSwitchedOff)
{
    VoiceEngine matched, plain;
    for (auto* e : { &matched, &plain })
    {
        dryVoiceOnly (e->params);
        e->params.tone = 200.0f;   // output far quieter than input: the target is the upper bound
        e->prepare (rate, 64);
    }
    matched.params.levelMatch = true;

    const auto voice = sine (3000.0, 0.5f, (int) (3.0 * rate), rate);
    auto run = [&] (int from, int count, bool matchOn)
    {
        matched.params.levelMatch = matchOn;
        std::vector<float> ml (voice.begin() + from, voice.begin() + from + count), mr = ml, pl = ml, pr = ml;
        matched.process (ml.data(), mr.data(), count);
        plain.process (pl.data(), pr.data(), count);
        return std::make_pair (ml, pl);
    };

    run (0, (int) rate, true);
    ASSERT_NEAR (matched.getLevelGain(), 5.0f, 0.01f);

    // Off: gain 1 at once, the followers hold, the output is the unmatched one.
    const float inputLevel = matched.getInputLevel(), outputLevel = matched.getOutputLevel();
    const auto [offOut, plainOut] = run ((int) rate, 4410, false);
    EXPECT_EQ (matched.getLevelGain(), 1.0f);
    EXPECT_EQ (matched.getInputLevel(), inputLevel);
    EXPECT_EQ (matched.getOutputLevel(), outputLevel);
    EXPECT_EQ (offOut, plainOut);

    // On again: the followers still say "5", so the gain climbs from 1 with an 80 ms time constant.
    const int steps = (int) (0.08 * rate);
    const auto [onOut, plainOut2] = run ((int) rate + 4410, steps, true);
    const float c = onePoleCoefficient (0.08f, rate);
    const float expected = 5.0f - 4.0f * std::pow (1.0f - c, (float) steps);
    EXPECT_NEAR (expected, 5.0f - 4.0f * std::exp (-1.0f), 0.01f);
    EXPECT_NEAR (matched.getLevelGain(), expected, 0.01f);

    // The gain is applied to the whole output, sample by sample.
    EXPECT_NEAR (onOut.back(), plainOut2.back() * matched.getLevelGain(), 1.0e-5f);
}

TEST (VoiceEngineChain, OutputNeverLeavesPlusMinusFour)
{
    struct Case { const char* name; EngineParams params; float amplitude; };
    std::vector<Case> cases;

    EngineParams hot;
    hot.tuneOn = true; hot.synth = 1.0f; hot.sub = 1.0f; hot.detune = 50.0f; hot.reso = 8.0f; hot.envMod = 1.0f;
    hot.tone = 1500.0f; hot.drive = 1.0f; hot.verb = 1.0f; hot.mix = 1.0f; hot.outputGain = 3.98f; hot.levelMatch = true;
    cases.push_back ({ "everything up, level match", hot, 1.0f });

    EngineParams loudDry = hot;
    loudDry.mix = 0.0f; loudDry.outputGain = 100.0f; loudDry.levelMatch = false;
    cases.push_back ({ "dry input, huge output gain", loudDry, 1.0f });

    EngineParams boosted = hot;
    boosted.tone = 200.0f; boosted.envMod = 0.0f; boosted.outputGain = 10.0f;
    cases.push_back ({ "level match at its top, high gain", boosted, 0.9f });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        VoiceEngine engine;
        engine.params = c.params;
        engine.prepare (rate, 512);

        auto left = sungVowel (220.0, c.amplitude, (int) (0.75 * rate), rate, 80.0);
        auto right = sungVowel (247.0, c.amplitude, (int) (0.75 * rate), rate, 80.0);
        const auto out = runStereo (engine, left, right, 512);

        int atLimit = 0;
        for (const auto* channel : { &out.left, &out.right })
            for (float s : *channel)
            {
                ASSERT_TRUE (std::isfinite (s));
                ASSERT_LE (std::abs (s), 4.0f);
                atLimit += std::abs (s) == 4.0f ? 1 : 0;
            }
        EXPECT_GT (atLimit, 0) << "level match gain at the end " << engine.getLevelGain();   // the limit was really needed
    }
}

TEST (VoiceEngineChain, MixZeroReturnsTheInputTimesOutputGain)
{
    for (float gain : { 0.5f, 1.0f, 2.0f })
    {
        SCOPED_TRACE (gain);
        VoiceEngine engine;
        engine.params.mix = 0.0f;
        engine.params.levelMatch = true;
        engine.params.outputGain = gain;
        engine.params.tuneOn = true;
        engine.prepare (rate, 256);

        const int length = (int) rate;
        const auto left = sungVowel (200.0, 0.5f, length, rate);
        const auto right = sungVowel (300.0, 0.4f, length, rate);
        const auto out = runStereo (engine, left, right, 256);

        for (int n = length / 2; n < length; ++n)
        {
            ASSERT_NEAR (out.left[(std::size_t) n], left[(std::size_t) n] * gain, 1.0e-5f) << n;
            ASSERT_NEAR (out.right[(std::size_t) n], right[(std::size_t) n] * gain, 1.0e-5f) << n;
        }
        EXPECT_NEAR (engine.getLevelGain(), 1.0f, 1.0e-4f);
    }
}

// A reverb bypassed at verb <= 0.001 is not fed: its tail waits and comes back when verb rises again.
// The wet level fades over a setting's ramp each way, the reverb running on meanwhile.
TEST (VoiceEngineChain, ReverbBypassKeepsTheTail)
{
    const int burst = (int) (0.3 * rate), settle = (int) (0.15 * rate), pause = (int) (0.5 * rate), tail = 2048;
    const int ramp = (int) std::lround (VoiceEngine::settingRampSeconds * rate);
    const int fade = (ramp / 512 + 1) * 512;   // the whole blocks the fade takes

    auto makeEngine = [] (VoiceEngine& e)
    {
        dryVoiceOnly (e.params);
        e.params.verb = 0.5f;
        e.prepare (rate, 512);
    };

    VoiceEngine continuous, bypassed, neverReverb;
    makeEngine (continuous);
    makeEngine (bypassed);
    makeEngine (neverReverb);

    const auto voice = sine (220.0, 0.5f, burst, rate);
    const std::vector<float> silence (pause, 0.0f);

    // The same burst, then enough silence for the dry path to die away.
    for (auto* e : { &continuous, &bypassed, &neverReverb })
    {
        runStereo (*e, voice, voice, 512);
        runStereo (*e, std::vector<float> (settle, 0.0f), std::vector<float> (settle, 0.0f), 512);
    }

    // The fade out: the continuous engine runs on through as much silence.
    const std::vector<float> fadeSilence (fade, 0.0f);
    runStereo (continuous, fadeSilence, fadeSilence, 512);
    bypassed.params.verb = 0.001f;
    neverReverb.params.verb = 0.0f;
    runStereo (bypassed, fadeSilence, fadeSilence, 512);
    runStereo (neverReverb, fadeSilence, fadeSilence, 512);

    const std::vector<float> tailSilence (tail, 0.0f);
    const auto reference = runStereo (continuous, tailSilence, tailSilence, 512);

    // Bypass for half a second: the reverb's lines must not move.
    std::vector<int> positions;
    for (int i = 0; i < 4; ++i)
        positions.push_back (bypassed.getReverb (0).getCombPosition (i));

    const auto during = runStereo (bypassed, silence, silence, 512);
    runStereo (neverReverb, silence, silence, 512);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (bypassed.getReverb (0).getCombPosition (i), positions[(std::size_t) i]);
    EXPECT_LT (rms (during.left, 0, during.left.size()), 1.0e-5);

    // Resumed, the bypassed engine plays the tail the continuous one played right after the pause began.
    bypassed.params.verb = 0.5f;
    const auto resumed = runStereo (bypassed, tailSilence, tailSilence, 512);
    const auto nothing = runStereo (neverReverb, tailSilence, tailSilence, 512);

    EXPECT_GT (rms (resumed.left, 0, tail), 1.0e-4);
    EXPECT_LT (rms (nothing.left, 0, tail), 1.0e-6);
    for (int n = ramp; n < tail; ++n)
    {
        ASSERT_NEAR (resumed.left[(std::size_t) n], reference.left[(std::size_t) n], 1.0e-5f) << n;
        ASSERT_NEAR (resumed.right[(std::size_t) n], reference.right[(std::size_t) n], 1.0e-5f) << n;
    }
}

// Silence lets the engine rest (skip every stage after the tracker), but only once every tail has
// rung out below -140 dBFS: not while the reverb still sounds after a phrase. The first sound
// wakes it within the chunk that carries it. (That a rest changes no sample by more than 1e-5 is
// the differential test's to show, against the literal engine.)
TEST (VoiceEngineChain, RestsOnceTheTailsHaveRungOutAndWakesOnTheFirstSound)
{
    constexpr int blockSize = 256;
    VoiceEngine engine;
    engine.params.verb = 1.0f;
    engine.prepare (rate, blockSize);

    const int phraseLength = (int) (0.5 * rate), restLength = (int) (2.0 * rate);
    auto left = sungVowel (220.0, 0.5f, phraseLength, rate);
    left.resize ((std::size_t) (phraseLength + restLength), 0.0f);

    int firstRestingSample = -1;
    double tailAtRest = 0.0;
    const auto out = runStereo (engine, left, left, blockSize, [&] (int start)
    {
        if (firstRestingSample < 0 && engine.isResting())
            firstRestingSample = start;
    });

    ASSERT_GE (firstRestingSample, 0) << "never rested in two seconds of silence";
    // Until the rest the reverb's tail is still heard; from the rest on nothing above the silence level.
    const auto tailBefore = rms (out.left, (std::size_t) phraseLength, (std::size_t) phraseLength + 4410);
    EXPECT_GT (tailBefore, 1.0e-3) << "the phrase left no tail: the case shows nothing";
    EXPECT_GT (firstRestingSample, phraseLength + (int) (0.2 * rate)) << "rested while the tail still rang";
    for (std::size_t n = (std::size_t) firstRestingSample; n < out.left.size(); ++n)
        tailAtRest = std::max (tailAtRest, (double) std::abs (out.left[n]));
    EXPECT_LE (tailAtRest, 1.0e-5);

    // One quiet sound anywhere in a block of silence, on either channel: awake after that block.
    // The places cover the input scan's four-sample steps and a chunk's last samples. A NaN or
    // an infinity is no sound: it is silenced where it stands, so the chain rests on, all zeros.
    struct Wake { int position; bool right; float value; bool wakes; };
    const Wake wakes[] {
        { blockSize - 1, false, 1.0e-3f, true }, { 0, true, 1.0e-3f, true }, { 61, false, 1.0e-3f, true },
        { 63, true, 1.0e-3f, true }, { 66, false, -2.0e-7f, true },
        { 130, true, std::numeric_limits<float>::quiet_NaN(), false },
        { 63, false, -std::numeric_limits<float>::infinity(), false },
    };

    for (const auto& w : wakes)
    {
        SCOPED_TRACE (testing::Message() << "at " << w.position << (w.right ? " right " : " left ") << w.value);
        ASSERT_TRUE (engine.isResting());

        // A block of silence first: resting stays resting.
        std::vector<float> silenceL ((std::size_t) blockSize, 0.0f), silenceR ((std::size_t) blockSize, 0.0f);
        engine.process (silenceL.data(), silenceR.data(), blockSize);
        ASSERT_TRUE (engine.isResting());

        std::vector<float> wakeL ((std::size_t) blockSize, 0.0f), wakeR ((std::size_t) blockSize, 0.0f);
        (w.right ? wakeR : wakeL)[(std::size_t) w.position] = w.value;
        engine.process (wakeL.data(), wakeR.data(), blockSize);
        EXPECT_EQ (engine.isResting(), ! w.wakes);

        if (! w.wakes)
            for (int k = 0; k < blockSize; ++k)
                ASSERT_TRUE (wakeL[(std::size_t) k] == 0.0f && wakeR[(std::size_t) k] == 0.0f) << k;

        engine.reset();   // rests again after a shifter's length of silence
        for (int b = 0; b < 64 && ! engine.isResting(); ++b)
            engine.process (silenceL.data(), silenceR.data(), blockSize);
    }
}

// A phrase after silence: on its own, the first analysis would run the transforms of its whole
// window's four blocks (twelve) in the block that holds it. The engine spreads the nine of the
// three older blocks over the eight 64-sample blocks up to it, one in each: the block that holds
// the analysis then runs its own share, the one left over and the newest block's three.
TEST (VoiceEngineChain, AVoiceAfterSilenceSpreadsItsFirstAnalysisOverTheBlocksBeforeIt)
{
    constexpr int blockSize = 64;
    VoiceEngine engine;
    engine.prepare (rate, blockSize);

    const int silence = (int) (0.3 * rate), phrase = (int) (0.4 * rate);
    std::vector<float> voice;
    for (int repeat = 0; repeat < 2; ++repeat)
    {
        voice.resize (voice.size() + (std::size_t) silence, 0.0f);
        const auto sung = sungVowel (220.0, 0.5f, phrase, rate);
        voice.insert (voice.end(), sung.begin(), sung.end());
    }

    long long before = 0, most = 0, total = 0;
    runStereo (engine, voice, voice, blockSize, [&] (int)
    {
        const auto now = engine.getDetector().getTransformsRun();
        most = std::max (most, now - before);
        total += now - before;
        before = now;
    });

    EXPECT_GT (total, 20 * PitchDetector::transformsPerBlock) << "the phrases were never analysed";
    EXPECT_LE (most, PitchDetector::transformsPerBlock + 2);
}
