/*
 * Paints toggle buttons, combo boxes and rotary knobs from gradients, ellipses and paths, and
 * gives fonts and colours to the parts that LookAndFeel_V4 still draws. JUCE calls these methods
 * when a component paints or lays itself out. The painters keep nothing between calls: they work
 * from their arguments, the component's state, the literals here and Palette. Shapes are laid back
 * to front, so moving a fill changes what stays visible. One fade factor per control is multiplied
 * into the colours of its layers, which dims a disabled control as a whole.
 */
#include "ui/KeshLookAndFeel.h"

#include "ui/JuceCompat.h"
#include "ui/Palette.h"

#include <cmath>

namespace
{
    // How strongly a disabled control fades.
    constexpr float disabledSliderAlpha = 0.35f;
    constexpr float disabledComboAlpha = 0.35f;
    constexpr float disabledToggleAlpha = 0.3f;

    // The point at radius r and angle theta (0 = up, clockwise) around (cx, cy).
    juce::Point<float> pointOnCircle (float cx, float cy, float r, float theta)
    {
        // Screen y grows downwards, hence the minus before the cosine: theta 0 gives (cx, cy - r)
        // and pi / 2 gives (cx + r, cy). Path::addCentredArc measures angles the same way, so
        // ticks, value arc and pointer agree without conversion.
        return { cx + r * std::sin (theta), cy - r * std::cos (theta) };
    }

    // Strokes from radius r1 to r2 along one angle, in whatever colour or fill the caller last set
    // on g.
    void drawRadialLine (juce::Graphics& g, float cx, float cy, float r1, float r2, float theta, float thickness)
    {
        g.drawLine ({ pointOnCircle (cx, cy, r1, theta), pointOnCircle (cx, cy, r2, theta) }, thickness);
    }
}

// The base constructor has already installed V4's own colour scheme when this body runs, so these
// calls replace its entries. A colour set directly on a component still wins, because findColour
// looks there first.
KeshLookAndFeel::KeshLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, juce::Colour (0xff141517));
    setColour (juce::Label::textColourId, Palette::text);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff0d0e0f));
    setColour (juce::ComboBox::textColourId, Palette::text);
    setColour (juce::ComboBox::outlineColourId, Palette::textDim);
    setColour (juce::ComboBox::arrowColourId, Palette::valueText);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff0d0e0f));
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::accent);
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::text);
    setColour (juce::Slider::textBoxTextColourId, Palette::valueText);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
}

//==============================================================================
void KeshLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                        bool shouldDrawButtonAsHighlighted, bool /*shouldDrawButtonAsDown*/)
{
    const float alpha = button.isEnabled() ? 1.0f : disabledToggleAlpha;
    const bool on = button.getToggleState();

    const auto W = (float) button.getWidth();
    const auto H = (float) button.getHeight();
    const float w = juce::jmax (0.0f, W - 2.0f);
    const float h = juce::jmax (0.0f, H - 2.0f);
    // The inset of 1 leaves room for the outline, whose 1 pixel stroke is centred on the panel's
    // edge and so reaches half a pixel outside it.
    const juce::Rectangle<float> panel (1.0f, 1.0f, w, h);
    constexpr float corner = 2.5f;

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2a2d31).withAlpha (alpha), 1.0f, 1.0f,
                                             juce::Colour (0xff141618).withAlpha (alpha), 1.0f, 1.0f + h, false));
    g.fillRoundedRectangle (panel, corner);

    g.setColour (juce::Colours::black.withAlpha (0.7f * alpha));
    g.drawRoundedRectangle (panel, corner, 1.0f);

    // This tint carries its own low alpha and skips the fade factor, which the isEnabled() test
    // allows: a disabled button never gets the highlight.
    if (shouldDrawButtonAsHighlighted && button.isEnabled())
    {
        g.setColour (juce::Colour (0x0fffffff));
        g.fillRoundedRectangle (panel, corner);
    }

    // The LED grows with the panel up to 7 pixels. A button 20 high has h = 18 and d = 5.76; one
    // 24 high has h = 22, where 0.32 * h = 7.04 is cut to 7.
    const float d = juce::jmin (0.32f * h, 7.0f);
    const juce::Rectangle<float> led (1.0f + 0.8f * d, 1.0f + h / 2.0f - d / 2.0f, d, d);

    if (on)
    {
        // The halo is painted before the LED, which then covers its middle and leaves a 2.5 pixel
        // fringe.
        constexpr float glow = 2.5f;
        g.setColour (Palette::accent.withAlpha (0.35f * alpha));
        g.fillEllipse (led.getX() - glow, led.getY() - glow,
                       juce::jmax (0.0f, d + 2.0f * glow), juce::jmax (0.0f, d + 2.0f * glow));
    }

    g.setColour ((on ? Palette::accent.brighter (0.35f) : juce::Colour (0xff2e3135)).withAlpha (alpha));
    g.fillEllipse (led);

    g.setColour (juce::Colours::black.withAlpha (0.8f * alpha));
    g.drawEllipse (led, 0.8f);

    g.setColour ((on ? Palette::text : Palette::textDim).withAlpha (alpha));
    g.setFont (JuceCompat::makeFont (10.5f, juce::Font::bold));
    // The caption starts just past the LED: with d = 7 the LED ends at 1 + 1.8 * 7 = 13.6 and
    // captionLeft is 14. The text is centred in the space that remains, not in the whole button.
    // Changing the LED's 0.8 * d offset means changing this factor too.
    const int captionLeft = (int) (2.1f * d);
    g.drawText (button.getButtonText(),
                juce::Rectangle<int> (captionLeft, 0, juce::jmax (0, button.getWidth() - captionLeft), button.getHeight()),
                juce::Justification::centred, true);
}

juce::Font KeshLookAndFeel::getPopupMenuFont()
{
    return JuceCompat::makeFont (14.0f);
}

//==============================================================================
void KeshLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool /*isButtonDown*/,
                                    int, int, int, int, juce::ComboBox& box)
{
    const float alpha = box.isEnabled() ? 1.0f : disabledComboAlpha;
    // The half-pixel offset puts the 1 pixel outline exactly on the outermost row and column of
    // pixels, so it stays crisp and is not clipped.
    const juce::Rectangle<float> body (0.5f, 0.5f, (float) juce::jmax (0, width - 1), (float) juce::jmax (0, height - 1));
    constexpr float corner = 2.5f;

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff1e2124).withAlpha (alpha), 0.0f, 0.0f,
                                             juce::Colour (0xff0c0d0f).withAlpha (alpha), 0.0f, (float) height, false));
    g.fillRoundedRectangle (body, corner);

    g.setColour (Palette::textDim.withAlpha (0.8f * alpha));
    g.drawRoundedRectangle (body, corner, 1.0f);

    // The arrow is placed from the right edge alone, ignoring the button rectangle JUCE passes in.
    // In a box 100 wide it is centred at 84 and spans 79 to 89.
    const float ax = (float) width - 16.0f;
    const float ay = (float) height / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (ax - 5.0f, ay - 2.5f, ax + 5.0f, ay - 2.5f, ax, ay + 3.5f);
    g.setColour (Palette::valueText.withAlpha (alpha));
    g.fillPath (arrow);
}

juce::Font KeshLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return JuceCompat::makeFont (14.0f);
}

void KeshLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // A box 100 wide gets a label from 9 to 81. The 19 pixels left on the right hold most of the
    // arrow from drawComboBox, so the two methods' numbers belong together; the 1 pixel above and
    // below keeps the label off the outline.
    label.setBounds (9, 1, box.getWidth() - 28, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

//==============================================================================
juce::Font KeshLookAndFeel::getLabelFont (juce::Label& label)
{
    // V4 asks for this font when it draws a label, so a bold or italic font set on the label
    // affects only the height used here.
    return JuceCompat::makeFont (label.getFont().getHeight());
}

//==============================================================================
void KeshLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                        juce::Slider& slider)
{
    const float alpha = slider.isEnabled() ? 1.0f : disabledSliderAlpha;

    // All radii below derive from R. For an 80 by 80 area R is 38, the ticks reach from 30 or 33
    // out to 36.5, the value arc runs at 27.5, the rim ends at 25.5 and the face at k = 23, so the
    // rings do not overlap. The smaller side must exceed 34 for k to be positive.
    const float R = (float) juce::jmin (width, height) / 2.0f - 2.0f;
    const float cx = (float) x + (float) width / 2.0f;
    const float cy = (float) y + (float) height / 2.0f;
    const float span = rotaryEndAngle - rotaryStartAngle;
    // sliderPos is the proportion from 0 to 1, not the slider's value. With angles from 1.2 pi to
    // 2.8 pi, 0.5 gives 2 pi, which is straight up.
    const float valueAngle = rotaryStartAngle + sliderPos * span;
    const float k = R - 15.0f; // knob radius

    // Tick scale: eleven ticks, the ends and the middle longer and brighter.
    constexpr int numTicks = 11;
    for (int i = 0; i < numTicks; ++i)
    {
        const float theta = rotaryStartAngle + span * (float) i / (float) (numTicks - 1);
        // The indices 5 and 10 are the middle and last of eleven ticks; a change to numTicks has
        // to change them as well.
        const bool major = (i == 0 || i == 5 || i == 10);
        const float length = major ? 8.0f : 5.0f;
        g.setColour ((major ? Palette::valueText : Palette::textDim).withAlpha (0.85f * alpha));
        drawRadialLine (g, cx, cy, R - length, R - 1.5f, theta, major ? 1.6f : 1.0f);
    }

    // Value arc from the start angle to the current value.
    {
        const float arcRadius = R - 10.5f;
        juce::Path arc;
        arc.addCentredArc (cx, cy, arcRadius, arcRadius, 0.0f, rotaryStartAngle, valueAngle, true);
        g.setColour (Palette::accent.withAlpha (0.9f * alpha));
        g.strokePath (arc, juce::PathStrokeType (2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    // Rim.
    {
        juce::ColourGradient rim (Palette::valueText.withAlpha (0.9f * alpha), cx - k, cy - k,
                                  juce::Colour (0xff3a3d41).withAlpha (alpha), cx + k, cy + k, false);
        rim.addColour (0.5, juce::Colour (0xff85898e).withAlpha (alpha));
        g.setGradientFill (rim);
        // The rim is a full disc; the face drawn over it next leaves only a 2.5 pixel ring
        // showing.
        const float rimRadius = k + 2.5f;
        g.fillEllipse (cx - rimRadius, cy - rimRadius, 2.0f * rimRadius, 2.0f * rimRadius);
    }

    // Face.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3c3f43).withAlpha (alpha), cx - 0.4f * k, cy - k,
                                             juce::Colour (0xff0e0f11).withAlpha (alpha), cx + 0.6f * k, cy + k, true));
    g.fillEllipse (cx - k, cy - k, 2.0f * k, 2.0f * k);

    // Knurling around the edge of the face.
    constexpr int numKnurls = 26;
    for (int j = 0; j < numKnurls; ++j)
    {
        // The angle does not include valueAngle, so the knurls stay still while the pointer turns.
        // An even count keeps light and dark alternating where the circle closes.
        const float phi = (float) j * juce::MathConstants<float>::twoPi / (float) numKnurls;
        g.setColour (juce::Colour (j % 2 == 0 ? 0xff45484c : 0xff141618).withAlpha (0.75f * alpha));
        drawRadialLine (g, cx, cy, 0.8f * k, 0.99f * k, phi, 2.0f);
    }

    // A broad, faint sheen along the left of the face.
    {
        juce::Path sheen;
        // Angles from -2.5 to -0.9 radians lie around -pi / 2, the left side. The stroke, 0.34 * k
        // wide about radius 0.72 * k, covers 0.55 * k to 0.89 * k and so passes over the inner
        // part of the knurls.
        sheen.addCentredArc (cx, cy, 0.72f * k, 0.72f * k, 0.0f, -2.5f, -0.9f, true);
        g.setColour (juce::Colours::white.withAlpha (0.1f * alpha));
        g.strokePath (sheen, juce::PathStrokeType (0.34f * k));
    }

    g.setColour (juce::Colours::black.withAlpha (0.6f * alpha));
    g.drawEllipse (cx - k, cy - k, 2.0f * k, 2.0f * k, 1.0f);

    // Pointer.
    {
        juce::Path pointer;
        // The pointer is built upright around the origin, so that the rotation turns it about the
        // knob's centre; the translation must come second. With k = 23 it runs from y = -20 to
        // -2.75, stopping short of both the edge and the centre.
        pointer.addRoundedRectangle (-1.5f, 3.0f - k, 3.0f, 0.75f * k, 1.5f, 1.5f, true, true, true, true);
        pointer.applyTransform (juce::AffineTransform::rotation (valueAngle).translated (cx, cy));
        g.setColour (Palette::text.withAlpha (alpha));
        g.fillPath (pointer);
    }
}

juce::Font KeshLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return JuceCompat::makeFont (13.0f);
}
