#pragma once

#include <juce_core/juce_core.h>

/**
    Makes the standalone program's settings file safe for JUCE to open, before JUCE opens it.

    A file that is not a regular file of at most SettingsFileCheck::maxFileBytes (a FIFO, a
    directory, a device behind a symlink, one that cannot be read) or whose bytes the check refuses
    is damaged: it is renamed to "<name>.damaged" in the same folder ("<name>.damaged-2" and so on
    when that is taken), so nothing the user had is lost and the program starts with its defaults,
    then writes a sound file as usual. Reading never blocks and never takes more than the limit.
*/
class SettingsFileGuard
{
public:
    enum class Outcome
    {
        absent,       // nothing there (a dangling symlink included): JUCE starts fresh
        sound,        // JUCE may read it
        movedAside,   // damaged, now at keptAs
        unusable      // damaged and could not be moved: JUCE must neither read nor write it
    };

    struct Result
    {
        Outcome outcome;
        juce::File keptAs;
    };

    /** Checks the file and moves it aside when it is damaged. */
    static Result prepare (const juce::File& settingsFile);

    /** The first free name a damaged file can take; an empty File when none is. */
    static juce::File asideLocation (const juce::File& settingsFile);
};
