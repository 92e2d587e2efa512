#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>

/** Names of the twelve pitch classes, index = semitones above C. The choices of "key". */
extern const juce::StringArray noteNames;

/** Names of the choices of "scale"; the last one builds its mask from the twelve degree switches. */
extern const juce::StringArray scaleNames;

/** Index of "Custom" in scaleNames. */
constexpr int customScaleIndex = 8;

/** Number of degree switches "cust0" ... "cust11". */
constexpr int numCustomDegrees = 12;

/** Defaults of the degree switches: the pitch classes of the first scale, Minor Pentatonic. */
constexpr std::array<bool, numCustomDegrees> customDegreeDefaults { true,  false, false, true,  false, true,
                                                                    false, true,  false, false, true,  false };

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

/** The ID of degree switch i: "cust" followed by i. */
juce::String customDegreeId (int degree);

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
