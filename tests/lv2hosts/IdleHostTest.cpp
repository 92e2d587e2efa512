// A loaded plug-in that nothing asks anything of must leave the host's cores alone. An LV2 host
// gives the plug-in no run loop, so the module runs a message thread of its own; a thread that
// wakes to look for work takes a core each time from whatever the host runs there, its audio
// thread among them. This host (see Lv2TestHost.h) runs no thread of its own.

#include "Lv2TestHost.h"

#include "common/HostTestSupport.h"

#include <chrono>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

using namespace keshdravo::host;
using namespace keshdravo::lv2hosts;

namespace
{
/** Every thread of this process, with how often it has given up its core or been taken off it. */
std::map<std::string, long long> contextSwitchesByThread()
{
    std::map<std::string, long long> switches;

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                            juce::File::findDirectories))
    {
        std::ifstream status (entry.getFile().getChildFile ("status").getFullPathName().toStdString());
        long long total = 0;

        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stoll (line.substr (line.find (':') + 1));

        switches[entry.getFile().getFileName().toStdString()] = total;
    }

    return switches;
}
} // namespace

TEST (IdleLv2Host, ThePluginsThreadsSleepWhileTheHostAsksNothing)
{
    AudacityLikeHost host;
    const auto lv2Folder = defaultLv2Bundle().getParentDirectory().getFullPathName().toStdString();
    ASSERT_EQ (host.instantiate (lv2Folder, lv2PluginUri().toStdString(), 44100.0, 512, BlockLengthOptions::audacity, 512), "");

    // What a new instance starts settles first (the parameter tree's first writes, say).
    std::this_thread::sleep_for (std::chrono::milliseconds (300));

    const auto before = contextSwitchesByThread();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for (std::chrono::seconds (1));
    const auto after = contextSwitchesByThread();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    // Every thread but this one, which slept through it: the module's, the test's own JUCE threads
    // and whatever the sanitizers run. A thread that looks for messages every millisecond alone
    // wakes about 900 times a second; one that waits for them, a few times.
    const auto self = std::to_string (gettid());
    long long wakeUps = 0;

    for (const auto& [thread, count] : after)
        if (thread != self && before.count (thread) != 0)
            wakeUps += count - before.at (thread);

    EXPECT_LT ((double) wakeUps / seconds, 150.0) << "over " << after.size() - 1 << " threads";
}
