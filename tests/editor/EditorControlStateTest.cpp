/*
 * Changes parameters as a host would and checks which editor controls become enabled, disabled or
 * dimmed. Each test sets values with setParameter, runs timerCallback by hand and reads the
 * controls through EditorTestAccess. A switch's toggle state follows its parameter at once, but
 * after a change the enablement, label colours and mode text are checked only once a tick has run.
 */
#include "EditorTestAccess.h"

using A = EditorTestAccess;

namespace
{
    juce::Colour textColour (juce::Label& label)
    {
        return label.findColour (juce::Label::textColourId);
    }
}

TEST_F (EditorControlState, TuneOffDisablesKeyScaleAndGlideAndDimsTheirLabels)
{
    auto& e = *editor;
    ASSERT_FALSE (A::tuneSwitch (e).getToggleState()); // "tune" is off by default

    EXPECT_FALSE (A::keyBox (e).isEnabled());
    EXPECT_FALSE (A::scaleBox (e).isEnabled());
    EXPECT_FALSE (A::glideSlider (e).isEnabled());
    // The top byte is alpha: 0x59 is 89 of 255, about 0.35, and 0x66 is 102 of 255, exactly 0.4,
    // so the glide caption and the two box captions end at different opacities.
    EXPECT_EQ (textColour (A::glideLabel (e)).getARGB(), 0x59e6e2d8u);
    EXPECT_EQ (textColour (A::keyLabel (e)).getARGB(), 0x666d7176u);
    EXPECT_EQ (textColour (A::scaleLabel (e)).getARGB(), 0x666d7176u);

    // The remaining controls stay enabled.
    for (auto& [slider, label] : A::knobs (e))
        if (slider != &A::glideSlider (e))
            EXPECT_TRUE (slider->isEnabled()) << label->getText();
    EXPECT_TRUE (A::levelMatchButton (e).isEnabled());
    EXPECT_TRUE (A::tuneSwitch (e).isEnabled());

    // A host change of "tune" reaches the controls on the next tick.
    setParameter ("tune", 1.0f);
    EXPECT_TRUE (A::tuneSwitch (e).getToggleState());
    e.timerCallback();
    EXPECT_TRUE (A::keyBox (e).isEnabled());
    EXPECT_TRUE (A::scaleBox (e).isEnabled());
    EXPECT_TRUE (A::glideSlider (e).isEnabled());
    EXPECT_EQ (textColour (A::glideLabel (e)), Palette::text);
    EXPECT_EQ (textColour (A::keyLabel (e)), Palette::textDim);
    EXPECT_EQ (textColour (A::scaleLabel (e)), Palette::textDim);
    EXPECT_EQ (A::modeText (e), "SNAPPED TO");

    // Going back to off shows that a tick also disables the controls, and that the checks at the
    // start did not just see their initial state.
    setParameter ("tune", 0.0f);
    e.timerCallback();
    EXPECT_FALSE (A::keyBox (e).isEnabled());
    EXPECT_FALSE (A::glideSlider (e).isEnabled());
    EXPECT_EQ (A::modeText (e), "DETECTED");
}

TEST_F (EditorControlState, DegreeSwitchesActOnlyWhileTuneIsOnWithTheCustomScale)
{
    auto& e = *editor;
    auto& buttons = A::degreeButtons (e);
    // True only if every switch matches, so allEnabledAre (false) means that all are disabled, not
    // that some are.
    auto allEnabledAre = [&] (bool wanted)
    {
        for (auto* b : buttons)
            if (b->isEnabled() != wanted)
                return false;
        return true;
    };

    // Before the first tick every switch is enabled and "DEGREES" reads dim.
    EXPECT_TRUE (allEnabledAre (true));
    EXPECT_EQ (textColour (A::degreesLabel (e)), Palette::textDim);

    // The rows run in order on one editor, each starting from the state the row before left.
    // Custom comes back after Chromatic to show that the switches can be enabled again, and the
    // last row turns off only "tune".
    const struct { float tune; float scale; bool enabled; } table[] = {
        { 0.0f, 0.0f, false },  // tune off, Minor Pentatonic
        { 0.0f, 8.0f, false },  // Custom alone is not enough
        { 1.0f, 8.0f, true },   // tune on with Custom
        { 1.0f, 3.0f, false },  // tune on with Major
        { 1.0f, 7.0f, false },  // Chromatic
        { 1.0f, 8.0f, true },
        { 0.0f, 8.0f, false },
    };
    for (const auto& row : table)
    {
        setParameter ("tune", row.tune);
        setParameter ("scale", row.scale);
        e.timerCallback();
        SCOPED_TRACE (juce::String ("tune ") + juce::String (row.tune) + " scale " + juce::String (row.scale));
        EXPECT_TRUE (allEnabledAre (row.enabled));
        EXPECT_EQ (textColour (A::degreesLabel (e)), row.enabled ? Palette::text : Palette::textDim);
    }
}

TEST_F (EditorControlState, HostChangeOfADegreeMovesItsSwitchEvenWhileDisabled)
{
    auto& e = *editor;
    // Needed before the assertion below: the switches stay enabled until a tick has applied the
    // "tune" off state.
    e.timerCallback();
    auto* b3 = A::degreeButtons (e)[3];
    ASSERT_FALSE (b3->isEnabled());
    EXPECT_EQ (b3->getButtonText(), "b3");

    // Flipping whatever value is there keeps the test independent of the default of "cust3".
    const bool before = b3->getToggleState();
    EXPECT_EQ (before, rawParameter ("cust3") > 0.5f);
    setParameter ("cust3", before ? 0.0f : 1.0f);
    EXPECT_NE (b3->getToggleState(), before);
    // Checks all twelve, so a switch bound to the wrong index, or one moved along with "cust3", is
    // caught too.
    for (int j = 0; j < 12; ++j)
        EXPECT_EQ (A::degreeButtons (e)[j]->getToggleState(), rawParameter ("cust" + juce::String (j)) > 0.5f) << j;
}
