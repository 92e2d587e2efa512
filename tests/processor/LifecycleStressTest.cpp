#include "processor/PluginProcessor.h"
#include "processor/ReadoutInterface.h"
#include "common/MessagePump.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

// Hosts prepare, reset and release instances from threads of their own while their audio threads
// process others, or the same one; and other code in the host process plans FFTs of its own.
// Here every audio thread holds the callback lock around processBlock, as the plug-in wrappers do;
// the lifecycle threads change sample rates, so buffers and FFT plans are remade each time. The
// sanitizer builds run this too: any buffer or plan freed under a running block, or planner state
// touched by two threads, shows up there.
namespace
{
constexpr int numInstances = 4;
constexpr int numLifecycleThreads = 3;
constexpr int lifecycleRoundsPerThread = 60;
constexpr int audioBlockSize = 256;   // never more than any block size the lifecycle threads prepare

constexpr double sampleRates[] { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0 };
constexpr int blockSizes[] { 256, 512, 1024, 4096 };

struct Instance
{
    KeshdravoAudioProcessor processor;
    std::atomic<bool> sawNonFinite { false };
    std::atomic<int> blocks { 0 };
};

void processUntil (Instance& instance, const std::atomic<bool>& stop)
{
    juce::AudioBuffer<float> buffer (2, audioBlockSize);
    juce::MidiBuffer midi;
    double phase = 0.0;

    while (! stop.load())
    {
        for (int i = 0; i < audioBlockSize; ++i)
        {
            const auto x = 0.3f * (float) std::sin (phase);
            phase += 0.0314;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, 0.5f * x);
        }

        {
            const juce::ScopedLock lock (instance.processor.getCallbackLock());
            instance.processor.processBlock (buffer, midi);
        }

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < audioBlockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    instance.sawNonFinite = true;

        ++instance.blocks;
    }
}

/** Another FFTW user in the host: plans, runs and destroys transforms of its own, without our lock. */
void planForeignTransformsUntil (const std::atomic<bool>& stop)
{
    std::mt19937 random (7);

    while (! stop.load())
    {
        const int size = 512 + (int) (random() % 1536);
        auto* in = fftw_alloc_real ((size_t) size);
        auto* out = fftw_alloc_complex ((size_t) size / 2 + 1);
        std::fill (in, in + size, 0.25);

        if (auto* plan = fftw_plan_dft_r2c_1d (size, in, out, FFTW_ESTIMATE))
        {
            fftw_execute (plan);
            fftw_destroy_plan (plan);
        }

        fftw_free (out);
        fftw_free (in);
    }
}
} // namespace

TEST (ProcessorLifecycle, PrepareResetAndReleaseOnOtherThreadsWhileInstancesProcess)
{
    std::vector<std::unique_ptr<Instance>> instances;

    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back (std::make_unique<Instance>());
        instances.back()->processor.prepareToPlay (44100.0, 512);
    }

    std::atomic<bool> stop { false };
    std::vector<std::thread> audioThreads;

    for (auto& instance : instances)
        audioThreads.emplace_back (processUntil, std::ref (*instance), std::cref (stop));

    std::thread foreignFftUser (planForeignTransformsUntil, std::cref (stop));

    // Wait until every instance is running before the lifecycle calls start.
    for (auto& instance : instances)
        while (instance->blocks.load() == 0)
            std::this_thread::yield();

    std::vector<std::thread> lifecycleThreads;

    for (int t = 0; t < numLifecycleThreads; ++t)
    {
        lifecycleThreads.emplace_back ([&instances, t]
        {
            std::mt19937 random ((unsigned) (11 + t));

            for (int round = 0; round < lifecycleRoundsPerThread; ++round)
            {
                auto& processor = instances[random() % instances.size()]->processor;
                const auto rate = sampleRates[random() % std::size (sampleRates)];
                const auto block = blockSizes[random() % std::size (blockSizes)];

                switch (random() % 3)
                {
                    case 0:  processor.prepareToPlay (rate, block); break;
                    case 1:  processor.reset(); break;
                    default: processor.releaseResources(); processor.prepareToPlay (rate, block); break;
                }
            }
        });
    }

    for (auto& thread : lifecycleThreads)
        thread.join();

    // Every instance keeps processing after the last re-prepare.
    std::vector<int> blocksSoFar;
    for (auto& instance : instances)
        blocksSoFar.push_back (instance->blocks.load());

    for (size_t i = 0; i < instances.size(); ++i)
        while (instances[i]->blocks.load() < blocksSoFar[i] + 4)
            std::this_thread::yield();

    stop = true;
    foreignFftUser.join();
    for (auto& thread : audioThreads)
        thread.join();

    for (size_t i = 0; i < instances.size(); ++i)
        EXPECT_FALSE (instances[i]->sawNonFinite.load()) << "instance " << i;
}

// A host that destroys the plug-in on a thread of its own (every LV2 host) must not take the
// parameter tree apart under a timer callback the message thread is running. This thread is the
// message thread here; while it is busy, destruction on another thread has to wait for it, and a
// message thread that never dispatches must not hold the host up for long.
TEST (ProcessorLifecycle, DestructionOffTheMessageThreadWaitsForTheMessageThreadsWorkInHand)
{
    constexpr int busyMs = 300;
    constexpr int stalledBoundMs = 2000;

    {
        SCOPED_TRACE ("message thread busy, then dispatching");
        auto processor = std::make_unique<KeshdravoAudioProcessor>();
        std::atomic<bool> destroyed { false };
        std::thread host ([&] { processor.reset(); destroyed = true; });

        juce::Thread::sleep (busyMs);   // the message thread's work in hand
        EXPECT_FALSE (destroyed.load()) << "destroyed while the message thread was still busy";
        EXPECT_TRUE (keshtest::pumpMessagesUntil ([&] { return destroyed.load(); }, 5000));
        host.join();
    }

    {
        SCOPED_TRACE ("message thread never dispatching");
        auto processor = std::make_unique<KeshdravoAudioProcessor>();
        std::atomic<bool> destroyed { false };
        const auto start = juce::Time::getMillisecondCounter();
        std::thread host ([&] { processor.reset(); destroyed = true; });

        EXPECT_TRUE (keshtest::waitUntil ([&] { return destroyed.load(); }, stalledBoundMs));
        host.join();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) stalledBoundMs);
        keshtest::pumpMessagesFor (50);   // the round trip left behind is harmless once it runs
    }
}

// The readout is written by the audio thread and read on host threads at once: through the VST3
// interface (one reader holds it throughout, another queries and releases it for every read, as a
// host's display refresh may) and straight from the atomics, as the editor does. The instance
// then goes on a host thread of its own while the held interface is still being read: from then
// on it answers kResultFalse and reads nothing.
TEST (ProcessorLifecycle, ReadoutReadOnHostThreadsWhileTheAudioThreadPublishesAndTheInstanceGoes)
{
    constexpr int blocksBeforeDestruction = 40;
    constexpr int timeoutMs = 10000;

    auto processor = std::make_unique<KeshdravoAudioProcessor>();
    processor->prepareToPlay (44100.0, audioBlockSize);

    void* object = nullptr;
    ASSERT_EQ (processor->queryIAudioProcessor (IKeshdravoReadout_iid, &object), Steinberg::kResultOk);
    auto* held = static_cast<IKeshdravoReadout*> (object);

    std::atomic<bool> stopAudio { false }, stopReaders { false }, allowQueries { true }, queriesStopped { false };
    std::atomic<bool> destructionDone { false };
    std::atomic<int> blocks { 0 }, liveAnswers { 0 }, goneAnswers { 0 }, badAnswers { 0 }, okAfterDestruction { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, audioBlockSize);
        juce::MidiBuffer midi;
        double phase = 0.0;

        while (! stopAudio.load())
        {
            for (int i = 0; i < audioBlockSize; ++i, phase += juce::MathConstants<double>::twoPi * 220.0 / 44100.0)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, 0.3f * (float) std::sin (phase));

            const juce::ScopedLock lock (processor->getCallbackLock());
            processor->processBlock (buffer, midi);
            ++blocks;
        }
    });

    const auto readOnce = [&] (IKeshdravoReadout& readout)
    {
        const bool wasDestroyed = destructionDone.load();
        KeshdravoReadoutValues v;
        const auto answer = readout.getReadout (&v);

        if (answer == Steinberg::kResultOk)
        {
            const bool plausible = std::isfinite (v.detectedHz) && v.detectedHz >= 0.0f
                                && std::isfinite (v.snappedHz) && v.snappedHz >= 0.0f
                                && v.confidence >= 0.0f && v.confidence <= 1.0f;
            badAnswers += plausible ? 0 : 1;
            liveAnswers += v.detectedHz > 0.0f ? 1 : 0;
            okAfterDestruction += wasDestroyed ? 1 : 0;
        }
        else
        {
            (answer == Steinberg::kResultFalse ? goneAnswers : badAnswers)++;
        }
    };

    std::thread holdingReader ([&]
    {
        while (! stopReaders.load())
            readOnce (*held);
    });

    // Queries the live processor only: it stops, and says so, before the processor goes.
    std::thread queryingReader ([&]
    {
        while (allowQueries.load())
        {
            void* fresh = nullptr;

            if (processor->queryIAudioProcessor (IKeshdravoReadout_iid, &fresh) != Steinberg::kResultOk)
            {
                ++badAnswers;
                continue;
            }

            auto* readout = static_cast<IKeshdravoReadout*> (fresh);
            readOnce (*readout);
            readout->release();
        }

        queriesStopped = true;
    });

    // The editor's way: the atomics themselves, on this thread.
    EXPECT_TRUE (keshtest::waitUntil ([&]
    {
        const auto hz = processor->detectedHz.load();
        EXPECT_TRUE (std::isfinite (hz) && hz >= 0.0f) << hz;
        return blocks.load() >= blocksBeforeDestruction && liveAnswers.load() > 0;
    }, timeoutMs));

    stopAudio = true;
    audio.join();
    allowQueries = false;
    EXPECT_TRUE (keshtest::waitUntil ([&] { return queriesStopped.load(); }, timeoutMs));
    queryingReader.join();

    std::thread host ([&] { processor.reset(); destructionDone = true; });
    EXPECT_TRUE (keshtest::pumpMessagesUntil ([&] { return destructionDone.load(); }, timeoutMs));
    host.join();

    // The held interface goes on being read after the destruction, and only ever answers "gone".
    const auto goneSoFar = goneAnswers.load();
    EXPECT_TRUE (keshtest::waitUntil ([&] { return goneAnswers.load() > goneSoFar; }, timeoutMs));
    stopReaders = true;
    holdingReader.join();

    EXPECT_EQ (badAnswers.load(), 0);
    EXPECT_EQ (okAfterDestruction.load(), 0);
    EXPECT_GT (liveAnswers.load(), 0);
    EXPECT_EQ (held->release(), 0u);
}
