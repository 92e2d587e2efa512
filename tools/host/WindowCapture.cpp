/*
 * Takes a picture of a window by running an external program on its X window ID, and turns a
 * failed start, a failed run or a missing picture into an error text. The call blocks the calling
 * thread meanwhile.
 */
#include "WindowCapture.h"

namespace keshdravo::host
{
juce::String captureWindow (juce::Component& topLevel, const juce::File& png)
{
    constexpr int captureTimeoutMs = 20000;

    auto* handle = topLevel.getWindowHandle();

    if (handle == nullptr)
        return "the window is not on screen";

    // On X11 the native handle is the window's ID itself, not a pointer to follow: 58720263
    // becomes 3800007, and 0x is put in front below.
    const auto windowId = juce::String::toHexString ((juce::pointer_sized_int) handle);

    if (! png.getParentDirectory().isDirectory())
        return "cannot write screenshot: " + png.getFullPathName();

    juce::ChildProcess import;

    // The png: prefix fixes the format whatever extension the file has.
    if (! import.start (juce::StringArray { "import", "-silent", "-window", "0x" + windowId,
                                            "png:" + png.getFullPathName() },
                        juce::ChildProcess::wantStdErr))
        return "cannot run imagemagick's import to take the screenshot";

    const auto messages = import.readAllProcessOutput().trim();

    if (! import.waitForProcessToFinish (captureTimeoutMs))
    {
        import.kill();
        return "taking the screenshot timed out";
    }

    if (import.getExitCode() != 0 || ! png.existsAsFile())
        return "taking the screenshot failed" + (messages.isNotEmpty() ? ": " + messages.upToFirstOccurrenceOf ("\n", false, false)
                                                                       : juce::String());
    return {};
}
} // namespace keshdravo::host
