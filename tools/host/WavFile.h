#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

namespace keshdravo::host
{
/** A whole WAV file in memory. */
struct WavData
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

/** readWav: the file's samples as floats. Returns an error text, empty on success. */
juce::String readWav (const juce::File& file, WavData& result);

/** writeWav: writes 32-bit float samples (nothing is lost on the way). Returns an error text,
    empty on success; a file that cannot be written is left as it was. */
juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate);
} // namespace keshdravo::host
