#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace keshtest
{
/** Points HOME at a fresh folder whose plug-in settings turn the automatic update check off:
    the editors a test program opens (in its own process and in programs it starts) must not reach
    out to the update service, and nothing is written into the real home folder. The folder is made
    under KESHDRAVO_TEST_HOME when that is set (scripts/test.sh sets it), else under the temp folder.
*/
inline juce::File useOfflineTestHome (const juce::String& folderName)
{
    const auto base = juce::SystemStats::getEnvironmentVariable ("KESHDRAVO_TEST_HOME", {});
    const auto parent = base.isNotEmpty() ? juce::File (base) : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto home = parent.getNonexistentChildFile (folderName, {});

    // Where the plug-in looks with XDG_CONFIG_HOME unset, which a test host must not inherit.
    home.getChildFile (".config/KESH").createDirectory();
    home.getChildFile (".config/KESH/KESHDRAVO.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<PROPERTIES>\n  <VALUE name=\"autoCheckUpdates\" val=\"0\"/>\n</PROPERTIES>\n");
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    return home;
}

/** The home folder the test main made for this executable (OFFLINE_HOME), else an empty File. */
juce::File testHome();
} // namespace keshtest
