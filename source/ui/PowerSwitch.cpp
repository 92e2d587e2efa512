/*
 * Paints a round power button in layers: bezel, inner disc, a ring when on, then the symbol. Each
 * size is a fraction of the one before, so the drawing scales with the component. Overriding
 * paintButton bypasses the look and feel's toggle drawing, while clicks and state stay with
 * ToggleButton.
 */
#include "ui/PowerSwitch.h"

#include "ui/Palette.h"

void PowerSwitch::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool /*shouldDrawButtonAsDown*/)
{
    const bool on = getToggleState();

    // The largest square centred in the bounds shrunk by 2 on each side.
    const float a = juce::jmax (0.0f, (float) getWidth() - 4.0f);
    const float b = juce::jmax (0.0f, (float) getHeight() - 4.0f);
    const float s = juce::jmin (a, b);
    // Bounds of 60 by 44 give a = 56, b = 40 and s = 40, so the square starts at (10, 2).
    const juce::Rectangle<float> square (2.0f + a / 2.0f - s / 2.0f, 2.0f + b / 2.0f - s / 2.0f, s, s);

    g.setGradientFill (juce::ColourGradient (Palette::valueText, square.getTopLeft(),
                                             juce::Colour (0xff2a2d31), square.getBottomRight(), false));
    g.fillEllipse (square);

    const float e = juce::jmax (0.0f, 0.74f * s);
    // Margins of 0.13 on both sides of 0.74 add up to 1, which keeps the disc centred.
    const juce::Rectangle<float> inner (square.getX() + 0.13f * s, square.getY() + 0.13f * s, e, e);
    const auto innerTop = on ? Palette::accent.brighter (0.15f) : juce::Colour (0xff232629);
    const auto innerBottom = on ? juce::Colour (0xff5c0810) : juce::Colour (0xff101214);
    g.setGradientFill (juce::ColourGradient (innerTop, inner.getTopLeft(), innerBottom, inner.getBottomRight(), false));
    g.fillEllipse (inner);

    if (on)
    {
        g.setColour (Palette::accent.withAlpha (shouldDrawButtonAsHighlighted ? 0.5f : 0.32f));
        g.drawEllipse (square.getX() - 0.07f * s, square.getY() - 0.07f * s, 1.14f * s, 1.14f * s, 0.055f * s);
    }

    g.setColour (on ? Palette::text : juce::Colour (0xff70757a));

    // The power symbol: three quarters of a ring, open at the top, with a stem through the gap.
    const float q = juce::jmax (0.0f, 0.4f * e);
    const juce::Rectangle<float> symbol (inner.getX() + 0.3f * e, inner.getY() + 0.3f * e, q, q);

    juce::Path ring;
    // Angles run clockwise from the top, so pi / 4 to 7 pi / 4 leaves a gap of 45 degrees on
    // either side of it.
    ring.addCentredArc (symbol.getX() + 0.5f * q, symbol.getY() + 0.57f * q, 0.44f * q, 0.44f * q, 0.0f,
                        juce::MathConstants<float>::pi / 4.0f, 7.0f * juce::MathConstants<float>::pi / 4.0f, true);
    g.strokePath (ring, juce::PathStrokeType (0.15f * q));

    // The stem is as wide as the ring's stroke and ends at 0.47 * q, just above the ring's centre
    // at 0.57 * q.
    g.fillRect (juce::Rectangle<float> (symbol.getX() + 0.5f * q - 0.075f * q, symbol.getY() - 0.05f * q,
                                        0.15f * q, 0.52f * q));
}
