/*
 * Pins the editor's pixel layout and the wiring between its controls and the parameters. The
 * layout tests compare bounds with literal rectangles given as x, y, width, height, so moving a
 * control means changing the numbers here as well. The binding test works in both directions:
 * parameter defaults must show in the controls, and moving a control must change the raw parameter
 * value. No test here calls timerCallback.
 */
#include "EditorTestAccess.h"

using A = EditorTestAccess;
using R = juce::Rectangle<int>;

TEST_F (EditorLayout, WindowIsFixedAt900By542)
{
    // An ASSERT, because the lines below dereference the editor and must not run without it.
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 900);
    EXPECT_EQ (editor->getHeight(), 542);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_TRUE (editor->isTimerRunning());
    // In milliseconds: 1000 / 66 gives about 15 ticks a second.
    EXPECT_EQ (editor->getTimerInterval(), 66);
}

TEST_F (EditorLayout, AreasAndControlsSitWhereTheLayoutPutsThem)
{
    auto& e = *editor;
    // The two footer controls are compared through boundsInEditor, the other controls through
    // getBounds, which is relative to the parent component. The numbers depend on each other: the
    // header is 900 - 2 * 20 = 860 wide between the cheeks, and the status link ends at 654 + 210
    // = 864, the right edge of the footer (36 + 828). The AUTO toggle ends at 576 + 68 = 644, 10
    // pixels before the link.
    const struct { const char* what; R actual; R expected; } table[] = {
        { "leftCheek", A::leftCheek (e), R (0, 0, 20, 542) },
        { "rightCheek", A::rightCheek (e), R (880, 0, 20, 542) },
        { "headerArea", A::headerArea (e), R (20, 0, 860, 92) },
        { "readoutArea", A::readoutArea (e), R (664, 16, 202, 60) },
        { "footerArea", A::footerArea (e), R (36, 512, 828, 30) },
        { "statusLink", A::boundsInEditor (e, A::statusLink (e)), R (654, 518, 210, 18) },
        { "autoCheckToggle", A::boundsInEditor (e, A::autoCheckToggle (e)), R (576, 518, 68, 18) },
        { "tuneSwitch", A::tuneSwitch (e).getBounds(), R (56, 126, 38, 38) },
        { "tuneLabel", A::tuneLabel (e).getBounds(), R (48, 164, 54, 12) },
        { "keyLabel", A::keyLabel (e).getBounds(), R (120, 126, 100, 13) },
        { "keyBox", A::keyBox (e).getBounds(), R (120, 139, 100, 28) },
        { "scaleLabel", A::scaleLabel (e).getBounds(), R (234, 126, 168, 13) },
        { "scaleBox", A::scaleBox (e).getBounds(), R (234, 139, 168, 28) },
        { "degreesLabel", A::degreesLabel (e).getBounds(), R (422, 126, 430, 13) },
        { "levelMatchButton", A::levelMatchButton (e).getBounds(), R (720, 420, 126, 26) },
    };
    for (const auto& row : table)
        EXPECT_EQ (row.actual, row.expected) << row.what << " is " << row.actual.toString();
}

TEST_F (EditorLayout, PanelsAreListedTopToBottomWithTheirTitles)
{
    const auto panels = A::panels (*editor);
    // Stops the test before the indexing below if a panel is missing.
    ASSERT_EQ (panels.size(), 3u);
    // The panels are 10 pixels apart: the first ends at 104 + 76 = 180 and the next starts at 190,
    // which ends at 340 with the third at 350.
    EXPECT_EQ (panels[0], std::make_pair (R (36, 104, 828, 76), juce::String ("PITCH")));
    EXPECT_EQ (panels[1], std::make_pair (R (36, 190, 828, 150), juce::String ("VOICE")));
    EXPECT_EQ (panels[2], std::make_pair (R (36, 350, 828, 150), juce::String ("COLOUR & OUTPUT")));
}

TEST_F (EditorLayout, DegreeSwitchesFillTwelveCellsOf35PixelsLeavingTenEmpty)
{
    const auto& buttons = A::degreeButtons (*editor);
    const juce::StringArray captions { "1", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7" };
    ASSERT_EQ (buttons.size(), 12);
    for (int j = 0; j < 12; ++j)
    {
        // Cell j starts at 422 + 35 * j and its switch is inset by 2 pixels on both sides: 2 + 31
        // + 2 = 35. The last switch starts at 424 + 385 = 809 and ends at 840.
        EXPECT_EQ (buttons[j]->getBounds(), R (424 + 35 * j, 140, 31, 26)) << "switch " << j;
        EXPECT_EQ (buttons[j]->getButtonText(), captions[j]);
    }
    EXPECT_EQ (buttons.getLast()->getRight() + 2 + 10, 852); // the row ends at 852
}

TEST_F (EditorLayout, KnobsFillSixColumnsInTheVoicePanelAndFiveBelow)
{
    const auto knobs = A::knobs (*editor);
    const char* names[] { "GLIDE", "SYNTH", "DETUNE", "SUB", "TONE", "RESO", "ENV", "DRIVE", "VERB", "MIX", "OUT" };
    // The columns are 134 pixels apart, which leaves 10 between controls 124 wide.
    const int columnX[] { 51, 185, 319, 453, 587, 721 };
    ASSERT_EQ (knobs.size(), 11u);
    for (size_t i = 0; i < knobs.size(); ++i)
    {
        // The second row starts again at the first column: knob 7, DRIVE, gets index 1 and x 185.
        // Knob 10, OUT, takes x 587, so the sixth column of that row holds no knob; the level
        // match button is centred there, at 720 + 63 = 721 + 62 = 783.
        const int x = columnX[i < 6 ? i : i - 6];
        const int labelY = i < 6 ? 212 : 372;
        EXPECT_EQ (knobs[i].second->getBounds(), R (x, labelY, 124, 14)) << names[i];
        EXPECT_EQ (knobs[i].first->getBounds(), R (x, labelY + 16, 124, 106)) << names[i];
        EXPECT_EQ (knobs[i].second->getText(), names[i]);
    }
}

TEST_F (EditorBindings, ControlsAreBoundToTheirParametersByID)
{
    auto& e = *editor;
    // Each knob shows its parameter's default through its attachment.
    const struct { const char* id; float value; } defaults[] = {
        { "glide", 60.0f }, { "synth", 0.6f }, { "detune", 12.0f }, { "sub", 0.4f }, { "tone", 2500.0f },
        { "reso", 3.0f }, { "envmod", 0.4f }, { "drive", 0.35f }, { "verb", 0.25f }, { "mix", 1.0f }, { "output", 0.0f },
    };
    const auto knobs = A::knobs (e);
    // Knobs and defaults are paired by position, so both lists must keep the same order. The id is
    // printed on failure because it can differ from the caption, as "envmod" does from ENV.
    for (size_t i = 0; i < knobs.size(); ++i)
        EXPECT_NEAR (knobs[i].first->getValue(), defaults[i].value, 1.0e-3) << defaults[i].id;

    EXPECT_EQ (A::keyBox (e).getNumItems(), 12);
    EXPECT_EQ (A::keyBox (e).getItemText (10), "A#");
    EXPECT_EQ (A::scaleBox (e).getNumItems(), 9);
    EXPECT_EQ (A::scaleBox (e).getItemText (8), "Custom");
    // Item indexes count from zero, so 9 is the key just before "A#".
    EXPECT_EQ (A::keyBox (e).getSelectedItemIndex(), 9);
    EXPECT_EQ (A::scaleBox (e).getSelectedItemIndex(), 0);

    // Moving a control writes its parameter.
    knobs[1].first->setValue (0.25, juce::sendNotificationSync);
    // The synchronous notification runs the listeners before setValue returns, so the parameter
    // can be read at once; an asynchronous one would first need the message loop to run.
    EXPECT_NEAR (rawParameter ("synth"), 0.25f, 1.0e-4f);
    A::scaleBox (e).setSelectedItemIndex (3, juce::sendNotificationSync);
    EXPECT_EQ (rawParameter ("scale"), 3.0f);
    // Inverting the current state guarantees a real change whatever the default is; setting the
    // same state again would notify nobody.
    A::levelMatchButton (e).setToggleState (! A::levelMatchButton (e).getToggleState(), juce::sendNotificationSync);
    EXPECT_EQ (rawParameter ("match") > 0.5f, A::levelMatchButton (e).getToggleState());
}

TEST_F (EditorUpdateFooterOffline, FooterControlsShowTheirInitialState)
{
    auto& e = *editor;
    EXPECT_EQ (A::statusLink (e).getStatusText(), "CHECK FOR UPDATES");
    EXPECT_EQ (A::statusLink (e).getStatusColour(), Palette::textDim);
    // The button's own text is separate from the status text it shows, so the two are checked
    // apart.
    EXPECT_EQ (A::statusLink (e).getButtonText(), "update status");
    EXPECT_EQ (A::autoCheckToggle (e).getButtonText(), "AUTO");
    EXPECT_TRUE (A::statusLink (e).isVisible());
    EXPECT_TRUE (A::autoCheckToggle (e).isVisible());
}
