// The standalone program KESHDRAVO, run as a separate process on the tests' X server with a
// home folder of its own (automatic update check off, so it never asks the network), then
// closed the two ways a user closes it: the window's close button and Ctrl-C in a terminal.

#include <gtest/gtest.h>

#include "ProgramRun.h"

#include <csignal>

namespace
{
using namespace keshtest;

constexpr int editorWidth = 900, editorHeight = 542;
constexpr int frameAllowance = 10;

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
    const auto settings = programSettingsFile();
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
        ASSERT_TRUE (clickCloseButton (*window));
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
