#pragma once

#include <juce_graphics/juce_graphics.h>

/** Stand-ins for the few newer JUCE font calls the window uses, so the drawing code
    reads the same on the JUCE 7 this project builds against.
*/
namespace JuceCompat
{
    /** The default typeface at the given height and style
        (what juce::Font (juce::FontOptions ({}, height, style)) makes on newer JUCE). */
    inline juce::Font makeFont (float height, int style = juce::Font::plain)
    {
        return juce::Font (height, style);
    }

    /** The advance width of a line of text in a font, as a glyph arrangement lays it out
        (what juce::GlyphArrangement::getStringWidth does on newer JUCE). */
    inline float stringWidth (const juce::Font& font, const juce::String& text)
    {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (font, text, 0.0f, 0.0f);
        return glyphs.getBoundingBox (0, -1, true).getWidth();
    }
}
