/*
 * Checks how pitch values become the mode, note and frequency texts, using one table twice. The
 * first test passes each row straight to the static formatReadout, and the timer test stores the
 * same values in the processor and expects the same texts in the editor after a tick. A row added
 * to readoutCases therefore covers both the formatting and the path to the window.
 */
#include "EditorTestAccess.h"

using A = EditorTestAccess;
using Editor = KeshdravoAudioProcessorEditor;

namespace
{
    // The three bytes are the UTF-8 form of the right arrow, U+2192. CharPointer_UTF8 is needed
    // because JUCE's plain const char* constructor expects ASCII.
    const juce::String arrowLine (const char* detected, const char* snapped)
    {
        return juce::String (detected) + juce::String (juce::CharPointer_UTF8 (" Hz  \xe2\x86\x92  ")) + snapped + " Hz";
    }

    // The first four fields are the input, the last three the texts expected for it.
    struct ReadoutCase
    {
        bool tuneOn;
        float detectedHz, snappedHz, confidence;
        const char* mode;
        const char* note;
        juce::String hz;
    };

    std::vector<ReadoutCase> readoutCases()
    {
        // Notes are numbered as 69 + 12 * log2 (Hz / 440), rounded; the remainder by 12 picks the
        // name and the quotient minus 1 the octave. So 20.01 Hz gives 15.496, then 15: remainder 3
        // is D#, octave 1 - 1 = 0. With tune on, the frequency limit applies to the snapped value,
        // so a detected 0.0 still shows a note.
        return {
            { false, 440.0f, 0.0f, 0.9f, "DETECTED", "A4", "440.0 Hz" },
            { false, 261.63f, 0.0f, 0.9f, "DETECTED", "C4", "261.6 Hz" },
            { false, 453.0f, 0.0f, 0.9f, "DETECTED", "A#4", "453.0 Hz" },       // 69.504 rounds up
            { false, 20.01f, 0.0f, 0.9f, "DETECTED", "D#0", "20.0 Hz" },        // 15.496 rounds down
            { false, 20.0f, 0.0f, 0.9f, "DETECTED", "--", "no pitch" },         // limit is strict
            { false, 440.0f, 0.0f, 0.4f, "DETECTED", "--", "no pitch" },        // limit is strict
            { false, 440.0f, 0.0f, 0.41f, "DETECTED", "A4", "440.0 Hz" },
            { false, 0.0f, 0.0f, 0.0f, "DETECTED", "--", "no pitch" },
            { false, 440.0f, 110.0f, 0.9f, "DETECTED", "A4", "440.0 Hz" },      // snapped is ignored when off
            { false, 27.5f, 0.0f, 0.9f, "DETECTED", "A0", "27.5 Hz" },
            { false, 4186.0f, 0.0f, 0.9f, "DETECTED", "C8", "4186.0 Hz" },
            { true, 431.0f, 440.0f, 0.9f, "SNAPPED TO", "A4", arrowLine ("431.0", "440.0") },
            { true, 440.0f, 0.0f, 0.9f, "SNAPPED TO", "--", "no pitch" },       // the snapped one is shown
            { true, 0.0f, 110.0f, 0.9f, "SNAPPED TO", "A2", arrowLine ("0.0", "110.0") },
            { true, 300.0f, 293.66f, 0.2f, "SNAPPED TO", "--", "no pitch" },
            { true, 80.0f, 82.41f, 0.95f, "SNAPPED TO", "E2", arrowLine ("80.0", "82.4") },
        };
    }
}

TEST (EditorReadoutFormat, TableOfReadouts)
{
    for (const auto& c : readoutCases())
    {
        SCOPED_TRACE (juce::String (c.tuneOn ? "tune on " : "tune off ") + juce::String (c.detectedHz) + " / "
                      + juce::String (c.snappedHz) + " / " + juce::String (c.confidence));
        const auto text = Editor::formatReadout (c.tuneOn, c.detectedHz, c.snappedHz, c.confidence);
        EXPECT_EQ (text.mode, c.mode);
        EXPECT_EQ (text.note, c.note);
        EXPECT_EQ (text.hz, c.hz);
    }
}

TEST_F (EditorReadout, ReadoutStartsEmpty)
{
    auto& e = *editor;
    EXPECT_EQ (A::modeText (e), "DETECTED");
    EXPECT_EQ (A::noteText (e), "--");
    EXPECT_EQ (A::hzText (e), "no pitch");
    EXPECT_EQ (A::lastConfidence (e), 0.0f);
    EXPECT_FALSE (A::lastTuneOn (e));
}

TEST_F (EditorReadout, TimerTickReadsTheProcessorsReadout)
{
    auto& e = *editor;
    // One editor takes all rows in turn, so a tick must also replace what the row before left,
    // such as a note that has to go back to "--".
    for (const auto& c : readoutCases())
    {
        setParameter ("tune", c.tuneOn ? 1.0f : 0.0f);
        processor.detectedHz.store (c.detectedHz);
        processor.snappedHz.store (c.snappedHz);
        processor.confidence.store (c.confidence);
        e.timerCallback();

        SCOPED_TRACE (juce::String (c.detectedHz) + " / " + juce::String (c.snappedHz));
        EXPECT_EQ (A::modeText (e), c.mode);
        EXPECT_EQ (A::noteText (e), c.note);
        EXPECT_EQ (A::hzText (e), c.hz);
        // An exact comparison works because the value is passed on without arithmetic. It is kept
        // even when the readout says "no pitch", as in the row with confidence 0.2.
        EXPECT_EQ (A::lastConfidence (e), c.confidence);
        EXPECT_EQ (A::lastTuneOn (e), c.tuneOn);
    }
}
