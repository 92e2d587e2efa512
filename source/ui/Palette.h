#pragma once

#include <juce_graphics/juce_graphics.h>

/** The four colours shared by the editor, the look and feel and the custom controls.
    Every other colour of the window is a literal at its single place of use.
*/
namespace Palette
{
    const juce::Colour text      { 0xffe6e2d8 }; // off-white text
    const juce::Colour textDim   { 0xff6d7176 }; // dim grey text
    const juce::Colour accent    { 0xffb01020 }; // red accent
    const juce::Colour valueText { 0xffb9bcc0 }; // value boxes and arrows
}
