/*
 * Moves whole WAV files between disk and a float buffer. Both functions work in stages and return
 * an error text at the first stage that fails, so an empty string means every stage passed.
 * Reading fills the caller's WavData, while writing goes through a temporary file that replaces
 * the target as the last step.
 */
#include "WavFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace keshdravo::host
{
juce::String readWav (const juce::File& file, WavData& result)
{
    if (! file.existsAsFile())
        return "input file not found: " + file.getFullPathName();

    auto stream = file.createInputStream();

    if (stream == nullptr)
        return "cannot open input file: " + file.getFullPathName();

    juce::WavAudioFormat wav;
    // The reader takes over the stream here; the true flag has it deleted even when no reader can
    // be made.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));

    if (reader == nullptr)
        return "not a readable WAV file: " + file.getFullPathName();

    // AudioBuffer counts samples in int, so a longer file is refused before the casts below could
    // cut its length short.
    if (reader->numChannels < 1 || reader->lengthInSamples > std::numeric_limits<int>::max() || reader->sampleRate <= 0.0)
        return "unsupported WAV file: " + file.getFullPathName();

    result.sampleRate = reader->sampleRate;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);

    if (! reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true))
        return "cannot read the samples of " + file.getFullPathName();

    return {};
}

juce::String writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    // Write next to the target first, so a failure never leaves a half-written file behind.
    juce::TemporaryFile temporary (file);
    std::unique_ptr<juce::OutputStream> stream = temporary.getFile().createOutputStream();

    if (stream == nullptr)
        return "cannot write output file: " + file.getFullPathName();

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                         (unsigned int) audio.getNumChannels(),
                                                                         32, {}, 0));
    if (writer == nullptr)
        return "cannot write a WAV file with " + juce::String (audio.getNumChannels()) + " channels at "
               + juce::String (sampleRate) + " Hz";

    stream.release();   // the writer owns it now

    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return "cannot write output file: " + file.getFullPathName();

    // Destroying the writer completes the header and closes the temporary file, which has to
    // happen before that file takes the target's place.
    writer.reset();

    if (! temporary.overwriteTargetFileWithTemporary())
        return "cannot write output file: " + file.getFullPathName();

    return {};
}
} // namespace keshdravo::host
