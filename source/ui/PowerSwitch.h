#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A toggle drawn as a round hardware power button with the power symbol on it.
    The on/off state is the ToggleButton's own toggle state.
*/
class PowerSwitch : public juce::ToggleButton
{
public:
    PowerSwitch() = default;

    /** Draws the bezel, the inner disc (red when on), the ring when on and the power symbol. */
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PowerSwitch)
};
