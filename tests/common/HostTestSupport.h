#pragma once

#include <gtest/gtest.h>

#include "DemoVoice.h"
#include "PluginHost.h"

#include <cmath>

namespace keshdravo::host::test
{
/** The built module (or another one, e.g. the LV2 bundle), loaded as a host loads it; fails
    the test when it does not load. */
inline LoadedPlugin loadBuiltPlugin (double sampleRate = 44100.0, int blockSize = 512, const juce::File& module = defaultPluginFile())
{
    LoadedPlugin plugin;
    const auto error = loadPlugin (module, sampleRate, blockSize, plugin);
    EXPECT_EQ (error, juce::String()) << "module: " << module.getFullPathName();
    return plugin;
}

/** The built KESHDRAVO.lv2, loaded through JUCE's LV2 hosting. */
inline LoadedPlugin loadBuiltLv2 (double sampleRate = 44100.0, int blockSize = 512)
{
    return loadBuiltPlugin (sampleRate, blockSize, defaultLv2Bundle());
}

/** Sets parameters by ID in their own unit; fails the test on any error. */
inline void setParameters (juce::AudioPluginInstance& instance, std::initializer_list<std::pair<const char*, const char*>> settings)
{
    for (const auto& [id, value] : settings)
        EXPECT_EQ (setParameter (instance, id, value), juce::String()) << id << "=" << value;
}

/** Prepares the instance for the buffer's channels, renders it in place and releases it. */
inline void renderInPlace (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& audio, double sampleRate,
                           int blockSize = 512, const std::function<void (int64_t)>& afterBlock = {})
{
    const auto channels = audio.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    ASSERT_TRUE (setMainLayout (instance, channels, channels));
    instance.setNonRealtime (true);
    instance.prepareToPlay (sampleRate, blockSize);
    BlockRenderer renderer (instance, blockSize);
    renderer.render (audio, afterBlock);
    instance.releaseResources();
}

/** The demo voice on both channels of a stereo buffer. */
inline juce::AudioBuffer<float> stereoDemo (const DemoVoice& demo)
{
    juce::AudioBuffer<float> audio (2, demo.audio.getNumSamples());
    audio.copyFrom (0, 0, demo.audio, 0, 0, demo.audio.getNumSamples());
    audio.copyFrom (1, 0, demo.audio, 0, 0, demo.audio.getNumSamples());
    return audio;
}

/** A steady tone with a few harmonics, the same on every channel. */
inline juce::AudioBuffer<float> harmonicTone (int channels, double hz, double sampleRate, double seconds, float level = 0.3f)
{
    juce::AudioBuffer<float> audio (channels, (int) (seconds * sampleRate));

    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        const auto phase = juce::MathConstants<double>::twoPi * hz * i / sampleRate;
        const auto x = (float) (level * (std::sin (phase) + 0.5 * std::sin (2.0 * phase) + 0.25 * std::sin (3.0 * phase)) / 1.75);

        for (int c = 0; c < channels; ++c)
            audio.setSample (c, i, x);
    }

    return audio;
}

inline bool allFinite (const juce::AudioBuffer<float>& audio)
{
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (c, i)))
                return false;

    return true;
}
} // namespace keshdravo::host::test
