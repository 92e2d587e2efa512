#include "processor/StateBlock.h"
#include "processor/Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
    constexpr uint32_t stateMagic = 0x21324356; // "VC2!" in little-endian byte order
    constexpr int headerSize = 8;

    // JUCE's XML reader and the value tree recurse once per element level, so a few hundred
    // kilobytes of nested tags overflow the stack. Every level needs a '<', so bounding their
    // number bounds the depth whatever the reader makes of the markup. Our own state has 30.
    constexpr int maximumTagCount = 256;

    bool hasTooManyTags (const char* text, int length)
    {
        return std::count (text, text + length, '<') > maximumTagCount;
    }

    // JUCE's XML reader honours a DOCTYPE's entity declarations and expands them recursively, so
    // a self-referencing entity of a few bytes overflows the stack. Our writer never produces a
    // declaration of any kind ("<!DOCTYPE", "<!ENTITY", "<!--", "<![CDATA["); none can be trusted.
    bool hasDeclaration (const char* text, int length)
    {
        const char* const end = text + length;
        const char* const marker = "<!";
        return std::search (text, end, marker, marker + 2) != end;
    }

    // JUCE's XML reader loops for ever on a processing instruction followed by text inside an
    // element ("<?x?>a"): it skips the instruction, finds text, rolls back to before the
    // instruction and starts again. Our writer puts only the XML declaration first in the
    // document; any other "<?" is refused.
    bool hasProcessingInstruction (const char* text, int length)
    {
        const char* const end = text + length;
        const char* const open = "<?";
        const char* const close = "?>";
        const char* const declaration = "<?xml";
        const char* from = text;

        if (length >= 5 && std::equal (declaration, declaration + 5, text))
        {
            const auto* declarationEnd = std::search (text + 2, end, close, close + 2);

            if (declarationEnd == end)
                return true;

            from = declarationEnd + 2;
        }

        return std::search (from, end, open, open + 2) != end;
    }

    const juce::Identifier paramType ("PARAM"), idProperty ("id"), valueProperty ("value");
}

std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= headerSize)
        return {};

    const auto* bytes = static_cast<const char*> (data);

    if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
        return {};

    const auto declaredLength = (int32_t) juce::ByteOrder::littleEndianInt (bytes + 4);

    if (declaredLength <= 0)
        return {};

    const auto* text = bytes + headerSize;
    const auto textLength = std::min (sizeInBytes - headerSize, (int) declaredLength);

    // JUCE's string walking trusts the lead byte of a multi-byte sequence, so malformed UTF-8
    // could carry the parser past the end of the text. Well-formed XML is valid UTF-8 anyway.
    if (! juce::CharPointer_UTF8::isValidString (text, textLength))
        return {};

    if (hasTooManyTags (text, textLength) || hasDeclaration (text, textLength)
         || hasProcessingInstruction (text, textLength))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, textLength));
}

void removeNotANumberValues (juce::ValueTree& state)
{
    // Values arrive as text; any later read of one as a number goes through JUCE's number reader.
    // The parameter tree takes a value from every child that carries an id, whatever the element
    // is called, so every child is cleaned, not only the PARAM elements our writer produces.
    for (auto child : state)
        if (child.getProperty (valueProperty).isString())
            child.setProperty (valueProperty, withBoundedExponents (child.getProperty (valueProperty).toString()), nullptr);

    for (auto child : state)
        if (child.hasProperty (valueProperty) && std::isnan ((float) child.getProperty (valueProperty)))
            child.setProperty (valueProperty, 0.0, nullptr);
}

void appendMissingParameters (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters)
{
    juce::StringArray ids;
    for (auto* parameter : parameters.processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            ids.add (withId->paramID);

    ids.sort (false);

    for (const auto& id : ids)
    {
        const auto isItsChild = [&id] (const juce::ValueTree& child)
        {
            return child.getProperty (idProperty).toString() == id;
        };

        if (std::any_of (state.begin(), state.end(), isItsChild))
            continue;

        juce::ValueTree child (paramType);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, (double) parameters.getRawParameterValue (id)->load(), nullptr);
        state.appendChild (child, nullptr);
    }
}
