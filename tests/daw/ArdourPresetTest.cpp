// The factory presets in Debian's Ardour: the LV2 ones are listed from the installed bundle and
// loading one through Ardour's preset menu code leaves exactly its values in the plug-in, as the
// state Ardour saves with the session shows; the .vstpreset files in ~/.vst3/presets are listed
// for the VST3.

#include <gtest/gtest.h>

#include "ArdourSession.h"
#include "FactoryPresets.h"
#include "PluginHost.h"
#include "common/OfflineTestHome.h"
#include "common/PresetStateSupport.h"

#include <algorithm>
#include <set>

TEST (ArdourPresets, Lv2PresetsAreListedAndLoadingOneSetsItsValues)
{
    std::vector<FactoryPreset> presets;
    ASSERT_EQ (readFactoryPresets (factoryPresetTable(), presets), juce::String());
    ASSERT_FALSE (presets.empty());

    // Installed as a user installs them: the bundle in ~/.lv2, the preset files under ~/.vst3.
    const auto home = keshtest::testHome();
    ASSERT_TRUE (juce::File (KESHDRAVO_VST3_PRESETS_DIR).copyDirectoryTo (home.getChildFile (".vst3/presets/KESH/KESHDRAVO")));
    ASSERT_TRUE (home.getChildFile (".lv2").createDirectory());
    const auto log = home.getChildFile ("copy-lv2.log");
    ASSERT_EQ (keshdravo::daw::runProgram ({ "cp", "-a", keshdravo::host::defaultLv2Bundle().getFullPathName(),
                                             home.getChildFile (".lv2").getFullPathName() }, {}, log), 0)
        << log.loadFileAsString();

    keshdravo::daw::ArdourHost host;
    ASSERT_EQ (host.setUp (home, keshdravo::host::defaultPluginFile()), juce::String());

    // A preset whose values are none of the defaults, so that a load that did nothing shows.
    const auto* found = findFactoryPreset (presets, "Talk-Box Bass");
    ASSERT_NE (found, nullptr);
    const auto& chosen = *found;
    const auto session = home.getChildFile ("presets-session");
    const auto run = host.run ("presets.lua", { { "KESH_SESSION_DIR", session.getFullPathName() },
                                                { "KESH_SESSION_NAME", "presets" },
                                                { "KESH_SAMPLE_RATE", "44100" },
                                                { "KESH_PRESET", chosen.name } });
    ASSERT_TRUE (run.finished()) << run.output;

    std::set<juce::String> listedLv2, listedVst3, table;

    for (const auto& report : run.reportsFor ("listed"))
        (report[0] == "LV2" ? listedLv2 : listedVst3).insert (report[1]);

    for (const auto& preset : presets)
        table.insert (preset.name.replace (" ", "_"));

    // Ardour 7.3 also lists the .vstpreset files it finds under ~/.vst3/presets/KESH/KESHDRAVO.
    EXPECT_EQ (listedLv2, table);
    EXPECT_EQ (listedVst3, table);

    ASSERT_EQ (run.reportsFor ("loaded").size(), 1u);
    EXPECT_EQ (run.reportsFor ("loaded")[0][0], chosen.name.replace (" ", "_"));

    // The plug-in's own state, as Ardour saved it for the session through LV2 state.
    // Ardour keeps each saved state in a folder of its own; the last one written is the session's.
    auto stateFiles = session.findChildFiles (juce::File::findFiles, true, "state.ttl");
    ASSERT_FALSE (stateFiles.isEmpty()) << "no LV2 state in the session";
    std::sort (stateFiles.begin(), stateFiles.end(), [] (const juce::File& a, const juce::File& b)
               { return a.getLastModificationTime() < b.getLastModificationTime(); });
    const auto values = keshdravo::host::test::valuesInStateBlock (
        keshdravo::host::test::lv2StateBlockInTurtle (stateFiles.getLast().loadFileAsString(), keshdravo::host::lv2PluginUri()));

    ASSERT_EQ (values.size(), (size_t) keshdravo::host::knownParameterIds().size());

    for (const auto& id : keshdravo::host::knownParameterIds())
    {
        ASSERT_EQ (values.count (id), 1u) << id;
        EXPECT_EQ ((float) values.at (id), (float) chosen.values[id].getDoubleValue()) << id;
    }
}
