/*
 * Checks what a host sees of the parameters: order, types, ranges, defaults, the text shown for a
 * value, the value read from typed text, and the scale masks. The expectedParameters table drives
 * the first test; the others carry small case tables of their own. Where a test goes through a
 * parameter, its range clamps the value and snaps it to the interval. Where it calls a conversion
 * function directly, the range plays no part, so the two routes can give different results for the
 * same input.
 */
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Names the JUCE class a row's parameter must have. It also decides how the raw default is
// compared: within float rounding for continuous, exactly for the other two.
enum class Kind { choice, toggle, continuous };

struct ExpectedParameter
{
    const char* id;
    const char* name;
    Kind kind;
    // Compared with the parameter's NormalisableRange. A choice ends at its last index, so twelve
    // keys give 0 to 11. A skew below 1 gives the low values more of the travel.
    float start, end, interval, skew;
    float defaultValue;
};

// The host's view of the parameter list, in the order it must list them.
const ExpectedParameter expectedParameters[] {
    { "key",    "Key",         Kind::choice,     0.0f,    11.0f,    1.0f,   1.0f,  9.0f },
    { "scale",  "Scale",       Kind::choice,     0.0f,    8.0f,     1.0f,   1.0f,  0.0f },
    { "cust0",  "Degree 0",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  1.0f },
    { "cust1",  "Degree 1",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  0.0f },
    { "cust2",  "Degree 2",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  0.0f },
    { "cust3",  "Degree 3",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  1.0f },
    { "cust4",  "Degree 4",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  0.0f },
    { "cust5",  "Degree 5",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  1.0f },
    { "cust6",  "Degree 6",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  0.0f },
    { "cust7",  "Degree 7",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  1.0f },
    { "cust8",  "Degree 8",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  0.0f },
    { "cust9",  "Degree 9",    Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  0.0f },
    { "cust10", "Degree 10",   Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  1.0f },
    { "cust11", "Degree 11",   Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  0.0f },
    { "glide",  "Glide",       Kind::continuous, 0.0f,    500.0f,   0.1f,   0.45f, 60.0f },
    { "synth",  "Synth",       Kind::continuous, 0.0f,    1.0f,     0.001f, 1.0f,  0.6f },
    { "detune", "Detune",      Kind::continuous, 0.0f,    50.0f,    0.1f,   1.0f,  12.0f },
    { "sub",    "Sub",         Kind::continuous, 0.0f,    1.0f,     0.001f, 1.0f,  0.4f },
    { "tone",   "Tone",        Kind::continuous, 200.0f,  12000.0f, 1.0f,   0.3f,  2500.0f },
    { "reso",   "Reso",        Kind::continuous, 0.5f,    8.0f,     0.01f,  0.7f,  3.0f },
    { "envmod", "Env",         Kind::continuous, 0.0f,    1.0f,     0.001f, 1.0f,  0.4f },
    { "drive",  "Drive",       Kind::continuous, 0.0f,    1.0f,     0.001f, 1.0f,  0.35f },
    { "verb",   "Verb",        Kind::continuous, 0.0f,    1.0f,     0.001f, 1.0f,  0.25f },
    { "mix",    "Mix",         Kind::continuous, 0.0f,    1.0f,     0.001f, 1.0f,  1.0f },
    { "output", "Output",      Kind::continuous, -24.0f,  12.0f,    0.1f,   1.0f,  0.0f },
    { "match",  "Level Match", Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  1.0f },
    { "tune",   "Tune",        Kind::toggle,     0.0f,    1.0f,     1.0f,   1.0f,  0.0f },
};

// The ID must belong to a parameter, since the result is dereferenced. gtest's ASSERT macros
// return without a value, so a function returning a reference has to use EXPECT.
juce::RangedAudioParameter& parameter (KeshdravoAudioProcessor& processor, const char* id)
{
    auto* p = processor.apvts.getParameter (id);
    EXPECT_NE (p, nullptr) << id;
    return *p;
}

/** The text the host shows for a raw value, through the parameter itself. */
juce::String textFor (KeshdravoAudioProcessor& processor, const char* id, float value)
{
    auto& p = parameter (processor, id);
    // The trip to 0..1 and back snaps the value to the interval before it becomes text: detune
    // 0.25 lies between steps of 0.1, becomes 0.3 and shows as "0.3 ct".
    return p.getText (p.convertTo0to1 (value), 0);
}

/** The conversion a parameter of this ID was built with, before its range clamps. */
float valueFor (const char* id, const juce::String& text)
{
    // An ID not named here is read as a percentage, which suits parameters running from 0 to 1. In
    // the other branches the number is the count of decimals, where 0 means the general form.
    const juce::String name (id);
    const auto attributes = name == "tone" ? unitAttributes ("Hz", 0)
                          : name == "output" ? unitAttributes ("dB", 1)
                          : name == "reso" ? unitAttributes ("Q", 2)
                          : name == "glide" ? unitAttributes ("ms", 0)
                          : percentAttributes();
    return attributes.getValueFromStringFunction() (text);
}
} // namespace

TEST (ParameterSet, ListsTheTwentySevenParametersInOrderWithTheirRangesAndDefaults)
{
    KeshdravoAudioProcessor processor;
    const auto& params = processor.getParameters();
    // Has to stop the test on a mismatch, because the loop runs over the processor's count while
    // indexing the table.
    ASSERT_EQ (params.size(), (int) std::size (expectedParameters));

    for (int i = 0; i < params.size(); ++i)
    {
        const auto& expected = expectedParameters[i];
        SCOPED_TRACE (expected.id);

        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterIndex(), i);
        EXPECT_EQ (p->paramID, expected.id);
        EXPECT_EQ (p->getName (100), expected.name);
        EXPECT_EQ (p->getVersionHint(), 1);
        EXPECT_EQ (p->getLabel(), "");
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);

        // The class is checked as well as the range, because the range alone cannot tell a toggle
        // from a choice with two entries.
        switch (expected.kind)
        {
            case Kind::choice:     EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (p), nullptr); break;
            case Kind::toggle:     EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (p), nullptr); break;
            case Kind::continuous: EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (p), nullptr); break;
        }

        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, expected.start);
        EXPECT_FLOAT_EQ (range.end, expected.end);
        EXPECT_FLOAT_EQ (range.interval, expected.interval);
        EXPECT_FLOAT_EQ (range.skew, expected.skew);
        EXPECT_FALSE (range.symmetricSkew);

        // The raw value the processor reads and the saved state stores, in the parameter's own unit.
        auto* raw = processor.apvts.getRawParameterValue (expected.id);
        ASSERT_NE (raw, nullptr);
        // Continuous defaults may pick up rounding on the way through the normalised form. Choices
        // and switches must hold the exact whole number: the processor truncates a choice, so a
        // value just under 8 would select index 7.
        if (expected.kind == Kind::continuous)
            EXPECT_FLOAT_EQ (raw->load(), expected.defaultValue);
        else
            EXPECT_EQ (raw->load(), expected.defaultValue);
        EXPECT_FLOAT_EQ (p->convertFrom0to1 (p->getDefaultValue()), expected.defaultValue);
    }
}

// Travel t maps to start + (end - start) * t^(1 / skew). For glide at 0.5 that is 500 * 0.5^(1 /
// 0.45), about 107 ms, so half the travel covers the short glides. Mix has skew 1 and gives 0.5.
TEST (ParameterSet, SkewPutsTheMiddleOfTheTravelWhereTheUserNeedsResolution)
{
    KeshdravoAudioProcessor processor;
    const struct { const char* id; float middle; float tolerance; } cases[] {
        { "glide", 107.0f, 1.0f }, { "tone", 1371.0f, 2.0f }, { "reso", 3.29f, 0.01f }, { "mix", 0.5f, 0.001f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (parameter (processor, c.id).convertFrom0to1 (0.5f), c.middle, c.tolerance) << c.id;
}

// Nothing is set first, so each row checks a default and its text together: key holds 9 and shows
// "A".
TEST (ParameterSet, HostShowsTheDefaultsAsNamesAndSwitchStates)
{
    KeshdravoAudioProcessor processor;
    const struct { const char* id; const char* text; } cases[] {
        { "key", "A" }, { "scale", "Minor Pentatonic" },
        { "cust0", "On" }, { "cust1", "Off" }, { "cust2", "Off" }, { "cust3", "On" }, { "cust4", "Off" },
        { "cust5", "On" }, { "cust6", "Off" }, { "cust7", "On" }, { "cust8", "Off" }, { "cust9", "Off" },
        { "cust10", "On" }, { "cust11", "Off" }, { "match", "On" }, { "tune", "Off" },
        { "glide", "60 ms" }, { "synth", "60 %" }, { "detune", "12.0 ct" }, { "sub", "40 %" },
        { "tone", "2500 Hz" }, { "reso", "3.00 Q" }, { "envmod", "40 %" }, { "drive", "35 %" },
        { "verb", "25 %" }, { "mix", "100 %" }, { "output", "0.0 dB" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (parameter (processor, c.id).getCurrentValueAsText(), c.text) << c.id;
}

// A raw choice value is an index into its list, so the order of the names matters: moving an entry
// would change what a stored value means.
TEST (ParameterSet, ChoiceNamesCoverEveryIndex)
{
    KeshdravoAudioProcessor processor;
    auto* key = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("key"));
    auto* scale = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter ("scale"));
    ASSERT_NE (key, nullptr);
    ASSERT_NE (scale, nullptr);

    EXPECT_EQ (key->choices, juce::StringArray ({ "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" }));
    EXPECT_EQ (scale->choices, juce::StringArray ({ "Minor Pentatonic", "Natural Minor", "Harmonic Minor", "Major",
                                                    "Blues", "Dorian", "Phrygian", "Chromatic", "Custom" }));
    EXPECT_EQ (noteNames, key->choices);
    EXPECT_EQ (scaleNames, scale->choices);

    // The degree defaults are the pitch classes of the default scale.
    uint16_t defaultsMask = 0;
    // Bit i stands for degree i. Degrees 0, 3, 5, 7 and 10 are on by default, giving 1 + 8 + 32 +
    // 128 + 1024 = 0x4A9. Changing either scale 0 or these defaults means changing both.
    for (int i = 0; i < numCustomDegrees; ++i)
        if (customDegreeDefaults[(size_t) i])
            defaultsMask = (uint16_t) (defaultsMask | (1u << i));
    EXPECT_EQ (defaultsMask, scaleMaskForIndex (0));
}

// Ties do not simply round up: mix 0.015 is 1.5 percent and becomes 2, while 0.125 is 12.5 percent
// and becomes 12.
TEST (ParameterSet, ValueToText)
{
    KeshdravoAudioProcessor processor;
    const struct { const char* id; float value; const char* text; } cases[] {
        // Percent: whole numbers, halves to the even neighbour.
        { "mix", 1.0f, "100 %" }, { "mix", 0.015f, "2 %" }, { "mix", 0.125f, "12 %" },
        { "synth", 0.6f, "60 %" }, { "drive", 0.0f, "0 %" }, { "verb", 0.999f, "100 %" }, { "sub", 0.994f, "99 %" },
        // Units with fixed decimals.
        { "output", -24.0f, "-24.0 dB" }, { "output", 0.0f, "0.0 dB" }, { "output", 11.96f, "12.0 dB" },
        { "reso", 3.0f, "3.00 Q" }, { "reso", 0.5f, "0.50 Q" }, { "detune", 12.0f, "12.0 ct" },
        { "detune", 0.25f, "0.3 ct" },
        // No decimals: the general form, up to six significant digits, no trailing point.
        { "tone", 2500.0f, "2500 Hz" }, { "tone", 12000.0f, "12000 Hz" }, { "glide", 60.1f, "60.1 ms" },
        { "glide", 60.0f, "60 ms" }, { "glide", 0.0f, "0 ms" }, { "glide", 107.3f, "107.3 ms" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (textFor (processor, c.id, c.value), c.text) << c.id << " " << c.value;

    // The conversions on their own, off the parameters' grids (0.005 would snap to 0.0050000004).
    const auto percent = percentAttributes().getStringFromValueFunction();
    // This is exactly the tie at half a percent, whose even neighbour is 0. The snapped value
    // would lie just above it.
    EXPECT_EQ (percent (0.005f, 0), "0 %");
    EXPECT_EQ (percent (0.015f, 0), "2 %");
    EXPECT_EQ (percent (0.125f, 0), "12 %");
    // The second argument is a maximum length and has no effect here: "14 %" has four characters
    // and comes back whole.
    EXPECT_EQ (percent (0.135f, 3), "14 %");
    EXPECT_EQ (percent (-0.25f, 0), "-25 %");
    // 123456.7 is rounded to six significant digits, while 107.25 needs only five and keeps both
    // decimals.
    EXPECT_EQ (unitAttributes ("ms", 0).getStringFromValueFunction() (123456.7f, 0), "123457 ms");
    EXPECT_EQ (unitAttributes ("ms", 0).getStringFromValueFunction() (107.25f, 0), "107.25 ms");
}

// Percent text is scaled first and clamped after, so "150" becomes 1.5 and then 1. Text without a
// number, and "nan", read as 0 with either kind of conversion. Leading zeros do not make an
// exponent large: "1e0000000003" is still 1000.
TEST (ParameterSet, TextToValueBeforeTheRangeClamps)
{
    const struct { const char* id; const char* text; float value; } cases[] {
        // Percent: the leading number times 0.01, clamped to 0..1.
        { "drive", "150", 1.0f }, { "drive", "150 %", 1.0f }, { "drive", "-3", 0.0f }, { "mix", "60 %", 0.6f },
        { "mix", "60", 0.6f }, { "mix", "  12.5%", 0.125f }, { "mix", "abc", 0.0f }, { "mix", "", 0.0f },
        { "mix", "nan", 0.0f }, { "mix", "inf", 1.0f },
        // Units: the leading number as it is; the range clamps later.
        { "tone", "20000", 20000.0f }, { "tone", "1500 Hz", 1500.0f }, { "tone", "Hz", 0.0f },
        { "output", "-6.5 dB", -6.5f }, { "reso", "3.00 Q", 3.0f }, { "glide", "1e2", 100.0f },
        { "glide", "nan ms", 0.0f },
        // Exponents far beyond any float (JUCE's reader would overflow an int on them).
        { "envmod", "111e1111111111111111111", 1.0f }, { "tone", "1e-99999999999", 0.0f },
        { "tone", "1e0000000003", 1000.0f }, { "mix", "-2E+77777777777 %", 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (valueFor (c.id, c.text), c.value) << c.id << " '" << c.text << "'";
}

// The range limits and snaps whatever the conversion returns. Text without a number reads as 0,
// which for tone is raised to 200. Mix "50.04" is 0.5004, which the 0.001 interval turns into 0.5.
TEST (ParameterSet, TypedTextLandsInsideTheRange)
{
    // What the host does with typed text: text -> normalised value -> parameter.
    KeshdravoAudioProcessor processor;
    const struct { const char* id; const char* text; float raw; } cases[] {
        { "drive", "150 %", 1.0f }, { "drive", "-3", 0.0f }, { "tone", "no number", 200.0f },
        { "tone", "20000", 12000.0f }, { "glide", "abc", 0.0f }, { "reso", "", 0.5f },
        { "output", "x", 0.0f }, // no number reads as 0, which lies inside the range: 0 dB
        { "output", "+40", 12.0f }, { "mix", "50.04", 0.5f }, { "tone", "nan", 200.0f },
        { "key", "C#", 1.0f }, { "scale", "Custom", 8.0f }, { "tune", "On", 1.0f }, { "match", "Off", 0.0f },
    };

    for (const auto& c : cases)
    {
        auto& p = parameter (processor, c.id);
        // getValueForText answers in 0..1, the form setValueNotifyingHost takes. The raw value is
        // updated within the call, so it can be read straight afterwards.
        p.setValueNotifyingHost (p.getValueForText (c.text));
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (c.id)->load(), c.raw) << c.id << " '" << c.text << "'";
    }
}

// Normalised 0.3 is 3.3 on the key's 0..11 and must settle at 3; 0.51 is 5.61 and settles at 6.
// For a switch, 0.49 gives 0 and 0.51 gives 1. A fraction left in a choice would be cut off by the
// processor, not rounded.
TEST (ParameterSet, RawValuesOfChoicesAndSwitchesAreWholeNumbers)
{
    KeshdravoAudioProcessor processor;
    auto& key = parameter (processor, "key");
    auto& cust4 = parameter (processor, "cust4");

    for (float normalised : { 0.0f, 0.04f, 0.3f, 0.49f, 0.51f, 0.77f, 1.0f })
    {
        key.setValueNotifyingHost (normalised);
        cust4.setValueNotifyingHost (normalised);
        const auto keyRaw = processor.apvts.getRawParameterValue ("key")->load();
        const auto switchRaw = processor.apvts.getRawParameterValue ("cust4")->load();
        EXPECT_EQ (keyRaw, std::round (keyRaw)) << normalised;
        EXPECT_GE (keyRaw, 0.0f);
        EXPECT_LE (keyRaw, 11.0f);
        EXPECT_TRUE (switchRaw == 0.0f || switchRaw == 1.0f) << switchRaw;
    }
}

// Bit 0 is the root and each further bit one semitone up: Major is 0xAB5, bits 0, 2, 4, 5, 7, 9
// and 11. Custom, index 8, has no fixed mask in this function and gets all twelve notes, as does
// an index outside the list, negative ones included.
TEST (ParameterSet, ScaleMasks)
{
    const struct { int index; uint16_t mask; } cases[] {
        { 0, 0x4A9 }, { 1, 0x5AD }, { 2, 0x9AD }, { 3, 0xAB5 }, { 4, 0x4E9 }, { 5, 0x6AD }, { 6, 0x5AB },
        { 7, 0xFFF }, { 8, 0xFFF }, { 9, 0xFFF }, { -1, 0xFFF }, { 1000, 0xFFF },
    };

    for (const auto& c : cases)
        EXPECT_EQ (scaleMaskForIndex (c.index), c.mask) << c.index;
}
