/*
 * Starts programs as child processes, among them a JACK server with the dummy backend, and plays a
 * stereo voice through JACK while recording what returns. The server has to answer a probe client
 * before the voice loop opens its own two clients, and the program under test must show its ports
 * before they can be connected. From then on JACK calls the two process callbacks, while the
 * test's thread only polls. The two sides meet in two atomics: the agreed start frame going in and
 * the count of recorded frames coming out.
 */
#include "JackSession.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

extern char** environ;

namespace keshdravo::lv2hosts
{
namespace
{
    using Clock = std::chrono::steady_clock;

    void sleepMs (int ms)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    }

    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    // The voice starts this many periods after the loop is asked to play, so that both of our
    // clients see the agreed frame come, whichever of them JACK runs first.
    constexpr int64_t leadInFrames = 8192;
}

//==============================================================================
ChildProgram::ChildProgram (const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                            const std::string& outputFile)
{
    // Keyed by name, so that an overridden variable replaces the inherited one instead of
    // appearing twice in the child's environment.
    std::map<std::string, std::string> variables;

    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const std::string text (*entry);
        const auto equals = text.find ('=');

        if (equals != std::string::npos)
            variables[text.substr (0, equals)] = text.substr (equals + 1);
    }

    for (const auto& [name, value] : environment)
        variables[name] = value;

    std::vector<std::string> environmentStore;
    for (const auto& [name, value] : variables)
        environmentStore.push_back (name + "=" + value);

    // These arrays only point into arguments and environmentStore. The store must be complete
    // before its pointers are taken, as a later push_back could move the strings, and must live
    // until the spawn call returns.
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    for (auto& variable : environmentStore)
        envp.push_back (variable.data());
    argv.push_back (nullptr);
    envp.push_back (nullptr);

    // Close-on-exec keeps the write end out of this child and later ones. A child holding a copy
    // would never see its standard input end when stop() closes ours. The dup2 onto descriptor 0
    // doesn't carry the flag over.
    int fds[2];
    if (pipe2 (fds, O_CLOEXEC) != 0)
        return;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // The actions run in this order: descriptor 2 is copied from 1 only after 1 is the log file,
    // so both streams share one file offset and don't overwrite each other.
    posix_spawn_file_actions_adddup2 (&actions, fds[0], 0);
    posix_spawn_file_actions_addopen (&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2 (&actions, 1, 2);

    pid_t child = 0;
    const auto spawned = posix_spawnp (&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy (&actions);
    close (fds[0]);

    if (spawned != 0)
    {
        close (fds[1]);
        return;
    }

    pid = child;
    stdinPipe = fds[1];
}

ChildProgram::~ChildProgram()
{
    stop();
}

// Also reaps the program: the first call after its end stores the exit status and sets pid to -1,
// and later calls return false at once. A program ended by SIGTERM (15) gives 143.
bool ChildProgram::isRunning()
{
    if (pid <= 0)
        return false;

    int status = 0;
    const auto result = waitpid (pid, &status, WNOHANG);

    if (result == 0)
        return true;

    if (result == pid)
        exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : (WIFSIGNALED (status) ? 128 + WTERMSIG (status) : -1);

    // Once reaped, the number may be given to another process, so stop() must not signal it any
    // more.
    pid = -1;
    return false;
}

void ChildProgram::send (const std::string& line)
{
    if (stdinPipe >= 0)
    {
        const auto text = line + "\n";
        // A program that has already left must not take the test down with SIGPIPE.
        signal (SIGPIPE, SIG_IGN);
        [[maybe_unused]] const auto written = write (stdinPipe, text.data(), text.size());
    }
}

int ChildProgram::stop (double graceSeconds)
{
    if (stdinPipe >= 0)
    {
        close (stdinPipe);
        stdinPipe = -1;
    }

    // The 0 entry sends nothing: that round just waits for the program to leave because its input
    // closed. With the default grace of 5 s, the three rounds take up to about 15 s.
    for (const auto signalNumber : { 0, SIGTERM, SIGKILL })
    {
        if (signalNumber != 0 && pid > 0)
            kill (pid, signalNumber);

        const auto start = Clock::now();

        while (isRunning() && secondsSince (start) < graceSeconds)
            sleepMs (20);

        if (pid <= 0)
            break;
    }

    if (pid > 0)
    {
        int status = 0;
        waitpid (pid, &status, 0);
        pid = -1;
    }

    return exitStatus;
}

//==============================================================================
DummyJackServer::DummyJackServer (const std::string& logFile, int sampleRate, int periodFrames)
    : name ("keshdravo-test-" + std::to_string (getpid())),
      server ({ "jackd", "--no-realtime", "--name", name, "-d", "dummy", "-r", std::to_string (sampleRate), "-p",
                std::to_string (periodFrames) },
              { { "JACK_NO_AUDIO_RESERVATION", "1" } }, logFile)
{
}

std::map<std::string, std::string> DummyJackServer::environment() const
{
    return { { "JACK_DEFAULT_SERVER", name }, { "JACK_NO_START_SERVER", "1" }, { "JACK_NO_AUDIO_RESERVATION", "1" } };
}

std::string DummyJackServer::waitUntilUp (double timeoutSeconds)
{
    const auto start = Clock::now();

    while (secondsSince (start) < timeoutSeconds)
    {
        // Checked in each round, so a server that fails at startup is reported at once, not after
        // the whole timeout.
        if (! server.isRunning())
            return "jackd left before it was up";

        jack_status_t status {};
        auto* probe = jack_client_open ("keshdravo-probe", (jack_options_t) (JackNoStartServer | JackServerName),
                                        &status, name.c_str());

        if (probe != nullptr)
        {
            jack_client_close (probe);
            return {};
        }

        sleepMs (100);
    }

    return "jackd was not up after " + std::to_string (timeoutSeconds) + " s";
}

//==============================================================================
VoiceLoop::VoiceLoop (const std::string& serverName, const std::vector<float>& left, const std::vector<float>& right)
{
    voice[0] = left;
    voice[1] = right;
    recording[0].assign (left.size(), 0.0f);
    recording[1].assign (left.size(), 0.0f);

    // With the exact name demanded, JACK refuses a name already in use instead of altering it.
    const auto options = (jack_options_t) (JackNoStartServer | JackServerName | JackUseExactName);
    player = jack_client_open ("keshdravo-player", options, nullptr, serverName.c_str());
    recorder = jack_client_open ("keshdravo-recorder", options, nullptr, serverName.c_str());

    if (player == nullptr || recorder == nullptr)
    {
        error = "cannot open our JACK clients";
        return;
    }

    for (int c = 0; c < 2; ++c)
    {
        const auto suffix = std::string (c == 0 ? "L" : "R");
        playerPorts[c] = jack_port_register (player, ("out_" + suffix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        recorderPorts[c] = jack_port_register (recorder, ("in_" + suffix).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    }

    // JACK accepts a process callback only while the client is inactive, so this comes before
    // activation. Until startFrame is set, the player puts out silence and the recorder stores
    // nothing.
    jack_set_process_callback (player, processPlayer, this);
    jack_set_process_callback (recorder, processRecorder, this);

    if (jack_activate (player) != 0 || jack_activate (recorder) != 0)
        error = "cannot activate our JACK clients";
}

VoiceLoop::~VoiceLoop()
{
    for (auto* client : { player, recorder })
    {
        if (client != nullptr)
        {
            jack_deactivate (client);
            jack_client_close (client);
        }
    }
}

std::vector<std::string> VoiceLoop::portsOf (const std::string& clientName, bool inputs) const
{
    std::vector<std::string> result;

    if (player == nullptr)
        return result;

    // JACK reads this as a regular expression. The anchor and the colon keep out clients whose
    // names merely contain this one.
    const auto pattern = "^" + clientName + ":";
    const auto** names = jack_get_ports (player, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, inputs ? JackPortIsInput : JackPortIsOutput);

    for (auto** name = names; name != nullptr && *name != nullptr; ++name)
        result.emplace_back (*name);

    jack_free (names);
    return result;
}

std::string VoiceLoop::connect (const std::vector<std::string>& inputs, const std::vector<std::string>& outputs)
{
    if (inputs.size() < 2 || outputs.size() < 2)
        return "the program has fewer than two audio inputs or outputs";

    // Channels pair up by position in the lists, and ports after the second stay unconnected.
    // jack_connect takes the source first, then the destination.
    for (int c = 0; c < 2; ++c)
    {
        if (jack_connect (player, jack_port_name (playerPorts[c]), inputs[(size_t) c].c_str()) != 0)
            return "cannot connect to " + inputs[(size_t) c];

        if (jack_connect (recorder, outputs[(size_t) c].c_str(), jack_port_name (recorderPorts[c])) != 0)
            return "cannot connect " + outputs[(size_t) c];
    }

    return {};
}

std::string VoiceLoop::playAndRecord (double timeoutSeconds)
{
    if (! error.empty())
        return error;

    // Cleared before the new start is set, or the count of an earlier run would end the wait at
    // once.
    recordedFrames = 0;
    startFrame = (int64_t) jack_frame_time (player) + leadInFrames;
    const auto start = Clock::now();
    const auto length = (int64_t) voice[0].size();

    while (recordedFrames.load() < length)
    {
        if (secondsSince (start) > timeoutSeconds)
            return "only " + std::to_string (recordedFrames.load()) + " of " + std::to_string (length) + " frames recorded after "
                   + std::to_string (timeoutSeconds) + " s";

        sleepMs (50);
    }

    startFrame = -1;
    return {};
}

int VoiceLoop::processPlayer (jack_nframes_t frames, void* data)
{
    auto& self = *static_cast<VoiceLoop*> (data);
    const auto start = self.startFrame.load();
    // The frame time at which the current cycle began, the same for both clients within a cycle,
    // which is what lines the recording up with the voice.
    const auto now = (int64_t) jack_last_frame_time (self.player);

    for (int c = 0; c < 2; ++c)
    {
        auto* out = static_cast<float*> (jack_port_get_buffer (self.playerPorts[c], frames));
        const auto& voice = self.voice[c];

        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            // With start 10000 and a cycle beginning at 9728, frames 0 to 271 are silent and frame
            // 272 plays voice[0]. Silence is written too, since JACK doesn't clear output buffers.
            const auto position = start < 0 ? -1 : now + (int64_t) i - start;
            out[i] = position >= 0 && position < (int64_t) voice.size() ? voice[(size_t) position] : 0.0f;
        }
    }

    return 0;
}

int VoiceLoop::processRecorder (jack_nframes_t frames, void* data)
{
    auto& self = *static_cast<VoiceLoop*> (data);
    const auto start = self.startFrame.load();
    const auto now = (int64_t) jack_last_frame_time (self.recorder);

    if (start < 0)
        return 0;

    int64_t last = -1;

    for (int c = 0; c < 2; ++c)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (self.recorderPorts[c], frames));
        auto& recording = self.recording[c];

        for (jack_nframes_t i = 0; i < frames; ++i)
        {
            const auto position = now + (int64_t) i - start;

            if (position >= 0 && position < (int64_t) recording.size())
            {
                recording[(size_t) position] = in[i];
                last = position;
            }
        }
    }

    // Stored after both channels are written, so the waiting thread finds the samples in place
    // once it sees the count. It follows the position, not a sum: a skipped cycle leaves zeros in
    // the recording, but the wait still ends.
    if (last >= 0)
        self.recordedFrames = last + 1;

    return 0;
}
} // namespace keshdravo::lv2hosts
