/*
 * Builds, lays out and paints the plug-in window and keeps its pitch readout current. The
 * constructor fills and styles the controls, binds them to the parameter tree and only then sets
 * the size, which runs resized() and therefore needs each knob's table entry in place. resized()
 * stores the rectangles and panel frames that paint() later draws from. A timer polls the
 * processor's pitch values, turns them into text with formatReadout(), caches text, confidence and
 * tune state in members and asks for a repaint, so that drawReadout() works from the cache.
 */
#include "editor/PluginEditor.h"

#include "engine/NotePitch.h"
#include "processor/Parameters.h"
#include "ui/JuceCompat.h"
#include "ui/Palette.h"

#if KESHDRAVO_HAS_BINARY_DATA
 #include "BinaryData.h"
#endif

#include <cmath>
#include <iterator>

namespace
{
    // The parameters with a control of their own; every continuous one has a knob.
    constexpr const ParameterRow& keySpec = parameterSpec ("key");
    constexpr const ParameterRow& scaleSpec = parameterSpec ("scale");
    constexpr const ParameterRow& matchSpec = parameterSpec ("match");
    constexpr const ParameterRow& tuneSpec = parameterSpec ("tune");

    // The knobs' places: a row of six in VOICE, five in COLOUR & OUTPUT beside the level-match switch.
    constexpr const char* voiceKnobs[] { "glide", "synth", "detune", "sub", "tone", "reso" };
    constexpr const char* colourKnobs[] { "envmod", "drive", "verb", "mix", "output" };
    // resized() divides both knob panels by this number. COLOUR & OUTPUT fills five columns with
    // knobs and leaves the sixth for the level-match switch.
    constexpr int knobColumns = 6;

    /** True when every continuous parameter's knob has exactly one place and every place is a knob's. */
    constexpr bool placesEveryKnobOnce()
    {
        // Counts the list places that matched some table row. A misspelt id matches no row, so
        // only this total can reveal it.
        int places = 0;

        for (const auto& entry : parameterTable)
        {
            // How often this parameter occurs in the two lists together. A duplicate gives 2,
            // which fails the test below just as a missing knob (0) does.
            int found = 0;

            // Going through string_view makes the comparison look at the characters, not at the
            // addresses of the literals.
            for (const std::string_view id : voiceKnobs)
                found += id == entry.id ? 1 : 0;
            for (const std::string_view id : colourKnobs)
                found += id == entry.id ? 1 : 0;

            // A continuous parameter must be found once. Choices and switches must not be found at
            // all, because knobFor() has no knob for them.
            if (found != (entry.kind == ParameterRow::Kind::continuous ? 1 : 0))
                return false;

            places += found;
        }

        // With 6 + 5 = 11 list entries, 11 matches are needed; one unknown id would leave 10.
        return places == (int) (std::size (voiceKnobs) + std::size (colourKnobs));
    }

    // resized() looks its knobs up by these ids, so a mismatch stops the build here and does not
    // turn into a misplaced knob at run time.
    static_assert (placesEveryKnobOnce(), "a new continuous parameter needs its knob's place in voiceKnobs or colourKnobs");

    // A pitch is shown only above these limits.
    constexpr float minShownHz = 20.0f;
    constexpr float minConfidence = 0.4f;

    // JUCE measures rotary angles clockwise from twelve o'clock. The sweep runs from 225 to 495
    // degrees, which is 270 degrees of travel, and its midpoint at 360 degrees points straight up.
    // The end is written past a full turn because it has to be larger than the start.
    constexpr float rotaryStartAngle = juce::MathConstants<float>::pi * 1.25f;
    constexpr float rotaryEndAngle = juce::MathConstants<float>::pi * 2.75f;

    const juce::Colour ruleColour { 0xff2b2e32 };

    juce::String versionString()
    {
        return JucePlugin_VersionString;
    }
}

//==============================================================================
KeshdravoAudioProcessorEditor::KeshdravoAudioProcessorEditor (KeshdravoAudioProcessor& p,
                                                              juce::String updateServiceUrl)
    : AudioProcessorEditor (p), audioProcessor (p), updateFooter (versionString(), std::move (updateServiceUrl))
{
    // Set before the children are added, so that they inherit this look from the editor.
    setLookAndFeel (&lookAndFeel);

    // Item ids start at 1 because JUCE reserves id 0 for "nothing selected". The items must follow
    // the order of the parameter's choices, since the attachment maps between the two by index.
    for (const auto& name : *keySpec.choices)
        keyBox.addItem (name, keyBox.getNumItems() + 1);
    for (const auto& name : *scaleSpec.choices)
        scaleBox.addItem (name, scaleBox.getNumItems() + 1);
    addAndMakeVisible (keyBox);
    addAndMakeVisible (scaleBox);

    styleSectionLabel (keyLabel, keySpec.caption);
    styleSectionLabel (scaleLabel, scaleSpec.caption);
    styleSectionLabel (degreesLabel, "DEGREES");

    auto& apvts = audioProcessor.apvts;
    // The attachment selects the current choice as soon as it is made, so the boxes must already
    // hold their items.
    keyAttachment = std::make_unique<ComboBoxAttachment> (apvts, keySpec.id, keyBox);
    scaleAttachment = std::make_unique<ComboBoxAttachment> (apvts, scaleSpec.id, scaleBox);

    for (int n = 0; n < numCustomDegrees; ++n)
    {
        // The array owns the button and add() hands the pointer back for the set-up. Buttons and
        // attachments sit in two arrays so that the attachments can be destroyed first.
        auto* button = degreeButtons.add (new juce::ToggleButton());
        button->setButtonText (customDegreeSpec (n).caption);
        addAndMakeVisible (button);
        degreeAttachments.add (new ButtonAttachment (apvts, customDegreeSpec (n).id, *button));
    }

    levelMatchButton.setButtonText (matchSpec.caption);
    addAndMakeVisible (levelMatchButton);
    matchAttachment = std::make_unique<ButtonAttachment> (apvts, matchSpec.id, levelMatchButton);

   #if KESHDRAVO_HAS_BINARY_DATA
    // Without the binary data, or when decoding fails, the image stays invalid and paint() draws
    // text in its place.
    logo = juce::ImageCache::getFromMemory (BinaryData::KESH_LOGO_RED_png, BinaryData::KESH_LOGO_RED_pngSize);
   #endif

    addAndMakeVisible (tuneSwitch);
    tuneAttachment = std::make_unique<ButtonAttachment> (apvts, tuneSpec.id, tuneSwitch);

    tuneLabel.setText (tuneSpec.caption, juce::dontSendNotification);
    tuneLabel.setFont (JuceCompat::makeFont (9.0f, juce::Font::bold));
    tuneLabel.setJustificationType (juce::Justification::centred);
    tuneLabel.setColour (juce::Label::textColourId, Palette::text);
    addAndMakeVisible (tuneLabel);

    // The iterator moves on only for continuous rows, the same test that numKnobs counts with, so
    // the loop fills the array exactly and leaves no knob with a null entry.
    auto knob = knobs.begin();
    for (const auto& entry : parameterTable)
        if (entry.kind == ParameterRow::Kind::continuous)
            setupKnob (*knob++, entry);

    addAndMakeVisible (updateFooter);

    // Calls resized() synchronously. That reads the tune switch and dereferences each knob's
    // entry, so it has to come after the attachments and setupKnob().
    setSize (editorWidth, editorHeight);
    startTimer (timerIntervalMs);
}

KeshdravoAudioProcessorEditor::~KeshdravoAudioProcessorEditor()
{
    // The look and feel is a member and is destroyed before the Component base that refers to it,
    // so the reference is dropped first.
    setLookAndFeel (nullptr);
}

// Prepares one knob in a fixed order: table entry, style, parent, value box, caption and finally
// the parameter binding. The row is kept by pointer and must outlive the knob.
void KeshdravoAudioProcessorEditor::setupKnob (Knob& knob, const ParameterRow& entry)
{
    knob.entry = &entry;

    auto& slider = knob.slider;
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // The value box stays editable (false means not read-only) and takes 16 pixels from the bottom
    // of the slider's bounds.
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 80, 16);
    slider.setColour (juce::Slider::textBoxTextColourId, Palette::valueText);
    // The final true stops a drag at either end of the sweep, so the value cannot jump from
    // maximum to minimum.
    slider.setRotaryParameters (rotaryStartAngle, rotaryEndAngle, true);
    addAndMakeVisible (slider);
    // The value box was made while the slider had no parent, from JUCE's default look and feel
    // (a light outline, the brightest line in the window). Now that the slider inherits ours, it
    // makes the box again: transparent outline and background, for the in-place editor too.
    slider.sendLookAndFeelChange();

    auto& label = knob.label;
    label.setText (entry.caption, juce::dontSendNotification);
    label.setFont (JuceCompat::makeFont (10.5f, juce::Font::bold));
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, Palette::text);
    addAndMakeVisible (label);

    // Made last because the attachment gives the slider its range, text conversion and current
    // value from the parameter.
    knob.attachment = std::make_unique<SliderAttachment> (audioProcessor.apvts, entry.id, slider);
}

// Searches linearly and needs setupKnob() to have run for all knobs, because it reads every entry
// up to the match.
KeshdravoAudioProcessorEditor::Knob& KeshdravoAudioProcessorEditor::knobFor (std::string_view parameterId)
{
    for (auto& knob : knobs)
        if (parameterId == knob.entry->id)
            return knob;

    jassertfalse;   // only continuous parameters have a knob
    // A release build carries on after the assertion, so a valid reference is still returned,
    // though it belongs to the first knob.
    return knobs.front();
}

// Shared by the three small captions in the PITCH panel; it also adds the label to the editor.
void KeshdravoAudioProcessorEditor::styleSectionLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (JuceCompat::makeFont (9.5f, juce::Font::bold));
    label.setColour (juce::Label::textColourId, Palette::textDim);
    label.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (label);
}

//==============================================================================
void KeshdravoAudioProcessorEditor::resized()
{
    // Every layout pass appends its panels again, so the old frames must go first or paint() would
    // draw them twice.
    panels.clear();
    auto area = getLocalBounds();

    // Each removeFrom call cuts a strip off the remaining area, so the order of these lines is the
    // layout. At 900 x 542 the cheeks leave 860 pixels across, and the header takes the top 92.
    leftCheek = area.removeFromLeft (20);
    rightCheek = area.removeFromRight (20);
    headerArea = area.removeFromTop (92);

    // The box hugs the header's right end: the last 216 of 860 pixels less a 14-pixel margin,
    // giving x 664 to 866 and y 16 to 76. jmax keeps the trim from going negative in a narrow
    // header.
    readoutArea = headerArea.withTrimmedLeft (juce::jmax (0, headerArea.getWidth() - 216))
                      .withTrimmedTop (16)
                      .withTrimmedBottom (16)
                      .withTrimmedRight (14);

    footerArea = area.removeFromBottom (30).reduced (16, 0);
    updateFooter.setBounds (footerArea.withTrimmedLeft (footerArea.getWidth() - UpdateFooter::width));

    // The body spans y 92 to 512. The gaps and panels below use 12 + 76 + 10 + 150 + 10 + 150 =
    // 408 of these 420 pixels, so 12 remain above the footer. Making a panel taller has to come
    // out of that remainder or the window height.
    auto body = area.reduced (16, 0);
    body.removeFromTop (12);

    // PITCH: tune switch, key, scale and the custom degrees.
    {
        const auto panel = body.removeFromTop (76);
        panels.push_back ({ panel, "PITCH" });
        auto content = panel.withTrimmedTop (22).reduced (12, 0);

        auto column = content.removeFromLeft (54);
        tuneSwitch.setBounds (column.removeFromTop (38).withSizeKeepingCentre (38, 38));
        tuneLabel.setBounds (column.removeFromTop (12));

        content.removeFromLeft (18);
        column = content.removeFromLeft (100);
        keyLabel.setBounds (column.removeFromTop (13));
        keyBox.setBounds (column.removeFromTop (28));

        content.removeFromLeft (14);
        column = content.removeFromLeft (168);
        scaleLabel.setBounds (column.removeFromTop (13));
        scaleBox.setBounds (column.removeFromTop (28));

        content.removeFromLeft (20);
        degreesLabel.setBounds (content.removeFromTop (13));
        auto row = content.removeFromTop (28);
        // Whole-pixel cells; the remainder of the division stays empty at the right end of the
        // row.
        const int cellWidth = row.getWidth() / numCustomDegrees;
        for (auto* button : degreeButtons)
            button->setBounds (row.removeFromLeft (cellWidth).reduced (2, 1));
    }

    auto placeKnob = [] (Knob& knob, juce::Rectangle<int> cell)
    {
        // The cell is a copy, so slicing it leaves the caller's rectangle alone. In a
        // 122-pixel-high cell the caption takes 14, the gap 2 and the slider the remaining 106.
        knob.label.setBounds (cell.removeFromTop (14));
        cell.removeFromTop (2);
        knob.slider.setBounds (cell);
    };

    // VOICE: six knobs in a row.
    body.removeFromTop (10);
    const auto voicePanel = body.removeFromTop (150);
    panels.push_back ({ voicePanel, "VOICE" });
    auto content = voicePanel.withTrimmedTop (22).withTrimmedBottom (6).reduced (10, 0);
    // 808 / 6 gives 134, with 4 pixels left over. The next panel reuses this width, so the columns
    // of both panels line up.
    const int cellWidth = content.getWidth() / knobColumns;
    for (const auto* id : voiceKnobs)
        placeKnob (knobFor (id), content.removeFromLeft (cellWidth).reduced (5, 0));

    // COLOUR & OUTPUT: five knobs and the level-match switch in the sixth column.
    body.removeFromTop (10);
    const auto colourPanel = body.removeFromTop (150);
    panels.push_back ({ colourPanel, "COLOUR & OUTPUT" });
    content = colourPanel.withTrimmedTop (22).withTrimmedBottom (6).reduced (10, 0);
    for (const auto* id : colourKnobs)
        placeKnob (knobFor (id), content.removeFromLeft (cellWidth).reduced (5, 0));
    const auto cell = content.removeFromLeft (cellWidth).reduced (4, 0);
    levelMatchButton.setBounds (cell.withSizeKeepingCentre (cell.getWidth(), 26));

    // Gives the controls their enabled state during construction too, before the first timer tick.
    updateTuneDependentControls (tuneSwitch.getToggleState());
}

// Leaves the degree buttons alone, because they also depend on the chosen scale; timerCallback()
// looks after them.
void KeshdravoAudioProcessorEditor::updateTuneDependentControls (bool tuneOn)
{
    keyBox.setEnabled (tuneOn);
    scaleBox.setEnabled (tuneOn);
    auto& glideKnob = knobFor ("glide");
    glideKnob.slider.setEnabled (tuneOn);

    // Label text is dimmed by hand through its alpha, here and for the two section labels below.
    glideKnob.label.setColour (juce::Label::textColourId, tuneOn ? Palette::text : Palette::text.withAlpha (0.35f));
    glideKnob.label.repaint();

    const auto sectionColour = tuneOn ? Palette::textDim : Palette::textDim.withAlpha (0.4f);
    keyLabel.setColour (juce::Label::textColourId, sectionColour);
    scaleLabel.setColour (juce::Label::textColourId, sectionColour);
}

//==============================================================================
KeshdravoAudioProcessorEditor::ReadoutText KeshdravoAudioProcessorEditor::formatReadout (bool tuneOn, float detectedHz,
                                                                                         float snappedHz, float confidence)
{
    // For example, tuning on with 431.2 Hz detected, 440 Hz snapped and confidence 0.9 names the
    // note of 440 Hz and shows both frequencies.
    ReadoutText text;
    text.mode = tuneOn ? "SNAPPED TO" : "DETECTED";
    const float shownHz = tuneOn ? snappedHz : detectedHz;

    // Written as a negated "both above" so that a NaN, which fails every comparison, also ends up
    // as "no pitch" and never reaches lround. Values exactly on a limit are rejected as well.
    if (! (shownHz > minShownHz && confidence > minConfidence))
    {
        text.note = "--";
        text.hz = "no pitch";
        return text;
    }

    // The nearest note; lround rounds halves away from zero.
    const int note = (int) std::lround (hzToNote (shownHz));
    // Octaves change at multiples of 12: note 59 gives 59 / 12 - 1 = 3 and note 60 gives 4.
    const int octave = note / 12 - 1;
    // C++ lets % return a negative remainder, so 12 is added before the second %: -1 becomes 11.
    // The index stays within 0..11.
    const int pitchClass = ((note % 12) + 12) % 12;
    text.note = noteNames[pitchClass] + juce::String (octave);

    const auto hz = [] (float value) { return juce::String ((double) value, 1); };
    // The arrow is written as UTF-8 bytes and needs CharPointer_UTF8, because juce::String expects
    // a plain char literal to be ASCII.
    if (tuneOn)
        text.hz = hz (detectedHz) + juce::String (juce::CharPointer_UTF8 (" Hz  \xe2\x86\x92  ")) + hz (snappedHz) + " Hz";
    else
        text.hz = hz (detectedHz) + " Hz";

    return text;
}

void KeshdravoAudioProcessorEditor::timerCallback()
{
    const bool tuneOn = tuneSwitch.getToggleState();

    // Each value is read once into a local, so one tick formats and caches the same numbers. The
    // three loads are separate, so they may come from slightly different moments.
    const float snappedHz = audioProcessor.snappedHz.load();
    const float detectedHz = audioProcessor.detectedHz.load();
    const float confidence = audioProcessor.confidence.load();
    lastConfidence = confidence;

    const auto text = formatReadout (tuneOn, detectedHz, snappedHz, confidence);
    // Must be worked out before the members are overwritten below, or nothing would ever count as
    // changed.
    const bool changed = text.note != noteText || text.hz != hzText || text.mode != modeText;
    noteText = text.note;
    hzText = text.hz;
    modeText = text.mode;

    // lastTuneOn starts false, so with tuning on the first tick takes this branch. The full
    // repaint already covers the readout, which is why the smaller one is an else.
    if (tuneOn != lastTuneOn)
    {
        lastTuneOn = tuneOn;
        updateTuneDependentControls (tuneOn);
        repaint();
    }
    else if (changed)
    {
        repaint (readoutArea);
    }

    // getSelectedItemIndex() counts from 0, unlike the item ids, which start at 1.
    const bool customOn = tuneOn && scaleBox.getSelectedItemIndex() == customScaleIndex;
    for (auto* button : degreeButtons)
        if (button->isEnabled() != customOn)
            button->setEnabled (customOn);
    degreesLabel.setColour (juce::Label::textColourId, customOn ? Palette::text : Palette::textDim);
}

//==============================================================================
void KeshdravoAudioProcessorEditor::paint (juce::Graphics& g)
{
    // The background goes first and covers the whole window; everything after it is painted on
    // top.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff17181b), 0.0f, 0.0f,
                                             juce::Colour (0xff0e0f11), 0.0f, (float) getHeight(), false));
    g.fillAll();

    drawCheek (g, leftCheek, true);
    drawCheek (g, rightCheek, false);

    g.setColour (juce::Colour (0xff090909));
    g.fillRect (headerArea);

    // Two palm silhouettes behind the title, cut off at the header's edges.
    {
        // Restores the previous clip at the end of this block, so the logo and panels are not
        // confined to the header.
        juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (headerArea);
        g.setColour (juce::Colour (0xff17181a));
        const float cx = (float) (headerArea.getX() + headerArea.getWidth() / 2);
        const float baseY = (float) headerArea.getBottom();
        drawPalm (g, cx - 40.0f, baseY, 78.0f, false);
        drawPalm (g, cx + 46.0f, baseY, 62.0f, true);
    }

    // Logo, or the maker's name where the logo did not decode, then title and tagline.
    auto content = headerArea.withTrimmedLeft (24).withTrimmedTop (12).withTrimmedBottom (10);
    if (logo.isValid())
    {
        const int logoHeight = content.getHeight();
        // Keeps the proportions at the 70-pixel content height: an image twice as wide as high
        // would be drawn 140 pixels wide.
        const int logoWidth = (int) ((float) logoHeight * ((float) logo.getWidth() / (float) logo.getHeight()));
        // Scaling is costly and paint() runs often, so the result is kept until the source image
        // or the target size changes.
        if (logoScaledFrom != logo || logoAtDrawnSize.getWidth() != logoWidth || logoAtDrawnSize.getHeight() != logoHeight)
        {
            logoAtDrawnSize = smoothlyReduced (logo, logoWidth, logoHeight);
            logoScaledFrom = logo;
        }

        // Images are drawn with the opacity of the current fill, so it is set to full first.
        g.setOpacity (1.0f);
        g.drawImageAt (logoAtDrawnSize, content.getX(), content.getY());
        // The title starts 6 pixels inside the logo's right edge.
        content.removeFromLeft (logoWidth - 6);
    }
    else
    {
        g.setColour (Palette::accent);
        g.setFont (JuceCompat::makeFont (40.0f, juce::Font::bold));
        g.drawText ("KESH", content.removeFromLeft (150).toFloat(), juce::Justification::centredLeft, true);
    }

    // With the 92-pixel header this is 0 + 35 - 10 = 25, so the title fills y 25 to 53 and the
    // tagline follows at 53.
    const int textTop = headerArea.getY() + content.getHeight() / 2 - 10;
    auto column = juce::Rectangle<int> (content.getX(), textTop, content.getWidth(),
                                        juce::jmax (0, content.getBottom() - textTop));
    g.setColour (Palette::text);
    g.setFont (JuceCompat::makeFont (25.0f, juce::Font::bold));
    g.drawText ("DRAVO", column.removeFromTop (28).toFloat(), juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (JuceCompat::makeFont (8.5f, juce::Font::bold));
    g.drawText ("G-FUNK VOCAL SYNTHESIZER", juce::Rectangle<int> (column.getX(), column.getY(), 260, 12).toFloat(),
                juce::Justification::centredLeft, true);

    drawReadout (g);

    g.setColour (ruleColour);
    // The 20, 92 and 40 repeat the cheek width and header height from resized() and must change
    // along with them.
    g.fillRect (20, 92, getWidth() - 40, 1);

    for (const auto& panel : panels)
    {
        const auto r = panel.bounds.toFloat();
        g.setColour (juce::Colour (0xff191a1d));
        g.fillRoundedRectangle (r, 4.0f);
        g.setColour (ruleColour);
        // A one-pixel stroke is centred on its path, so the half-pixel inset puts it wholly inside
        // the panel.
        g.drawRoundedRectangle (r.reduced (0.5f), 4.0f, 1.0f);

        const auto titleFont = JuceCompat::makeFont (9.5f, juce::Font::bold);
        // Rounded up so that the title is not cut short; the rule beside it is placed from the
        // same width.
        const int titleWidth = (int) std::ceil (JuceCompat::stringWidth (titleFont, panel.title));
        const auto& b = panel.bounds;
        g.setFont (titleFont);
        g.setColour (Palette::accent.withAlpha (0.95f));
        g.drawText (panel.title, juce::Rectangle<int> (b.getX() + 12, b.getY() + 5, titleWidth + 6, 12).toFloat(),
                    juce::Justification::centredLeft, true);
        g.setColour (ruleColour);
        // The rule starts 8 pixels after the title's end and stops 14 before the panel's right
        // edge. With a panel 828 wide and a title 40 wide, it runs from 60 to 814.
        g.fillRect (b.getX() + titleWidth + 20, b.getY() + 11, b.getWidth() - titleWidth - 34, 1);
    }

    g.setColour (ruleColour);
    g.fillRect (footerArea.getX(), footerArea.getY(), footerArea.getWidth(), 1);
    g.setColour (Palette::textDim);
    g.setFont (JuceCompat::makeFont (10.0f, juce::Font::bold));
    g.drawText ("KESHDRAVO  v" + versionString(), footerArea.reduced (2, 0).toFloat(),
                juce::Justification::centredLeft, true);
}

void KeshdravoAudioProcessorEditor::drawReadout (juce::Graphics& g)
{
    const auto r = readoutArea.toFloat();
    g.setColour (juce::Colour (0xff0b0c0d));
    g.fillRoundedRectangle (r, 3.0f);

    // Picks the outline: accent while tuning, dim text colour while only detecting, and the faint
    // rule colour when confidence is low.
    const bool trusted = lastConfidence > minConfidence;
    g.setColour (trusted ? (lastTuneOn ? Palette::accent : Palette::textDim) : ruleColour);
    g.drawRoundedRectangle (r.reduced (0.5f), 3.0f, 1.0f);

    auto inner = readoutArea.reduced (11, 7);
    g.setColour (Palette::textDim);
    g.setFont (JuceCompat::makeFont (8.5f, juce::Font::bold));
    g.drawText (modeText, inner.removeFromTop (11).toFloat(), juce::Justification::topLeft, true);

    // The mode and frequency rows are cut from the top and bottom first; the note gets whatever is
    // left between them.
    const auto hzRow = inner.removeFromBottom (12);
    const auto noteRow = inner;

    g.setColour (trusted ? Palette::text : Palette::textDim);
    g.setFont (JuceCompat::makeFont (27.0f, juce::Font::bold));
    g.drawText (noteText, noteRow.toFloat(), juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (JuceCompat::makeFont (9.0f));
    g.drawText (hzText, hzRow.toFloat(), juce::Justification::centredRight, true);
}

juce::Image KeshdravoAudioProcessorEditor::smoothlyReduced (const juce::Image& source, int width, int height)
{
    // A null image is returned for an empty target, since there is nothing to scale to.
    if (width <= 0 || height <= 0)
        return {};

    // Both sides must stay at or above the target. From 1000 x 500 to 140 x 70 the steps are 500 x
    // 250 and 250 x 125; another halving would undershoot, so the last step goes from there. A
    // source already smaller than the target skips the loop.
    auto image = source;
    while (image.getWidth() / 2 >= width && image.getHeight() / 2 >= height)
        image = image.rescaled (image.getWidth() / 2, image.getHeight() / 2, juce::Graphics::highResamplingQuality);

    return image.rescaled (width, height, juce::Graphics::highResamplingQuality);
}

void KeshdravoAudioProcessorEditor::drawCheek (juce::Graphics& g, juce::Rectangle<int> area, bool isLeft)
{
    // The grain lines lean by up to 3 pixels; they must not cross into the window body.
    juce::Graphics::ScopedSaveState state (g);
    // Affects only this function's drawing, because the saved state is restored on return.
    g.reduceClipRegion (area);

    const auto r = area.toFloat();
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();

    juce::ColourGradient wood (juce::Colour (0xff6b4322), x, y, juce::Colour (0xff2c1a0d), x + w, y + h, false);
    wood.addColour (0.45, juce::Colour (0xff4d2c14));
    g.setGradientFill (wood);
    g.fillRect (r);

    // A fixed seed per side keeps the grain identical on every repaint.
    juce::Random random (isLeft ? 7 : 13);
    constexpr int numGrainLines = 26;
    for (int i = 0; i < numGrainLines; ++i)
    {
        // The order and number of random draws per line are part of the picture: adding or moving
        // one changes all the grain after it.
        const float lineX = x + w * random.nextFloat();
        const bool light = random.nextBool();
        const float alpha = 0.35f + 0.3f * random.nextFloat();
        g.setColour (juce::Colour (light ? 0xff5a3418 : 0xff23150a).withAlpha (alpha));
        // (0..1 - 0.5) x 6 shifts the lower end by at most 3 pixels either way.
        const float bottomX = lineX + (random.nextFloat() - 0.5f) * 6.0f;
        g.drawLine (lineX, y, bottomX, y + h, 1.0f);
    }

    // A dark edge on the side that faces the panels.
    g.setColour (juce::Colours::black.withAlpha (0.45f));
    // Limited to the cheek's own width, so a very narrow cheek does not get a negative offset.
    const float shadowWidth = juce::jmin (w, 2.0f);
    g.fillRect (juce::Rectangle<float> (isLeft ? x + w - shadowWidth : x, y, shadowWidth, h));
}

void KeshdravoAudioProcessorEditor::drawPalm (juce::Graphics& g, float x, float baseY, float size, bool mirrored)
{
    // The crown leans right, or left when mirrored. At size 78 the shift is about 10 pixels; the
    // fronds are symmetrical and need no mirroring.
    const float lean = mirrored ? -0.13f * size : 0.13f * size;
    const juce::Point<float> top (x + lean, baseY - size);

    juce::Path trunk;
    trunk.startNewSubPath (x, baseY);
    // The control point has 40% of the lean at 55% of the height, so the trunk rises steeply first
    // and bends over towards the crown.
    trunk.quadraticTo (x + 0.4f * lean, baseY - 0.55f * size, top.x, top.y);
    g.strokePath (trunk, juce::PathStrokeType (0.035f * size));

    const float len = 0.32f * size;
    const float droop = 0.28f * len;
    constexpr int numFronds = 7;
    for (int i = 0; i < numFronds; ++i)
    {
        // Angles run from 0.08 to 0.92 pi, fanning the fronds from left to right with the middle
        // one (i = 3) upright. The constant droop pulls the tips down: the middle tip ends 0.07
        // len above the crown, while the outermost hang about 0.19 len below it.
        const float theta = (0.08f + 0.14f * (float) i) * juce::MathConstants<float>::pi;
        juce::Path frond;
        frond.startNewSubPath (top);
        frond.quadraticTo (top.x - 0.6f * len * std::cos (theta), top.y - 0.55f * len * std::sin (theta),
                           top.x - len * std::cos (theta), top.y - 0.35f * len * std::sin (theta) + droop);
        g.strokePath (frond, juce::PathStrokeType (0.022f * size));
    }
}
