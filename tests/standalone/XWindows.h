#pragma once

// Plain C++ over Xlib, kept apart from JUCE's headers: Xlib's macros (None, Bool, Status) clash
// with JUCE names.

#include <optional>
#include <string>
#include <sys/types.h>

namespace keshtest
{
/** A top-level window as the X server sees it. */
struct XWindowInfo
{
    unsigned long id = 0;
    std::string title;
    int width = 0, height = 0;
    bool viewable = false;
};

/** findWindowOfProcess: the first window under the root, searched depth first, whose _NET_WM_PID
    is pid and whose title is not empty; nothing when there is none (or no X server). */
std::optional<XWindowInfo> findWindowOfProcess (pid_t pid);

} // namespace keshtest
