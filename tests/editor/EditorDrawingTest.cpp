#include "EditorTestAccess.h"

#include "ui/KeshLookAndFeel.h"
#include "ui/Palette.h"
#include "ui/PowerSwitch.h"
#include "ui/StatusLink.h"

#include <cmath>
#include <cstdio>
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

TEST_F (EditorDrawing, EditorDrawsItsFillsAtKnownPoints)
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

TEST_F (EditorDrawing, CheeksRunFromWarmTopToDarkBottom)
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

// The grain lines lean by up to 3 pixels: clipped to each cheek, none reaches the neutral grey of
// the window body next to it.
TEST_F (EditorDrawing, CheekGrainStaysInsideTheCheeks)
{
    const auto image = snapshot();
    ASSERT_EQ (A::leftCheek (*editor).getRight(), 20);
    ASSERT_EQ (A::rightCheek (*editor).getX(), 880);

    for (int x : { 20, 879 })
    {
        int tinted = 0, firstTintedY = -1;
        for (int y = 93; y < image.getHeight(); ++y)   // below the header, which covers its own strip
        {
            const auto c = image.getPixelAt (x, y);
            if ((int) c.getRed() - (int) c.getBlue() > 2)   // the body is grey to bluish, the wood brown
            {
                if (tinted++ == 0)
                    firstTintedY = y;
            }
        }
        EXPECT_EQ (tinted, 0) << "column " << x << ", first brown pixel at y " << firstTintedY;
    }
}

// The look and feel's colour table makes the slider value boxes' outline and background
// transparent; the boxes, made before their sliders had a parent, must still get them, or they
// show JUCE's light default outline, the brightest lines in the window.
TEST_F (EditorDrawing, ValueBoxesTakeTheLookAndFeelColours)
{
    const juce::Colour panel (0xff191a1d);
    const auto image = snapshot();
    saveIfAsked (image, "editor-value-boxes");

    // The SYNTH box: slider (185, 228, 124 x 106), box 80 x 16 centred at its bottom: (207, 318).
    const auto synthBoxEdge = image.getPixelAt (207, 318);
    EXPECT_LE (colourDistance (synthBoxEdge, panel), 1) << synthBoxEdge.toDisplayString (false);

    for (const auto& [slider, label] : A::knobs (*editor))
    {
        SCOPED_TRACE (label->getText());
        auto* box = A::valueBox (*slider);
        ASSERT_NE (box, nullptr);

        for (int id : { (int) juce::Label::outlineColourId, (int) juce::Label::backgroundColourId,
                        (int) juce::TextEditor::outlineColourId })
            EXPECT_EQ (box->findColour (id), juce::Colours::transparentBlack) << "colour id " << std::hex << id;
        EXPECT_EQ (box->findColour (juce::Label::textColourId), Palette::valueText);

        // Its left and right edges, top to bottom, are the panel behind it (the text is centred well inside).
        const auto r = editor->getLocalArea (slider, box->getBounds());
        EXPECT_EQ (r.getWidth(), 80);
        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x : { r.getX(), r.getRight() - 1 })
            {
                const auto c = image.getPixelAt (x, y);
                ASSERT_LE (colourDistance (c, panel), 1) << "at " << x << ", " << y << ": " << c.toDisplayString (false);
            }
    }

    // The in-place editor of a box takes the look and feel's colours too: no outline, the text box
    // background (which JUCE makes opaque while typing) and the look and feel's editing text colour.
    auto* synthBox = A::valueBox (*A::knobs (*editor)[1].first);
    synthBox->showEditor();
    auto* textEditor = synthBox->getCurrentTextEditor();
    ASSERT_NE (textEditor, nullptr);
    EXPECT_EQ (textEditor->findColour (juce::TextEditor::outlineColourId), juce::Colours::transparentBlack);
    EXPECT_EQ (textEditor->findColour (juce::TextEditor::backgroundColourId), juce::Colours::transparentBlack.withAlpha (1.0f));
    EXPECT_EQ (textEditor->findColour (juce::TextEditor::textColourId),
               editor->getLookAndFeel().findColour (juce::Label::textWhenEditingColourId));
    synthBox->hideEditor (true);
}

// The 1024-pixel logo in its 70 x 70 slot must look like the logo averaged down, not like every
// fourteenth pixel of it: compared with an area average, the drawn slot stays within a few levels.
TEST_F (EditorDrawing, LogoIsReducedSmoothly)
{
    const auto& source = A::logo (*editor);
    ASSERT_EQ (source.getWidth(), 1024);
    const juce::Rectangle<int> slot (44, 12, 70, 70);
    const juce::Colour header (0xff090909);

    // Area average of the source over each target pixel, in premultiplied colour, over the header.
    const juce::Image::BitmapData pixels (source, juce::Image::BitmapData::readOnly);
    const double step = 1024.0 / 70.0;
    auto coverage = [step] (int target, int s)   // share of source pixel s inside target pixel's span
    {
        const double lo = target * step, hi = (target + 1) * step;
        return std::max (0.0, std::min (hi, s + 1.0) - std::max (lo, (double) s));
    };

    // The title starts 6 pixels before the slot ends: only the 64 columns left of it are compared.
    constexpr int comparedColumns = 64;

    auto meanError = [&] (const juce::Image& drawn, juce::Point<int> origin)
    {
        double total = 0.0;
        for (int ty = 0; ty < 70; ++ty)
            for (int tx = 0; tx < comparedColumns; ++tx)
            {
                double sum[4] {}, weight = 0.0;
                for (int sy = (int) (ty * step); sy < std::min (1024, (int) ((ty + 1) * step) + 1); ++sy)
                    for (int sx = (int) (tx * step); sx < std::min (1024, (int) ((tx + 1) * step) + 1); ++sx)
                    {
                        const double w = coverage (tx, sx) * coverage (ty, sy);
                        const auto c = pixels.getPixelColour (sx, sy);
                        const double a = c.getFloatAlpha();
                        sum[0] += w * a * c.getRed();
                        sum[1] += w * a * c.getGreen();
                        sum[2] += w * a * c.getBlue();
                        sum[3] += w * a;
                        weight += w;
                    }
                const double alpha = sum[3] / weight;
                const auto actual = drawn.getPixelAt (origin.x + tx, origin.y + ty);
                const double expected[3] { sum[0] / weight + (1.0 - alpha) * header.getRed(),
                                           sum[1] / weight + (1.0 - alpha) * header.getGreen(),
                                           sum[2] / weight + (1.0 - alpha) * header.getBlue() };
                total += std::abs (actual.getRed() - expected[0]) + std::abs (actual.getGreen() - expected[1])
                       + std::abs (actual.getBlue() - expected[2]);
            }
        return total / (70.0 * comparedColumns * 3.0);
    };

    const auto image = snapshot();
    const double drawnError = meanError (image, slot.getPosition());

    // The same slot drawn the plain way: the whole image straight into the slot, one resampling step.
    juce::Image oneStep (juce::Image::ARGB, 70, 70, true);
    {
        juce::Graphics g (oneStep);
        g.fillAll (header);
        g.drawImage (source, juce::Rectangle<float> (0.0f, 0.0f, 70.0f, 70.0f));
    }
    const double oneStepError = meanError (oneStep, {});

    std::printf ("[ measured ] logo: mean error %.2f levels drawn, %.2f in one step\n", drawnError, oneStepError);
    EXPECT_LT (drawnError, 2.0);
    EXPECT_LT (drawnError, 0.5 * oneStepError);
}

TEST_F (EditorDrawing, RepaintsAndInstancesGiveTheSamePicture)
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

TEST_F (EditorDrawing, MakersNameStandsInForALogoThatDidNotDecode)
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

TEST_F (EditorDrawing, ReadoutBorderFollowsConfidenceAndTune)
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

TEST_F (EditorDrawing, OnToggleLightsItsLed)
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
