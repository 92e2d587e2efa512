#include "update/DownloadPage.h"
#include "update/UpdateChecker.h"

#include "common/UpdateTestSupport.h"

#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

//==============================================================================
// This executable's own pipe() and pipe2() stand in front of the C library's and note, on the
// thread that is watching, whether each new pipe is close-on-exec the moment it exists: until it
// is, a program another thread starts inherits it.
namespace
{
    struct PipeWatch
    {
        PipeWatch()  { current = this; }
        ~PipeWatch() { current = nullptr; }

        void note (const int fds[2])
        {
            for (int i = 0; i < 2; ++i)
            {
                ++descriptorsMade;
                descriptorsInheritable += (::fcntl (fds[i], F_GETFD) & FD_CLOEXEC) == 0 ? 1 : 0;
            }
        }

        int descriptorsMade = 0;
        int descriptorsInheritable = 0;

        static thread_local PipeWatch* current;
    };

    thread_local PipeWatch* PipeWatch::current = nullptr;

    template <typename Function>
    Function libcFunction (const char* name)
    {
        return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
    }
}

extern "C" int pipe (int fds[2]) noexcept
{
    static const auto libcPipe = libcFunction<int (*) (int*)> ("pipe");
    const auto result = libcPipe (fds);

    if (result == 0 && PipeWatch::current != nullptr)
        PipeWatch::current->note (fds);

    return result;
}

extern "C" int pipe2 (int fds[2], int flags) noexcept
{
    static const auto libcPipe2 = libcFunction<int (*) (int*, int)> ("pipe2");
    const auto result = libcPipe2 (fds, flags);

    if (result == 0 && PipeWatch::current != nullptr)
        PipeWatch::current->note (fds);

    return result;
}

using keshtest::pumpMessagesUntil;
using keshtest::waitUntil;

namespace
{
    /** A fake browser opener that writes the arguments it was started with, NUL-separated. */
    juce::File makeRecorder (const juce::File& folder, const juce::File& argumentsFile)
    {
        auto recorder = folder.getChildFile ("record-arguments");
        recorder.replaceWithText ("#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + argumentsFile.getFullPathName() + ".part'\n"
                                  "mv '" + argumentsFile.getFullPathName() + ".part' '"
                                  + argumentsFile.getFullPathName() + "'\n",
                                  false, false, "\n");
        recorder.setExecutePermission (true);
        return recorder;
    }

    juce::StringArray readRecordedArguments (const juce::File& argumentsFile)
    {
        juce::MemoryBlock data;
        argumentsFile.loadFileAsData (data);

        juce::StringArray arguments;
        const auto* text = static_cast<const char*> (data.getData());

        for (size_t start = 0, i = 0; i < data.getSize(); ++i)
        {
            if (text[i] == 0)
            {
                arguments.add (juce::String::fromUTF8 (text + start, (int) (i - start)));
                start = i + 1;
            }
        }

        return arguments;
    }

    /** What a shell would do with the address if it were pasted into a quoted command line. */
    void runThroughShell (const juce::String& url)
    {
        juce::ChildProcess shell;
        if (shell.start (juce::StringArray { "/bin/sh", "-c", "true \"" + url + "\"" }, 0))
            shell.waitForProcessToFinish (5000);
    }
}

// Hostile "url" values from a compromised service: none may make anything run, whatever reaches the
// opener arrives as exactly one argument, and what is not a plain web address falls back to the base.
TEST (UpdateDownloadPage, HostileAddressesRunNothing)
{
    keshtest::TempFolder work;
    const auto marker = work.folder.getChildFile ("marker");
    const auto arguments = work.folder.getChildFile ("arguments");
    const auto recorder = makeRecorder (work.folder, arguments);

    const auto touchMarker = "touch${IFS}" + marker.getFullPathName();
    auto payload = work.folder.getChildFile ("payload.sh");
    payload.replaceWithText ("#!/bin/sh\ntouch '" + marker.getFullPathName() + "'\n", false, false, "\n");
    payload.setExecutePermission (true);

    keshtest::TestServer server;
    ASSERT_TRUE (server.isRunning());
    const auto base = server.getBaseUrl();

    struct Case { juce::String url; bool accepted; bool shellWouldRunIt; };

    std::vector<Case> cases = {
        { "https://dl.example/$(" + touchMarker + ")", true, true },
        { "https://dl.example/`" + touchMarker + "`", true, true },
        { "https://dl.example/\";" + touchMarker + ";\"", true, true },
        { "file://" + payload.getFullPathName(), false, false },
        { payload.getFullPathName(), false, false },
        { "payload.sh", false, false },
        { "https://dl.example/a b", false, false },
        { "https://dl.example/a\n" + touchMarker, false, false },
    };

    // Invisible characters that turn how an address reads around (after U+202E, ".../bat.exe" shows
    // as ".../exe.tab") or hide parts of it: direction marks, overrides and isolates, zero-width and
    // other format characters.
    for (const juce::juce_wchar invisible : { 0x200b, 0x200c, 0x200d, 0x200e, 0x200f, 0x202a, 0x202b, 0x202c,
                                              0x202d, 0x202e, 0x2066, 0x2067, 0x2068, 0x2069, 0xfeff, 0x2060,
                                              0x2061, 0x2062, 0x2063, 0x2064, 0x00ad, 0x061c, 0x180e, 0x0600,
                                              0xfff9, 0xe0001, 0xe0041 })
        cases.push_back ({ "https://dl.example/" + juce::String::charToString (invisible) + "bat.exe", false, false });

    // Next to them, visible letters of other scripts stay fine.
    cases.push_back ({ juce::String::fromUTF8 ("https://dl.example/\xd7\xa2\xd7\x91\xd7\xa8\xd7\x99\xd7\xaa-\xc3\xa9t\xc3\xa9"), true, false });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.url.toStdString());

        // The payload is real: pasted into a shell command line it would leave the marker.
        if (c.shellWouldRunIt)
        {
            runThroughShell (c.url);
            ASSERT_TRUE (marker.existsAsFile());
            marker.deleteFile();
        }

        auto* answer = new juce::DynamicObject();
        answer->setProperty ("version", "1.0.1");
        answer->setProperty ("url", c.url);
        server.setAnswer (juce::JSON::toString (juce::var (answer)));

        UpdateChecker checker (base);
        std::optional<UpdateChecker::Result> result;
        checker.startCheck ("1.0.0", [&] (UpdateChecker::Result r) { result = r; });
        ASSERT_TRUE (pumpMessagesUntil ([&] { return result.has_value(); }, 10000));

        ASSERT_TRUE (result->updateAvailable);
        EXPECT_EQ (result->downloadUrl, c.accepted ? c.url : base);

        // Opening what was delivered: one argument, unchanged, and nothing else happens.
        arguments.deleteFile();
        ASSERT_TRUE (DownloadPage::openWith (recorder.getFullPathName(), result->downloadUrl));
        ASSERT_TRUE (waitUntil ([&] { return arguments.existsAsFile(); }, 5000));
        EXPECT_EQ (readRecordedArguments (arguments), juce::StringArray (result->downloadUrl));

        // And the raw address itself, handed over directly, is refused unless it is acceptable.
        arguments.deleteFile();
        EXPECT_EQ (DownloadPage::openWith (recorder.getFullPathName(), c.url), c.accepted);

        if (c.accepted)
        {
            ASSERT_TRUE (waitUntil ([&] { return arguments.existsAsFile(); }, 5000));
            EXPECT_EQ (readRecordedArguments (arguments), juce::StringArray (c.url));
        }

        juce::Thread::sleep (100);
        EXPECT_FALSE (marker.existsAsFile());

        if (! c.accepted)
        {
            EXPECT_FALSE (arguments.existsAsFile());
        }
    }
}

TEST (UpdateDownloadPage, BrowserOpenerRefusesWhatIsNotAWebAddress)
{
    EXPECT_FALSE (DownloadPage::openInBrowser ("file:///etc/passwd"));
    EXPECT_FALSE (DownloadPage::openInBrowser ("/usr/bin/xterm"));
    EXPECT_FALSE (DownloadPage::openWith ({}, "https://dl.example/"));
}

namespace
{
    /** Children of this process that have exited and were never reaped. */
    int countOwnZombies()
    {
        int zombies = 0;

        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto stat = entry.getFile().getChildFile ("stat").loadFileAsString();

            // "pid (name) state ppid ...": the name may hold spaces, so read after its last ')'.
            const auto fields = juce::StringArray::fromTokens (stat.fromLastOccurrenceOf (")", false, false), " ", "");

            if (fields.size() >= 2 && fields[0] == "Z" && fields[1].getIntValue() == (int) ::getpid())
                ++zombies;
        }

        return zombies;
    }
}

// The opener starts with nothing of the host's but /dev/null: no open file, no listening socket,
// and once it has exited nothing of it is left behind as a zombie.
TEST (UpdateDownloadPage, OpenerInheritsNoDescriptorsAndLeavesNoZombie)
{
    keshtest::TempFolder work;
    const auto listing = work.folder.getChildFile ("descriptors");
    const auto hostFile = work.folder.getChildFile ("host-open-file");
    ASSERT_TRUE (hostFile.replaceWithText ("the host's own data"));

    // What a host has open, without close-on-exec: a file and a listening socket.
    const int fileFd = ::open (hostFile.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (fileFd, 0);
    const int socketFd = ::socket (AF_INET, SOCK_STREAM, 0);
    ASSERT_GE (socketFd, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::bind (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (socketFd, 1), 0);

    // The opener lists what its own process has open, then exits at once.
    auto opener = work.folder.getChildFile ("list-descriptors");
    opener.replaceWithText ("#!/bin/sh\nls -l /proc/$$/fd > '" + listing.getFullPathName() + ".part'\nmv '" + listing.getFullPathName() + ".part' '"
                            + listing.getFullPathName() + "'\n", false, false, "\n");
    opener.setExecutePermission (true);

    const auto zombiesBefore = countOwnZombies();
    ASSERT_TRUE (DownloadPage::openWith (opener.getFullPathName(), "https://dl.example/1.0.1"));
    ASSERT_TRUE (waitUntil ([&] { return listing.existsAsFile(); }, 5000));

    juce::StringArray lines;
    listing.readLines (lines);
    lines.removeEmptyStrings();
    SCOPED_TRACE (lines.joinIntoString ("\n").toStdString());

    EXPECT_FALSE (lines.joinIntoString ("\n").contains (hostFile.getFullPathName()));
    EXPECT_FALSE (lines.joinIntoString ("\n").contains ("socket:"));

    // stdin and stderr (stdout is the listing's own redirection here).
    for (int fd : { 0, 2 })
        EXPECT_TRUE (lines.joinIntoString ("\n").contains (" " + juce::String (fd) + " -> /dev/null"));

    // The opener has finished; give it a moment to exit, then look for what it left.
    juce::Thread::sleep (300);
    EXPECT_EQ (countOwnZombies(), zombiesBefore);

    ::close (fileFd);
    ::close (socketFd);
}

// The pipe through which the opener's child reports a failed start is close-on-exec from the
// moment it exists, so a program another thread of the host starts meanwhile cannot hold it open.
TEST (UpdateDownloadPage, OpenersPipeIsNeverOpenToAnotherProgram)
{
    keshtest::TempFolder work;
    const auto arguments = work.folder.getChildFile ("arguments");
    const auto recorder = makeRecorder (work.folder, arguments);

    PipeWatch watch;
    ASSERT_TRUE (DownloadPage::openWith (recorder.getFullPathName(), "https://dl.example/1.0.1"));

    EXPECT_GT (watch.descriptorsMade, 0);
    EXPECT_EQ (watch.descriptorsInheritable, 0);
    EXPECT_TRUE (waitUntil ([&] { return arguments.existsAsFile(); }, 5000));
}
