#pragma once

#include <jack/jack.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace keshdravo::lv2hosts
{
/** A program the test started: its output goes to a file, its standard input is a pipe the test
    holds (jalv's console leaves when it closes). stop() or the destructor ends it: stdin closed,
    then SIGTERM, then SIGKILL, each after a grace period, and always reaped. */
class ChildProgram
{
public:
    ChildProgram (const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                  const std::string& outputFile);
    ~ChildProgram();

    ChildProgram (const ChildProgram&) = delete;
    ChildProgram& operator= (const ChildProgram&) = delete;

    bool started() const { return pid > 0; }
    bool isRunning();

    /** Writes a line to the program's standard input. */
    void send (const std::string& line);

    /** Ends the program; returns its exit status, 128 + n when signal n ended it. */
    int stop (double graceSeconds = 5.0);

private:
    int pid = -1;
    int stdinPipe = -1;
    int exitStatus = -1;
};

/** A JACK server on the dummy backend under a private name, so it cannot meet anyone's own
    server; it runs without real-time scheduling (the CI machine is shared). Clients reach it
    through JACK_DEFAULT_SERVER, which environment() gives the programs the test starts. */
class DummyJackServer
{
public:
    DummyJackServer (const std::string& logFile, int sampleRate, int periodFrames);

    /** Waits until a client can connect; returns an error text, empty on success. */
    std::string waitUntilUp (double timeoutSeconds);

    const std::string& getName() const { return name; }
    std::map<std::string, std::string> environment() const;

private:
    std::string name;
    ChildProgram server;
};

/** Two JACK clients of ours: one plays a stereo voice from an agreed frame on, the other records
    what comes back from the same frame on, so that the recording lines up with the voice, late
    only by whole periods where JACK runs the program in between after our recorder. Real-time
    safe: everything is allocated before the clients start. */
class VoiceLoop
{
public:
    VoiceLoop (const std::string& serverName, const std::vector<float>& left, const std::vector<float>& right);
    ~VoiceLoop();

    std::string getError() const { return error; }

    /** Connects our player to the inputs and the outputs to our recorder (full JACK port names). */
    std::string connect (const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

    /** The full names of another client's audio ports. */
    std::vector<std::string> portsOf (const std::string& clientName, bool inputs) const;

    /** Starts the voice a few periods from now and waits until all of it has been recorded.
        Returns an error text, empty on success. */
    std::string playAndRecord (double timeoutSeconds);

    const std::vector<float>& recorded (int channel) const { return recording[(size_t) channel]; }

private:
    static int processPlayer (jack_nframes_t, void*);
    static int processRecorder (jack_nframes_t, void*);

    std::string error;
    jack_client_t* player = nullptr;
    jack_client_t* recorder = nullptr;
    jack_port_t* playerPorts[2] {};
    jack_port_t* recorderPorts[2] {};
    std::vector<float> voice[2], recording[2];
    std::atomic<int64_t> startFrame { -1 };
    std::atomic<int64_t> recordedFrames { 0 };
};
} // namespace keshdravo::lv2hosts
