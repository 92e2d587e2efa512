#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <cmath>
#include <string>

const juce::StringArray noteNames { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };

const juce::StringArray scaleNames { "Minor Pentatonic", "Natural Minor", "Harmonic Minor", "Major",
                                     "Blues", "Dorian", "Phrygian", "Chromatic", "Custom" };

namespace
{
    // Every parameter carries version hint 1, so hosts keep their automation when later
    // versions add parameters.
    constexpr int parameterVersionHint = 1;

    juce::ParameterID makeId (const juce::String& id)
    {
        return juce::ParameterID { id, parameterVersionHint };
    }

    /** The leading number of typed text, as String::getDoubleValue reads it. "nan" would pass
        every clamp unchanged and poison the parameter, so it counts as text without a number.
    */
    float leadingNumber (const juce::String& text)
    {
        const auto value = (float) withBoundedExponents (text).getDoubleValue();
        return std::isnan (value) ? 0.0f : value;
    }
}

/** The text with every exponent of more than six significant digits cut to 999999.
    JUCE's number reader gathers an exponent's digits in an int, which overflows (undefined
    behaviour) at ten digits; beyond six digits any float is already 0 or infinite, so the
    value read does not change.
*/
juce::String withBoundedExponents (const juce::String& text)
{
    constexpr int maxExponentDigits = 6;
    auto s = text.toStdString();

    for (size_t i = 0; i < s.size(); ++i)
    {
        if (s[i] != 'e' && s[i] != 'E')
            continue;

        auto digits = i + 1;

        if (digits < s.size() && (s[digits] == '+' || s[digits] == '-'))
            ++digits;

        while (digits < s.size() && s[digits] == '0')
            ++digits;

        auto end = digits;

        while (end < s.size() && s[end] >= '0' && s[end] <= '9')
            ++end;

        if (end - digits > (size_t) maxExponentDigits)
            s.replace (digits, end - digits, std::string ((size_t) maxExponentDigits, '9'));
    }

    return juce::String::fromUTF8 (s.data(), (int) s.size());
}

juce::AudioParameterFloatAttributes percentAttributes()
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([] (float value, int)
                                      {
                                          return juce::String (juce::roundToInt (value * 100.0f)) + " %";
                                      })
        .withValueFromStringFunction ([] (const juce::String& text)
                                      {
                                          return juce::jlimit (0.0f, 1.0f, leadingNumber (text) * 0.01f);
                                      });
}

juce::AudioParameterFloatAttributes unitAttributes (const juce::String& unit, int decimals)
{
    return juce::AudioParameterFloatAttributes()
        .withStringFromValueFunction ([unit, decimals] (float value, int)
                                      {
                                          return juce::String (value, decimals) + " " + unit;
                                      })
        .withValueFromStringFunction ([] (const juce::String& text)
                                      {
                                          return leadingNumber (text);
                                      });
}

juce::AudioProcessorValueTreeState::ParameterLayout KeshdravoAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& entry : parameterTable)
    {
        const auto id = makeId (entry.id);

        switch (entry.kind)
        {
            case ParameterRow::Kind::choice:
                layout.add (std::make_unique<juce::AudioParameterChoice> (id, entry.name, *entry.choices,
                                                                          (int) entry.defaultValue));
                break;

            case ParameterRow::Kind::toggle:
                layout.add (std::make_unique<juce::AudioParameterBool> (id, entry.name, entry.defaultValue > 0.5f));
                break;

            case ParameterRow::Kind::continuous:
                layout.add (std::make_unique<juce::AudioParameterFloat> (
                    id, entry.name, juce::NormalisableRange<float> (entry.minimum, entry.maximum, entry.interval, entry.skew),
                    entry.defaultValue,
                    entry.unit != nullptr ? unitAttributes (entry.unit, entry.decimals) : percentAttributes()));
                break;
        }
    }

    return layout;
}
