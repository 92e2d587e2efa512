// A saved state from a project or a shared preset, as a host hands it to setStateInformation.
// Whatever the bytes, restoring must not crash, every parameter must stay in its range, the state
// must save and restore again, and the next block of audio must be finite.

#include "processor/PluginProcessor.h"

#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    KeshdravoAudioProcessor& processor()
    {
        static auto* p = []
        {
            keshfuzz::initialiseJuce();
            auto* made = new KeshdravoAudioProcessor();
            made->setPlayConfigDetails (2, 2, sampleRate, blockSize);
            made->prepareToPlay (sampleRate, blockSize);
            return made;
        }();
        return *p;
    }

    void requireParametersInRange (KeshdravoAudioProcessor& p)
    {
        for (auto* parameter : p.getParameters())
        {
            const auto value = parameter->getValue();
            keshfuzz::require (std::isfinite (value) && value >= 0.0f && value <= 1.0f, "parameter within 0..1");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& p = processor();
    p.setStateInformation (data, (int) size);
    requireParametersInRange (p);

    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    requireParametersInRange (p);

    juce::AudioBuffer<float> audio (2, blockSize);

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < blockSize; ++i)
            audio.setSample (c, i, 0.25f * std::sin ((float) i * 0.1f));

    juce::MidiBuffer midi;
    p.processBlock (audio, midi);

    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < blockSize; ++i)
            keshfuzz::require (std::isfinite (audio.getSample (c, i)), "finite output after a restore");

    return 0;
}
