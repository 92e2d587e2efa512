// A host that does one hostile thing to the built plug-in through its real format wrapper, then
// plays it. Run by WrapperFaultTest.cpp once per case in a process of its own, so a crash ends
// only that case and is seen as one.
//
// Usage: keshdravo_wrapper_probe CASE
//   vst3-trailer-far-back      a VST3 state whose private-data trailer gives a size reaching far before the block
//   vst3-private-tree-deep     a VST3 state whose private-data tree is nested 40,000 deep
//   lv2-state-negative-length  an LV2 state whose state string is "-1." and a few base-64 characters
//   vst3-oversized-block       a VST3 block 16 times longer than the size the host announced
//
// Prints one line per step: LOADED; DONE once the hostile call has returned; FINITE <0|1> and
// RMS_AFTER <level> for the demo voice played afterwards (for the long block: after that block,
// and DIFF_FROM_ANNOUNCED_BLOCKS <largest difference> from the same audio played in blocks of the
// announced size by a second instance); SETTINGS <in-use|preset|other>, which settings the
// plug-in then saves: those in use before, those of the hostile preset's own part, or others.

#include "DemoVoice.h"
#include "PluginHost.h"
#include "SavedStates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
    using namespace keshdravo::host;
    using namespace keshdravo::host::test;

    constexpr double sampleRate = 44100.0;
    constexpr int blockSize = 512;
    constexpr int oversizeFactor = 16;
    constexpr double playedSeconds = 2.0;
    constexpr int privateTreeDepth = 40000;

    // JUCE's VST3 wrapper ends a saved block with its own data: eight zero bytes, a value tree,
    // the tree's size (64 bits) and this name.
    const char* const privateDataName = "JUCEPrivateData";

    void say (const juce::String& line)
    {
        std::printf ("%s\n", line.toRawUTF8());
        std::fflush (stdout);
    }

    void writeInt64 (juce::MemoryOutputStream& out, juce::uint64 value)
    {
        out.writeInt64 ((juce::int64) value);
    }

    /** The part of a VST3 saved block before the wrapper's private data (the plug-in's own). */
    juce::MemoryBlock ownPartOf (const juce::MemoryBlock& block)
    {
        const auto nameLength = std::strlen (privateDataName);
        const auto size = block.getSize();

        if (size < nameLength + 16 || std::memcmp (static_cast<const char*> (block.getData()) + size - nameLength, privateDataName, nameLength) != 0)
            return block;

        juce::uint64 treeSize = 0;
        std::memcpy (&treeSize, static_cast<const char*> (block.getData()) + size - nameLength - 8, 8);
        return { block.getData(), size - nameLength - 16 - (size_t) treeSize };
    }

    /** The plug-in's own part followed by a trailer whose size field says treeSizeField. */
    juce::MemoryBlock withTrailer (const juce::MemoryBlock& ownPart, const juce::MemoryBlock& tree, juce::uint64 treeSizeField)
    {
        juce::MemoryOutputStream out;
        out.write (ownPart.getData(), ownPart.getSize());
        writeInt64 (out, 0);
        out.write (tree.getData(), tree.getSize());
        writeInt64 (out, treeSizeField);
        out.write (privateDataName, std::strlen (privateDataName));
        return out.getMemoryBlock();
    }

    /** A value tree as JUCE writes one, each node the only child of the one before. */
    juce::MemoryBlock nestedTree (int depth)
    {
        juce::MemoryOutputStream out;

        for (int level = 0; level < depth; ++level)
        {
            out.writeString ("a");
            out.writeCompressedInt (0);                          // no properties
            out.writeCompressedInt (level + 1 < depth ? 1 : 0);  // one child, none at the bottom
        }

        return out.getMemoryBlock();
    }

    /** A value tree that claims far more children than it holds. */
    juce::MemoryBlock treeClaimingChildren (int claimedChildren)
    {
        juce::MemoryOutputStream out;
        out.writeString ("a");
        out.writeCompressedInt (0);
        out.writeCompressedInt (claimedChildren);
        return out.getMemoryBlock();
    }

    juce::MemoryBlock ownSavedBlock (juce::AudioPluginInstance& instance, bool isLv2)
    {
        juce::MemoryBlock state;
        instance.getStateInformation (state);
        return isLv2 ? savedBlockInLv2State (state) : ownPartOf (savedBlockInVst3State (state));
    }

    /** One silent block: an LV2 instance takes the host's parameter changes with it. */
    void runSilentBlock (juce::AudioPluginInstance& instance)
    {
        instance.prepareToPlay (sampleRate, blockSize);
        juce::AudioBuffer<float> silence (2, blockSize);
        silence.clear();
        juce::MidiBuffer midi;
        instance.processBlock (silence, midi);
        instance.releaseResources();
    }

    /** Settings away from the defaults, as a user leaves them before opening a preset. */
    void applySettingsInUse (juce::AudioPluginInstance& instance)
    {
        const std::pair<const char*, const char*> settings[] { { "key", "3" }, { "mix", "0.3" }, { "tone", "900" }, { "glide", "150" } };

        for (const auto& [id, value] : settings)
            if (const auto problem = setParameter (instance, id, value); problem.isNotEmpty())
                say ("SET_FAILED " + problem);

        runSilentBlock (instance);
    }

    float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        float largest = 0.0f;

        for (int c = 0; c < a.getNumChannels(); ++c)
            for (int i = 0; i < a.getNumSamples(); ++i)
                largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));

        return largest;
    }

    /** The demo voice on both channels, playedSeconds long. */
    juce::AudioBuffer<float> demoAudio()
    {
        const auto demo = makeDemoVoice();
        const auto length = (int) (playedSeconds * demo.sampleRate);
        juce::AudioBuffer<float> audio (2, length);

        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, 0, demo.audio, 0, 0, length);

        return audio;
    }

    /** Plays audio in place in blocks of blockSize, except one block of oversizedLength (if any)
        starting at oversizedStart. */
    void play (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, int oversizedStart = -1, int oversizedLength = 0)
    {
        instance.prepareToPlay (sampleRate, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < audio.getNumSamples();)
        {
            const auto length = std::min (start == oversizedStart ? oversizedLength : blockSize, audio.getNumSamples() - start);
            juce::AudioBuffer<float> block (audio.getArrayOfWritePointers(), 2, start, length);
            instance.processBlock (block, midi);
            start += length;
        }

        instance.releaseResources();
    }

    /** Whether the output is finite, and its level from levelFrom on. */
    void report (const juce::AudioBuffer<float>& audio, int levelFrom)
    {
        bool finite = true;

        for (int c = 0; c < audio.getNumChannels(); ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                finite = finite && std::isfinite (audio.getSample (c, i));

        say ("FINITE " + juce::String (finite ? 1 : 0));
        say ("RMS_AFTER " + juce::String (audio.getRMSLevel (0, levelFrom, audio.getNumSamples() - levelFrom)));
    }
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s CASE\n", argv[0]);
        return 2;
    }

    const juce::String hostileCase (argv[1]);
    const auto isLv2 = hostileCase.startsWith ("lv2-");
    auto juceRuntime = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

    LoadedPlugin loaded;
    const auto error = loadPlugin (isLv2 ? defaultLv2Bundle() : defaultPluginFile(), sampleRate, blockSize, loaded);

    if (error.isNotEmpty())
    {
        say ("LOAD_FAILED " + error);
        return 3;
    }

    auto& instance = *loaded.instance;
    say ("LOADED");

    // A preset's own part carries the defaults; the settings in use differ from them, so a state
    // that got through in part would show.
    const auto defaultsBlock = ownSavedBlock (instance, isLv2);

    applySettingsInUse (instance);
    const auto settingsBlock = ownSavedBlock (instance, isLv2);

    juce::MemoryBlock wholeState;
    instance.getStateInformation (wholeState);
    const auto audio = demoAudio();

    if (hostileCase == "vst3-oversized-block")
    {
        const auto oversizedStart = 4 * blockSize;
        auto played = audio;
        play (instance, played, oversizedStart, oversizeFactor * blockSize);
        say ("DONE");
        report (played, oversizedStart + oversizeFactor * blockSize);

        LoadedPlugin second;

        if (const auto problem = loadPlugin (defaultPluginFile(), sampleRate, blockSize, second); problem.isNotEmpty())
        {
            say ("LOAD_FAILED " + problem);
            return 3;
        }

        applySettingsInUse (*second.instance);
        auto inAnnouncedBlocks = audio;
        play (*second.instance, inAnnouncedBlocks);
        say ("DIFF_FROM_ANNOUNCED_BLOCKS " + juce::String (largestDifference (played, inAnnouncedBlocks)));
    }
    else
    {
        juce::MemoryBlock hostile;

        if (hostileCase == "vst3-trailer-far-back")
            hostile = vst3StateWithSavedBlock (wholeState, withTrailer (defaultsBlock, nestedTree (1), (juce::uint64) 1 << 40));
        else if (hostileCase == "vst3-private-tree-deep")
        {
            const auto tree = nestedTree (privateTreeDepth);
            hostile = vst3StateWithSavedBlock (wholeState, withTrailer (defaultsBlock, tree, tree.getSize()));
        }
        else if (hostileCase == "vst3-private-tree-huge-child-count")
        {
            const auto tree = treeClaimingChildren (1200000000);
            hostile = vst3StateWithSavedBlock (wholeState, withTrailer (defaultsBlock, tree, tree.getSize()));
        }
        else if (hostileCase == "lv2-state-negative-length")
            hostile = lv2StateWithStateString (wholeState, "-1.AAAAAAAAAAAA");
        else
        {
            say ("UNKNOWN_CASE " + hostileCase);
            return 2;
        }

        instance.setStateInformation (hostile.getData(), (int) hostile.getSize());
        say ("DONE");
        runSilentBlock (instance);
        auto played = audio;
        play (instance, played);
        report (played, 0);
    }

    const auto savedNow = ownSavedBlock (instance, isLv2);
    say (juce::String ("SETTINGS ") + (savedNow == settingsBlock ? "in-use" : savedNow == defaultsBlock ? "preset" : "other"));
    loaded.instance.reset();
    return 0;
}
