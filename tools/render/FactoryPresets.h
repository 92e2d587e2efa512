#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** One factory preset of presets/factory.json: its name, its line of description and every
    parameter's value in the parameter's own unit, as --set takes it. */
struct FactoryPreset
{
    juce::String name, description;
    juce::StringPairArray values;   ///< parameter ID -> value text
};

/** The table this build's presets are made from. */
juce::File factoryPresetTable();

/** readFactoryPresets: every preset of the table, in its order. Returns an error text, empty on
    success. */
juce::String readFactoryPresets (const juce::File& table, std::vector<FactoryPreset>& presets);

/** The preset with this name (ignoring case), or nullptr. */
const FactoryPreset* findFactoryPreset (const std::vector<FactoryPreset>& presets, const juce::String& name);
