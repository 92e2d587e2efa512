#include "processor/StateBlock.h"
#include "processor/Parameters.h"

#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{
    constexpr uint32_t stateMagic = 0x21324356; // "VC2!" in little-endian byte order
    constexpr int headerSize = 8;

    bool hasTooManyTags (const char* text, int length)
    {
        return std::count (text, text + length, '<') > StateLimits::maximumTagCount;
    }

    // Our writer never produces a declaration of any kind ("<!DOCTYPE", "<!ENTITY", "<!--",
    // "<![CDATA["). A block holding one is not ours, and entities are how a few bytes of XML grow
    // into gigabytes: none is read.
    bool hasDeclaration (const char* text, int length)
    {
        const char* const end = text + length;
        const char* const marker = "<!";
        return std::search (text, end, marker, marker + 2) != end;
    }

    // Our writer puts only the XML declaration first in the document; a block holding any other
    // "<?" is not ours. (JUCE's own XML reader loops for ever on one followed by text, "<?x?>a".)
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

    /** Builds the element tree while expat walks the document. Expat is non-recursive and keeps
        its own stack; the elements still open are kept here. Text is dropped: the state keeps
        everything in attributes, and the value tree has no place for text anyway.
    */
    struct ElementTreeBuilder
    {
        XML_Parser parser = nullptr;
        std::unique_ptr<juce::XmlElement> root;
        std::vector<juce::XmlElement*> open;
        int attributeCount = 0;
        bool stopped = false;

        static void XMLCALL startElement (void* userData, const XML_Char* name, const XML_Char** attributes)
        {
            auto& builder = *static_cast<ElementTreeBuilder*> (userData);

            // Counted before any is stored: setting an attribute searches the element's others.
            for (auto** a = attributes; a[0] != nullptr; a += 2)
                ++builder.attributeCount;

            if (builder.attributeCount > StateLimits::maximumAttributeCount)
            {
                builder.stopped = true;
                XML_StopParser (builder.parser, XML_FALSE);
                return;
            }

            auto element = std::make_unique<juce::XmlElement> (juce::String::fromUTF8 (name));

            for (auto** a = attributes; a[0] != nullptr; a += 2)
                element->setAttribute (juce::Identifier (juce::String::fromUTF8 (a[0])), juce::String::fromUTF8 (a[1]));

            auto* const added = element.get();

            if (builder.open.empty())
                builder.root = std::move (element);
            else
                builder.open.back()->addChildElement (element.release());

            builder.open.push_back (added);
        }

        static void XMLCALL endElement (void* userData, const XML_Char*)
        {
            auto& builder = *static_cast<ElementTreeBuilder*> (userData);

            // Expat still reports the end of an empty element whose start stopped the parser.
            if (! builder.stopped)
                builder.open.pop_back();
        }
    };

    /** The document's root element, or nullptr when the text is not well-formed XML or holds
        too many attributes. The text is read as UTF-8 whatever its declaration says, as the checks
        before it read the bytes.
    */
    std::unique_ptr<juce::XmlElement> parseDocument (const char* text, int length)
    {
        ElementTreeBuilder builder;
        const auto parser = XML_ParserCreate ("UTF-8");

        if (parser == nullptr)
            return {};

        builder.parser = parser;
        XML_SetUserData (parser, &builder);
        XML_SetElementHandler (parser, ElementTreeBuilder::startElement, ElementTreeBuilder::endElement);
        XML_SetParamEntityParsing (parser, XML_PARAM_ENTITY_PARSING_NEVER);

        const bool wellFormed = XML_Parse (parser, text, length, XML_TRUE) == XML_STATUS_OK;
        XML_ParserFree (parser);

        return wellFormed ? std::move (builder.root) : nullptr;
    }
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
    // The text ends at the envelope's closing zero byte, wherever the length field says it ends.
    // It is looked for only one byte past the longest text read, however large the block is.
    const auto available = std::min (sizeInBytes - headerSize, (int) declaredLength);
    const auto* const textEnd = text + std::min (available, StateLimits::maximumTextBytes + 1);
    const auto textLength = (int) (std::find (text, textEnd, '\0') - text);

    if (textLength > StateLimits::maximumTextBytes)
        return {};

    // Well-formed XML in UTF-8 is valid UTF-8; anything else is refused before any markup check.
    if (! juce::CharPointer_UTF8::isValidString (text, textLength))
        return {};

    if (hasTooManyTags (text, textLength) || hasDeclaration (text, textLength)
         || hasProcessingInstruction (text, textLength))
        return {};

    return parseDocument (text, textLength);
}

void writeStateBlock (const juce::ValueTree& state, juce::MemoryBlock& destData)
{
    // JUCE's envelope: "VC2!", the text length, the XML on one line, a closing zero byte.
    if (auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, destData);
}

bool savesWithinLimits (const juce::ValueTree& state)
{
    juce::MemoryBlock block;
    writeStateBlock (state, block);
    return readStateBlock (block.getData(), (int) block.getSize()) != nullptr;
}

void removeNotANumberValues (juce::ValueTree& state)
{
    // Values arrive as text; any later read of one as a number goes through JUCE's number reader.
    // The parameter tree takes a value from every child that carries an id, whatever the element
    // is called, so every child is cleaned, not only the PARAM elements our writer produces.
    for (auto child : state)
    {
        if (child.getProperty (valueProperty).isString())
            child.setProperty (valueProperty, withBoundedExponents (child.getProperty (valueProperty).toString()), nullptr);

        if (child.hasProperty (valueProperty) && std::isnan ((float) child.getProperty (valueProperty)))
            child.setProperty (valueProperty, 0.0, nullptr);
    }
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
