// Text typed into a value box, or sent by a host that sets parameters by text: the first byte picks
// the parameter, the rest is the text. Every text must give a value within 0..1, and the text the
// parameter shows for that value must read back within 0..1 as well.

#include "processor/PluginProcessor.h"

#include "FuzzSupport.h"

#include <cmath>
#include <cstdint>

namespace
{
    KeshdravoAudioProcessor& processor()
    {
        static auto* p = []
        {
            keshfuzz::initialiseJuce();
            return new KeshdravoAudioProcessor();
        }();
        return *p;
    }

    void requireNormalised (float value, const char* what)
    {
        keshfuzz::require (std::isfinite (value) && value >= 0.0f && value <= 1.0f, what);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto& parameters = processor().getParameters();
    auto* parameter = parameters[(int) (data[0] % (uint8_t) parameters.size())];
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data + 1), (int) (size - 1));

    const auto value = parameter->getValueForText (text);
    requireNormalised (value, "text reads as a value within 0..1");

    const auto shown = parameter->getText (value, 1024);
    requireNormalised (parameter->getValueForText (shown), "shown text reads back within 0..1");

    return 0;
}
