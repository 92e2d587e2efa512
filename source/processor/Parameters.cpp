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

juce::String customDegreeId (int degree)
{
    return "cust" + juce::String (degree);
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
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<juce::AudioParameterChoice> (makeId ("key"), "Key", noteNames, 9));
    layout.add (std::make_unique<juce::AudioParameterChoice> (makeId ("scale"), "Scale", scaleNames, 0));

    for (int i = 0; i < numCustomDegrees; ++i)
        layout.add (std::make_unique<juce::AudioParameterBool> (makeId (customDegreeId (i)),
                                                                "Degree " + juce::String (i),
                                                                customDegreeDefaults[(size_t) i]));

    const auto addFloat = [&layout] (const char* id, const char* name, Range range, float defaultValue,
                                     const juce::AudioParameterFloatAttributes& attributes)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (makeId (id), name, range, defaultValue, attributes));
    };

    addFloat ("glide",  "Glide",  Range (0.0f, 500.0f, 0.1f, 0.45f),     60.0f,   unitAttributes ("ms", 0));
    addFloat ("synth",  "Synth",  Range (0.0f, 1.0f, 0.001f, 1.0f),      0.6f,    percentAttributes());
    addFloat ("detune", "Detune", Range (0.0f, 50.0f, 0.1f, 1.0f),       12.0f,   unitAttributes ("ct", 1));
    addFloat ("sub",    "Sub",    Range (0.0f, 1.0f, 0.001f, 1.0f),      0.4f,    percentAttributes());
    addFloat ("tone",   "Tone",   Range (200.0f, 12000.0f, 1.0f, 0.3f),  2500.0f, unitAttributes ("Hz", 0));
    addFloat ("reso",   "Reso",   Range (0.5f, 8.0f, 0.01f, 0.7f),       3.0f,    unitAttributes ("Q", 2));
    addFloat ("envmod", "Env",    Range (0.0f, 1.0f, 0.001f, 1.0f),      0.4f,    percentAttributes());
    addFloat ("drive",  "Drive",  Range (0.0f, 1.0f, 0.001f, 1.0f),      0.35f,   percentAttributes());
    addFloat ("verb",   "Verb",   Range (0.0f, 1.0f, 0.001f, 1.0f),      0.25f,   percentAttributes());
    addFloat ("mix",    "Mix",    Range (0.0f, 1.0f, 0.001f, 1.0f),      1.0f,    percentAttributes());
    addFloat ("output", "Output", Range (-24.0f, 12.0f, 0.1f, 1.0f),     0.0f,    unitAttributes ("dB", 1));

    layout.add (std::make_unique<juce::AudioParameterBool> (makeId ("match"), "Level Match", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (makeId ("tune"), "Tune", false));

    return layout;
}
