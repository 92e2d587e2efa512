#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's dark, machined style: metal knobs with a tick scale and a red value arc,
    toggle buttons as small panels with an LED, and dark combo boxes with a triangle arrow.

    Labels, popup menus and slider text boxes keep LookAndFeel_V4's drawing and pick up the
    colours and fonts set here.
*/
class KeshLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KeshLookAndFeel();

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    juce::Font getPopupMenuFont() override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;

    /** Plain default typeface at the label's own font height: the label's style is dropped. */
    juce::Font getLabelFont (juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeshLookAndFeel)
};
