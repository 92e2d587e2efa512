#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Something that opens a download page; the editor holds one so that tests can see
    the address instead of a browser opening. Returns false when nothing was started. */
using DownloadPageOpener = std::function<bool (const juce::String& url)>;

/**
    Opening the download page in the user's web browser.

    The address may come from the network, so it never passes through a shell: on Linux the
    desktop's opener is started with an argument vector that holds the address as one argument.
    Anything but a plain http(s) address (UpdateChecker::isAcceptableDownloadUrl) is refused.
*/
namespace DownloadPage
{
    /** Starts program with url as its only argument, without a shell, with none of the host's
        open files or sockets, and without leaving a zombie behind. */
    bool openWith (const juce::String& program, const juce::String& url);

    /** Opens url in the default browser: "xdg-open" on Linux, the system's URL handler elsewhere. */
    bool openInBrowser (const juce::String& url);
}
