#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/Palette.h"

/** A clickable line of right-aligned text that shows the state of the update check. */
class StatusLink : public juce::Button
{
public:
    StatusLink();

    /** Shows a new text in a new colour. */
    void setStatus (const juce::String& newText, juce::Colour newColour);

    const juce::String& getStatusText() const noexcept { return statusText; }
    juce::Colour getStatusColour() const noexcept { return statusColour; }

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::String statusText { "CHECK FOR UPDATES" };
    juce::Colour statusColour { Palette::textDim };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StatusLink)
};
