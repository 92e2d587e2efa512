#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Reads the XML document out of a saved state block: "VC2!" (little-endian 0x21324356), a length
    field read as signed 32 bits, then that many bytes of UTF-8 text (fewer if the block ends
    first; the closing zero byte is not needed).

    Returns nullptr for a block of 8 bytes or less, a wrong magic number, a length of 0 or less,
    text that is not valid UTF-8, text with more than 256 '<' (deep nesting would exhaust the
    stack of whatever walks the tree), text holding a declaration, a comment, CDATA or a
    processing instruction besides the leading XML declaration (our writer makes none), or text
    that is not well-formed XML. The text is read with expat; its character data is dropped.
*/
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);

/** Cuts over-long exponents out of every child's "value" and replaces any value that reads as
    NaN with 0, as if it held no number: a parameter would otherwise take NaN past its range's
    clamp. Every child counts, not only PARAM elements, because the parameter tree takes a value
    from any child carrying an id.
*/
void removeNotANumberValues (juce::ValueTree& state);

/** Appends a PARAM child holding the current value for every parameter of the tree that the
    restored state lacks (no child of any element name carries its id), in ascending order of
    their IDs. Restoring then leaves those parameters where they are instead of resetting them to
    their defaults.
*/
void appendMissingParameters (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters);
