// The audio thread's no-allocation rule through the real VST3 wrapper: the built KESHDRAVO.vst3
// loaded with JUCE's VST3 hosting, every allocation on this thread counted while blocks are
// processed. The processor's own test (tests/processor/RealtimeAllocationTest.cpp) calls
// processBlock directly and cannot see what the wrapper does around it.

#include "AllocationCounter.h"
#include "common/HostTestSupport.h"

#include <gtest/gtest.h>

namespace
{
constexpr double sampleRate = 44100.0;
// The first blocks may let the host side size what it keeps from block to block.
constexpr int warmUpBlocks = 16;
constexpr int countedBlocks = 64;

/** Allocations on this thread while the built plug-in processes countedBlocks blocks of the demo voice. */
std::size_t allocationsWhileProcessing (int blockSize, const juce::AudioChannelSet& channels)
{
    auto loaded = keshdravo::host::test::loadBuiltPlugin (sampleRate, blockSize);
    auto& plugin = *loaded.instance;
    EXPECT_TRUE (keshdravo::host::setMainLayout (plugin, channels, channels));
    plugin.prepareToPlay (sampleRate, blockSize);

    const auto demo = keshdravo::host::makeDemoVoice();
    const int numChannels = channels.size();
    juce::AudioBuffer<float> audio (numChannels, blockSize);
    juce::MidiBuffer midi;
    std::size_t counted = 0;

    for (int block = 0; block < warmUpBlocks + countedBlocks; ++block)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            audio.copyFrom (ch, 0, demo.audio, 0, (block * blockSize) % (demo.audio.getNumSamples() - blockSize), blockSize);

        const AllocationCounter counter;
        plugin.processBlock (audio, midi);

        if (block >= warmUpBlocks)
            counted += counter.getCount();
    }

    plugin.releaseResources();
    return counted;
}
} // namespace

TEST (WrapperRealtime, ProcessingThroughTheVst3WrapperNeverAllocates)
{
    for (int blockSize : { 64, 512 })
        for (const auto& channels : { juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() })
            EXPECT_EQ (allocationsWhileProcessing (blockSize, channels), 0u)
                << blockSize << "-sample blocks, " << channels.getDescription();
}
