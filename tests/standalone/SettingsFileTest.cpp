// The standalone program started over a damaged settings file: it must come up with its window
// as usual, keep the damaged file aside, start from its defaults and write a sound file when it
// quits. And a sound file the program wrote itself must still be read back.

#include <gtest/gtest.h>

#include "ProgramRun.h"
#include "standalone/SettingsFileCheck.h"

#include <functional>
#include <sys/stat.h>

namespace
{
using namespace keshtest;

constexpr int editorWidth = 900, editorHeight = 542;

// Room for the program's usual needs, far below what reading a huge file would take: an old
// build that reads it all fails at once instead of taking the machine's memory.
constexpr rlim_t addressSpaceBytes = rlim_t (3) << 30;

juce::File asideFile()
{
    return programSettingsFile().getSiblingFile ("KESHDRAVO.settings.damaged");
}

void removeSettingsFiles()
{
    for (const auto& f : { programSettingsFile(), asideFile() })
    {
        if (f.isDirectory())
            f.deleteRecursively();
        else
            ::unlink (f.getFullPathName().toRawUTF8());
    }

    programSettingsFile().getParentDirectory().createDirectory();
}

juce::MemoryBlock contentOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

/** The plug-in state the program saved in its settings file, as JUCE encodes it. */
juce::String savedState()
{
    const auto xml = juce::parseXML (programSettingsFile());

    if (xml == nullptr)
        return {};

    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        if (value->getStringAttribute ("name") == "filterState")
            return value->getStringAttribute ("val");

    return {};
}

bool settingsFileIsSound()
{
    const auto bytes = contentOf (programSettingsFile());
    return programSettingsFile().existsAsFile()
           && SettingsFileCheck::check (bytes.getData(), bytes.getSize()) == SettingsFileCheck::Verdict::sound;
}

/** Starts the program, waits for its window, lets `whileRunning` act on it, then closes it with
    the close button (which saves the settings) and expects a clean exit. */
void runProgramOnce (const std::function<void (const XWindowInfo&)>& whileRunning = {})
{
    const auto log = homeFolder().getNonexistentChildFile ("standalone", ".log");
    RunningProgram program (KESHDRAVO_STANDALONE_PROGRAM, log, addressSpaceBytes);
    ASSERT_GT (program.getPid(), 0);

    const auto window = waitForWindow (program);
    ASSERT_TRUE (window.has_value()) << "no window within " << windowTimeout.count() << " s; the program: "
                                     << describeExit (program.waitForExit (0ms), log);
    EXPECT_EQ (window->title, "KESHDRAVO");

    std::this_thread::sleep_for (500ms);

    if (whileRunning)
        whileRunning (*window);

    ASSERT_TRUE (program.isRunning()) << describeExit (program.waitForExit (0ms), log);
    ASSERT_TRUE (clickCloseButton (*window));

    const auto status = program.waitForExit (quitTimeout);
    ASSERT_TRUE (status.has_value()) << "did not quit within " << quitTimeout.count() << " s";
    EXPECT_TRUE (WIFEXITED (*status) && WEXITSTATUS (*status) == 0) << describeExit (status, log);
}

std::string repeat (const std::string& s, size_t times)
{
    std::string out;
    out.reserve (s.size() * times);

    for (size_t i = 0; i < times; ++i)
        out += s;

    return out;
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";

/** JUCE's compressed form: its magic number, then a zlib stream that inflates to about a
    gigabyte of values (a count, then key and value strings), in a file under the size limit. */
void writeCompressedBomb (const juce::File& file)
{
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    out.write ("CPRP", 4);
    out.flush();

    juce::GZIPCompressorOutputStream zipped (out, 9);
    zipped.writeInt (0x7fffffff);
    const std::string chunk = repeat (std::string ("k\0v", 4), 1 << 18);

    for (int i = 0; i < 900; ++i)
        zipped.write (chunk.data(), chunk.size());
}

/** A file that starts as the program's own and then runs on for gigabytes (a hole: it takes no
    disk space), as a failing disk or a crash can leave one. */
void writeHugeFile (const juce::File& file)
{
    writeBytes (file, header);
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), (off_t) 4 << 30), 0);
}

enum class Kind { regular, fifo, directory };

struct DamagedCase
{
    const char* name;
    Kind kind;
    std::function<void (const juce::File&)> make;
};

[[maybe_unused]] void PrintTo (const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedSettingsFile : public testing::TestWithParam<DamagedCase>
{
};
} // namespace

TEST_P (DamagedSettingsFile, StartsWithDefaultsKeepsTheFileAsideAndWritesASoundOne)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "no X server: run under xvfb-run";

    const auto& damaged = GetParam();
    const auto settings = programSettingsFile();
    removeSettingsFiles();
    damaged.make (settings);

    struct stat before {};
    ASSERT_EQ (::lstat (settings.getFullPathName().toRawUTF8(), &before), 0);
    const auto bytesBefore = damaged.kind == Kind::regular && before.st_size < (1 << 24) ? contentOf (settings) : juce::MemoryBlock();

    runProgramOnce();

    // Nothing the user had is lost: the very same file, moved aside.
    struct stat after {};
    ASSERT_EQ (::lstat (asideFile().getFullPathName().toRawUTF8(), &after), 0) << "not kept aside";
    EXPECT_EQ (after.st_ino, before.st_ino);
    EXPECT_EQ (after.st_size, before.st_size);

    if (damaged.kind == Kind::regular && bytesBefore.getSize() > 0)
    {
        EXPECT_EQ (contentOf (asideFile()), bytesBefore);
    }

    EXPECT_EQ (S_ISFIFO (after.st_mode), damaged.kind == Kind::fifo);
    EXPECT_EQ (S_ISDIR (after.st_mode), damaged.kind == Kind::directory);

    // A fresh file in its place, which the next start reads.
    EXPECT_TRUE (settingsFileIsSound());
    EXPECT_TRUE (savedState().isNotEmpty());
}

INSTANTIATE_TEST_SUITE_P (
    Damage, DamagedSettingsFile,
    testing::Values (
        DamagedCase { "NestedElements", Kind::regular, [] (const juce::File& f)
                      { writeBytes (f, header + "<VALUE name=\"audioSetup\">" + repeat ("<a>", 200000)); } },
        DamagedCase { "StateOfLengthMinusOne", Kind::regular, [] (const juce::File& f)
                      { writeBytes (f, header + "  <VALUE name=\"filterState\" val=\"-1.AAAA\"/>\n</PROPERTIES>\n"); } },
        DamagedCase { "EscapedSetUpNestedDeep", Kind::regular, [] (const juce::File& f)
                      { writeBytes (f, header + "  <VALUE name=\"audioSetup\" val=\"" + repeat ("&lt;a&gt;", 100000) + "\"/>\n</PROPERTIES>\n"); } },
        DamagedCase { "CompressedFormInflatingToAGigabyte", Kind::regular, writeCompressedBomb },
        DamagedCase { "FourGigabytes", Kind::regular, writeHugeFile },
        DamagedCase { "Fifo", Kind::fifo, [] (const juce::File& f)
                      { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); } },
        DamagedCase { "Directory", Kind::directory, [] (const juce::File& f)
                      { ASSERT_TRUE (f.createDirectory()); } }),
    [] (const testing::TestParamInfo<DamagedCase>& testCase) { return std::string (testCase.param.name); });

// The program's own file, with a plug-in state the user changed, read back on the next start.
TEST (SoundSettingsFile, KeepsThePluginStateAcrossARestart)
{
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "no X server: run under xvfb-run";
    removeSettingsFiles();

    runProgramOnce();
    const auto defaultState = savedState();
    ASSERT_TRUE (defaultState.isNotEmpty());

    // The level-match switch (126 x 26 at 720, 420 in the editor), below the wrapper's title bar
    // and inside its frame.
    runProgramOnce ([] (const XWindowInfo& window)
    {
        const auto frame = (window.width - editorWidth) / 2;
        const auto editorTop = window.height - frame - editorHeight;
        ASSERT_TRUE (clickInWindow (window.id, frame + 720 + 63, editorTop + 420 + 13));
    });
    const auto changedState = savedState();
    ASSERT_TRUE (settingsFileIsSound());
    ASSERT_NE (changedState, defaultState) << "the click changed nothing";

    runProgramOnce();
    EXPECT_EQ (savedState(), changedState);
    EXPECT_FALSE (asideFile().exists());
}
