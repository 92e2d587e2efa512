#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace keshdravo::host
{
/** captureWindow: writes what the X server shows of a top-level window (children included, so
    an embedded plug-in editor's own X window too) as a PNG, using imagemagick's `import`.
    Returns an error text, empty on success. */
juce::String captureWindow (juce::Component& topLevel, const juce::File& png);
} // namespace keshdravo::host
