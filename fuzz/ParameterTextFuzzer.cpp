// Text sent by a host that sets parameters by text, or typed into a value box: the first byte picks
// the parameter, the second how the text arrives, the rest is the text. A VST3 host sends UTF-16
// (a String128, which JUCE's wrapper turns into a String); a value box holds a String made from
// valid UTF-8. Every text must give a value within 0..1, and the text the parameter shows for that
// value must read back within 0..1 as well.

#include "processor/PluginProcessor.h"

#include "FuzzSupport.h"

#include <algorithm>
#include <array>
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
    if (size < 2)
        return 0;

    const auto& parameters = processor().getParameters();
    auto* parameter = parameters[(int) (data[0] % (uint8_t) parameters.size())];
    const auto* bytes = data + 2;
    const auto length = size - 2;

    juce::String text;

    if ((data[1] & 1) == 0)
    {
        // As the VST3 wrapper reads a host's String128: at most 127 units and a terminating zero.
        std::array<juce::CharPointer_UTF16::CharType, 128> units {};

        for (size_t i = 0; i < std::min<size_t> (length / 2, units.size() - 1); ++i)
            units[i] = (juce::CharPointer_UTF16::CharType) (bytes[2 * i] | (bytes[2 * i + 1] << 8));

        text = juce::String (juce::CharPointer_UTF16 (units.data()));
    }
    else
    {
        // A juce::String is always well-formed; JUCE's own UTF-8 walking trusts that it is.
        if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (bytes), (int) length))
            return 0;

        text = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) length);
    }

    const auto value = parameter->getValueForText (text);
    requireNormalised (value, "text reads as a value within 0..1");

    const auto shown = parameter->getText (value, 1024);
    requireNormalised (parameter->getValueForText (shown), "shown text reads back within 0..1");

    return 0;
}
