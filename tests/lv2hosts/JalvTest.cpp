// The built KESHDRAVO.lv2 in jalv, Debian's console LV2 host, on a private JACK server with the
// dummy backend: a voice played through it comes back processed, and a state saved by an LV2 host
// and loaded with jalv -l changes what it does.

#include "JackSession.h"
#include "Lv2TestHost.h"

#include "common/HostTestSupport.h"
#include "WavFile.h"

using namespace keshdravo::host;
using namespace keshdravo::lv2hosts;

namespace
{
constexpr int sampleRate = 44100;
constexpr int periodFrames = 512;
constexpr double voiceSeconds = 3.0;
constexpr const char* jalvClient = "keshdravo-jalv";

double rms (const std::vector<float>& x)
{
    double sum = 0.0;
    for (auto v : x)
        sum += (double) v * v;
    return std::sqrt (sum / (double) std::max<size_t> (1, x.size()));
}

double rmsOf (const juce::AudioBuffer<float>& audio, int channel)
{
    return audio.getRMSLevel (channel, 0, audio.getNumSamples());
}

/** The first seconds of the demo voice; the right channel quieter, so a swap shows. */
std::vector<float> voiceChannel (int channel)
{
    const auto demo = makeDemoVoice();
    std::vector<float> result ((size_t) (voiceSeconds * sampleRate));

    for (size_t i = 0; i < result.size(); ++i)
        result[i] = (channel == 0 ? 1.0f : 0.7f) * demo.audio.getSample (0, (int) i);

    return result;
}

std::string lv2Folder()
{
    return defaultLv2Bundle().getParentDirectory().getFullPathName().toStdString();
}

/** What one jalv run gave back: the recording (read back from the WAV written of it) and jalv's
    console output. */
struct JalvRun
{
    std::string error;
    juce::AudioBuffer<float> recorded;
    juce::String console;
};

class Jalv : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("jalv");
        folder.createDirectory();
        server = std::make_unique<DummyJackServer> (folder.getChildFile ("jackd.log").getFullPathName().toStdString(),
                                                    sampleRate, periodFrames);
        serverError = server->waitUntilUp (30.0);
    }

    static void TearDownTestSuite()
    {
        server.reset();
    }

    void SetUp() override
    {
        ASSERT_EQ (serverError, "") << folder.getChildFile ("jackd.log").loadFileAsString();
    }

    /** Runs jalv (with a saved state when stateFolder is given), plays the voice through it and
        records what comes back; then asks jalv's console for its controls and lets it leave. */
    static JalvRun runJalv (const std::string& stateFolder, const std::string& name)
    {
        JalvRun result;
        const auto log = folder.getChildFile (name + "-jalv.log");
        std::vector<std::string> arguments { "jalv", "-n", jalvClient, "-x" };

        if (! stateFolder.empty())
            arguments.insert (arguments.end(), { "-l", stateFolder });

        arguments.push_back (lv2PluginUri().toStdString());

        auto environment = server->environment();
        environment["LV2_PATH"] = lv2Folder();
        ChildProgram jalv (arguments, environment, log.getFullPathName().toStdString());

        VoiceLoop loop (server->getName(), voiceChannel (0), voiceChannel (1));
        result.error = loop.getError();

        // jalv's ports appear once JUCE's plug-in has started, which takes a while on a busy machine.
        std::vector<std::string> inputs, outputs;

        for (int attempt = 0; result.error.empty() && attempt < 600; ++attempt)
        {
            inputs = loop.portsOf (jalvClient, true);
            outputs = loop.portsOf (jalvClient, false);

            if (inputs.size() >= 2 && outputs.size() >= 2)
                break;

            if (! jalv.isRunning())
                result.error = "jalv left";
            else
                juce::Thread::sleep (100);
        }

        if (result.error.empty())
            result.error = loop.connect (inputs, outputs);

        if (result.error.empty())
            result.error = loop.playAndRecord (60.0);

        if (result.error.empty())
        {
            juce::AudioBuffer<float> audio (2, (int) loop.recorded (0).size());

            for (int c = 0; c < 2; ++c)
                audio.copyFrom (c, 0, loop.recorded (c).data(), audio.getNumSamples());

            const auto wav = folder.getChildFile (name + ".wav");
            result.error = writeWav (wav, audio, sampleRate).toStdString();

            WavData readBack;
            if (result.error.empty())
                result.error = readWav (wav, readBack).toStdString();

            result.recorded = readBack.audio;
        }

        jalv.send ("controls");
        juce::Thread::sleep (500);
        const auto status = jalv.stop();
        result.console = log.loadFileAsString();

        if (result.error.empty() && status != 0)
            result.error = "jalv ended with status " + std::to_string (status);

        return result;
    }

    static inline juce::File folder;
    static inline std::unique_ptr<DummyJackServer> server;
    static inline std::string serverError;
};
} // namespace

TEST_F (Jalv, ProcessesAVoiceWithItsDefaults)
{
    const auto run = runJalv ({}, "defaults");
    ASSERT_EQ (run.error, "") << run.console;
    ASSERT_EQ (run.recorded.getNumChannels(), 2);

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE ("channel " + std::to_string (c));
        const auto input = voiceChannel (c);
        std::vector<float> output (run.recorded.getReadPointer (c), run.recorded.getReadPointer (c) + run.recorded.getNumSamples());
        ASSERT_EQ (output.size(), input.size());

        std::vector<float> difference (input.size());
        for (size_t i = 0; i < input.size(); ++i)
            difference[i] = output[i] - input[i];

        EXPECT_GT (rms (output), 0.1 * rms (input));
        EXPECT_GT (rms (difference), 0.1 * rms (input));
    }
}

TEST_F (Jalv, LoadsAStateSavedByAnotherHostAndAppliesIt)
{
    // Mix 0, Level Match off, Output -12 dB: the voice scaled and nothing else, so only a state
    // that arrived in full gives back exactly the input times 0.2512.
    const auto stateFolder = folder.getChildFile ("state");
    {
        AudacityLikeHost host;
        ASSERT_EQ (host.instantiate (lv2Folder(), lv2PluginUri().toStdString(), sampleRate, periodFrames,
                                     BlockLengthOptions::int32, periodFrames), "");
        host.setParameters ({ { lv2ParameterUriFor ("mix").toStdString(), 0.0f },
                              { lv2ParameterUriFor ("match").toStdString(), 0.0f },
                              { lv2ParameterUriFor ("output").toStdString(), -12.0f } });
        std::vector<float> silence (periodFrames), scratch[2] { std::vector<float> (periodFrames), std::vector<float> (periodFrames) };
        const float* in[] = { silence.data(), silence.data() };
        float* out[] = { scratch[0].data(), scratch[1].data() };
        host.run (in, out, periodFrames);
        ASSERT_EQ (host.saveState (stateFolder.getFullPathName().toStdString()), "");
    }

    const auto run = runJalv (stateFolder.getFullPathName().toStdString(), "state");
    ASSERT_EQ (run.error, "") << run.console;
    ASSERT_EQ (run.recorded.getNumChannels(), 2);
    const auto gain = juce::Decibels::decibelsToGain (-12.0f);

    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE ("channel " + std::to_string (c));
        const auto input = voiceChannel (c);
        ASSERT_EQ ((size_t) run.recorded.getNumSamples(), input.size());
        ASSERT_GT (rms (input), 0.01);

        // JACK may run jalv a period after our clients (its order of clients is its own), and on
        // a loaded machine it may skip a cycle for some client now and then: each period that
        // holds voice must come back exact at some delay of whole periods, all but a few of them.
        int voiced = 0, exact = 0;

        for (size_t start = 0; start + periodFrames <= input.size(); start += periodFrames)
        {
            double level = 0.0;
            for (size_t i = start; i < start + periodFrames; ++i)
                level = std::max (level, (double) std::abs (input[i]));

            if (level < 1.0e-3)
                continue;

            ++voiced;

            for (size_t lag = 0; lag <= 4 * periodFrames && start + lag + periodFrames <= input.size(); lag += periodFrames)
            {
                float worst = 0.0f;
                for (size_t i = start; i < start + periodFrames; ++i)
                    worst = std::max (worst, std::abs (run.recorded.getSample (c, (int) (i + lag)) - gain * input[i]));

                if (worst <= 1.0e-6f)
                {
                    ++exact;
                    break;
                }
            }
        }

        std::cout << "channel " << c << ": " << exact << " of " << voiced << " voiced periods back exact" << std::endl;
        ASSERT_GT (voiced, 0);
        EXPECT_GE (exact, voiced * 9 / 10) << "output/input level " << rmsOf (run.recorded, c) / rms (input) << "\n" << run.console;
    }
}
