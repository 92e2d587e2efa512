/*
 * Turns the JSON table of presets into FactoryPreset records and looks one up by name. Numbers are
 * stored as text because a preset's values are applied the same way as settings typed on the
 * command line. Reading stops at the first bad entry.
 */
#include "FactoryPresets.h"

juce::File factoryPresetTable()
{
    return juce::File (KESHDRAVO_FACTORY_PRESETS);
}

juce::String readFactoryPresets (const juce::File& table, std::vector<FactoryPreset>& presets)
{
    const auto fail = [&table] (const juce::String& what) { return table.getFullPathName() + ": " + what; };

    if (! table.existsAsFile())
        return fail ("no such file");

    juce::var root;

    if (const auto result = juce::JSON::parse (table.loadFileAsString(), root); result.failed())
        return fail (result.getErrorMessage());

    const auto* list = root["presets"].getArray();

    if (list == nullptr)
        return fail ("no list of presets");

    // Failures up to here leave the caller's vector as it was; a bad entry further down leaves the
    // presets read before it.
    presets.clear();

    for (const auto& entry : *list)
    {
        FactoryPreset preset { entry["name"].toString(), entry["description"].toString(), {} };
        auto* values = entry["values"].getDynamicObject();

        if (preset.name.isEmpty() || values == nullptr)
            return fail ("a preset without a name or values");

        for (const auto& property : values->getProperties())
        {
            // A JSON true or a quoted "1" is refused as well.
            if (! property.value.isDouble() && ! property.value.isInt() && ! property.value.isInt64())
                return fail ("'" + preset.name + "' has a value for " + property.name.toString() + " that is not a number");

            // Enough digits that the text reads back as the table's number.
            preset.values.set (property.name.toString(), juce::String ((double) property.value, 17));
        }

        presets.push_back (std::move (preset));
    }

    return {};
}

// The result points into the vector, so it is valid only while that vector lives unchanged. Spaces
// around the wanted name are dropped, and the first match wins.
const FactoryPreset* findFactoryPreset (const std::vector<FactoryPreset>& presets, const juce::String& name)
{
    for (const auto& preset : presets)
        if (preset.name.equalsIgnoreCase (name.trim()))
            return &preset;

    return nullptr;
}
