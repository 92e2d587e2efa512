// The host helpers the other tests measure with: they must be right before they can judge.

#include "common/HostTestSupport.h"
#include "Notes.h"
#include "PitchMeasure.h"
#include "WavFile.h"

using namespace keshdravo::host;
using namespace keshdravo::host::test;

TEST (HostHelpers, PitchMeasureFindsKnownTones)
{
    // The lowest tone sits just above the 60 Hz search limit, where a period is about 678 samples,
    // so the 4096-sample frame holds some six of them.
    for (const auto hz : { 65.0, 130.81, 196.0, 440.0, 880.0 })
    {
        SCOPED_TRACE (hz);
        const auto tone = harmonicTone (1, hz, 44100.0, 0.1);
        const auto estimate = estimatePitch (tone.getReadPointer (0), 4096, 44100.0, 60.0, 1000.0);
        EXPECT_NEAR (centsBetween (estimate.hz, hz), 0.0, 1.0);
        EXPECT_GT (estimate.clarity, 0.95);
    }

    // Silence must report exactly 0 Hz, because callers such as measureOutputPitch take hz > 0.0
    // to mean that a pitch was found.
    juce::AudioBuffer<float> silence (1, 4096);
    silence.clear();
    EXPECT_EQ (estimatePitch (silence.getReadPointer (0), 4096, 44100.0).hz, 0.0);
}

TEST (HostHelpers, DemoVoiceSingsTheNotesItReports)
{
    const auto demo = makeDemoVoice();
    const auto again = makeDemoVoice();

    ASSERT_EQ (demo.audio.getNumChannels(), 1);
    EXPECT_EQ (demo.sampleRate, 44100.0);
    EXPECT_GT (demo.audio.getNumSamples(), (int) (8.0 * demo.sampleRate));
    EXPECT_LT (demo.audio.getNumSamples(), (int) (10.0 * demo.sampleRate));
    // One sung pitch per audio sample, so the same index addresses both in the loops below.
    EXPECT_EQ ((int) demo.sungNote.size(), demo.audio.getNumSamples());
    EXPECT_NEAR (demo.audio.getMagnitude (0, 0, demo.audio.getNumSamples()), 0.45f, 1.0e-6f);
    EXPECT_TRUE (allFinite (demo.audio));

    // Deterministic: the same samples every time.
    for (int i = 0; i < demo.audio.getNumSamples(); ++i)
        ASSERT_EQ (demo.audio.getSample (0, i), again.audio.getSample (0, i)) << i;

    // Counts the notes sung at least 20 cents off. The tune-off test in EndToEndTest.cpp has
    // nothing to measure unless the demo really misses some notes.
    int offPitch = 0;

    for (const auto& note : demo.notes)
    {
        SCOPED_TRACE (noteName (note.note).toStdString());
        offPitch += std::abs (note.offPitchCents) >= 20.0f ? 1 : 0;

        // Measured in the middle of the note, the sound agrees with the note the generator reports.
        const auto middle = (note.startSample + note.endSample) / 2 - 1024;
        // Averages the reported pitch over 2048 samples centred on the note, so movement around
        // the target largely cancels out.
        double sung = 0.0;

        for (auto i = middle; i < middle + 2048; ++i)
            sung += demo.sungNote[(size_t) i];

        const auto estimate = estimatePitch (demo.audio.getReadPointer (0, (int) middle), 2048 + 1024, demo.sampleRate, 60.0, 1000.0);
        EXPECT_NEAR (hzToNote (estimate.hz), sung / 2048.0, 0.1);
        // Cents become fractions of a semitone: note 60 sung 30 cents flat should average near
        // 59.7, give or take 0.2.
        EXPECT_NEAR (sung / 2048.0, note.note + note.offPitchCents / 100.0, 0.2);
    }

    EXPECT_GE (offPitch, 4);
}

TEST (HostHelpers, WavFilesKeepSamplesRateAndChannels)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("keshdravo-wav-test", {});
    ASSERT_TRUE (folder.createDirectory());

    const auto original = harmonicTone (2, 220.0, 48000.0, 0.25);
    const auto file = folder.getChildFile ("tone.wav");
    // Both WAV helpers return an error text, and an empty string means success.
    ASSERT_EQ (writeWav (file, original, 48000.0), juce::String());

    WavData read;
    ASSERT_EQ (readWav (file, read), juce::String());
    EXPECT_EQ (read.sampleRate, 48000.0);
    ASSERT_EQ (read.audio.getNumChannels(), 2);
    ASSERT_EQ (read.audio.getNumSamples(), original.getNumSamples());

    // Compared for exact equality: storing the samples at a coarser resolution would fail here.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < original.getNumSamples(); ++i)
            ASSERT_EQ (read.audio.getSample (c, i), original.getSample (c, i));

    // The parent folder does not exist, so writing must report an error instead of creating it.
    EXPECT_TRUE (writeWav (folder.getChildFile ("missing/tone.wav"), original, 48000.0).contains ("cannot write"));
    EXPECT_TRUE (readWav (folder.getChildFile ("none.wav"), read).contains ("not found"));
    folder.deleteRecursively();
}

TEST (HostHelpers, NotesAndScaleDistances)
{
    // Names go to the nearest semitone: 60.4 rounds down to 60 (C4) and 47.6 rounds up to 48 (C3).
    EXPECT_EQ (noteName (69.0), "A4");
    EXPECT_EQ (noteName (60.4), "C4");
    EXPECT_EQ (noteName (47.6), "C3");
    EXPECT_EQ (noteName (61.0), "C#4");
    EXPECT_NEAR (hzToNote (440.0), 69.0, 1.0e-6);
    EXPECT_NEAR (noteToHz (57.0), 220.0, 1.0e-9);
    EXPECT_NEAR (centsBetween (445.0, 440.0), 19.56, 0.01);

    // C major: F# lies 100 cents from F and G; E + 30 cents is 30 from E; octaves do not matter.
    EXPECT_NEAR (centsToNearestAllowed (54.0, 0, 0xAB5), 100.0, 1.0e-9);
    EXPECT_NEAR (centsToNearestAllowed (52.3, 0, 0xAB5), 30.0, 1.0e-6);
    EXPECT_NEAR (centsToNearestAllowed (40.0 - 0.2, 0, 0xAB5), 20.0, 1.0e-6);
    // Mask bit n allows the note n semitones above the key. With key 1 and only bit 0 set, C#
    // alone is allowed, and 61 is a C#.
    EXPECT_NEAR (centsToNearestAllowed (61.0, 1, 0x001), 0.0, 1.0e-9);

    EXPECT_EQ (median ({ 3.0, 1.0, 2.0 }), 2.0);
    // An even count takes the mean of the two middle values after ordering, here 2 and 3.
    EXPECT_EQ (median ({ 4.0, 1.0, 2.0, 3.0 }), 2.5);
}
