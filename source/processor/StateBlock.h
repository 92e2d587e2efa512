#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** How large a state block may be. Our own state is about 1 KB of text with 30 '<' and 54
    attributes; anything far beyond that is not a state of ours, and the XML classes it passes
    through search their attributes linearly, so an unbounded one would take seconds per restore
    and again per save.
*/
namespace StateLimits
{
    /** The longest text read, up to its closing zero byte. */
    constexpr int maximumTextBytes = 64 * 1024;

    /** Every element level needs a '<'; the value tree is built, copied and freed recursively, so
        bounding their number keeps deep nesting from exhausting the stack. */
    constexpr int maximumTagCount = 256;

    /** Attributes of all elements together. */
    constexpr int maximumAttributeCount = 1024;
}

/** Reads the XML document out of a saved state block: "VC2!" (little-endian 0x21324356), a length
    field read as signed 32 bits, then that many bytes of UTF-8 text (fewer if the block ends
    first; the closing zero byte is not needed).

    Returns nullptr for a block of 8 bytes or less, a wrong magic number, a length of 0 or less,
    text beyond any of StateLimits, text that is not valid UTF-8, text holding a declaration, a
    comment, CDATA or a processing instruction besides the leading XML declaration (our writer
    makes none), or text that is not well-formed XML. The text is read with expat; its character
    data is dropped.
*/
std::unique_ptr<juce::XmlElement> readStateBlock (const void* data, int sizeInBytes);

/** Writes state as the processor saves it: JUCE's envelope around the XML on one line. */
void writeStateBlock (const juce::ValueTree& state, juce::MemoryBlock& destData);

/** True when the block writeStateBlock makes of state is one readStateBlock accepts. A restored
    state is taken on only then, so whatever is saved afterwards can be opened again.
*/
bool savesWithinLimits (const juce::ValueTree& state);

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
