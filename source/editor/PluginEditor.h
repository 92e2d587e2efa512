#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "processor/PluginProcessor.h"
#include "ui/KeshLookAndFeel.h"
#include "ui/PowerSwitch.h"
#include "ui/UpdateFooter.h"

/** The plug-in window: a fixed 900 x 542 editor with a header (logo, title, live pitch readout),
    the PITCH, VOICE and COLOUR & OUTPUT panels and a footer with the version and the update status.

    Every control is bound to its parameter through the parameter tree's attachments; the editor's
    own logic is the layout, the drawing, the readout and which pitch controls are enabled.
*/
class KeshdravoAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Timer
{
public:
    /** The update check asks updateServiceBaseUrl unless another service base is given. */
    explicit KeshdravoAudioProcessorEditor (KeshdravoAudioProcessor&,
                                            juce::String updateServiceUrl = updateServiceBaseUrl);
    ~KeshdravoAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One readout tick: polls the pitch readout, reformats it, repaints what changed and
        keeps the degree switches in step with the tune switch and the scale choice. */
    void timerCallback() override;

    /** Enables key, scale and glide only while pitch correction is on, and recolours their labels. */
    void updateTuneDependentControls (bool tuneOn);

    /** The three lines of the readout box for one set of readout values. */
    struct ReadoutText
    {
        juce::String mode, note, hz;
    };

    /** Formats the readout: the shown frequency is the snapped one while tuning, the detected
        one otherwise, and a pitch shows only above 20 Hz with a confidence above 0.4. */
    static ReadoutText formatReadout (bool tuneOn, float detectedHz, float snappedHz, float confidence);

    static constexpr int editorWidth = 900;
    static constexpr int editorHeight = 542;
    static constexpr int timerIntervalMs = 66;

private:
    friend struct EditorTestAccess;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    /** One rotary control with its caption above it and its parameter binding. */
    struct Knob
    {
        const ParameterRow* entry = nullptr;
        juce::Slider slider;
        juce::Label label;
        std::unique_ptr<SliderAttachment> attachment;
    };

    /** A knob for every continuous parameter, in the table's order. */
    static constexpr int numKnobs = []
    {
        int count = 0;

        for (const auto& entry : parameterTable)
            count += entry.kind == ParameterRow::Kind::continuous ? 1 : 0;

        return count;
    }();

    /** A framed panel drawn behind a group of controls. */
    struct Panel
    {
        juce::Rectangle<int> bounds;
        juce::String title;
    };

    void setupKnob (Knob&, const ParameterRow&);

    /** The knob of a continuous parameter. */
    Knob& knobFor (std::string_view parameterId);

    void styleSectionLabel (juce::Label&, const juce::String& text);

    void drawCheek (juce::Graphics&, juce::Rectangle<int> area, bool isLeft);
    void drawPalm (juce::Graphics&, float x, float baseY, float size, bool mirrored);
    void drawReadout (juce::Graphics&);

    /** The image reduced to width x height by halving steps, each a 2 x 2 average, then one final
        step: the renderer's resampling reads only four source pixels per target pixel, so a single
        large reduction skips most of the source and leaves jagged edges.
    */
    static juce::Image smoothlyReduced (const juce::Image&, int width, int height);

    // Declaration order matters: attachments are destroyed before the controls they bind,
    // and the look and feel outlives every control.
    KeshdravoAudioProcessor& audioProcessor;
    KeshLookAndFeel lookAndFeel;

    juce::ComboBox keyBox, scaleBox;
    juce::Label keyLabel, scaleLabel, degreesLabel;
    std::unique_ptr<ComboBoxAttachment> keyAttachment, scaleAttachment;

    juce::OwnedArray<juce::ToggleButton> degreeButtons;
    juce::OwnedArray<ButtonAttachment> degreeAttachments;

    juce::ToggleButton levelMatchButton;
    std::unique_ptr<ButtonAttachment> matchAttachment;

    PowerSwitch tuneSwitch;
    juce::Label tuneLabel;
    std::unique_ptr<ButtonAttachment> tuneAttachment;

    juce::Image logo;
    // The logo scaled once to the size it is drawn at, and the image it was scaled from.
    juce::Image logoAtDrawnSize, logoScaledFrom;

    std::array<Knob, numKnobs> knobs;

    std::vector<Panel> panels;
    juce::Rectangle<int> headerArea, readoutArea, leftCheek, rightCheek, footerArea;

    UpdateFooter updateFooter;

    juce::TooltipWindow tooltipWindow { this, 700 };

    // Readout state, refreshed by every timer tick.
    juce::String noteText { "--" };
    juce::String hzText { "no pitch" };
    juce::String modeText { "DETECTED" };
    float lastConfidence = 0.0f;
    bool lastTuneOn = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeshdravoAudioProcessorEditor)
};
