#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "editor/PluginEditor.h"

/** Reaches the editor's private members for the tests. */
struct EditorTestAccess
{
    using Editor = KeshdravoAudioProcessorEditor;

    static juce::ComboBox& keyBox (Editor& e) { return e.keyBox; }
    static juce::ComboBox& scaleBox (Editor& e) { return e.scaleBox; }
    static juce::Label& keyLabel (Editor& e) { return e.keyLabel; }
    static juce::Label& scaleLabel (Editor& e) { return e.scaleLabel; }
    static juce::Label& degreesLabel (Editor& e) { return e.degreesLabel; }
    static juce::OwnedArray<juce::ToggleButton>& degreeButtons (Editor& e) { return e.degreeButtons; }
    static juce::ToggleButton& levelMatchButton (Editor& e) { return e.levelMatchButton; }
    static PowerSwitch& tuneSwitch (Editor& e) { return e.tuneSwitch; }
    static juce::Label& tuneLabel (Editor& e) { return e.tuneLabel; }
    static StatusLink& statusLink (Editor& e) { return e.updateFooter.statusLink; }
    static juce::ToggleButton& autoCheckToggle (Editor& e) { return e.updateFooter.autoCheckToggle; }
    static UpdateChecker& updateChecker (Editor& e) { return e.updateFooter.updateChecker; }
    static DownloadPageOpener& downloadPageOpener (Editor& e) { return e.updateFooter.downloadPageOpener; }

    /** A control's bounds in the window's coordinates, wherever it sits among the components. */
    static juce::Rectangle<int> boundsInEditor (Editor& e, juce::Component& control)
    {
        return e.getLocalArea (&control, control.getLocalBounds());
    }
    static juce::Image& logo (Editor& e) { return e.logo; }

    static juce::Slider& glideSlider (Editor& e) { return e.knobFor ("glide").slider; }
    static juce::Label& glideLabel (Editor& e) { return e.knobFor ("glide").label; }

    /** The eleven knobs in the parameters' order, with their label texts. */
    static std::vector<std::pair<juce::Slider*, juce::Label*>> knobs (Editor& e)
    {
        std::vector<std::pair<juce::Slider*, juce::Label*>> result;
        for (auto& k : e.knobs)
            result.emplace_back (&k.slider, &k.label);
        return result;
    }

    /** The value box a slider shows its value in (the one Label among its children). */
    static juce::Label* valueBox (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }

    static juce::Rectangle<int> headerArea (Editor& e) { return e.headerArea; }
    static juce::Rectangle<int> readoutArea (Editor& e) { return e.readoutArea; }
    static juce::Rectangle<int> leftCheek (Editor& e) { return e.leftCheek; }
    static juce::Rectangle<int> rightCheek (Editor& e) { return e.rightCheek; }
    static juce::Rectangle<int> footerArea (Editor& e) { return e.footerArea; }

    static std::vector<std::pair<juce::Rectangle<int>, juce::String>> panels (Editor& e)
    {
        std::vector<std::pair<juce::Rectangle<int>, juce::String>> result;
        for (const auto& p : e.panels)
            result.emplace_back (p.bounds, p.title);
        return result;
    }

    static const juce::String& noteText (Editor& e) { return e.noteText; }
    static const juce::String& hzText (Editor& e) { return e.hzText; }
    static const juce::String& modeText (Editor& e) { return e.modeText; }
    static float lastConfidence (Editor& e) { return e.lastConfidence; }
    static bool lastTuneOn (Editor& e) { return e.lastTuneOn; }
};

/** A processor with its editor, as a host makes them. */
struct EditorFixture : public ::testing::Test
{
    EditorFixture()
        : editor (dynamic_cast<KeshdravoAudioProcessorEditor*> (processor.createEditor()))
    {
    }

    ~EditorFixture() override
    {
        editor.reset();
    }

    /** Sets a parameter's value in its own unit, the way a host automation change arrives. */
    void setParameter (const juce::String& id, float rawValue)
    {
        auto* param = processor.apvts.getParameter (id);
        ASSERT_NE (param, nullptr) << id;
        param->setValueNotifyingHost (param->convertTo0to1 (rawValue));
    }

    float rawParameter (const juce::String& id)
    {
        return processor.apvts.getRawParameterValue (id)->load();
    }

    juce::Image snapshot()
    {
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }

    KeshdravoAudioProcessor processor;
    std::unique_ptr<KeshdravoAudioProcessorEditor> editor;
};

// One suite name per behaviour, so that a filter can pick one; all share the fixture.
struct EditorLayout : EditorFixture {};
struct EditorBindings : EditorFixture {};
struct EditorDrawing : EditorFixture {};
struct EditorReadout : EditorFixture {};
struct EditorControlState : EditorFixture {};
struct EditorUpdateFooterOffline : EditorFixture {};
