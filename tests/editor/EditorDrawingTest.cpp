#include "EditorTestAccess.h"

#include "ui/KeshLookAndFeel.h"
#include "ui/Palette.h"
#include "ui/PowerSwitch.h"
#include "ui/StatusLink.h"

#include <cmath>
#include <cstdlib>

using A = EditorTestAccess;

namespace
{
    /** Largest difference of the three colour channels. */
    int colourDistance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()));
    }

    bool imagesEqual (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    /** Pixels of an area whose colour lies within the tolerance of a colour. */
    int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                    ++count;
        return count;
    }

    /** Total alpha of a snapshot drawn on a transparent background: how much ink it holds. */
    double totalAlpha (const juce::Image& image)
    {
        double sum = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum += image.getPixelAt (x, y).getFloatAlpha();
        return sum;
    }

    // Lets a test see the window: set KESHDRAVO_SNAPSHOT_DIR to get PNGs of what the tests draw.
    void saveIfAsked (const juce::Image& image, const juce::String& name)
    {
        const auto dir = juce::SystemStats::getEnvironmentVariable ("KESHDRAVO_SNAPSHOT_DIR", {});
        if (dir.isEmpty())
            return;
        juce::File file (juce::File (dir).getChildFile (name + ".png"));
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
    }

    /** A control drawn alone with the window's look and feel. */
    template <typename ComponentType>
    juce::Image drawAlone (ComponentType& component, KeshLookAndFeel& lf, int width, int height)
    {
        component.setLookAndFeel (&lf);
        component.setBounds (0, 0, width, height);
        auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
        component.setLookAndFeel (nullptr);
        return image;
    }
}

TEST_F (EditorFixture, EditorDrawsItsFillsAtKnownPoints)
{
    const auto image = snapshot();
    saveIfAsked (image, "editor");
    ASSERT_EQ (image.getWidth(), 900);

    const struct { const char* what; int x, y; juce::uint32 argb; int tolerance; } table[] = {
        { "header band", 620, 50, 0xff090909, 1 },
        { "header band right of the brand", 600, 8, 0xff090909, 1 },
        { "VOICE panel fill", 40, 300, 0xff191a1d, 1 },
        { "PITCH panel fill", 600, 175, 0xff191a1d, 1 },
        { "readout box fill", 668, 45, 0xff0b0c0d, 1 },
        { "header rule", 300, 92, 0xff2b2e32, 1 },
        { "footer rule", 300, 512, 0xff2b2e32, 1 },
        { "strip under the panels", 300, 506, 0xff0e0f11, 3 },
    };
    for (const auto& row : table)
    {
        const auto actual = image.getPixelAt (row.x, row.y);
        EXPECT_LE (colourDistance (actual, juce::Colour (row.argb)), row.tolerance)
            << row.what << " at " << row.x << ", " << row.y << " is " << actual.toDisplayString (false);
    }
}

TEST_F (EditorFixture, CheeksRunFromWarmTopToDarkBottom)
{
    const auto image = snapshot();
    // Between the grain lines the wood shows its gradient: the start colour along the top,
    // the end colour along the bottom.
    const juce::Colour start (0xff6b4322), end (0xff2c1a0d);
    const struct { int x0; } cheeks[] = { { 0 }, { 882 } };
    for (const auto& cheek : cheeks)
    {
        const juce::Rectangle<int> top (cheek.x0, 0, 18, 1), bottom (cheek.x0, 541, 18, 1);
        EXPECT_GT (countNear (image, top, start, 6), 0) << "cheek at " << cheek.x0;
        EXPECT_GT (countNear (image, bottom, end, 6), 0) << "cheek at " << cheek.x0;
        EXPECT_EQ (countNear (image, bottom, start, 6), 0) << "cheek at " << cheek.x0;
    }

    // The inner edges carry a dark shadow: each column is darker than the wood next to it.
    auto columnBrightness = [&] (int x)
    {
        float sum = 0.0f;
        for (int y = 0; y < image.getHeight(); ++y)
            sum += image.getPixelAt (x, y).getBrightness();
        return sum / (float) image.getHeight();
    };
    EXPECT_LT (columnBrightness (19), 0.7f * columnBrightness (16));
    EXPECT_LT (columnBrightness (880), 0.7f * columnBrightness (883));
}

TEST_F (EditorFixture, RepaintsAndInstancesGiveTheSamePicture)
{
    const auto first = snapshot();
    const auto second = snapshot();
    EXPECT_TRUE (imagesEqual (first, second));

    KeshdravoAudioProcessor otherProcessor;
    std::unique_ptr<juce::AudioProcessorEditor> other (otherProcessor.createEditor());
    const auto third = other->createComponentSnapshot (other->getLocalBounds(), true, 1.0f);
    other.reset();
    EXPECT_TRUE (imagesEqual (first, third));
}

TEST_F (EditorFixture, MakersNameStandsInForALogoThatDidNotDecode)
{
    const auto title = Palette::text;
    const auto red = Palette::accent;
    const juce::Rectangle<int> logoSlot (44, 12, 70, 70);
    const juce::Rectangle<int> afterLogo (120, 20, 70, 55);

    ASSERT_TRUE (A::logo (*editor).isValid());
    EXPECT_EQ (A::logo (*editor).getWidth(), 1024);
    EXPECT_EQ (A::logo (*editor).getHeight(), 1024);
    const auto withLogo = snapshot();
    EXPECT_GT (countNear (withLogo, logoSlot, juce::Colour (0xffa01020), 60), 500);
    EXPECT_GT (countNear (withLogo, afterLogo, title, 40), 20);   // "DRAVO" starts at x 108
    EXPECT_EQ (countNear (withLogo, afterLogo, red, 40), 0);

    A::logo (*editor) = juce::Image();
    const auto withoutLogo = snapshot();
    saveIfAsked (withoutLogo, "editor-no-logo");
    EXPECT_GT (countNear (withoutLogo, afterLogo, red, 40), 100); // "KESH" runs past x 120
    EXPECT_EQ (countNear (withoutLogo, afterLogo, title, 40), 0); // "DRAVO" moved to x 194
    EXPECT_GT (countNear (withoutLogo, { 196, 25, 60, 28 }, title, 40), 20);
}

TEST_F (EditorFixture, ReadoutBorderFollowsConfidenceAndTune)
{
    auto& e = *editor;
    // A point on the readout's left border, away from the corners.
    auto border = [&] { return snapshot().getPixelAt (664, 46); };
    EXPECT_LE (colourDistance (border(), juce::Colour (0xff2b2e32)), 8);

    processor.detectedHz.store (440.0f);
    processor.snappedHz.store (440.0f);
    processor.confidence.store (0.9f);
    e.timerCallback();
    EXPECT_LE (colourDistance (border(), Palette::textDim), 40);

    setParameter ("tune", 1.0f);
    e.timerCallback();
    const auto tuned = border();
    EXPECT_GT (tuned.getRed(), tuned.getGreen() + 60) << tuned.toDisplayString (false);
}

TEST_F (EditorFixture, OnToggleLightsItsLed)
{
    auto& button = A::levelMatchButton (*editor);
    button.setToggleState (true, juce::sendNotificationSync);
    auto image = snapshot();
    // LED centre of a 126 x 26 toggle: (1 + 1.3 * 7, 1 + 12).
    const auto on = image.getPixelAt (720 + 10, 420 + 13);
    EXPECT_LE (colourDistance (on, juce::Colour (0xffc44d59)), 12) << on.toDisplayString (false);

    button.setToggleState (false, juce::sendNotificationSync);
    image = snapshot();
    const auto off = image.getPixelAt (720 + 10, 420 + 13);
    EXPECT_LE (colourDistance (off, juce::Colour (0xff2e3135)), 12) << off.toDisplayString (false);
}

TEST (KeshLookAndFeelDrawing, ValueArcIsAccentAndADisabledKnobIsFainter)
{
    KeshLookAndFeel lf;
    juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setRange (0.0, 1.0);
    knob.setValue (1.0);
    knob.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);

    const auto enabled = drawAlone (knob, lf, 100, 100);
    saveIfAsked (enabled, "knob");

    // The arc has radius 37.5 around (50, 50); at the top of the dial (angle 2 pi) it is the accent.
    const auto arc = enabled.getPixelAt (50, 12);
    EXPECT_LE (colourDistance (arc, Palette::accent), 20) << arc.toDisplayString (true);
    EXPECT_GT (arc.getAlpha(), 180);

    knob.setEnabled (false);
    const auto disabled = drawAlone (knob, lf, 100, 100);
    EXPECT_LT (disabled.getPixelAt (50, 12).getAlpha(), arc.getAlpha() / 2);
    EXPECT_LT (totalAlpha (disabled), 0.65 * totalAlpha (enabled)); // overlapping layers fade less than 0.35 each

    // At the lowest value there is no arc at the top.
    knob.setEnabled (true);
    knob.setValue (0.0);
    EXPECT_LT (drawAlone (knob, lf, 100, 100).getPixelAt (50, 12).getAlpha(), 30);
}

TEST (KeshLookAndFeelDrawing, SmallToggleHasItsLedWhereTheGeometryPutsIt)
{
    KeshLookAndFeel lf;
    juce::ToggleButton toggle ("AUTO");
    toggle.setToggleState (true, juce::dontSendNotification);
    const auto image = drawAlone (toggle, lf, 68, 18);
    // L = (5.096, 6.44, 5.12, 5.12): centre (7.656, 9.0).
    const auto led = image.getPixelAt (7, 8);
    EXPECT_LE (colourDistance (led, juce::Colour (0xffc44d59)), 25) << led.toDisplayString (true);

    toggle.setEnabled (false);
    const auto faded = drawAlone (toggle, lf, 68, 18).getPixelAt (7, 8);
    // Panel, glow and LED each at 0.3 of their alpha: 1 - 0.7 * (1 - 0.105) * 0.7 = 0.56 of full.
    EXPECT_NEAR (faded.getAlpha(), 143.0f, 8.0f);
}

TEST (KeshLookAndFeelFonts, LabelsArePlainAtTheirOwnHeight)
{
    KeshLookAndFeel lf;
    juce::Label label;
    label.setFont (juce::Font (10.5f, juce::Font::bold));
    const auto font = lf.getLabelFont (label);
    EXPECT_FLOAT_EQ (font.getHeight(), 10.5f);
    EXPECT_FALSE (font.isBold());

    juce::ComboBox box;
    box.setBounds (0, 0, 100, 28);
    juce::Label text;
    lf.positionComboBoxText (box, text);
    EXPECT_EQ (text.getBounds(), juce::Rectangle<int> (9, 1, 72, 26));
    EXPECT_FLOAT_EQ (text.getFont().getHeight(), 14.0f);
    EXPECT_FALSE (text.getFont().isBold());
    juce::Slider slider;
    EXPECT_FLOAT_EQ (lf.getSliderPopupFont (slider).getHeight(), 13.0f);
    EXPECT_FLOAT_EQ (lf.getComboBoxFont (box).getHeight(), 14.0f);
    EXPECT_FLOAT_EQ (lf.getPopupMenuFont().getHeight(), 14.0f);
}

TEST (PowerSwitchDrawing, RedWhenOnGreyWhenOffAndTheSameWhenDisabled)
{
    PowerSwitch power;
    power.setBounds (0, 0, 38, 38);
    auto draw = [&] { return power.createComponentSnapshot (power.getLocalBounds(), true, 1.0f); };

    // A point of the inner disc between its edge and the symbol: (10, 19).
    const auto off = draw().getPixelAt (10, 19);
    EXPECT_LT (std::abs ((int) off.getRed() - (int) off.getGreen()), 12) << off.toDisplayString (false);

    power.setToggleState (true, juce::dontSendNotification);
    const auto onImage = draw();
    saveIfAsked (onImage, "power-on");
    const auto on = onImage.getPixelAt (10, 19);
    EXPECT_GT (on.getRed(), on.getGreen() + 60) << on.toDisplayString (false);
    // The symbol's stem is off-white when on.
    EXPECT_GT (onImage.getPixelAt (19, 16).getGreen(), 150);

    power.setEnabled (false);
    EXPECT_TRUE (imagesEqual (draw(), onImage));
}

TEST (StatusLinkDrawing, ShowsItsTextRightAlignedInItsColour)
{
    StatusLink link;
    link.setBounds (0, 0, 210, 18);
    link.setStatus ("UP TO DATE", Palette::accent);
    EXPECT_EQ (link.getStatusText(), "UP TO DATE");
    const auto image = link.createComponentSnapshot (link.getLocalBounds(), true, 1.0f);

    int leftInk = 0, rightInk = 0;
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 210; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getAlpha() > 128)
            {
                EXPECT_LE (colourDistance (c, Palette::accent), 40);
                (x < 105 ? leftInk : rightInk)++;
            }
        }
    EXPECT_EQ (leftInk, 0);
    EXPECT_GT (rightInk, 30);
    EXPECT_EQ (link.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}
