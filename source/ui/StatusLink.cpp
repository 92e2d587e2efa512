/*
 * Draws a button that is only a line of right-aligned text: setStatus stores the text and colour
 * and requests a repaint, and paintButton later reads both, brightening the colour while the
 * button is highlighted.
 */
#include "ui/StatusLink.h"

#include "ui/JuceCompat.h"

StatusLink::StatusLink()
    : juce::Button ("update status")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void StatusLink::setStatus (const juce::String& newText, juce::Colour newColour)
{
    statusText = newText;
    statusColour = newColour;
    repaint();
}

void StatusLink::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool /*shouldDrawButtonAsDown*/)
{
    g.setColour (shouldDrawButtonAsHighlighted ? statusColour.brighter (0.4f) : statusColour);
    g.setFont (JuceCompat::makeFont (10.0f, juce::Font::bold));
    g.drawText (statusText, getLocalBounds().toFloat(), juce::Justification::centredRight, true);
}
