// The factory presets as hosts meet them: each .vstpreset file through JUCE's VST3 preset loading
// (the VST3 SDK's reader, which checks the file's class ID and hands the 'Comp' chunk to the
// component's setState), and each LV2 preset of the built bundle through lilv, as JUCE's LV2
// hosting lists (lilv_plugin_get_related) and restores (lilv_state_new_from_world, then
// lilv_state_restore) them. Every preset must leave exactly its table's values in the plug-in,
// read back from the state the plug-in itself then saves, and play the demo voice cleanly.

#include "FactoryPresets.h"
#include "common/HostTestSupport.h"
#include "common/PresetStateSupport.h"

#include <map>
#include <optional>
#include <set>

using namespace keshdravo::host;
using namespace keshdravo::host::test;

namespace
{
std::vector<FactoryPreset> tablePresets()
{
    std::vector<FactoryPreset> presets;
    EXPECT_EQ (readFactoryPresets (factoryPresetTable(), presets), juce::String());
    return presets;
}

/** The size of the state block at the start of the data: the envelope's header, text and zero. */
size_t stateBlockSize (const juce::MemoryBlock& data)
{
    if (data.getSize() < 8)
        return 0;

    return 8 + (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (data.getData()) + 4) + 1;
}

/** What the VST3 component's getState wrote, taken from JUCE's VST3 host's saved state. */
juce::MemoryBlock vst3ComponentState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock saved, component;
    instance.getStateInformation (saved);

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());

    return component;
}

/** The plug-in state the LV2 wrapper stored, from the Turtle text JUCE's LV2 host saves. */
juce::MemoryBlock lv2PluginState (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock saved;
    instance.getStateInformation (saved);
    return lv2StateBlockInTurtle (saved.toString(), lv2PluginUri());
}

/** Every parameter the plug-in has holds exactly the table's value (as the plug-in's float). */
void expectTableValues (juce::AudioPluginInstance& instance, const FactoryPreset& preset,
                        const std::map<juce::String, double>& stored)
{
    SCOPED_TRACE (preset.name);
    ASSERT_EQ (stored.size(), (size_t) knownParameterIds().size());

    for (const auto& id : knownParameterIds())
    {
        ASSERT_NE (findParameter (instance, id), nullptr) << id;
        ASSERT_TRUE (preset.values.containsKey (id)) << "the preset does not set " << id;
        ASSERT_EQ (stored.count (id), 1u) << "the plug-in did not store " << id;
        EXPECT_EQ ((float) stored.at (id), (float) preset.values[id].getDoubleValue()) << id;
    }
}

/** The demo voice through the instance as it is: finite, clearly audible, never clipping. */
void expectCleanDemo (juce::AudioPluginInstance& instance, const juce::String& name)
{
    SCOPED_TRACE (name);
    const auto demo = makeDemoVoice();
    auto audio = stereoDemo (demo);
    renderInPlace (instance, audio, demo.sampleRate);

    float peak = 0.0f;
    bool finite = true;

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            finite = finite && std::isfinite (audio.getSample (c, i));
            peak = std::max (peak, std::abs (audio.getSample (c, i)));
        }

    ASSERT_TRUE (finite);
    EXPECT_GT (audio.getRMSLevel (0, 0, audio.getNumSamples()), 0.01f);
    EXPECT_LT (peak, 1.0f);
}

//==============================================================================
/** The chunks of a .vstpreset file, read as the VST3 SDK lays them out: 'VST3', a version, the
    class ID as 32 ASCII characters, the chunk list's offset; the list holds id, offset, size. */
struct PresetFileChunks
{
    juce::String classId;
    std::map<juce::String, juce::MemoryBlock> chunks;
};

std::optional<PresetFileChunks> readPresetFile (const juce::MemoryBlock& file)
{
    constexpr size_t headerSize = 4 + 4 + 32 + 8;
    const auto* bytes = static_cast<const char*> (file.getData());

    if (file.getSize() < headerSize || juce::String (bytes, 4) != "VST3")
        return std::nullopt;

    PresetFileChunks result;
    result.classId = juce::String (bytes + 8, 32);
    const auto listOffset = (size_t) juce::ByteOrder::littleEndianInt64 (bytes + 40);

    if (listOffset + 8 > file.getSize() || juce::String (bytes + listOffset, 4) != "List")
        return std::nullopt;

    const auto count = (size_t) juce::ByteOrder::littleEndianInt (bytes + listOffset + 4);

    for (size_t i = 0; i < count; ++i)
    {
        const auto* entry = bytes + listOffset + 8 + i * 20;

        if (entry + 20 > bytes + file.getSize())
            return std::nullopt;

        const auto offset = (size_t) juce::ByteOrder::littleEndianInt64 (entry + 4);
        const auto size = (size_t) juce::ByteOrder::littleEndianInt64 (entry + 12);

        if (offset + size > listOffset)
            return std::nullopt;

        result.chunks[juce::String (entry, 4)] = juce::MemoryBlock (bytes + offset, size);
    }

    return result;
}

juce::File vst3PresetFile (const FactoryPreset& preset)
{
    return juce::File (KESHDRAVO_VST3_PRESETS_DIR).getChildFile (preset.name + ".vstpreset");
}
} // namespace

TEST (FactoryPresets, TableIsCompleteForThePlugIn)
{
    const auto presets = tablePresets();
    ASSERT_GE (presets.size(), 10u);

    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin.instance, nullptr);
    std::set<juce::String> names;

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        EXPECT_TRUE (names.insert (preset.name.toLowerCase()).second) << "two presets share a name";
        EXPECT_TRUE (preset.description.isNotEmpty());
        EXPECT_FALSE (preset.description.containsAnyOf ("\r\n"));

        // Every parameter of the plug-in, each value in its range, in the unit --set takes.
        for (const auto& id : knownParameterIds())
        {
            auto* parameter = findParameter (*plugin.instance, id);
            ASSERT_NE (parameter, nullptr) << id;
            ASSERT_TRUE (preset.values.containsKey (id)) << id;
            const auto value = preset.values[id].getDoubleValue();
            const auto range = ownUnitRangeOf (*parameter);
            EXPECT_TRUE (value >= range.getStart() && value <= range.getEnd()) << id << " = " << value;
        }

        EXPECT_EQ (preset.values.size(), knownParameterIds().size());
    }
}

TEST (FactoryPresets, Vst3PresetFilesLoadExactlyIntoTheComponent)
{
    const auto presets = tablePresets();
    ASSERT_FALSE (presets.empty());

    // Only the table's presets are there: a renamed one leaves no stale file behind.
    EXPECT_EQ (juce::File (KESHDRAVO_VST3_PRESETS_DIR).findChildFiles (juce::File::findFiles, false, "*.vstpreset").size(),
               (int) presets.size());

    for (const auto& preset : presets)
    {
        SCOPED_TRACE (preset.name);
        juce::MemoryBlock file;
        ASSERT_TRUE (vst3PresetFile (preset).loadFileAsData (file)) << vst3PresetFile (preset).getFullPathName();

        const auto chunks = readPresetFile (file);
        ASSERT_TRUE (chunks.has_value());
        ASSERT_EQ (chunks->chunks.count ("Comp"), 1u);
        ASSERT_EQ (chunks->chunks.count ("Info"), 1u);
        auto info = juce::parseXML (chunks->chunks.at ("Info").toString());
        ASSERT_NE (info, nullptr);
        ASSERT_NE (info->getChildByAttribute ("id", "Name"), nullptr);
        EXPECT_EQ (info->getChildByAttribute ("id", "Name")->getStringAttribute ("value"), preset.name);

        // A fresh instance, as a host has when the user picks a preset file.
        auto plugin = loadBuiltPlugin();
        ASSERT_NE (plugin.instance, nullptr);

        // The SDK's reader refuses a file whose class ID is not the component's.
        ASSERT_TRUE (juce::VST3PluginFormat::setStateFromVSTPresetFile (plugin.instance.get(), file));

        const auto component = vst3ComponentState (*plugin.instance);
        expectTableValues (*plugin.instance, preset, valuesInStateBlock (component));

        // The chunk ends with the same private-data trailer the component's getState writes.
        const auto& comp = chunks->chunks.at ("Comp");
        const auto compBlock = stateBlockSize (comp), savedBlock = stateBlockSize (component);
        ASSERT_TRUE (compBlock <= comp.getSize() && savedBlock <= component.getSize());
        const auto hexAfter = [] (const juce::MemoryBlock& data, size_t start)
        {
            return juce::String::toHexString (static_cast<const char*> (data.getData()) + start, (int) (data.getSize() - start));
        };
        EXPECT_EQ (hexAfter (comp, compBlock), hexAfter (component, savedBlock));

        expectCleanDemo (*plugin.instance, preset.name);
    }
}

TEST (FactoryPresets, Vst3PresetFilesNameTheComponentsClass)
{
    const auto presets = tablePresets();
    ASSERT_FALSE (presets.empty());

    juce::MemoryBlock file;
    ASSERT_TRUE (vst3PresetFile (presets.front()).loadFileAsData (file));

    // One digit of the class ID changed: the host's reader must refuse the file and leave the
    // plug-in as it was (this is what proves the ID in the files is the module's).
    auto* classId = static_cast<char*> (file.getData()) + 8;
    classId[31] = classId[31] == '0' ? '1' : '0';

    auto plugin = loadBuiltPlugin();
    ASSERT_NE (plugin.instance, nullptr);
    const auto before = valuesInStateBlock (vst3ComponentState (*plugin.instance));
    EXPECT_FALSE (juce::VST3PluginFormat::setStateFromVSTPresetFile (plugin.instance.get(), file));
    EXPECT_EQ (valuesInStateBlock (vst3ComponentState (*plugin.instance)), before);
}

TEST (FactoryPresets, Lv2PresetsAreListedAndRestoreExactly)
{
    const auto presets = tablePresets();
    ASSERT_FALSE (presets.empty());

    auto plugin = loadBuiltLv2();
    ASSERT_NE (plugin.instance, nullptr);

    // JUCE's LV2 hosting offers the bundle's presets as programs, found as every LV2 host finds
    // them: exactly the table's, nothing else.
    std::map<juce::String, int> programs;

    for (int i = 0; i < plugin.instance->getNumPrograms(); ++i)
        programs[plugin.instance->getProgramName (i)] = i;

    std::set<juce::String> listed, table;

    for (const auto& program : programs)
        listed.insert (program.first);

    for (const auto& preset : presets)
        table.insert (preset.name);

    EXPECT_EQ (listed, table);
    EXPECT_EQ (plugin.instance->getNumPrograms(), (int) presets.size());

    // Each is restored into the instance that has just had another one, as a user steps
    // through the menu; the last preset goes first so that every step changes values.
    for (size_t step = 0; step <= presets.size(); ++step)
    {
        const auto& preset = presets[step == 0 ? presets.size() - 1 : step - 1];

        if (programs.count (preset.name) == 0)
            continue;

        plugin.instance->setCurrentProgram (programs[preset.name]);
        expectTableValues (*plugin.instance, preset, valuesInStateBlock (lv2PluginState (*plugin.instance)));
    }
}
