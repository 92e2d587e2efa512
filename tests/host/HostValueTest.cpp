// Parameter values a VST3 host should never send, sent through the host's own parameter interface
// to the built KESHDRAVO.vst3: the module must not crash, its output must stay finite, and the
// voice must come back once the host sends normal values again or resets it.

#include "common/HostTestSupport.h"

#include <limits>

using namespace keshdravo::host;
using namespace keshdravo::host::test;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

const char* const continuousIds[] { "glide", "synth", "detune", "sub", "tone", "reso",
                                    "envmod", "drive", "verb", "mix", "output" };

/** The plug-in loaded, stereo, prepared, with the correction on or off. */
LoadedPlugin preparedPlugin (bool tuneOn)
{
    auto plugin = loadBuiltPlugin (sampleRate, blockSize);
    if (plugin.instance == nullptr)
        return plugin;

    setParameters (*plugin.instance, { { "tune", tuneOn ? "1" : "0" } });
    EXPECT_TRUE (setMainLayout (*plugin.instance, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    plugin.instance->setNonRealtime (true);
    plugin.instance->prepareToPlay (sampleRate, blockSize);
    return plugin;
}

double rmsOf (const juce::AudioBuffer<float>& audio, int start, int numSamples)
{
    return audio.getRMSLevel (0, start, numSamples);
}
} // namespace

TEST (RealHostValues, NotANumberOrInfinityOnAnyParameterNeitherCrashesNorSilencesTheVst3)
{
    // Through VST3 a value is normalised: NaN reaches the plug-in's parameter as NaN, while
    // JUCE's conversion clamps an infinity to an end of the range. Every parameter in turn gets
    // each, then its own value back; the voice must be heard again within a few blocks.
    const float values[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() };
    constexpr int badBlocks = 10, normalBlocks = 20, heardBlocks = 10;

    for (bool tuneOn : { false, true })
    {
        SCOPED_TRACE (tuneOn ? "tune on" : "tune off");
        auto plugin = preparedPlugin (tuneOn);
        ASSERT_NE (plugin.instance, nullptr);
        auto& instance = *plugin.instance;
        BlockRenderer renderer (instance, blockSize);

        for (const char* id : continuousIds)
        {
            for (float value : values)
            {
                SCOPED_TRACE (juce::String (id) + " = " + juce::String (value));
                auto* parameter = findParameter (instance, id);
                ASSERT_NE (parameter, nullptr);
                const float normal = parameter->getValue();

                auto audio = harmonicTone (2, 196.0, sampleRate, (badBlocks + normalBlocks) * blockSize / sampleRate);
                parameter->setValue (value);

                for (int block = 0; block < badBlocks + normalBlocks; ++block)
                {
                    if (block == badBlocks)
                        parameter->setValue (normal);
                    renderer.renderBlock (audio, block * blockSize, blockSize);
                }

                EXPECT_TRUE (allFinite (audio));
                EXPECT_GT (rmsOf (audio, (badBlocks + normalBlocks - heardBlocks) * blockSize, heardBlocks * blockSize), 0.02);
            }
        }

        instance.releaseResources();
    }
}

TEST (RealHostValues, AfterNotANumberAndAHostResetTheVst3SoundsLikeAFreshInstance)
{
    for (bool tuneOn : { false, true })
    {
        for (const char* id : { "glide", "detune" })
        {
            SCOPED_TRACE (juce::String (id) + (tuneOn ? ", tune on" : ", tune off"));
            auto plugin = preparedPlugin (tuneOn);
            auto fresh = preparedPlugin (tuneOn);
            ASSERT_NE (plugin.instance, nullptr);
            ASSERT_NE (fresh.instance, nullptr);
            BlockRenderer renderer (*plugin.instance, blockSize), freshRenderer (*fresh.instance, blockSize);

            auto* parameter = findParameter (*plugin.instance, id);
            ASSERT_NE (parameter, nullptr);
            const float normal = parameter->getValue();

            auto before = harmonicTone (2, 196.0, sampleRate, 0.5);
            parameter->setValue (std::numeric_limits<float>::quiet_NaN());
            renderer.render (before);
            parameter->setValue (normal);
            plugin.instance->reset();

            auto after = harmonicTone (2, 220.0, sampleRate, 1.0);
            auto expected = after;
            renderer.render (after);
            freshRenderer.render (expected);

            EXPECT_TRUE (allFinite (after));
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < after.getNumSamples(); ++i)
                    ASSERT_EQ (after.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << ", sample " << i;
            EXPECT_GT (rmsOf (after, after.getNumSamples() / 2, after.getNumSamples() / 2), 0.02);

            plugin.instance->releaseResources();
            fresh.instance->releaseResources();
        }
    }
}
