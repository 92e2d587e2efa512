// A VST3 preset or a project's chunk, as a DAW hands it to the built KESHDRAVO.vst3: the
// component's setState, then the controller's setComponentState, so the bytes pass JUCE's VST3
// wrapper (its private-data trailer) before our own reader. Whatever the bytes, the host must
// survive, every parameter must stay within 0..1, the state must save and load again, and the
// next block must be finite.

#include "Vst3Client.h"

#include "Require.h"

#include <cmath>
#include <memory>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    keshfuzz::Vst3Plugin* plugin = nullptr;

    void requireParametersInRange()
    {
        for (const auto& info : plugin->getParameters())
        {
            const auto value = plugin->getNormalised (info.id);
            keshfuzz::require (std::isfinite (value) && value >= 0.0 && value <= 1.0, "parameter within 0..1");
        }
    }
}

// Loading the module happens before libFuzzer starts timing inputs.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    plugin = new keshfuzz::Vst3Plugin (KESHDRAVO_VST3_SO);
    plugin->prepare (sampleRate, blockSize);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    plugin->loadState (data, size);
    requireParametersInRange();

    const auto saved = plugin->saveState();
    keshfuzz::require (! saved.empty(), "the state saves");
    plugin->loadState (saved.data(), saved.size());
    requireParametersInRange();

    float left[blockSize], right[blockSize];

    for (int i = 0; i < blockSize; ++i)
        left[i] = right[i] = 0.25f * std::sin ((float) i * 0.1f);

    plugin->process (left, right, blockSize);

    for (int i = 0; i < blockSize; ++i)
        keshfuzz::require (std::isfinite (left[i]) && std::isfinite (right[i]), "finite output after a restore");

    return 0;
}
