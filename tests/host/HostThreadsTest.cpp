// Hosts run each instance's audio on threads of their own and destroy instances off the message
// thread (every LV2 host does; a VST3 host may). Several instances of one module here go through
// that at once, while the message thread keeps dispatching: any state the instances share, or any
// work the message thread does on an instance as it goes, meets the other threads (the
// ThreadSanitizer build runs this).

#include "common/HostTestSupport.h"
#include "Notes.h"
#include "common/MessagePump.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <thread>

using namespace keshdravo::host;
using namespace keshdravo::host::test;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;
constexpr int timeoutMs = 120000;

struct HostedFormat
{
    const char* name;
    juce::File (*module)();
    bool hasReadout;
};

[[maybe_unused]] void PrintTo (const HostedFormat& format, std::ostream* os)
{
    *os << format.name;
}

/** What one instance's thread saw: its output and, where the format has one, its readout. */
struct InstanceRun
{
    double toneHz = 0.0;
    juce::AudioBuffer<float> audio;
    bool hadReadout = false;
    std::optional<KeshdravoReadoutValues> readout;
};

float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;

    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int i = 0; i < a.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

    return largest;
}
} // namespace

class InstancesOnThreadsOfTheirOwn : public testing::TestWithParam<HostedFormat>
{
};

TEST_P (InstancesOnThreadsOfTheirOwn, ProcessAndAreDestroyedThereSoundingAsEachWouldAlone)
{
    const double tonesHz[] { 110.0, 165.0, 247.0 };
    constexpr auto numInstances = std::size (tonesHz);

    // Created, laid out and prepared on the message thread, as hosts insert and activate a plug-in.
    // (JUCE's LV2 hosting instantiates the plug-in afresh in each prepare; preparing several at once
    // would only test JUCE's LV2 wrapper against concurrent instantiation, which no LV2 host does.)
    std::vector<LoadedPlugin> plugins;
    std::vector<InstanceRun> runs (numInstances);

    for (size_t k = 0; k < numInstances; ++k)
    {
        plugins.push_back (loadBuiltPlugin (sampleRate, blockSize, GetParam().module()));
        ASSERT_NE (plugins.back().instance, nullptr);
        ASSERT_TRUE (setMainLayout (*plugins.back().instance, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
        runs[k].toneHz = tonesHz[k];
        runs[k].audio = harmonicTone (2, tonesHz[k], sampleRate, 1.0);
        plugins.back().instance->prepareToPlay (sampleRate, blockSize);
    }

    std::atomic<int> finished { 0 };
    std::vector<std::thread> threads;

    for (size_t k = 0; k < numInstances; ++k)
    {
        threads.emplace_back ([&plugins, &runs, &finished, k]
        {
            auto& instance = *plugins[k].instance;
            auto& run = runs[k];

            BlockRenderer (instance, blockSize).render (run.audio);

            {
                ReadoutClient readout (instance);
                run.hadReadout = readout.isAvailable();
                run.readout = readout.read();
            }

            instance.releaseResources();
            plugins[k].instance.reset();
            ++finished;
        });
    }

    EXPECT_TRUE (keshtest::pumpMessagesUntil ([&] { return finished.load() == (int) numInstances; }, timeoutMs));

    for (auto& thread : threads)
        thread.join();

    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.toneHz);

        // The same tone through one instance alone, on this thread, is what the threads must have heard.
        auto alone = harmonicTone (2, run.toneHz, sampleRate, 1.0);
        auto plugin = loadBuiltPlugin (sampleRate, blockSize, GetParam().module());
        ASSERT_NE (plugin.instance, nullptr);
        renderInPlace (*plugin.instance, alone, sampleRate, blockSize);

        EXPECT_GT (alone.getRMSLevel (0, 0, alone.getNumSamples()), 0.01f);
        EXPECT_EQ (largestDifference (run.audio, alone), 0.0f);

        EXPECT_EQ (run.hadReadout, GetParam().hasReadout);

        if (GetParam().hasReadout)
        {
            ASSERT_TRUE (run.readout.has_value());
            EXPECT_NEAR (centsBetween (run.readout->detectedHz, run.toneHz), 0.0, 5.0);
            EXPECT_GT (run.readout->confidence, 0.9f);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Format, InstancesOnThreadsOfTheirOwn,
                          testing::Values (HostedFormat { "VST3", defaultPluginFile, true },
                                           HostedFormat { "LV2", defaultLv2Bundle, false }),
                          [] (const testing::TestParamInfo<HostedFormat>& testCase) { return std::string (testCase.param.name); });
