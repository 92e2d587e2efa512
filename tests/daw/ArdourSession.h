#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace keshdravo::daw
{
/** What one run of Debian's `ardour7-lua` left behind. */
struct LuaRun
{
    int exitStatus = -1;       ///< the program's exit code; 128 + n when signal n ended it
    juce::String output;       ///< stdout and stderr together
    juce::StringArray reports; ///< the lines the scripts print as "KESH ...", without that word

    bool stalled = false;                 ///< ended by the host after going too long without a report
    juce::StringArray stackSnapshots;     ///< a stalled run's threads, as gdb showed them just before the end
    double longestSilenceSeconds = 0.0;   ///< the longest time without a report (from the start, to the exit)

    bool finished() const { return exitStatus == 0 && reports.contains ("done"); }

    /** True when the run stalled in Ardour 7.3's own export deadlock (isArdourExportDeadlock) in
        every stack snapshot taken, at least two, a second apart. */
    bool endedInArdourExportDeadlock() const;

    /** The reports that start with `key`, split at spaces (the key itself dropped). */
    std::vector<juce::StringArray> reportsFor (const juce::String& key) const;
};

/** A headless Ardour set up the way a Linux user's would be, inside the test's own home folder.

    HOME is the offline test home (update checks off); Ardour's configuration and caches live
    under it. The built module is copied into ~/.vst3 with `cp -a` (Ardour skips a module newer
    than its scan entry) and indexed by Ardour's own ardour-vst3-scanner. Sessions are driven by
    the Lua scripts next to this file, one process per phase, as luasession can hang when one
    process closes and re-loads a session.
*/
class ArdourHost
{
public:
    static constexpr const char* libraryFolder = "/usr/lib/ardour7";
    static constexpr const char* luaSession = "/usr/bin/ardour7-lua";
    /** Our export preset: Ardour's own "BWAV 32float" format, so exports keep every bit. */
    static constexpr const char* floatExportPreset = "5a1e1f0c-6b1e-4c63-9d0b-6b6579686472";

    /** Prepares the home folder; returns an error text, empty on success. */
    juce::String setUp (const juce::File& home, const juce::File& vst3Bundle);

    /** Runs ardour7-lua on one of our scripts with the given extra environment, and with
        ARDOUR_FPU_FLAGS (see ardourFpuFlags) unless the environment gives it. A run that goes
        `stallSeconds` without a report (from its start, or since its last report) is ended with
        SIGKILL, after two snapshots of its threads' stacks a second apart (when gdb is there). */
    LuaRun run (const juce::String& script, const std::map<juce::String, juce::String>& environment,
                double stallSeconds = 300.0) const;

    juce::File getInstalledBundle() const   { return home.getChildFile (".vst3/KESHDRAVO.vst3"); }
    juce::File getScanCacheFolder() const   { return home.getChildFile (".cache/ardour7/vst"); }
    juce::String getScannerOutput() const   { return scannerOutput; }

private:
    juce::File home;
    juce::String scannerOutput;
};

/** ardourFpuFlags: the value of ARDOUR_FPU_FLAGS that gives Debian's Ardour 7.3 what it would
    detect on this CPU, less AVX-512F (0x80). Ardour's AVX-512 vector routines (copy, mix, gain)
    write up to 7 floats past the end of a short, unaligned buffer and so damage its heap; with
    the variable set Ardour takes the flags as they are and uses its AVX routines instead. Empty
    where Ardour does not read the flags from CPUID (not x86-64). */
juce::String ardourFpuFlags();

/** isArdourExportDeadlock: whether a stack snapshot (gdb's `thread apply all bt`) shows Debian's
    Ardour 7.3 stuck in its own lock-order inversion at the start of an export.
    Session::start_audio_export takes the engine's process lock and then waits for the butler
    thread (Butler::wait_until_finished); a butler with transport work still pending that needs
    the process lock (the playback-buffer adjustment every session load queues) blocks on that
    lock in Session::butler_transport_work, so neither ever goes on. True only for exactly that
    pair: the main thread in wait_until_finished called from start_audio_export, and the butler
    blocked in a lock (system-library frames only) called straight from butler_transport_work.
    No plug-in code runs then (the engine's process callback finds the lock taken and skips the
    session), so a hang anywhere else, ours included, is never taken for it. */
bool isArdourExportDeadlock (const juce::String& stackSnapshot);

/** Runs a program with arguments and extra environment, output into a file; returns the exit
    code, or 128 + the signal that ended it. */
int runProgram (const juce::StringArray& arguments, const std::map<juce::String, juce::String>& environment,
                const juce::File& outputFile);

/** One track's audio as Ardour imports it: one mono WAV per channel in the session's audio folder. */
struct TrackAudio
{
    juce::String playlistName;        ///< the track's playlist (Ardour names it after the track)
    juce::String fileStem;            ///< files are <stem>.wav, or <stem>%L.wav and <stem>%R.wav
    juce::AudioBuffer<float> audio;   ///< one or two channels
};

/** addAudioToSession: what an import would have done, written into a saved session that luasession
    then loads (it has no import of its own): the WAV files, their Sources, a whole-file Region per
    track, the Region on the track's Playlist, and the session range. Returns an error text. */
juce::String addAudioToSession (const juce::File& sessionFolder, const juce::String& sessionName,
                                double sampleRate, const std::vector<TrackAudio>& tracks);

/** removeArdourParameterCopies: drops the values Ardour keeps next to the plug-in's own state
    (the Port and Controllable entries of every KESHDRAVO insert), so that a re-opened session can
    only get them from the state the plug-in saved. Returns how many inserts were changed. */
int removeArdourParameterCopies (const juce::File& sessionFile);
} // namespace keshdravo::daw
