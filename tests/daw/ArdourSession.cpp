/*
 * Drives Ardour's Lua session program for the tests and edits saved Ardour sessions as XML.
 * setUp() has to come first: it stores the home folder, installs and scans the module and writes
 * the export preset; run() then starts one script, polls its log for KESH lines and hands back a
 * LuaRun. A script that falls silent for too long has its stacks taken twice and is killed, and
 * LuaRun can then match those stacks against one known deadlock. The two session editing functions
 * need no ArdourHost and work on a session file by themselves. Child processes start through
 * startProgram(), which sends their output to a file, so that a child never blocks on a full pipe.
 */
#include "ArdourSession.h"

#include "WavFile.h"

#include <fcntl.h>
#if defined (__x86_64__)
 #include <cpuid.h>
#endif
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

// POSIX leaves this declaration to the program; startProgram() copies the inherited environment
// from it.
extern char** environ;

namespace keshdravo::daw
{
namespace
{
    // Ardour's timeline unit: superclock ticks per second, whatever the sample rate.
    constexpr int64_t superclocksPerSecond = 282240000;

    // Our objects' IDs, far above what a fresh session has handed out.
    constexpr int64_t firstOwnId = 900000;

    // A sample position as Ardour's audio time, "a" and then superclock ticks. Multiplying before
    // dividing keeps the integer result exact at the usual rates: one sample is 6400 ticks at
    // 44100 Hz and 5880 at 48000 Hz, so sample 44100 at 44100 Hz gives "a282240000". The rate is
    // cut to whole hertz and must be at least 1.
    juce::String timeOfSample (int64_t sample, double sampleRate)
    {
        return "a" + juce::String (sample * superclocksPerSecond / (int64_t) sampleRate);
    }

    // The parent owns the element either way, so callers must not delete it, and the pointer lives
    // only as long as the session document.
    juce::XmlElement* childOrNew (juce::XmlElement& parent, const juce::String& tag)
    {
        if (auto* child = parent.getChildByName (tag))
            return child;

        return parent.createNewChildElement (tag);
    }

    /** A Region element as Ardour 7 writes one for a whole file starting at the session start. */
    std::unique_ptr<juce::XmlElement> makeRegion (int64_t id, const juce::String& name, const std::vector<int64_t>& sources,
                                                  int64_t lengthSamples, double sampleRate, bool wholeFile)
    {
        auto region = std::make_unique<juce::XmlElement> ("Region");
        region->setAttribute ("name", name);
        for (const auto* flag : { "muted", "locked", "video-locked", "automatic", "import", "external", "sync-marked",
                                  "left-of-split", "right-of-split", "hidden", "position-locked", "valid-transients" })
            region->setAttribute (flag, "0");
        region->setAttribute ("opaque", "1");
        region->setAttribute ("whole-file", wholeFile ? "1" : "0");
        region->setAttribute ("start", "a0");
        // A length is written as duration@position: 44100 samples at 44100 Hz become
        // "a282240000@a0".
        region->setAttribute ("length", timeOfSample (lengthSamples, sampleRate) + "@a0");
        region->setAttribute ("sync-position", "a0");
        region->setAttribute ("ancestral-start", "a0");
        region->setAttribute ("ancestral-length", "a0@a0");
        region->setAttribute ("stretch", "1");
        region->setAttribute ("shift", "1");
        region->setAttribute ("layering-index", "0");
        region->setAttribute ("tags", "");
        region->setAttribute ("contents", "0");
        region->setAttribute ("envelope-active", "0");
        region->setAttribute ("default-fade-in", "0");
        region->setAttribute ("default-fade-out", "0");
        // No fades: the first and last samples reach the plug-in as they are in the file.
        region->setAttribute ("fade-in-active", "0");
        region->setAttribute ("fade-out-active", "0");
        region->setAttribute ("scale-amplitude", "1");
        region->setAttribute ("id", juce::String (id));
        region->setAttribute ("type", "audio");
        region->setAttribute ("first-edit", "nothing");

        // One numbered attribute per channel, in channel order. A stereo region with sources
        // 900000 and 900001 gets source-0 and source-1, and the same two IDs again as its master
        // sources.
        for (size_t i = 0; i < sources.size(); ++i)
            region->setAttribute ("source-" + juce::String ((int) i), juce::String (sources[i]));
        for (size_t i = 0; i < sources.size(); ++i)
            region->setAttribute ("master-source-" + juce::String ((int) i), juce::String (sources[i]));

        region->setAttribute ("channels", (int) sources.size());
        return region;
    }
}

// The flags as a decimal number for ARDOUR_FPU_FLAGS. A CPU that passes every test here gives 1 +
// 2 + 4 + 8 + 16 + 64 = "95". The result is empty when CPUID cannot be asked or the machine is not
// x86-64, and run() then leaves the variable alone.
juce::String ardourFpuFlags()
{
   #if defined (__x86_64__)
    // Ardour's bits (PBD::FPU) and its tests, as its own detection makes them.
    constexpr unsigned flushToZero = 0x1, denormalsAreZero = 0x2, sse = 0x4, sse2 = 0x8, avx = 0x10, fma = 0x40;

    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;

    if (__get_cpuid (1, &eax, &ebx, &ecx, &edx) == 0)
        return {};

    unsigned flags = 0;

    if ((edx & bit_SSE) != 0)
        flags |= sse | flushToZero;

    if ((edx & bit_SSE2) != 0)
        flags |= sse2;

    // AVX counts only when the system saves the AVX registers (XCR0 bits 1 and 2).
    if ((ecx & (bit_OSXSAVE | bit_AVX)) == (bit_OSXSAVE | bit_AVX))
    {
        unsigned xcr0Low = 0, xcr0High = 0;
        // XGETBV is an illegal instruction unless the system has set OSXSAVE, so this must stay
        // inside the check above. The zero in ECX selects XCR0.
        asm volatile ("xgetbv" : "=a" (xcr0Low), "=d" (xcr0High) : "c" (0));

        if ((xcr0Low & 0x6) == 0x6)
            flags |= avx;
    }

    if ((ecx & bit_FMA) != 0)
        flags |= fma;

    // Denormals-are-zero: the MXCSR mask that FXSAVE stores says whether the CPU has the bit.
    if ((edx & bit_FXSAVE) != 0)
    {
        // FXSAVE writes 512 bytes and faults on an address that is not 16-byte aligned. The mask
        // is the four bytes at offset 28.
        alignas (16) unsigned char area[512] = {};
        asm volatile ("fxsave %0" : "=m" (area));
        uint32_t mxcsrMask = 0;
        std::memcpy (&mxcsrMask, area + 28, sizeof (mxcsrMask));

        // Bit 6 is denormals-are-zero. Older CPUs store a mask of zero, which stands for a default
        // without this bit, so they fail the test as they should.
        if ((mxcsrMask & 0x40) != 0)
            flags |= denormalsAreZero;
    }

    return juce::String (flags);
   #else
    return {};
   #endif
}

// The remaining words of each report whose first word is key, in the order printed. "listed LV2
// Some_Name" asked for as "listed" gives { "LV2", "Some_Name" }. Words break at spaces and tabs,
// so a value with a space in it arrives in pieces.
std::vector<juce::StringArray> LuaRun::reportsFor (const juce::String& key) const
{
    std::vector<juce::StringArray> result;

    for (const auto& line : reports)
    {
        auto words = juce::StringArray::fromTokens (line, " \t", {});

        if (! words.isEmpty() && words[0] == key)
        {
            words.remove (0);
            result.push_back (words);
        }
    }

    return result;
}

namespace
{
    /** Starts a program with arguments and extra environment, stdin from /dev/null, stdout and
        stderr into a file; returns its process ID, or -1 when it cannot be started. */
    pid_t startProgram (const juce::StringArray& arguments, const std::map<juce::String, juce::String>& environment,
                        const juce::File& outputFile)
    {
        // Keyed by name, so that a variable given by the caller replaces the inherited one instead
        // of appearing twice in the child's environment.
        std::map<std::string, std::string> variables;

        for (char** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string text (*entry);
            const auto equals = text.find ('=');

            if (equals != std::string::npos)
                variables[text.substr (0, equals)] = text.substr (equals + 1);
        }

        for (const auto& [name, value] : environment)
            variables[name.toStdString()] = value.toStdString();

        std::vector<std::string> argumentStore, environmentStore;
        for (const auto& argument : arguments)
            argumentStore.push_back (argument.toStdString());
        for (const auto& [name, value] : variables)
            environmentStore.push_back (name + "=" + value);

        // The pointers are taken only once both stores are complete: a push_back that reallocates
        // would move the strings and leave earlier pointers dangling. The stores must also outlive
        // the spawn call.
        std::vector<char*> argv, envp;
        for (auto& argument : argumentStore)
            argv.push_back (argument.data());
        for (auto& variable : environmentStore)
            envp.push_back (variable.data());
        argv.push_back (nullptr);
        envp.push_back (nullptr);

        const auto outputPath = outputFile.getFullPathName().toStdString();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Has to follow the opening of descriptor 1, since it copies whatever that is at this
        // point. Both streams then share one file offset and do not overwrite each other.
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);

        pid_t child = 0;
        // A program name without a slash is looked up in PATH. Failure comes back as the return
        // value, not through errno.
        const auto spawned = posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy (&actions);

        return spawned == 0 ? child : -1;
    }

    /** A wait status as an exit code, or 128 + the signal that ended the program. */
    int exitCodeOf (int status)
    {
        if (WIFEXITED (status))
            return WEXITSTATUS (status);

        // A program killed by SIGKILL (9) gives 137, as a shell would report it.
        return WIFSIGNALED (status) ? 128 + WTERMSIG (status) : -1;
    }

    // Blocks until the child ends and reaps it, so it may be called once per child. A signal that
    // interrupts the wait only restarts it; other errors give -1.
    int waitForProgram (pid_t child)
    {
        int status = 0;
        while (waitpid (child, &status, 0) < 0)
            if (errno != EINTR)
                return -1;

        return exitCodeOf (status);
    }

    /** Every thread's stack of a running process, as gdb shows them; empty without gdb. */
    juce::String threadStacks (pid_t process, const juce::File& outputFile)
    {
        // gdb itself must not hang the test on a process it cannot attach to.
        constexpr int gdbLimitSeconds = 120;

        // After 120 seconds timeout sends SIGTERM, and 10 seconds later SIGKILL, so a snapshot
        // costs about 130 seconds at worst. With -nx the user's gdb start-up files cannot change
        // the output.
        runProgram ({ "timeout", "-k", "10", juce::String (gdbLimitSeconds), "gdb", "-nx", "-batch", "-p", juce::String (process),
                      "-ex", "thread apply all bt" },
                    {}, outputFile);
        const auto stacks = outputFile.loadFileAsString();
        outputFile.deleteFile();
        return stacks;
    }

    /** The lines our scripts print as "KESH ...", without that word. */
    juce::StringArray reportsIn (const juce::String& output)
    {
        // Both accepted prefixes are five characters long, so substring (5) fits either: "KESH
        // loaded X" becomes "loaded X". Other output of Ardour's is passed over.
        juce::StringArray reports;

        for (const auto& line : juce::StringArray::fromLines (output))
            if (line.startsWith ("KESH\t") || line.startsWith ("KESH "))
                reports.add (line.substring (5).trim());

        return reports;
    }

    /** One thread of a gdb stack snapshot: its name and its frames, innermost first. */
    struct ThreadStack
    {
        juce::String name;
        juce::StringArray frames;
    };

    // Splits gdb's text at its thread headers. One ending in (LWP 1234) "butler"): starts a thread
    // named butler, and the lines beginning with # that follow are its frames. Frames before the
    // first header and wrapped continuation lines are dropped.
    std::vector<ThreadStack> parseStacks (const juce::String& snapshot)
    {
        std::vector<ThreadStack> threads;

        for (const auto& line : juce::StringArray::fromLines (snapshot))
        {
            if (line.startsWith ("Thread ") && line.contains ("(LWP "))
                threads.push_back ({ line.fromLastOccurrenceOf (") \"", false, false).upToLastOccurrenceOf ("\"", false, false), {} });
            else if (line.startsWith ("#") && ! threads.empty())
                threads.back().frames.add (line);
        }

        return threads;
    }

    /** A frame in the C library, the kernel entry or GLib (where a mutex waits), not in Ardour or a plug-in. */
    bool isSystemFrame (const juce::String& frame)
    {
        // Matches the source paths glibc is built from when gdb has debug information, and the
        // library's own path when it has not.
        return frame.contains ("../sysdeps/") || frame.contains ("./nptl/")
            || frame.contains ("/libc.so") || frame.contains ("/libglib-2.0.so") || frame.contains ("/libglibmm-2.4.so");
    }
}

// Waits for the program to end, however long that takes, and replaces what outputFile held. The
// result is -1 when it could not be started, which no ordinary exit code can equal.
int runProgram (const juce::StringArray& arguments, const std::map<juce::String, juce::String>& environment,
                const juce::File& outputFile)
{
    const auto child = startProgram (arguments, environment, outputFile);
    return child > 0 ? waitForProgram (child) : -1;
}

// True only when one snapshot shows both halves: a thread that waits for the butler while starting
// an export, and the butler itself stuck on a lock in its transport work. Either alone can occur
// in a healthy run.
bool isArdourExportDeadlock (const juce::String& stackSnapshot)
{
    bool mainThreadWaitsForButler = false, butlerWaitsForLock = false;

    for (const auto& thread : parseStacks (stackSnapshot))
    {
        const auto& frames = thread.frames;

        // Frames run from the innermost outwards, so the caller of frame i is frame i + 1. The
        // leading space and the opening bracket tie the match to the whole function name.
        for (int i = 0; i + 1 < frames.size(); ++i)
            if (frames[i].contains (" ARDOUR::Butler::wait_until_finished(") && frames[i + 1].contains (" ARDOUR::Session::start_audio_export("))
                mainThreadWaitsForButler = true;

        if (thread.name != "butler")
            continue;

        // A futex wait at the top, only system frames down to butler_transport_work itself.
        int i = 0;
        while (i < frames.size() && isSystemFrame (frames[i]))
            ++i;

        // Here i is the number of system frames on top. With syscall, a lock function and
        // g_mutex_lock above butler_transport_work, i is 3 and the test passes. If another Ardour
        // or plug-in function lies between, the loop stops there and the test fails.
        if (i >= 2 && i < frames.size() && frames[0].contains ("syscall") && frames[i].contains (" ARDOUR::Session::butler_transport_work("))
            butlerWaitsForLock = true;
    }

    return mainThreadWaitsForButler && butlerWaitsForLock;
}

// Every snapshot must show the deadlock, and there must be at least two, so a passing wait does
// not count. A snapshot without readable stacks also makes this false.
bool LuaRun::endedInArdourExportDeadlock() const
{
    if (! stalled || stackSnapshots.size() < 2)
        return false;

    for (const auto& snapshot : stackSnapshots)
        if (! isArdourExportDeadlock (snapshot))
            return false;

    return true;
}

// Returns an empty string on success and otherwise the reason, stopping at the first step that
// fails.
juce::String ArdourHost::setUp (const juce::File& homeFolder, const juce::File& vst3Bundle)
{
    home = homeFolder;

    if (! juce::File (luaSession).existsAsFile())
        return juce::String (luaSession) + " is missing: install Debian's ardour package (scripts/install-deps.sh)";

    if (! vst3Bundle.isDirectory())
        return "no built module at " + vst3Bundle.getFullPathName();

    const auto vst3Folder = home.getChildFile (".vst3");
    // Must exist before the copy: cp puts the bundle inside an existing folder, but would
    // otherwise make .vst3 itself the copy.
    vst3Folder.createDirectory();
    const auto log = home.getChildFile ("setup.log");

    if (runProgram ({ "cp", "-a", vst3Bundle.getFullPathName(), vst3Folder.getFullPathName() }, {}, log) != 0)
        return "cannot copy the module: " + log.loadFileAsString();

    const auto scanner = juce::File (libraryFolder).getChildFile ("ardour-vst3-scanner");
    const auto status = runProgram ({ scanner.getFullPathName(), "-f", "-v", getInstalledBundle().getFullPathName() },
                                    { { "LD_LIBRARY_PATH", libraryFolder } }, log);
    // Each program run truncates the log, so this holds the scanner's output alone. It is kept on
    // success too.
    scannerOutput = log.loadFileAsString();

    if (status != 0)
        return "ardour-vst3-scanner failed (" + juce::String (status) + "): " + scannerOutput;

    // Our export preset, found by Ardour among the user's presets.
    const auto presets = home.getChildFile (".config/ardour7/export");
    presets.createDirectory();
    // The time span is the only name field switched on, so the session name, date and revision add
    // nothing to an exported file's name.
    const auto presetText = juce::String (R"(<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id=")") + floatExportPreset + R"(" name="KESHDRAVO test, 32-bit float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
)";

    if (! presets.getChildFile ("keshdravo-float.preset").replaceWithText (presetText))
        return "cannot write the export preset";

    return {};
}

// Runs one script to its end, or until it has printed no new report for stallSeconds. That limit
// applies to each gap between reports, not to the whole run. If the process cannot be started, the
// result keeps its default status and has no reports.
LuaRun ArdourHost::run (const juce::String& script, const std::map<juce::String, juce::String>& environment,
                        double stallSeconds) const
{
    const auto scripts = juce::File (KESHDRAVO_DAW_SCRIPTS);
    auto variables = environment;
    variables["KESH_SCRIPTS"] = scripts.getFullPathName();

    // A value given to the test (or already in its environment) wins, to try Ardour's own choice.
    if (variables.count ("ARDOUR_FPU_FLAGS") == 0 && std::getenv ("ARDOUR_FPU_FLAGS") == nullptr && ardourFpuFlags().isNotEmpty())
        variables["ARDOUR_FPU_FLAGS"] = ardourFpuFlags();

    const auto log = home.getNonexistentChildFile ("ardour-" + juce::File::createLegalFileName (script), ".log", false);

    LuaRun result;
    // ardour7-lua execs luasession, so this is the session process itself.
    const auto child = startProgram ({ luaSession, scripts.getChildFile (script).getFullPathName() }, variables, log);

    if (child > 0)
    {
        // Progress is a new report: the scripts print one per step (an export, a value, the end).
        constexpr int pollMs = 100;
        // The clock starts with the process, so Ardour's start-up counts as silence before the
        // first report.
        auto lastReport = juce::Time::getMillisecondCounterHiRes();
        int64_t lastLogSize = -1;
        int reportsSeen = 0;

        for (;;)
        {
            int status = 0;
            // Asked before the log is read: once the child is known to have ended, its last lines
            // are already in the file and are counted below.
            const auto ended = waitpid (child, &status, WNOHANG);
            const auto now = juce::Time::getMillisecondCounterHiRes();

            // The log is read again only when its size has changed. Growth without a new KESH line
            // does not reset the clock, so a script that prints only other messages still counts
            // as stalled.
            if (log.getSize() != lastLogSize)
            {
                lastLogSize = log.getSize();
                const auto reports = reportsIn (log.loadFileAsString()).size();

                if (reports > reportsSeen)
                {
                    result.longestSilenceSeconds = std::max (result.longestSilenceSeconds, (now - lastReport) / 1000.0);
                    lastReport = now;
                    reportsSeen = reports;
                }
            }

            if (ended == child)
            {
                result.longestSilenceSeconds = std::max (result.longestSilenceSeconds, (now - lastReport) / 1000.0);
                result.exitStatus = exitCodeOf (status);
                break;
            }

            if (ended < 0 && errno != EINTR)
                break;

            if ((now - lastReport) / 1000.0 > stallSeconds)
            {
                result.stalled = true;
                result.longestSilenceSeconds = (now - lastReport) / 1000.0;

                // Two snapshots: a thread only passing through a wait shows in one of them at most.
                const auto stacksFile = home.getNonexistentChildFile ("stacks", ".txt", false);
                result.stackSnapshots.add (threadStacks (child, stacksFile));
                juce::Thread::sleep (1000);
                result.stackSnapshots.add (threadStacks (child, stacksFile));

                // The stacks are taken first because gdb needs the process alive. The child stays
                // unreaped until the wait below, so its process ID cannot have passed to another
                // program even if it has just ended by itself.
                kill (child, SIGKILL);
                result.exitStatus = waitForProgram (child);
                break;
            }

            juce::Thread::sleep (pollMs);
        }
    }

    // Read after the process has ended, or the wait for it has failed. The file is deleted next,
    // which leaves the result as the only copy.
    result.output = log.loadFileAsString();
    result.reports = reportsIn (result.output);
    log.deleteFile();
    return result;
}

// Writes each track's audio as mono WAV files and places it at the session start on the playlist
// named by the track, which must already exist. The XML changes stay in memory until the end, so
// an error leaves the session file as it was before writing, though some WAV files may remain.
juce::String addAudioToSession (const juce::File& sessionFolder, const juce::String& sessionName,
                                double sampleRate, const std::vector<TrackAudio>& tracks)
{
    const auto sessionFile = sessionFolder.getChildFile (sessionName + ".ardour");
    auto session = juce::XmlDocument::parse (sessionFile);

    if (session == nullptr)
        return "cannot read " + sessionFile.getFullPathName();

    const auto audioFolder = sessionFolder.getChildFile ("interchange").getChildFile (sessionName).getChildFile ("audiofiles");
    audioFolder.createDirectory();

    auto* sources = childOrNew (*session, "Sources");
    auto* regions = childOrNew (*session, "Regions");
    auto* playlists = childOrNew (*session, "Playlists");
    auto* locations = childOrNew (*session, "Locations");

    // IDs are handed out in sequence. One stereo track takes 900000 and 900001 for its sources,
    // 900002 for the whole-file region and 900003 for the playlist's; the session range is then
    // 900004 and id-counter becomes 901005.
    int64_t nextId = firstOwnId;
    int64_t longest = 0;

    for (const auto& track : tracks)
    {
        const int channels = track.audio.getNumChannels();
        std::vector<int64_t> sourceIds;

        for (int c = 0; c < channels; ++c)
        {
            // A mono stem "take" gives take.wav, a stereo one take%L.wav and take%R.wav. Tracks
            // need different stems, or they would share files.
            const auto fileName = track.fileStem + (channels == 1 ? "" : (c == 0 ? "%L" : "%R")) + ".wav";
            juce::AudioBuffer<float> channel (1, track.audio.getNumSamples());
            channel.copyFrom (0, 0, track.audio, c, 0, track.audio.getNumSamples());

            const auto error = host::writeWav (audioFolder.getChildFile (fileName), channel, sampleRate);

            if (error.isNotEmpty())
                return error;

            auto* source = sources->createNewChildElement ("Source");
            source->setAttribute ("name", fileName);
            source->setAttribute ("type", "audio");
            source->setAttribute ("flags", "");
            source->setAttribute ("id", juce::String (nextId));
            source->setAttribute ("captured-for", "");
            source->setAttribute ("channel", "0");
            source->setAttribute ("origin", "");
            source->setAttribute ("gain", "1");
            sourceIds.push_back (nextId++);
        }

        const int64_t length = track.audio.getNumSamples();
        longest = std::max (longest, length);
        // addChildElement takes ownership, hence the release().
        regions->addChildElement (makeRegion (nextId++, track.fileStem, sourceIds, length, sampleRate, true).release());

        auto* playlist = [&]() -> juce::XmlElement*
        {
            for (auto* item : playlists->getChildWithTagNameIterator ("Playlist"))
                if (item->getStringAttribute ("name") == track.playlistName)
                    return item;
            return nullptr;
        }();

        if (playlist == nullptr)
            return "no playlist " + track.playlistName;

        // A second region over the same sources, with its own ID and not marked whole-file; this
        // is the one that plays.
        playlist->addChildElement (makeRegion (nextId++, track.fileStem + ".1", sourceIds, length, sampleRate, false).release());
    }

    auto* range = locations->createNewChildElement ("Location");
    range->setAttribute ("id", juce::String (nextId++));
    range->setAttribute ("name", "session");
    range->setAttribute ("start", "a0");
    // The range ends with the longest track: with 44100 and 88200 samples at 44100 Hz that is
    // "a564480000". Without tracks it has no length.
    range->setAttribute ("end", timeOfSample (longest, sampleRate));
    range->setAttribute ("flags", "IsSessionRange");
    range->setAttribute ("locked", "0");
    range->setAttribute ("timestamp", "0");
    range->setAttribute ("cue", "0");

    // New objects Ardour makes later must not reuse our IDs.
    session->setAttribute ("id-counter", juce::String (nextId + 1000));

    if (! session->writeTo (sessionFile))
        return "cannot write " + sessionFile.getFullPathName();

    return {};
}

// Strips the Controllable and Port elements from KESHDRAVO's VST3 processors in a saved session
// and leaves their other content as it is. Returns how many such processors there were; 0 can also
// mean that the file could not be read.
int removeArdourParameterCopies (const juce::File& sessionFile)
{
    auto session = juce::XmlDocument::parse (sessionFile);

    if (session == nullptr)
        return 0;

    int changed = 0;

    if (auto* routes = session->getChildByName ("Routes"))
    {
        for (auto* route : routes->getChildWithTagNameIterator ("Route"))
        {
            for (auto* processor : route->getChildWithTagNameIterator ("Processor"))
            {
                // Both type and name must match, so other plug-ins and Ardour's own processors
                // keep their values.
                if (processor->getStringAttribute ("type") != "vst3" || processor->getStringAttribute ("name") != "KESHDRAVO")
                    continue;

                processor->deleteAllChildElementsWithTagName ("Controllable");

                if (auto* state = processor->getChildByName ("vst3"))
                    state->deleteAllChildElementsWithTagName ("Port");

                // Counts the processor even when it had nothing to remove.
                ++changed;
            }
        }
    }

    // Without a match the file is not rewritten and stays byte for byte the same.
    if (changed > 0)
        session->writeTo (sessionFile);

    return changed;
}
} // namespace keshdravo::daw
