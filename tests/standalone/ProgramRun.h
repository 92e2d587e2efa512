#pragma once

// Starting the standalone program as a user does, watching for its window and closing it: shared
// by the tests that run the real program.

#include "XWindows.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace keshtest
{
using namespace std::chrono_literals;

inline constexpr auto windowTimeout = 60s;   // a cold start under Xvfb on a loaded machine
inline constexpr auto quitTimeout = 20s;
// The wrapper draws its own title bar (26 pixels high) with the close button at its right end.
inline constexpr int titleBarHeight = 26;
inline constexpr int closeButtonFromRight = 15, closeButtonFromTop = 13;

/** The program, started with fork and exec; killed if a test leaves it running. A limit on its
    address space, when given, makes a run that would take the machine's memory fail at once. */
class RunningProgram
{
public:
    RunningProgram (const char* path, const juce::File& log, std::optional<rlim_t> addressSpaceBytes = std::nullopt)
    {
        pid = fork();

        if (pid == 0)
        {
            const auto fd = open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (fd, STDOUT_FILENO);
            dup2 (fd, STDERR_FILENO);

            if (addressSpaceBytes)
            {
                const rlimit limit { *addressSpaceBytes, *addressSpaceBytes };
                setrlimit (RLIMIT_AS, &limit);
            }

            execl (path, path, static_cast<char*> (nullptr));
            _exit (127);
        }
    }

    ~RunningProgram()
    {
        if (pid > 0 && ! status)
        {
            kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    RunningProgram (const RunningProgram&) = delete;
    RunningProgram& operator= (const RunningProgram&) = delete;

    pid_t getPid() const { return pid; }

    /** The wait status once the program has ended, polling until the timeout. */
    std::optional<int> waitForExit (std::chrono::milliseconds timeout)
    {
        for (const auto end = std::chrono::steady_clock::now() + timeout; ! status && std::chrono::steady_clock::now() < end;)
        {
            int waitStatus = 0;

            if (waitpid (pid, &waitStatus, WNOHANG) == pid)
                status = waitStatus;
            else
                std::this_thread::sleep_for (50ms);
        }

        return status;
    }

    bool isRunning() { return ! waitForExit (0ms); }

private:
    pid_t pid = -1;
    std::optional<int> status;
};

/** The program's top-level window once it is on screen, while the program runs. */
inline std::optional<XWindowInfo> waitForWindow (RunningProgram& program)
{
    for (const auto end = std::chrono::steady_clock::now() + windowTimeout;
         std::chrono::steady_clock::now() < end && program.isRunning();
         std::this_thread::sleep_for (100ms))
    {
        if (auto window = findWindowOfProcess (program.getPid()); window && window->viewable)
            return window;
    }

    return std::nullopt;
}

inline juce::File homeFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
}

/** Where the program keeps its settings, as JUCE's standalone application does. */
inline juce::File programSettingsFile()
{
    return homeFolder().getChildFile (".config/KESHDRAVO.settings");
}

inline std::string describeExit (const std::optional<int>& status, const juce::File& log)
{
    std::string text = ! status ? "still running"
                     : WIFEXITED (*status) ? "exit status " + std::to_string (WEXITSTATUS (*status))
                     : WIFSIGNALED (*status) ? "killed by signal " + std::to_string (WTERMSIG (*status))
                                             : "stopped";
    return text + "; its output:\n" + log.loadFileAsString().toStdString();
}

/** A mouse click on the window, as the user makes it (xdotool, through the XTEST extension). */
inline bool clickInWindow (unsigned long windowId, int x, int y)
{
    juce::ChildProcess xdotool;
    return xdotool.start (juce::StringArray { "xdotool", "mousemove", "--window", juce::String ((juce::int64) windowId),
                                              juce::String (x), juce::String (y), "click", "1" })
           && xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
}

/** Clicks the window's close button. */
inline bool clickCloseButton (const XWindowInfo& window)
{
    return clickInWindow (window.id, window.width - closeButtonFromRight, closeButtonFromTop);
}
} // namespace keshtest
