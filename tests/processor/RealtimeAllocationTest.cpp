/*
 * Runs the processor's processBlock under an AllocationCounter and expects a count of zero. The
 * first test checks the counter itself, because one that saw nothing would let the others pass.
 * The other three go through allocationsWhileProcessing, which applies a setup function, prepares
 * the processor, builds its buffers, then feeds a tone block by block and adds up the counts. They
 * vary the settings, the parameters changed between blocks and the block lengths, each in stereo
 * and mono.
 */
#include "AllocationCounter.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
// The size announced to prepareToPlay. The default block sizes stay at or below it, while the last
// test goes past it on purpose.
constexpr int preparedBlockSize = 512;

// Where the counter's self-test lets its allocations escape, so the compiler cannot drop them.
const void* volatile sink = nullptr;

// Several sizes up to the prepared one, in an order that grows and shrinks.
const std::vector<int> blockSizes { preparedBlockSize, 1, 64, 100, 511, 7, preparedBlockSize, 256, 33 };

// Takes the value in the parameter's own units and converts it, because setValueNotifyingHost
// expects a position from 0 to 1.
void setRaw (KeshdravoAudioProcessor& processor, const char* id, float value)
{
    auto* p = processor.apvts.getParameter (id);
    // A failed ASSERT leaves only this helper. The calling test records the failure and carries on
    // with the parameter unchanged.
    ASSERT_NE (p, nullptr) << id;
    p->setValueNotifyingHost (p->convertTo0to1 (value));
}

/** Runs blocks of a pitched voice through processBlock, counting allocations inside each call only.
    Everything a host would own (buffers, MIDI buffer) is made before counting starts.
*/
std::size_t allocationsWhileProcessing (int numChannels,
                                        const std::function<void (KeshdravoAudioProcessor&)>& setUp,
                                        const std::function<void (KeshdravoAudioProcessor&, int)>& betweenBlocks = {},
                                        const std::vector<int>& sizes = blockSizes)
{
    KeshdravoAudioProcessor processor;
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // EXPECT is needed here because gtest's ASSERT macros return without a value, which does not
    // compile in a function returning a count.
    EXPECT_TRUE (processor.setBusesLayout (layout));
    // The settings are applied before prepareToPlay, so the processor is prepared with them
    // already in place.
    setUp (processor);
    processor.prepareToPlay (sampleRate, preparedBlockSize);

    // Six rounds over the nine default sizes give 54 blocks, so each size comes back after both
    // larger and smaller ones. Something that allocates only on a later size change would still be
    // counted.
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> buffers;
    for (int round = 0; round < 6; ++round)
        for (int size : sizes)
            buffers.push_back (std::make_unique<juce::AudioBuffer<float>> (numChannels, size));

    juce::MidiBuffer midi;
    double phase = 0.0;
    std::size_t total = 0;
    int blockIndex = 0;

    for (auto& buffer : buffers)
    {
        // A voice gliding between 180 and 260 Hz, loud enough to open the gate.
        for (int i = 0; i < buffer->getNumSamples(); ++i)
        {
            // The phase is advanced sample by sample and carried over from block to block, so the
            // waveform has no jump at a block edge even though the blocks differ in length.
            const auto hz = 220.0 + 40.0 * std::sin (0.00002 * (double) (blockIndex * preparedBlockSize + i));
            phase += juce::MathConstants<double>::twoPi * hz / sampleRate;
            for (int ch = 0; ch < numChannels; ++ch)
                buffer->setSample (ch, i, 0.5f * (float) std::sin (phase));
        }

        // Runs before the counter exists, so whatever a parameter change allocates by itself is
        // not charged to processBlock.
        if (betweenBlocks)
            betweenBlocks (processor, blockIndex);

        {
            // The inner scope keeps the counter alive for the processBlock call alone, and the
            // count is read before the scope ends.
            AllocationCounter counter;
            processor.processBlock (*buffer, midi);
            total += counter.getCount();
        }

        ++blockIndex;
    }

    return total;
}

// Scale 8 is the custom scale. Two more degrees and the tuner are switched on with it. Two other
// tests also use this setup as their starting point.
void customScaleWithTuneOn (KeshdravoAudioProcessor& processor)
{
    setRaw (processor, "scale", 8.0f);
    setRaw (processor, "cust2", 1.0f);
    setRaw (processor, "cust9", 1.0f);
    setRaw (processor, "tune", 1.0f);
}
} // namespace

TEST (RealtimeAllocation, TheCounterSeesEveryKindOfAllocation)
{
    // The test below is only as good as the counter: show it counts what processBlock could do.
    // Each result escapes through a volatile pointer so the compiler cannot drop the allocation.
    const std::function<void()> allocations[] {
        [] { auto* p = new int (1); sink = p; delete p; },
        [] { std::vector<float> v (100); sink = v.data(); },
        [] { juce::HeapBlock<float> block (256); sink = block.get(); },
        [] { juce::String s ("cust"); s << 7; sink = s.toRawUTF8(); },
        [] { auto* p = std::malloc (16); sink = p; std::free (p); },
        [] { juce::AudioBuffer<float> buffer (2, 64); sink = buffer.getReadPointer (0); },
    };

    for (size_t i = 0; i < std::size (allocations); ++i)
    {
        // Constructed inside the loop, so each kind of allocation has to be noticed by itself. The
        // malloc and HeapBlock cases matter because they do not go through operator new, which a
        // simpler counter might hook alone.
        AllocationCounter counter;
        allocations[i]();
        EXPECT_GT (counter.getCount(), 0u) << "case " << i;
    }

    // The opposite check: plain arithmetic must count zero, even just after the cases above have
    // allocated. Checking the sum makes use of the loop's result.
    AllocationCounter quiet;
    float sum = 0.0f;
    for (int i = 0; i < 100; ++i)
        sum += std::sqrt ((float) i);
    EXPECT_GT (sum, 0.0f);
    EXPECT_EQ (quiet.getCount(), 0u);
}

TEST (RealtimeAllocation, ProcessBlockNeverAllocates)
{
    const struct
    {
        const char* what;
        std::function<void (KeshdravoAudioProcessor&)> setUp;
    } scenarios[] {
        { "defaults", [] (KeshdravoAudioProcessor&) {} },
        { "custom scale, tune on", customScaleWithTuneOn },
        { "custom scale with no degree on", [] (KeshdravoAudioProcessor& p)
          {
              // Degrees that are on by default, such as cust0, have to be switched off explicitly
              // to leave the custom scale empty.
              setRaw (p, "scale", 8.0f);
              for (int i = 0; i < numCustomDegrees; ++i)
                  setRaw (p, customDegreeId (i).toRawUTF8(), 0.0f);
          } },
        { "level match off, reverb full, drive full", [] (KeshdravoAudioProcessor& p)
          {
              setRaw (p, "match", 0.0f);
              setRaw (p, "verb", 1.0f);
              setRaw (p, "drive", 1.0f);
              setRaw (p, "mix", 0.5f);
          } },
        { "level match on, reverb on, output floor", [] (KeshdravoAudioProcessor& p)
          {
              setRaw (p, "match", 1.0f);
              setRaw (p, "verb", 0.8f);
              setRaw (p, "output", -24.0f);
              setRaw (p, "glide", 0.0f);
          } },
    };

    // Five scenarios in two channel layouts make ten runs, each with a newly built processor, so
    // no setting leaks from one run into the next.
    for (int numChannels : { 2, 1 })
        for (const auto& scenario : scenarios)
            EXPECT_EQ (allocationsWhileProcessing (numChannels, scenario.setUp), 0u)
                << scenario.what << ", " << numChannels << " channel(s)";
}

TEST (RealtimeAllocation, ParameterChangesBetweenBlocksDoNotMakeProcessBlockAllocate)
{
    const auto changeSomething = [] (KeshdravoAudioProcessor& p, int blockIndex)
    {
        // The block index picks which parameter moves, so over 54 blocks each case runs nine
        // times. Scale, for instance, is 8 at block 0, 6 at block 6, 8 at block 12 and 2 at block
        // 18, going in and out of the custom scale. Tone climbs from 588 at block 4 to 5244 at
        // block 52.
        switch (blockIndex % 6)
        {
            case 0: setRaw (p, "scale", (blockIndex / 6) % 2 == 0 ? 8.0f : (float) (blockIndex % 8)); break;
            case 1: setRaw (p, "tune", (float) (blockIndex % 2)); break;
            case 2: setRaw (p, "key", (float) (blockIndex % 12)); break;
            case 3: setRaw (p, customDegreeId (blockIndex % numCustomDegrees).toRawUTF8(), (float) ((blockIndex / 3) % 2)); break;
            case 4: setRaw (p, "tone", 200.0f + 97.0f * (float) blockIndex); break;
            default: setRaw (p, "match", (float) (blockIndex % 2)); setRaw (p, "verb", 0.01f * (float) blockIndex); break;
        }
    };

    for (int numChannels : { 2, 1 })
        EXPECT_EQ (allocationsWhileProcessing (numChannels, customScaleWithTuneOn, changeSomething), 0u)
            << numChannels << " channel(s)";
}

TEST (RealtimeAllocation, BlocksLongerThanPreparedDoNotMakeProcessBlockAllocate)
{
    // A host may send more samples than it announced; the mono path must not grow anything for them.
    const std::vector<int> oversized { preparedBlockSize + 1, 4 * preparedBlockSize, 100, 3 * preparedBlockSize + 77 };

    // The sizes are 513, 2048, 100 and 1613 samples against a prepared 512. The empty braces pass
    // no between-blocks function, so block length is the only thing that varies.
    for (int numChannels : { 2, 1 })
        EXPECT_EQ (allocationsWhileProcessing (numChannels, customScaleWithTuneOn, {}, oversized), 0u)
            << numChannels << " channel(s)";
}
