#pragma once

#include <juce_core/juce_core.h>

/** What the command line asked for. */
struct RenderOptions
{
    juce::File plugin;
    int blockSize = 512;
    juce::String preset;          ///< a factory preset's name, applied before the settings
    juce::StringArray settings;   ///< "id=value", in the order given
    bool listPresets = false;     ///< --list-presets: name and description of each, then exit
    bool listOnly = false;
    bool scanOnly = false;        ///< --scan: report the installed plug-ins only
    bool quiet = false;
    bool showHelp = false;
    juce::File screenshot;        ///< empty when no screenshot is wanted
    juce::File input;             ///< empty: the demo voice
    juce::File output;
};

/** parseOptions: fills options from the arguments (without the program name). Returns an error
    text, empty on success. */
juce::String parseOptions (const juce::StringArray& args, RenderOptions& options);

/** The usage text printed by --help. */
juce::String usageText();
