#pragma once

#include <cstddef>

/**
    Judges the bytes of the standalone program's settings file (~/.config/KESHDRAVO.settings)
    before JUCE's PropertiesFile and standalone wrapper read them.

    Those readers trust the file: JUCE's XML reader recurses once per nested element and loops on
    some processing instructions, PropertiesFile also takes a binary and a zlib-compressed form
    that can inflate a small file into gigabytes, the wrapper allocates whatever length is written
    before the dot of "filterState", and it parses "audioSetup" (and, on saving, every value) as XML
    again. So a file is sound only when all of these hold:

    - at most maxFileBytes, well-formed UTF-8 XML read by expat (which keeps its own stack), so
      never the binary or compressed form, holding no "<!" (declaration, comment or CDATA) and no
      processing instruction besides the XML declaration;
    - a PROPERTIES root (its name and VALUE's compared ignoring case, as JUCE does; element and
      attribute names in ASCII only), elements nested at most maxElementDepth deep and maxElementCount in all,
      counting those inside values;
    - every VALUE directly under the root holds at most one child element and no other text; a
      value given as text (the "val" attribute) that holds a '<' is itself a well-formed document
      under the same rules, nested at most maxElementDepth - 2 deep so that it still fits once
      JUCE saves it back as a child element (this is how "audioSetup" may be stored);
    - no element inside a value holds text besides white space: JUCE writes none, and writing
      text followed by an element further down crashes JUCE's one-line XML writer;
    - "filterState", when present, is "N.text" in the form the wrapper writes: N in plain decimal
      digits, at most maxStateBytes, and exactly as many characters of JUCE's base64 alphabet as
      N bytes need.

    Everything the wrapper writes itself passes. The check is a pure function of the bytes.
*/
class SettingsFileCheck
{
public:
    /** Why a file is refused, or sound. */
    enum class Verdict
    {
        sound,
        tooLarge,
        notWellFormed,         // also JUCE's binary and compressed forms, UTF-16 and empty files
        declaration,           // "<!" or a processing instruction, in the file or in a value
        wrongRoot,
        nonAsciiName,          // an element or attribute name beyond ASCII, which JUCE misreads or refuses
        tooDeep,
        tooManyElements,
        unexpectedValueContent, // text, or a second element, directly inside a VALUE
        textContent,           // text inside an element held by a value, or by a value's document
        badValueMarkup,        // a value holding '<' that is no bounded document
        badFilterState
    };

    /** A settings file longer than this is not one the program wrote: it holds a few kilobytes. */
    static constexpr size_t maxFileBytes = 1024 * 1024;

    /** The program writes four levels: PROPERTIES, VALUE, DEVICESETUP and its MIDI devices. */
    static constexpr int maxElementDepth = 8;

    /** The program writes a dozen elements, plus one per enabled MIDI input. */
    static constexpr int maxElementCount = 1024;

    /** The plug-in's state is a few kilobytes; more is not a state of ours. */
    static constexpr size_t maxStateBytes = 256 * 1024;

    /** The verdict on a file holding these bytes. */
    static Verdict check (const void* data, size_t size);

    /** True when text is "N.chars" as JUCE's MemoryBlock::toBase64Encoding writes it, with
        N at most maxStateBytes and the length of chars matching N. */
    static bool isWellFormedStateText (const char* text, size_t length);
};
