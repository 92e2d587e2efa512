// The built KESHDRAVO.lv2 as lilv's command-line tools (Debian's lilv-utils) see it: the same
// library most Linux LV2 hosts read bundles with.

#include <gtest/gtest.h>

#include "PluginHost.h"

using namespace keshdravo::host;

namespace
{
/** Runs a lilv tool that searches only the folder the built bundle is in. */
juce::String runLilvTool (juce::StringArray command, int* exitCode = nullptr)
{
    const auto previous = juce::SystemStats::getEnvironmentVariable ("LV2_PATH", {});
    setenv ("LV2_PATH", defaultLv2Bundle().getParentDirectory().getFullPathName().toRawUTF8(), 1);

    juce::ChildProcess process;
    juce::String output;

    if (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
    {
        output = process.readAllProcessOutput();
        process.waitForProcessToFinish (60000);

        if (exitCode != nullptr)
            *exitCode = (int) process.getExitCode();
    }
    else
    {
        output = "could not start " + command[0];
    }

    if (previous.isNotEmpty())
        setenv ("LV2_PATH", previous.toRawUTF8(), 1);
    else
        unsetenv ("LV2_PATH");

    return output;
}
} // namespace

TEST (Lv2Tools, Lv2lsListsThePluginUnderItsUri)
{
    const auto output = runLilvTool ({ "lv2ls" });
    EXPECT_EQ (juce::StringArray::fromLines (output.trim()), juce::StringArray { lv2PluginUri() }) << output;
}

TEST (Lv2Tools, Lv2infoShowsTheEditorUiTheStateInterfaceAndTheStereoPorts)
{
    int exitCode = -1;
    const auto info = runLilvTool ({ "lv2info", lv2PluginUri() }, &exitCode);
    ASSERT_EQ (exitCode, 0) << info;
    SCOPED_TRACE (info.toStdString());

    EXPECT_TRUE (info.contains ("Name:              KESHDRAVO"));
    EXPECT_TRUE (info.contains ("Class:             Plugin"));
    EXPECT_TRUE (info.contains ("Author:            KESH"));
    EXPECT_TRUE (info.contains (defaultLv2Bundle().getFullPathName()));
    EXPECT_TRUE (info.contains ("http://lv2plug.in/ns/ext/state#interface"));
    // The plug-in window, as an X11 UI in the same binary.
    EXPECT_TRUE (info.contains (lv2PluginUri() + ":UI"));
    EXPECT_TRUE (info.contains ("http://lv2plug.in/ns/extensions/ui#X11UI"));

    // Audio in and out in stereo, the control ports hosts use for settings, the latency report.
    for (const auto* symbol : { "audio_in_1", "audio_in_2", "audio_out_1", "audio_out_2", "in", "out", "latency", "enabled" })
        EXPECT_TRUE (info.contains (juce::String ("Symbol:      ") + symbol + "\n")) << symbol;

    EXPECT_FALSE (info.contains ("Symbol:      audio_in_3"));
}
