#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
/** Points HOME at a fresh folder whose plug-in settings turn the automatic update check off:
    the editors these tests open must not reach out to the update service, and nothing is
    written into the real home folder. */
juce::File useTestHome()
{
    const auto base = juce::SystemStats::getEnvironmentVariable ("KESHDRAVO_TEST_HOME", {});
    const auto parent = base.isNotEmpty() ? juce::File (base) : juce::File::getSpecialLocation (juce::File::tempDirectory);
    const auto home = parent.getNonexistentChildFile ("keshdravo-editor-tests-home", {});

    home.getChildFile ("KESH").createDirectory();
    home.getChildFile ("KESH/KESHDRAVO.settings")
        .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<PROPERTIES>\n  <VALUE name=\"autoCheckUpdates\" val=\"0\"/>\n</PROPERTIES>\n");
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    return home;
}
} // namespace

// The editor needs JUCE's message manager and a display: the tests run under Xvfb.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    const auto home = useTestHome();

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
    }

    home.deleteRecursively();
    return result;
}
