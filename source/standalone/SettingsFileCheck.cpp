#include "standalone/SettingsFileCheck.h"

#include <expat.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
    using Verdict = SettingsFileCheck::Verdict;

    constexpr const char* rootTag = "PROPERTIES";
    constexpr const char* valueTag = "VALUE";
    constexpr const char* stateKey = "filterState";

    // The characters of JUCE's base64 text, which is not the usual alphabet.
    constexpr const char* stateAlphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

    // In well-formed XML a '<' appears nowhere else unescaped, so the bytes alone show a
    // declaration, a comment or CDATA, none of which JUCE's writer produces.
    bool holdsDeclaration (const char* text, size_t length)
    {
        const char* const marker = "<!";
        return std::search (text, text + length, marker, marker + 2) != text + length;
    }

    // JUCE matches tag names ignoring case (XmlElement::hasTagName), with the C library's case
    // mapping, which for some letters beyond ASCII gives an ASCII one, and its reader refuses
    // attribute names beyond ASCII. JUCE writes ASCII names only: any other element or attribute
    // name is refused, and ASCII tag names are compared as JUCE compares them.
    bool isAsciiName (const char* name)
    {
        for (; *name != 0; ++name)
            if ((unsigned char) *name >= 0x80)
                return false;

        return true;
    }

    bool isTag (const char* name, const char* tag)
    {
        return strcasecmp (name, tag) == 0;
    }

    // Expat and JUCE both switch to UTF-16 on its byte order mark, where the scan above sees
    // nothing; JUCE's writer writes UTF-8.
    bool startsAsUtf16 (const char* text, size_t length)
    {
        return length >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
    }

    /** A value as JUCE's PropertiesFile takes it from a VALUE element: the "val" attribute,
        unless the element holds a child element. */
    struct StoredValue
    {
        std::string name;
        std::optional<std::string> text;
        int childElements = 0;
    };

    /** One expat pass over a document, the settings file or a value holding markup. Expat keeps
        its own stack, so depth costs nothing but the count kept here; the first refusal stops it. */
    class DocumentWalk
    {
    public:
        DocumentWalk (bool isSettingsFile, int maxDepth, int& elementsLeft)
            : settingsFile (isSettingsFile), depthLimit (maxDepth), budget (elementsLeft)
        {
        }

        Verdict run (const char* text, size_t length)
        {
            if (holdsDeclaration (text, length))
                return Verdict::declaration;

            // UTF-8 whatever the document declares, as JUCE reads it.
            parser = XML_ParserCreate ("UTF-8");

            if (parser == nullptr)
                return Verdict::notWellFormed;

            XML_SetUserData (parser, this);
            XML_SetElementHandler (parser, startElement, endElement);
            XML_SetCharacterDataHandler (parser, characterData);
            XML_SetProcessingInstructionHandler (parser, processingInstruction);
            XML_SetStartDoctypeDeclHandler (parser, startDoctype);
            XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);

            const bool parsed = XML_Parse (parser, text, (int) length, XML_TRUE) == XML_STATUS_OK;
            XML_ParserFree (parser);
            parser = nullptr;

            if (verdict != Verdict::sound)
                return verdict;

            return parsed ? Verdict::sound : Verdict::notWellFormed;
        }

        const std::vector<StoredValue>& getValues() const { return values; }

    private:
        void refuse (Verdict why)
        {
            if (verdict == Verdict::sound)
                verdict = why;

            XML_StopParser (parser, XML_FALSE);
        }

        /** True while the innermost open element is the VALUE being read. */
        bool isDirectlyInValue (int openDepth) const { return currentValue != nullptr && openDepth == 2; }

        static DocumentWalk& walkOf (void* userData) { return *static_cast<DocumentWalk*> (userData); }

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            auto& walk = walkOf (userData);

            if (++walk.depth > walk.depthLimit)
                return walk.refuse (Verdict::tooDeep);

            if (--walk.budget < 0)
                return walk.refuse (Verdict::tooManyElements);

            if (! isAsciiName (name))
                return walk.refuse (Verdict::nonAsciiName);

            // JUCE's own XML reader takes names of ASCII letters, digits and ".-_:" only, and
            // fails on the whole file otherwise.
            for (auto** a = attributes; a[0] != nullptr; a += 2)
                if (! isAsciiName (a[0]))
                    return walk.refuse (Verdict::nonAsciiName);

            if (! walk.settingsFile)
                return;

            if (walk.depth == 1 && ! isTag (name, rootTag))
                return walk.refuse (Verdict::wrongRoot);

            if (walk.isDirectlyInValue (walk.depth - 1) && ++walk.currentValue->childElements > 1)
                return walk.refuse (Verdict::unexpectedValueContent);

            if (walk.depth == 2 && isTag (name, valueTag))
            {
                StoredValue value;

                for (auto** a = attributes; a[0] != nullptr; a += 2)
                {
                    if (std::strcmp (a[0], "name") == 0)
                        value.name = a[1];
                    else if (std::strcmp (a[0], "val") == 0)
                        value.text = a[1];
                }

                walk.values.push_back (std::move (value));
                walk.currentValue = &walk.values.back();
            }
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& walk = walkOf (userData);

            if (walk.depth-- == 2)
                walk.currentValue = nullptr;
        }

        static void XMLCALL characterData (void* userData, const XML_Char* text, int length)
        {
            auto& walk = walkOf (userData);
            const bool insideValue = walk.settingsFile ? walk.depth >= 2 : walk.depth >= 1;

            if (! insideValue || std::all_of (text, text + length, [] (char c) { return std::strchr (" \t\r\n", c) != nullptr; }))
                return;

            // Directly in a VALUE, JUCE would take such text for the value and ignore the
            // attribute. Further down, JUCE writes none, and its one-line writer (which
            // PropertiesFile uses on every value held as an element) writes a null line break
            // after text followed by an element two levels down: a crash in strlen.
            walk.refuse (walk.settingsFile && walk.isDirectlyInValue (walk.depth) ? Verdict::unexpectedValueContent
                                                                                   : Verdict::textContent);
        }

        // The XML declaration is not one of these; anything else is not JUCE's writing.
        static void XMLCALL processingInstruction (void* userData, const XML_Char*, const XML_Char*)
        {
            walkOf (userData).refuse (Verdict::declaration);
        }

        static void XMLCALL startDoctype (void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int)
        {
            walkOf (userData).refuse (Verdict::declaration);
        }

        const bool settingsFile;
        const int depthLimit;
        int& budget;

        XML_Parser parser = nullptr;
        int depth = 0;
        Verdict verdict = Verdict::sound;
        std::vector<StoredValue> values;
        StoredValue* currentValue = nullptr; // the VALUE being read; values do not grow meanwhile
    };

    /** A value given as text: JUCE parses it as XML (for "audioSetup" when reading it, for every
        value when saving), so text holding a '<' must be a bounded document, unless JUCE's reader
        gives up at its first character, which is then visible ASCII other than '<'. */
    Verdict checkValueText (const std::string& text, int& elementsLeft)
    {
        if (text.find ('<') == std::string::npos)
            return Verdict::sound;

        if (text[0] > ' ' && text[0] < 0x7f && text[0] != '<')
            return Verdict::sound;

        // Saved back as a child element, the document sits two levels down in the file.
        DocumentWalk walk (false, SettingsFileCheck::maxElementDepth - 2, elementsLeft);
        const auto verdict = walk.run (text.data(), text.size());
        return verdict == Verdict::notWellFormed ? Verdict::badValueMarkup : verdict;
    }
}

bool SettingsFileCheck::isWellFormedStateText (const char* text, size_t length)
{
    const auto* const end = text + length;
    const auto* const dot = std::find (text, end, '.');

    // Plain digits, without the sign, spaces or leading zeros JUCE's number reader would skip.
    if (dot == text || dot == end || (*text == '0' && dot - text > 1))
        return false;

    size_t stateBytes = 0;

    for (const auto* c = text; c != dot; ++c)
    {
        if (*c < '0' || *c > '9')
            return false;

        stateBytes = stateBytes * 10 + (size_t) (*c - '0');

        if (stateBytes > maxStateBytes)
            return false;
    }

    // Six bits a character, the last one padded with zeros.
    const auto characters = (size_t) (end - dot - 1);

    if (characters != (stateBytes * 8 + 5) / 6)
        return false;

    return std::all_of (dot + 1, end, [] (char c) { return c != 0 && std::strchr (stateAlphabet, c) != nullptr; });
}

SettingsFileCheck::Verdict SettingsFileCheck::check (const void* data, size_t size)
{
    if (size > maxFileBytes)
        return Verdict::tooLarge;

    if (startsAsUtf16 (static_cast<const char*> (data), size))
        return Verdict::notWellFormed;

    // JUCE reads the file as text, which ends at its first zero byte, and its writer writes none.
    // Expat would read on: UTF-16 without a byte order mark ("<\0P\0...") is a whole document to
    // it, and to JUCE a lone '<'.
    if (std::memchr (data, 0, size) != nullptr)
        return Verdict::notWellFormed;

    int elementsLeft = maxElementCount;
    DocumentWalk walk (true, maxElementDepth, elementsLeft);

    if (const auto verdict = walk.run (static_cast<const char*> (data), size); verdict != Verdict::sound)
        return verdict;

    for (const auto& value : walk.getValues())
    {
        // JUCE skips a VALUE without a name: it is neither read nor saved.
        if (value.name.empty())
            continue;

        if (value.name == stateKey)
        {
            if (value.childElements > 0 || ! value.text
                || ! isWellFormedStateText (value.text->data(), value.text->size()))
                return Verdict::badFilterState;
        }
        else if (value.childElements == 0 && value.text)
        {
            if (const auto verdict = checkValueText (*value.text, elementsLeft); verdict != Verdict::sound)
                return verdict;
        }
    }

    return Verdict::sound;
}
