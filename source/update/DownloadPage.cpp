#include "update/DownloadPage.h"

#include "update/UpdateChecker.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
    // Started openers are kept until they have exited, so that they are reaped and do not
    // linger as zombies for the rest of the host's life.
    std::mutex openersLock;
    std::vector<std::unique_ptr<juce::ChildProcess>> runningOpeners;
}

bool DownloadPage::openWith (const juce::String& program, const juce::String& url)
{
    if (program.isEmpty() || ! UpdateChecker::isAcceptableDownloadUrl (url))
        return false;

    std::lock_guard<std::mutex> lock (openersLock);

    runningOpeners.erase (std::remove_if (runningOpeners.begin(), runningOpeners.end(),
                                          [] (const auto& p) { return ! p->isRunning(); }),
                          runningOpeners.end());

    auto opener = std::make_unique<juce::ChildProcess>();

    // No stream flags: the opener's output goes to /dev/null rather than into a pipe nobody reads.
    if (! opener->start (juce::StringArray { program, url }, 0))
        return false;

    runningOpeners.push_back (std::move (opener));
    return true;
}

bool DownloadPage::openInBrowser (const juce::String& url)
{
   #if JUCE_LINUX || JUCE_BSD
    return openWith ("xdg-open", url);
   #else
    // The system's own URL handlers take the address as data, not as a command line.
    return UpdateChecker::isAcceptableDownloadUrl (url) && juce::URL (url).launchInDefaultBrowser();
   #endif
}
