#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <map>

namespace keshdravo::host::test
{
/** The parameter values in a plug-in state block (JUCE's "VC2!" envelope around our XML). */
inline std::map<juce::String, double> valuesInStateBlock (const juce::MemoryBlock& block)
{
    std::map<juce::String, double> values;

    if (auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()))
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            values[param->getStringAttribute ("id")] = param->getDoubleAttribute ("value");

    return values;
}

/** The plug-in state block that KESHDRAVO's LV2 wrapper stored under its state key, taken from
    LV2 state in Turtle (what lilv saves for a host); empty when the key is not there. */
inline juce::MemoryBlock lv2StateBlockInTurtle (const juce::String& turtle, const juce::String& pluginUri)
{
    const auto key = "<" + pluginUri + ":StateString>";
    juce::MemoryBlock block;

    if (turtle.contains (key))
        block.fromBase64Encoding (turtle.fromFirstOccurrenceOf (key, false, false)
                                        .fromFirstOccurrenceOf ("\"", false, false)
                                        .upToFirstOccurrenceOf ("\"", false, false));

    return block;
}
} // namespace keshdravo::host::test
