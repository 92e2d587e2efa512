#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

// Where the plug-in's own saved block sits inside the whole state a host keeps for each format,
// to read it or to put another in its place.
namespace keshdravo::host::test
{
/** The saved block a JUCE LV2 plug-in keeps in its LV2 state: the text after its StateString
    key, in JUCE's base-64 form. Returns the start and end of that text in the Turtle state. */
inline std::pair<int, int> stateStringSpan (const juce::String& turtle)
{
    const auto key = turtle.indexOf ("StateString");
    const auto open = key < 0 ? -1 : turtle.indexOfChar (key, '"');
    const auto close = open < 0 ? -1 : turtle.indexOfChar (open + 1, '"');
    return { open + 1, close };
}

inline juce::MemoryBlock savedBlockInLv2State (const juce::MemoryBlock& lv2State)
{
    const auto turtle = lv2State.toString();
    const auto [start, end] = stateStringSpan (turtle);
    juce::MemoryBlock block;

    if (start > 0 && end > start)
        block.fromBase64Encoding (turtle.substring (start, end));

    return block;
}

/** The LV2 state with this text as its state string, as an edited session file would hold it. */
inline juce::MemoryBlock lv2StateWithStateString (const juce::MemoryBlock& lv2State, const juce::String& text)
{
    const auto turtle = lv2State.toString();
    const auto [start, end] = stateStringSpan (turtle);
    const auto replaced = turtle.substring (0, start) + text + turtle.substring (end);
    return { replaced.toRawUTF8(), replaced.getNumBytesAsUTF8() };
}

inline juce::MemoryBlock lv2StateWithSavedBlock (const juce::MemoryBlock& lv2State, const juce::MemoryBlock& block)
{
    return lv2StateWithStateString (lv2State, block.toBase64Encoding());
}

/** JUCE's VST3 host keeps the plug-in's component state (its saved block) under "IComponent". */
inline juce::MemoryBlock savedBlockInVst3State (const juce::MemoryBlock& vst3State)
{
    juce::MemoryBlock block;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (vst3State.getData(), (int) vst3State.getSize()))
        if (auto* component = xml->getChildByName ("IComponent"))
            block.fromBase64Encoding (component->getAllSubText());

    return block;
}

inline juce::MemoryBlock vst3StateWithSavedBlock (const juce::MemoryBlock& vst3State, const juce::MemoryBlock& block)
{
    juce::MemoryBlock result;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (vst3State.getData(), (int) vst3State.getSize()))
    {
        if (auto* component = xml->getChildByName ("IComponent"))
        {
            component->deleteAllTextElements();
            component->addTextElement (block.toBase64Encoding());
        }

        juce::AudioProcessor::copyXmlToBinary (*xml, result);
    }

    return result;
}
} // namespace keshdravo::host::test
