// The standalone program KESHDRAVO, run as a separate process on the tests' X server with a
// home folder of its own (automatic update check off, so it never asks the network), then
// closed the two ways a user closes it: the window's close button and Ctrl-C in a terminal.

#include <gtest/gtest.h>

#include "XWindows.h"
#include "common/OfflineTestHome.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace std::chrono_literals;

constexpr auto windowTimeout = 60s;   // a cold start under Xvfb on a loaded machine
constexpr auto quitTimeout = 20s;
constexpr int editorWidth = 900, editorHeight = 542;
constexpr int frameAllowance = 10;
// The wrapper draws its own title bar (26 pixels high) with the close button at its right end.
constexpr int closeButtonFromRight = 15, closeButtonFromTop = 13;

/** The program, started with fork and exec; killed if a test leaves it running. */
class RunningProgram
{
public:
    RunningProgram (const char* path, const juce::File& log)
    {
        pid = fork();

        if (pid == 0)
        {
            const auto fd = open (log.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2 (fd, STDOUT_FILENO);
            dup2 (fd, STDERR_FILENO);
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
std::optional<keshtest::XWindowInfo> waitForWindow (RunningProgram& program)
{
    for (const auto end = std::chrono::steady_clock::now() + windowTimeout;
         std::chrono::steady_clock::now() < end && program.isRunning();
         std::this_thread::sleep_for (100ms))
    {
        if (auto window = keshtest::findWindowOfProcess (program.getPid()); window && window->viewable)
            return window;
    }

    return std::nullopt;
}

juce::File homeFolder()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
}

std::string describeExit (const std::optional<int>& status, const juce::File& log)
{
    std::string text = ! status ? "still running"
                     : WIFEXITED (*status) ? "exit status " + std::to_string (WEXITSTATUS (*status))
                     : WIFSIGNALED (*status) ? "killed by signal " + std::to_string (WTERMSIG (*status))
                                             : "stopped";
    return text + "; its output:\n" + log.loadFileAsString().toStdString();
}

/** A mouse click on the window, as the user makes it (xdotool, through the XTEST extension). */
bool clickInWindow (unsigned long windowId, int x, int y)
{
    juce::ChildProcess xdotool;
    return xdotool.start (juce::StringArray { "xdotool", "mousemove", "--window", juce::String ((juce::int64) windowId),
                                              juce::String (x), juce::String (y), "click", "1" })
           && xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
}

enum class QuitBy { closeButton, interrupt };

struct QuitCase
{
    QuitBy how;
    const char* name;
};

// Names the case in test listings (instead of the struct's bytes).
[[maybe_unused]] void PrintTo (const QuitCase& c, std::ostream* os)
{
    *os << c.name;
}

class StandaloneProgram : public testing::TestWithParam<QuitCase>
{
};
} // namespace

TEST_P (StandaloneProgram, ShowsTheEditorWithoutASoundCardAndQuitsCleanly)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "no X server: run under xvfb-run";

    const auto log = homeFolder().getNonexistentChildFile ("standalone", ".log");
    const auto settings = homeFolder().getChildFile (".config/KESHDRAVO.settings");
    settings.deleteFile();

    RunningProgram program (KESHDRAVO_STANDALONE_PROGRAM, log);
    ASSERT_GT (program.getPid(), 0);

    const auto window = waitForWindow (program);
    ASSERT_TRUE (window.has_value()) << "no window appeared; the program: " << describeExit (program.waitForExit (0ms), log);

    EXPECT_EQ (window->title, "KESHDRAVO");
    // The editor plus the wrapper's thin frame, and its options bar above the editor.
    EXPECT_GE (window->width, editorWidth);
    EXPECT_LE (window->width, editorWidth + frameAllowance);
    EXPECT_GE (window->height, editorHeight);

    // Let it run a moment with its window up, as a user would, before quitting.
    std::this_thread::sleep_for (500ms);
    ASSERT_TRUE (program.isRunning()) << describeExit (program.waitForExit (0ms), log);

    if (GetParam().how == QuitBy::closeButton)
    {
        ASSERT_TRUE (clickInWindow (window->id, window->width - closeButtonFromRight, closeButtonFromTop));
    }
    else
    {
        ASSERT_EQ (kill (program.getPid(), SIGINT), 0);
    }

    const auto status = program.waitForExit (quitTimeout);
    ASSERT_TRUE (status.has_value()) << "did not quit within " << quitTimeout.count() << " s";
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << describeExit (status, log);

    // The close button goes through the wrapper's own quit, which first saves the plug-in's
    // state with its settings in the (temporary) home folder, for the next start.
    if (GetParam().how == QuitBy::closeButton)
    {
        EXPECT_TRUE (settings.loadFileAsString().contains ("filterState")) << settings.getFullPathName();
    }
}

INSTANTIATE_TEST_SUITE_P (QuitBy, StandaloneProgram,
                          testing::Values (QuitCase { QuitBy::closeButton, "WindowCloseButton" },
                                           QuitCase { QuitBy::interrupt, "CtrlC" }),
                          [] (const testing::TestParamInfo<QuitCase>& testCase) { return std::string (testCase.param.name); });

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const auto home = keshtest::useOfflineTestHome ("keshdravo-standalone-tests-home");
    const auto result = RUN_ALL_TESTS();
    home.deleteRecursively();
    return result;
}
