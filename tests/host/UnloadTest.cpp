#include <gtest/gtest.h>

#include "PluginHost.h"
#include "common/UpdateTestSupport.h"

// A host closes KESHDRAVO's window while its update check is stalled inside the network, releases
// the plug-in and unloads the module straight away. Nothing of the module may still be running
// then: the probe stays alive well past every time-out of the old request and must not crash.
// Closing the window must not make the host wait either.
TEST (ModuleLifetime, UnloadRightAfterClosingAWindowWithAStalledCheck)
{
    keshtest::TestServer server;
    ASSERT_TRUE (server.isRunning());

    juce::StringArray command { KESHDRAVO_UNLOAD_PROBE,
                                keshdravo::host::defaultPluginFile().getFullPathName(),
                                server.getBaseUrl(),
                                server.getLogFile().getFullPathName() };

    juce::ChildProcess probe;
    ASSERT_TRUE (probe.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = probe.readAllProcessOutput();
    ASSERT_TRUE (probe.waitForProcessToFinish (30000));
    SCOPED_TRACE (output.toStdString() + "\nserver log:\n" + server.describeLog().toStdString());

    EXPECT_TRUE (output.contains ("CHECK_STARTED"));
    EXPECT_TRUE (output.contains ("UNLOADED 1")) << "the module was never unloaded, so the test would prove nothing";
    EXPECT_TRUE (output.contains ("ALIVE")) << "the probe died after the module was unloaded";
    EXPECT_EQ (probe.getExitCode(), 0u);

    const auto closeMs = output.fromFirstOccurrenceOf ("CLOSE_MS ", false, false).upToFirstOccurrenceOf ("\n", false, false);
    ASSERT_TRUE (closeMs.isNotEmpty());
    EXPECT_LT (closeMs.getDoubleValue(), 100.0);

    // The stalled request was the window's check, to the build's own service, and the closing dropped it.
    const auto requests = server.getRequests();
    ASSERT_EQ (requests.size(), 1);
    EXPECT_TRUE (requests[0]["path"].toString().endsWith (":443"));
    EXPECT_TRUE (requests[0]["user_agent"].toString().startsWith ("KESHDRAVO/"));
    EXPECT_EQ (server.countEvents ("client_left"), 1);
}
