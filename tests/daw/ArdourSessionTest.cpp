#include <gtest/gtest.h>

#include "ArdourSession.h"
#include "DemoVoice.h"
#include "PluginHost.h"
#include "WavFile.h"
#include "common/OfflineTestHome.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <iostream>

using keshdravo::daw::ArdourHost;
using keshdravo::daw::LuaRun;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr const char* sessionName = "keshdravo-daw";
constexpr int exportRoundsPerProcess = 2;    // each round exports 3 files per track

// Output -12 dB with Mix 0 and Level Match off: the input, scaled, and nothing else.
const float minus12DbGain = juce::Decibels::decibelsToGain (-12.0f);

/** How many export processes run in a row: a crash that hits one process in twenty shows up in
    a run of twenty with a chance of about 64 %, and the exports within each process add to it. */
int exportProcessCount()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("KESHDRAVO_DAW_PROCESSES", "20");
    return juce::jmax (1, text.getIntValue());
}

double rms (const juce::AudioBuffer<float>& audio, int channel)
{
    double sum = 0.0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
        sum += (double) audio.getSample (channel, i) * audio.getSample (channel, i);
    return std::sqrt (sum / juce::jmax (1, audio.getNumSamples()));
}

double rmsOfDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    double sum = 0.0;
    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        const double d = (double) a.getSample (channel, i) - b.getSample (channel, i);
        sum += d * d;
    }
    return std::sqrt (sum / juce::jmax (1, a.getNumSamples()));
}

juce::String tail (const juce::String& text, int lines = 25)
{
    auto all = juce::StringArray::fromLines (text);
    all.removeRange (0, all.size() - lines);
    return all.joinIntoString ("\n");
}

/** The test voice: the first three seconds of the demo singer; on the stereo track the right
    channel is a later, quieter copy so that a swapped or merged channel shows. */
std::vector<keshdravo::daw::TrackAudio> makeTrackAudio()
{
    const auto demo = keshdravo::host::makeDemoVoice();
    jassert (demo.sampleRate == sampleRate);
    const int length = (int) (3.0 * sampleRate);
    constexpr int rightDelay = 37;

    keshdravo::daw::TrackAudio stereo { "Stereo", "kesh-stereo", juce::AudioBuffer<float> (2, length) };
    keshdravo::daw::TrackAudio mono { "Mono", "kesh-mono", juce::AudioBuffer<float> (1, length) };

    for (int i = 0; i < length; ++i)
    {
        const float x = demo.audio.getSample (0, i);
        stereo.audio.setSample (0, i, x);
        stereo.audio.setSample (1, i, i >= rightDelay ? 0.7f * demo.audio.getSample (0, i - rightDelay) : 0.0f);
        mono.audio.setSample (0, i, 0.9f * x);
    }

    return { stereo, mono };
}

/** One Ardour session shared by the tests, made once: the module scanned, the session created by
    Ardour with both tracks and their inserts, the test voice put on the tracks. */
class ArdourSessionTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        sessionFolder = keshtest::testHome().getChildFile (sessionName);
        setUpError = host.setUp (keshtest::testHome(), keshdravo::host::defaultPluginFile());

        if (setUpError.isNotEmpty())
            return;

        created = host.run ("create_session.lua", sessionEnvironment());

        if (! created.finished())
        {
            setUpError = "creating the session failed (status " + juce::String (created.exitStatus) + "):\n" + tail (created.output);
            return;
        }

        setUpError = keshdravo::daw::addAudioToSession (sessionFolder, sessionName, sampleRate, makeTrackAudio());
    }

    void SetUp() override
    {
        ASSERT_EQ (setUpError, juce::String());
    }

    static std::map<juce::String, juce::String> sessionEnvironment()
    {
        return { { "KESH_SESSION_DIR", sessionFolder.getFullPathName() },
                 { "KESH_SESSION_NAME", sessionName },
                 { "KESH_SAMPLE_RATE", juce::String ((int) sampleRate) } };
    }

    static juce::AudioBuffer<float> readExport (const juce::File& folder, const juce::String& name)
    {
        keshdravo::host::WavData wav;
        const auto error = keshdravo::host::readWav (folder.getChildFile (name + ".wav"), wav);
        EXPECT_EQ (error, juce::String()) << name;
        EXPECT_EQ (wav.sampleRate, sampleRate) << name;
        return wav.audio;
    }

    /** Checks one process's exports of one track and round: the gain export is exactly the dry
        export times 0.2512 (the same path after the insert applies to both), and the default
        voice is finite, audible and not the input. */
    static void checkExports (const juce::File& folder, const juce::String& track, int round)
    {
        SCOPED_TRACE ((track + " round " + juce::String (round) + " in " + folder.getFileName()).toStdString());
        const auto suffix = "-" + juce::String (round);
        const auto dry = readExport (folder, track + "-dry" + suffix);
        const auto gain = readExport (folder, track + "-gain" + suffix);
        const auto voice = readExport (folder, track + "-voice" + suffix);

        ASSERT_EQ (dry.getNumChannels(), 2);   // the master bus
        ASSERT_EQ (gain.getNumChannels(), 2);
        ASSERT_EQ (voice.getNumChannels(), 2);
        ASSERT_EQ (dry.getNumSamples(), (int) (3.0 * sampleRate));
        ASSERT_EQ (gain.getNumSamples(), dry.getNumSamples());
        ASSERT_EQ (voice.getNumSamples(), dry.getNumSamples());

        for (int c = 0; c < 2; ++c)
        {
            const auto dryRms = rms (dry, c);
            // The insert switched off passes the voice: without it every comparison below is empty.
            ASSERT_GT (dryRms, 0.01) << "channel " << c;

            float worst = 0.0f;
            int worstAt = 0;
            for (int i = 0; i < dry.getNumSamples(); ++i)
            {
                const auto error = std::abs (gain.getSample (c, i) - minus12DbGain * dry.getSample (c, i));
                if (error > worst)
                {
                    worst = error;
                    worstAt = i;
                }
            }

            // Two float roundings (ours and the panner's, in either order) differ by an ulp or two.
            EXPECT_LE (worst, 1.0e-7f) << "channel " << c << " at sample " << worstAt << ": " << gain.getSample (c, worstAt)
                                      << " for " << dry.getSample (c, worstAt) << " x " << minus12DbGain;

            bool finite = true;
            for (int i = 0; i < voice.getNumSamples(); ++i)
                finite = finite && std::isfinite (voice.getSample (c, i));

            EXPECT_TRUE (finite) << "channel " << c;
            EXPECT_GT (rms (voice, c), 0.1 * dryRms) << "channel " << c;
            EXPECT_GT (rmsOfDifference (voice, dry, c), 0.1 * dryRms) << "channel " << c;
        }
    }

    static inline ArdourHost host;
    static inline juce::File sessionFolder;
    static inline juce::String setUpError;
    static inline LuaRun created;
};

TEST_F (ArdourSessionTest, ArdourIndexesTheModuleAndInsertsItOnStereoAndMonoTracks)
{
    // Ardour's scanner wrote one cache entry for the copied bundle.
    const auto entries = host.getScanCacheFolder().findChildFiles (juce::File::findFiles, false, "*.v3i");
    ASSERT_EQ (entries.size(), 1) << host.getScannerOutput();
    const auto cache = juce::XmlDocument::parse (entries[0]);
    ASSERT_NE (cache, nullptr);
    const auto* info = cache->getChildByName ("VST3Info");
    ASSERT_NE (info, nullptr);
    EXPECT_EQ (info->getStringAttribute ("name"), "KESHDRAVO");
    EXPECT_EQ (info->getStringAttribute ("vendor"), "KESH");
    EXPECT_EQ (info->getStringAttribute ("category"), "Fx|Pitch Shift");
    EXPECT_EQ (info->getIntAttribute ("n_inputs"), 2);
    EXPECT_EQ (info->getIntAttribute ("n_outputs"), 2);
    EXPECT_TRUE (cache->getStringAttribute ("bundle").startsWith (keshtest::testHome().getFullPathName()));

    // The session process found it in its plug-in list and inserted it on both tracks.
    const auto scans = created.reportsFor ("scan");
    ASSERT_EQ (scans.size(), 1u);
    EXPECT_EQ (scans[0].joinIntoString (" "), "KESHDRAVO KESH Fx|Pitch Shift");

    const auto inserts = created.reportsFor ("insert");
    ASSERT_EQ (inserts.size(), 2u);

    for (const auto& insert : inserts)
    {
        // 28 parameters, the last the host's Bypass.
        EXPECT_EQ (insert[3], "28") << insert.joinIntoString (" ");
        EXPECT_EQ (insert[4], "Bypass") << insert.joinIntoString (" ");
    }

    // Strict I/O: the stereo insert runs 2 in / 2 out, the mono one 1 in / 1 out.
    EXPECT_EQ (inserts[0].joinIntoString (" ", 0, 3), "Stereo 2 2");
    EXPECT_EQ (inserts[1].joinIntoString (" ", 0, 3), "Mono 1 1");
}

TEST_F (ArdourSessionTest, ExportsInManySessionProcessesAreExactAndNeverCrash)
{
    // The longest wait for a report measured was 50 s at a load of about 20 on 2 cores (builds
    // running beside), 6 s at a load of 8. A process that goes this long without one has stalled.
    constexpr double exportStallSeconds = 120.0;
    // Ardour 7.3's own export deadlock (isArdourExportDeadlock) is met in about 1 process in 50
    // at that load and none in 165 at a load of 2 to 6; a process caught in it is started again,
    // logged, this often in one run at most. Anything else that stalls, crashes or exports
    // wrongly fails.
    constexpr int maxArdourDeadlocks = 3;

    const int processes = exportProcessCount();
    const auto exports = keshtest::testHome().getChildFile ("exports");
    int failed = 0, ardourDeadlocks = 0;
    double longestSilence = 0.0;

    for (int p = 1; p <= processes; ++p)
    {
        const auto folder = exports.getChildFile ("process-" + juce::String (p));
        folder.deleteRecursively();
        folder.createDirectory();

        auto environment = sessionEnvironment();
        environment["KESH_EXPORT_DIR"] = folder.getFullPathName();
        environment["KESH_EXPORT_PRESET"] = ArdourHost::floatExportPreset;
        environment["KESH_ROUNDS"] = juce::String (exportRoundsPerProcess);

        const auto run = host.run ("export_session.lua", environment, exportStallSeconds);

        if (! run.stalled)
            longestSilence = std::max (longestSilence, run.longestSilenceSeconds);

        if (run.endedInArdourExportDeadlock() && ardourDeadlocks < maxArdourDeadlocks)
        {
            ++ardourDeadlocks;
            std::cout << "[ ARDOUR   ] session process " << p << " stalled in Ardour's own export deadlock after "
                      << run.reportsFor ("exported").size() << " exports (main thread in Session::start_audio_export, "
                      << "butler blocked in Session::butler_transport_work); starting it again" << std::endl;
            --p;
            continue;
        }

        if (! run.finished())
        {
            ++failed;
            ADD_FAILURE() << "session process " << p << " failed (status " << run.exitStatus
                          << (run.stalled ? ", stalled" : "") << ") after " << run.reportsFor ("exported").size()
                          << " exports:\n" << tail (run.output)
                          << (run.stackSnapshots.isEmpty() ? juce::String() : "\nits threads:\n" + run.stackSnapshots[0]);
            continue;
        }

        const auto* result = testing::UnitTest::GetInstance()->current_test_info()->result();
        const int partsBefore = result->total_part_count();

        EXPECT_EQ (run.reportsFor ("exported").size(), (size_t) (exportRoundsPerProcess * 6));

        for (int round = 1; round <= exportRoundsPerProcess; ++round)
            for (const auto* track : { "Stereo", "Mono" })
                checkExports (folder, track, round);

        // A process whose exports failed a check leaves them beside the test for a look; the
        // others are deleted, to keep the disk use of a long run small.
        if (result->total_part_count() > partsBefore)
        {
            const auto kept = juce::File::getCurrentWorkingDirectory().getChildFile ("daw-failed-exports").getChildFile (folder.getFileName());
            kept.deleteRecursively();
            kept.getParentDirectory().createDirectory();
            folder.moveFileTo (kept);
            std::cout << "[ ARDOUR   ] the exports of session process " << p << " are kept in " << kept.getFullPathName() << std::endl;
        }

        folder.deleteRecursively();
    }

    EXPECT_EQ (failed, 0) << failed << " of " << processes << " session processes failed";
    std::cout << "[ ARDOUR   ] " << processes << " session processes, " << ardourDeadlocks
              << " started again after Ardour's export deadlock; longest wait for a report in the others "
              << longestSilence << " s" << std::endl;
}

TEST_F (ArdourSessionTest, ASessionProcessIsEndedOnlyAfterGoingTooLongWithoutAReport)
{
    // Fifteen reports two seconds apart outlast the limit (and the stack snapshots after it, while
    // the script goes on) together but never one by one; the limit also covers the program's
    // start on a loaded machine (5 s at a load of 8).
    constexpr double stallSeconds = 20.0;
    constexpr int ticks = 15;

    const auto run = host.run ("stall.lua", { { "KESH_TICKS", juce::String (ticks) } }, stallSeconds);

    EXPECT_TRUE (run.stalled);
    EXPECT_EQ (run.exitStatus, 128 + SIGKILL);
    EXPECT_EQ (run.reportsFor ("tick").size(), (size_t) ticks) << tail (run.output);
    EXPECT_GE (run.longestSilenceSeconds, stallSeconds);

    // The stacks the export test retries on: gdb attached, and showed the script asleep.
    ASSERT_EQ (run.stackSnapshots.size(), 2);
    for (const auto& snapshot : run.stackSnapshots)
        EXPECT_TRUE (snapshot.contains ("(LWP ") && snapshot.contains ("lua_pcallk")) << snapshot;

    EXPECT_FALSE (run.endedInArdourExportDeadlock());
}

TEST_F (ArdourSessionTest, SavedSessionRestoresEveryValueFromThePluginState)
{
    const auto saved = host.run ("save_session.lua", sessionEnvironment());
    ASSERT_TRUE (saved.finished()) << saved.exitStatus << "\n" << tail (saved.output);

    const auto checkRestored = [] (const LuaRun& run)
    {
        ASSERT_TRUE (run.finished()) << run.exitStatus << "\n" << tail (run.output);
        const auto values = run.reportsFor ("value");
        ASSERT_EQ (values.size(), 12u);

        for (const auto& value : values)
        {
            // track, parameter, value now, value saved; a continuous value comes back on its step.
            ASSERT_EQ (value.size(), 4) << value.joinIntoString (" ");
            EXPECT_NEAR (value[2].getDoubleValue(), value[3].getDoubleValue(), 1.0e-3) << value.joinIntoString (" ");
        }
    };

    {
        SCOPED_TRACE ("as saved");
        checkRestored (host.run ("read_session.lua", sessionEnvironment()));
    }

    {
        SCOPED_TRACE ("without Ardour's copies of the values");
        EXPECT_EQ (keshdravo::daw::removeArdourParameterCopies (sessionFolder.getChildFile (juce::String (sessionName) + ".ardour")), 2);
        checkRestored (host.run ("read_session.lua", sessionEnvironment()));
    }
}
} // namespace
