#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** takeScreenshot: opens the prepared instance's editor in a window of its own on the X server,
    plays audio through the instance in real time (from a timer on the message thread, as a
    host's audio callback would) until the plug-in has reported a pitch, then saves a picture
    of the window as png. Returns an error text, empty on success. */
juce::String takeScreenshot (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& audio,
                             double sampleRate, int blockSize, const juce::File& png);
