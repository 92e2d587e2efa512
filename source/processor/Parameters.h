#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/VoiceEngine.h"

#include <array>
#include <cstdint>
#include <string_view>

/** Names of the twelve pitch classes, index = semitones above C. The choices of "key". */
extern const juce::StringArray noteNames;

/** Names of the choices of "scale"; the last one builds its mask from the twelve degree switches. */
extern const juce::StringArray scaleNames;

/** Index of "Custom" in scaleNames. */
constexpr int customScaleIndex = 8;

/** Pitch classes allowed by a scale, bit n = n semitones above the key. Every index that is not
    one of the seven fixed scales or Chromatic allows all twelve.
*/
constexpr uint16_t scaleMaskForIndex (int scaleIndex) noexcept
{
    constexpr uint16_t masks[] { 0x4A9,   // Minor Pentatonic
                                 0x5AD,   // Natural Minor
                                 0x9AD,   // Harmonic Minor
                                 0xAB5,   // Major
                                 0x4E9,   // Blues
                                 0x6AD,   // Dorian
                                 0x5AB,   // Phrygian
                                 0xFFF }; // Chromatic

    return (scaleIndex >= 0 && scaleIndex < (int) (sizeof (masks) / sizeof (masks[0]))) ? masks[scaleIndex]
                                                                                          : uint16_t (0xFFF);
}

/** withBoundedExponents: the text with every exponent of more than six significant digits cut to
    999999, so that JUCE's number reader (whose exponent overflows an int) reads the same value
    without undefined behaviour. Every number read from outside text goes through it. */
juce::String withBoundedExponents (const juce::String& text);

/** Attributes of an amount from 0 to 1 shown as a whole percentage ("60 %"); typed text is clamped to 0..1. */
juce::AudioParameterFloatAttributes percentAttributes();

/** Attributes of a value shown with a unit and a fixed number of decimals ("2500 Hz", "-24.0 dB").
    Typed text is left to the parameter's range to clamp.
*/
juce::AudioParameterFloatAttributes unitAttributes (const juce::String& unit, int decimals);

//==============================================================================
/** One parameter as the host, the editor and the engine see it: its identity, its range or
    choices, its default, the caption of its control in the editor and the EngineParams member
    it is handed to before every block. A row with no member is not handed over on its own: the
    scale and the degree switches make up the scale mask together.
*/
struct ParameterRow
{
    enum class Kind { choice, toggle, continuous };

    const char* id;
    const char* name;
    const char* caption;
    Kind kind;
    const juce::StringArray* choices;       // choice only
    float minimum, maximum, interval, skew;
    float defaultValue;                     // in the parameter's own unit; a choice's index
    const char* unit;                       // continuous: null shows an amount as a percentage
    int decimals;

    int32_t EngineParams::* choiceTarget;
    bool EngineParams::* toggleTarget;
    float EngineParams::* continuousTarget;
    float (*toEngine) (float);              // continuous: the conversion on the way, or null

    static constexpr const char* percent = nullptr;

    static constexpr ParameterRow choice (const char* id, const char* name, const char* caption,
                                           const juce::StringArray& choices, int defaultIndex,
                                           int32_t EngineParams::* target)
    {
        return { id, name, caption, Kind::choice, &choices, 0.0f, 0.0f, 1.0f, 1.0f, (float) defaultIndex,
                 nullptr, 0, target, nullptr, nullptr, nullptr };
    }

    static constexpr ParameterRow toggle (const char* id, const char* name, const char* caption, bool defaultOn,
                                           bool EngineParams::* target)
    {
        return { id, name, caption, Kind::toggle, nullptr, 0.0f, 1.0f, 1.0f, 1.0f, defaultOn ? 1.0f : 0.0f,
                 nullptr, 0, nullptr, target, nullptr, nullptr };
    }

    static constexpr ParameterRow continuous (const char* id, const char* name, const char* caption,
                                               float minimum, float maximum, float interval, float skew,
                                               float defaultValue, const char* unit, int decimals,
                                               float EngineParams::* target, float (*toEngine) (float) = nullptr)
    {
        return { id, name, caption, Kind::continuous, nullptr, minimum, maximum, interval, skew, defaultValue,
                 unit, decimals, nullptr, nullptr, target, toEngine };
    }
};

/** The output level's conversion on its way to the engine. */
inline float decibelsToGain (float decibels) noexcept
{
    return juce::Decibels::decibelsToGain (decibels);
}

/** Every parameter, in the order hosts list them. Saved projects and presets are read by these
    IDs, names, ranges, defaults and this order: a new parameter goes at the end.
*/
inline constexpr ParameterRow parameterTable[] {
    ParameterRow::choice ("key",   "Key",   "KEY",   noteNames,  9, &EngineParams::key),
    ParameterRow::choice ("scale", "Scale", "SCALE", scaleNames, 0, nullptr),

    // Degree switch n allows the pitch class n semitones above the key; the defaults are the
    // pitch classes of the first scale, Minor Pentatonic.
    ParameterRow::toggle ("cust0",  "Degree 0",  "1",  true,  nullptr),
    ParameterRow::toggle ("cust1",  "Degree 1",  "b2", false, nullptr),
    ParameterRow::toggle ("cust2",  "Degree 2",  "2",  false, nullptr),
    ParameterRow::toggle ("cust3",  "Degree 3",  "b3", true,  nullptr),
    ParameterRow::toggle ("cust4",  "Degree 4",  "3",  false, nullptr),
    ParameterRow::toggle ("cust5",  "Degree 5",  "4",  true,  nullptr),
    ParameterRow::toggle ("cust6",  "Degree 6",  "b5", false, nullptr),
    ParameterRow::toggle ("cust7",  "Degree 7",  "5",  true,  nullptr),
    ParameterRow::toggle ("cust8",  "Degree 8",  "b6", false, nullptr),
    ParameterRow::toggle ("cust9",  "Degree 9",  "6",  false, nullptr),
    ParameterRow::toggle ("cust10", "Degree 10", "b7", true,  nullptr),
    ParameterRow::toggle ("cust11", "Degree 11", "7",  false, nullptr),

    ParameterRow::continuous ("glide",  "Glide",  "GLIDE",  0.0f,   500.0f,   0.1f,   0.45f, 60.0f,   "ms", 0, &EngineParams::glide),
    ParameterRow::continuous ("synth",  "Synth",  "SYNTH",  0.0f,   1.0f,     0.001f, 1.0f,  0.6f,    ParameterRow::percent, 0, &EngineParams::synth),
    ParameterRow::continuous ("detune", "Detune", "DETUNE", 0.0f,   50.0f,    0.1f,   1.0f,  12.0f,   "ct", 1, &EngineParams::detune),
    ParameterRow::continuous ("sub",    "Sub",    "SUB",    0.0f,   1.0f,     0.001f, 1.0f,  0.4f,    ParameterRow::percent, 0, &EngineParams::sub),
    ParameterRow::continuous ("tone",   "Tone",   "TONE",   200.0f, 12000.0f, 1.0f,   0.3f,  2500.0f, "Hz", 0, &EngineParams::tone),
    ParameterRow::continuous ("reso",   "Reso",   "RESO",   0.5f,   8.0f,     0.01f,  0.7f,  3.0f,    "Q",  2, &EngineParams::reso),
    ParameterRow::continuous ("envmod", "Env",    "ENV",    0.0f,   1.0f,     0.001f, 1.0f,  0.4f,    ParameterRow::percent, 0, &EngineParams::envMod),
    ParameterRow::continuous ("drive",  "Drive",  "DRIVE",  0.0f,   1.0f,     0.001f, 1.0f,  0.35f,   ParameterRow::percent, 0, &EngineParams::drive),
    ParameterRow::continuous ("verb",   "Verb",   "VERB",   0.0f,   1.0f,     0.001f, 1.0f,  0.25f,   ParameterRow::percent, 0, &EngineParams::verb),
    ParameterRow::continuous ("mix",    "Mix",    "MIX",    0.0f,   1.0f,     0.001f, 1.0f,  1.0f,    ParameterRow::percent, 0, &EngineParams::mix),
    ParameterRow::continuous ("output", "Output", "OUT",    -24.0f, 12.0f,    0.1f,   1.0f,  0.0f,    "dB", 1, &EngineParams::outputGain,
                               decibelsToGain),

    ParameterRow::toggle ("match", "Level Match", "LEVEL MATCH", true,  &EngineParams::levelMatch),
    ParameterRow::toggle ("tune",  "Tune",        "TUNE",        false, &EngineParams::tuneOn),
};

constexpr int numParameters = (int) (sizeof (parameterTable) / sizeof (parameterTable[0]));

/** Number of rows that hand their value to a member of EngineParams through `target`
    (&ParameterRow::choiceTarget, toggleTarget or continuousTarget). */
template <typename Member>
constexpr int numRowsWithTarget (Member ParameterRow::* target) noexcept
{
    int count = 0;

    for (const auto& row : parameterTable)
        count += row.*target != nullptr ? 1 : 0;

    return count;
}

/** The row of a parameter ID in parameterTable, or -1. */
constexpr int parameterIndex (std::string_view id) noexcept
{
    for (int i = 0; i < numParameters; ++i)
        if (id == parameterTable[i].id)
            return i;

    return -1;
}

/** A parameter's row by its ID, which must be in the table. */
constexpr const ParameterRow& parameterSpec (std::string_view id) noexcept
{
    return parameterTable[parameterIndex (id)];
}

/** Number of degree switches "cust0" ... "cust11"; their rows follow one another. */
constexpr int numCustomDegrees = 12;
constexpr int firstCustomDegree = parameterIndex ("cust0");
static_assert (parameterIndex ("cust11") == firstCustomDegree + numCustomDegrees - 1);

/** The row of degree switch n. */
constexpr const ParameterRow& customDegreeSpec (int degree) noexcept
{
    return parameterTable[firstCustomDegree + degree];
}

/** The ID of degree switch n. */
inline juce::String customDegreeId (int degree)
{
    return customDegreeSpec (degree).id;
}

/** Defaults of the degree switches, as their rows give them. */
constexpr std::array<bool, numCustomDegrees> customDegreeDefaults = []
{
    std::array<bool, numCustomDegrees> defaults {};

    for (int n = 0; n < numCustomDegrees; ++n)
        defaults[(size_t) n] = customDegreeSpec (n).defaultValue > 0.5f;

    return defaults;
}();
