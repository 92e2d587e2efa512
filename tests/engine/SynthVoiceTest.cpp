#include <gtest/gtest.h>

#include "engine/NotePitch.h"
#include "engine/SynthVoice.h"

#include <cmath>
#include <vector>

namespace
{
    /** A chunk playing one note throughout, with the sub at the given amount. */
    VoiceChunk chunkOf (float note, float subAmount, int numSamples = VoiceChunk::maxSamples)
    {
        VoiceChunk c {};
        c.numSamples = numSamples;
        for (int k = 0; k < numSamples; ++k)
        {
            c.synthNote[k] = note;
            c.settings[rampedSub][k] = subAmount;
        }
        return c;
    }

    constexpr float highNote = 200.0f;   // far above the synth's top: plays maxSynthHz exactly
}

TEST (SynthVoice, PolyBlepCorrectsOnlyNextToTheStep)
{
    struct Case { float t, dt, expected; };

    const Case cases[] =
    {
        { 0.0f,   0.01f, -1.0f },    // at the step
        { 0.005f, 0.01f, -0.25f },   // half an increment after it
        { 0.995f, 0.01f,  0.25f },   // half an increment before it
        { 0.01f,  0.01f,  0.0f },    // exactly one increment after: outside
        { 0.99f,  0.01f,  0.0f },    // exactly one increment before: outside
        { 0.5f,   0.01f,  0.0f },
        { 0.1f,   0.3f,  -0.4444444f },
        { 0.8f,   0.3f,   0.1111111f },
        { 0.0f,   0.0f,   0.0f },    // no increment, no correction
        { 0.0f,  -0.1f,   0.0f },
    };

    for (const auto& c : cases)
    {
        const Float4 correction = SynthVoice::polyBlep (splat (c.t), splat (c.dt));
        const bool near = SynthVoice::nearStep (splat (c.t), splat (c.dt))[0] != 0;
        EXPECT_NEAR (correction[0], c.expected, 1.0e-6f) << "t " << c.t << " dt " << c.dt;
        // The voice skips the correction wherever nearStep says none is due: it must never miss one.
        EXPECT_EQ (near, correction[0] != 0.0f) << "t " << c.t << " dt " << c.dt;
    }
}

// At 4000 Hz and 13333.3 Hz the saw's increment is 0.3: its phases run 0, .3, .6, .9, .2, .5, .8,
// .1, so both corrected regions and the plain ramp are visited; the sub runs at half of it.
TEST (SynthVoice, SawAndSubAtKnownPhases)
{
    constexpr double rate = 40000.0 / 3.0;
    const float expectedSaw[] = { 0.0f, -0.4f, 0.2f, 0.3555556f, -0.4888889f, 0.0f, 0.4888889f, -0.3555556f };

    SynthVoice voice;
    voice.prepare (rate);
    voice.setDetune (0.0f);

    auto sawOnly = chunkOf (highNote, 0.0f, 8);
    voice.process (sawOnly);

    // Without detune the detuned saw is the saw itself: (1 + 0.7) x 0.42 of it on each side.
    for (int n = 0; n < 8; ++n)
    {
        EXPECT_NEAR (sawOnly.synthL[n], 1.7f * 0.42f * expectedSaw[n], 1.0e-5f) << n;
        EXPECT_EQ (sawOnly.synthL[n], sawOnly.synthR[n]) << n;
    }

    // The sub alone, at increment 0.15: +1 in its first half cycle, -1 in its second, the jumps smoothed.
    SynthVoice subVoice;
    subVoice.prepare (rate);
    subVoice.setDetune (0.0f);
    auto withSub = chunkOf (highNote, 1.0f, 8);
    subVoice.process (withSub);

    const float subPhases[] = { 0.0f, 0.15f, 0.3f, 0.45f, 0.6f, 0.75f, 0.9f, 0.05f };
    for (int n = 0; n < 8; ++n)
    {
        const float sub = (withSub.synthL[n] - sawOnly.synthL[n]) / 0.45f;
        const float t = subPhases[n], dt = 0.15f;
        const bool nearJump = t < dt || t > 1.0f - dt || std::abs (t - 0.5f) < dt;
        if (nearJump)
            EXPECT_LT (std::abs (sub), 1.0f) << n;
        else
            EXPECT_NEAR (sub, t < 0.5f ? 1.0f : -1.0f, 1.0e-5f) << n;
    }
}

TEST (SynthVoice, IncrementsFollowTheNoteWithinTheSynthRange)
{
    struct Case { double rate; float note; float expectedHz, expectedSubHz; };

    const Case cases[] =
    {
        { 44100.0, 69.0f,    440.0f,                   220.0f },
        { 44100.0, 200.0f,   SynthVoice::maxSynthHz,   SynthVoice::maxSynthHz / 2.0f },
        { 44100.0, -50.0f,   SynthVoice::minSynthHz,   SynthVoice::minSynthHz / 2.0f },
        // The oscillators' own limit (0.45 x the rate) lies below the synth's top here; the sub,
        // an octave below the top, is not held by it.
        { 8000.0,  200.0f,   0.45f * 8000.0f,          SynthVoice::maxSynthHz / 2.0f },
        { 96000.0, 57.0f,    220.0f,                   110.0f },
    };

    for (const auto& c : cases)
    {
        SynthVoice voice;
        voice.prepare (c.rate);
        voice.setDetune (100.0f);
        auto chunk = chunkOf (c.note, 0.0f, 1);
        voice.process (chunk);

        const Float4 phases = voice.getPhases();
        const float increment = c.expectedHz / (float) c.rate;
        EXPECT_NEAR (phases[0], increment, increment * 1.0e-5f) << c.rate << " " << c.note;
        const float subIncrement = c.expectedSubHz / (float) c.rate;
        EXPECT_NEAR (phases[3], subIncrement, increment * 1.0e-5f) << "sub an octave below";
        if (c.note == 69.0f)
        {
            EXPECT_NEAR (phases[1] / phases[0], std::exp2 (100.0f / 1200.0f), 1.0e-5f) << "a hundred cents up";
            EXPECT_NEAR (phases[0] / phases[2], std::exp2 (100.0f / 1200.0f), 1.0e-5f) << "a hundred cents down";
        }
    }
}

// Silence lets the voice skip its waves; keepUp() must leave every phase exactly where process()
// would have, for any run of notes, or the synth would come back out of phase after a rest.
TEST (SynthVoice, KeepUpMovesThePhasesExactlyAsProcess)
{
    SynthVoice played, skipped;
    for (auto* voice : { &played, &skipped })
    {
        voice->prepare (48000.0);
        voice->setDetune (23.0f);
    }

    for (int chunkIndex = 0; chunkIndex < 400; ++chunkIndex)
    {
        VoiceChunk c = chunkOf (0.0f, 0.5f);
        for (int k = 0; k < c.numSamples; ++k)
            c.synthNote[k] = 45.0f + 20.0f * std::sin (0.001f * (float) (chunkIndex * 64 + k));   // a slow siren

        played.process (c);
        skipped.keepUp (c);

        for (int lane = 0; lane < 4; ++lane)
            ASSERT_EQ (played.getPhases()[lane], skipped.getPhases()[lane]) << "chunk " << chunkIndex << " lane " << lane;
    }
}

// The phases wrap once per cycle and stay in 0 ... 1: after one second at 440 Hz the saw has
// jumped 440 times and the sub 220.
TEST (SynthVoice, PhasesWrapOncePerCycle)
{
    SynthVoice voice;
    voice.prepare (44100.0);
    voice.setDetune (0.0f);

    int sawWraps = 0, subWraps = 0;
    Float4 previous = voice.getPhases();

    for (int n = 0; n < 44100; ++n)
    {
        auto c = chunkOf (69.0f, 1.0f, 1);
        voice.process (c);
        const Float4 phases = voice.getPhases();
        for (int lane = 0; lane < 4; ++lane)
        {
            ASSERT_GE (phases[lane], 0.0f);
            ASSERT_LT (phases[lane], 1.0f);
        }
        sawWraps += phases[0] < previous[0] ? 1 : 0;
        subWraps += phases[3] < previous[3] ? 1 : 0;
        previous = phases;
    }

    EXPECT_NEAR (sawWraps, 440, 1);
    EXPECT_NEAR (subWraps, 220, 1);
}
