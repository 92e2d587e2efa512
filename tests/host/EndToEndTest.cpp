// The whole voice through the built KESHDRAVO.vst3: what comes out, measured from the output.

#include "common/HostTestSupport.h"
#include "Notes.h"
#include "PitchMeasure.h"

using namespace keshdravo::host;
using namespace keshdravo::host::test;

namespace
{
constexpr int cMajorMask = 0xAB5;
constexpr int frameLength = 2048;
constexpr int frameHop = 512;
constexpr double settleSeconds = 0.3;   // detection, note smoothing and the 60 ms glide
constexpr double minimumClarity = 0.5;

struct NotePitch
{
    DemoNote note;
    std::vector<double> measuredNotes;   ///< output pitch of each clear frame, as a MIDI note
};

/** The output's pitch in the settled part of every demo note, from the sum of both channels. */
std::vector<NotePitch> measureOutputPitch (const DemoVoice& demo, const juce::AudioBuffer<float>& output)
{
    std::vector<float> mono ((size_t) output.getNumSamples());

    for (int i = 0; i < output.getNumSamples(); ++i)
        mono[(size_t) i] = 0.5f * (output.getSample (0, i) + output.getSample (1, i));

    std::vector<NotePitch> result;

    for (const auto& note : demo.notes)
    {
        NotePitch measured { note, {} };
        const auto first = note.startSample + (int64_t) (settleSeconds * demo.sampleRate);

        for (auto start = first; start + frameLength <= note.endSample; start += frameHop)
        {
            const auto estimate = estimatePitch (mono.data() + start, frameLength, demo.sampleRate, 60.0, 1000.0);

            if (estimate.hz > 0.0 && estimate.clarity >= minimumClarity)
                measured.measuredNotes.push_back (hzToNote (estimate.hz));
        }

        result.push_back (measured);
    }

    return result;
}

std::vector<NotePitch> renderDemoWithTune (bool tuneOn)
{
    const auto demo = makeDemoVoice();
    auto plugin = loadBuiltPlugin();

    if (plugin.instance == nullptr)
        return {};

    setParameters (*plugin.instance, { { "key", "0" }, { "scale", "3" }, { "tune", tuneOn ? "1" : "0" } });
    auto audio = stereoDemo (demo);
    renderInPlace (*plugin.instance, audio, demo.sampleRate);
    return measureOutputPitch (demo, audio);
}

/** Median distance in cents from each measured frame to the nearest octave of the written note. */
double medianDistanceToWrittenNote (const NotePitch& p)
{
    std::vector<double> distances;

    for (const auto measured : p.measuredNotes)
        distances.push_back (centsToNearestAllowed (measured, (int) p.note.note % 12, 1));

    return median (distances);
}
} // namespace

TEST (EndToEnd, TuneOnPutsTheVoiceOnTheNotesOfCMajor)
{
    const auto notes = renderDemoWithTune (true);
    ASSERT_FALSE (notes.empty());

    std::vector<double> toScale;

    for (const auto& p : notes)
    {
        SCOPED_TRACE ("note " + noteName (p.note.note).toStdString() + " sung "
                      + std::to_string ((int) p.note.offPitchCents) + " cents off");
        ASSERT_FALSE (p.measuredNotes.empty());

        for (const auto measured : p.measuredNotes)
            toScale.push_back (centsToNearestAllowed (measured, 0, cMajorMask));

        // The singer's miss is gone: the output sits on the note that was meant.
        EXPECT_LE (medianDistanceToWrittenNote (p), 15.0);
    }

    EXPECT_LE (median (toScale), 10.0);
}

TEST (EndToEnd, TuneOffLeavesTheSingersMissAudible)
{
    // The measurement above is only worth something if it sees the miss when nothing corrects it.
    const auto notes = renderDemoWithTune (false);
    ASSERT_FALSE (notes.empty());
    int missedNotes = 0;

    for (const auto& p : notes)
    {
        if (std::abs (p.note.offPitchCents) < 25.0f)
            continue;

        SCOPED_TRACE ("note " + noteName (p.note.note).toStdString());
        ASSERT_FALSE (p.measuredNotes.empty());
        EXPECT_GE (medianDistanceToWrittenNote (p), 0.6 * std::abs (p.note.offPitchCents));
        ++missedNotes;
    }

    EXPECT_GE (missedNotes, 4);
}

TEST (EndToEnd, MixZeroReturnsTheInputTimesTheOutputGain)
{
    constexpr double settledAfterSeconds = 1.0;
    const auto gain = juce::Decibels::decibelsToGain (-6.0f);
    const auto demo = makeDemoVoice();

    for (const auto* match : { "1", "0" })
    {
        SCOPED_TRACE (juce::String ("level match ") + match);
        auto plugin = loadBuiltPlugin();
        ASSERT_NE (plugin.instance, nullptr);
        setParameters (*plugin.instance, { { "mix", "0" }, { "output", "-6" }, { "match", match }, { "tune", "1" } });

        const auto input = stereoDemo (demo);
        auto output = input;
        renderInPlace (*plugin.instance, output, demo.sampleRate);

        float largestError = 0.0f;

        for (int c = 0; c < 2; ++c)
            for (auto i = (int) (settledAfterSeconds * demo.sampleRate); i < output.getNumSamples(); ++i)
                largestError = std::max (largestError, std::abs (output.getSample (c, i) - input.getSample (c, i) * gain));

        EXPECT_LT (largestError, 1.0e-5f);
    }
}
