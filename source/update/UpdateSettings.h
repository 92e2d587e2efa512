#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>

/**
    The per-user settings file that remembers whether the update check runs when a window opens.

    It is KESHDRAVO.settings in the folder "KESH" of the user's application-data folder (on Linux
    the configuration folder: $XDG_CONFIG_HOME, or ~/.config when that is unset or not an
    absolute path), in JUCE's XML properties format, shared by every plug-in instance. Earlier
    versions kept it in ~/KESH on Linux; such a file is moved to the new place the first time
    the settings are opened and no file is there yet.

    The file is outside data: anyone may have copied it there, damaged or crafted. So it is never
    handed to JUCE's own readers (their XML reader expands entities and recurses once per nested
    element, and PropertiesFile also accepts a binary and a compressed format). We read it
    ourselves with readDocument and write it ourselves; the PropertiesFile the editor holds only
    keeps the values in memory. With no usable home folder no file is read or written at all.
*/
namespace UpdateSettings
{
    /** The only key of the file. */
    inline constexpr const char* autoCheckKey = "autoCheckUpdates";

    /** A settings file longer than this is not ours; the real one is a few hundred bytes. */
    inline constexpr size_t maxFileBytes = 64 * 1024;

    /** Nesting deeper than this is not ours either: the file has two levels. */
    inline constexpr int maxElementDepth = 8;

    /** The options the settings file is made from. */
    juce::PropertiesFile::Options fileOptions();

    /** Where the settings file lives; an empty File when there is no usable folder for it
        (on Linux: XDG_CONFIG_HOME not absolute and HOME missing, empty or not absolute). */
    juce::File location();

    /** Where earlier versions kept the file on Linux (~/KESH/KESHDRAVO.settings); an empty File
        on other systems or without a usable home folder. */
    juce::File legacyLocation();

    /** The values of a settings document: a PROPERTIES root holding VALUE elements with the
        attributes "name" and "val". Nothing when the document is unusable: longer than
        maxFileBytes, not well-formed UTF-8 XML, holding any "<!" (a DOCTYPE, entity or other
        declaration, a comment or CDATA, none of which our writer produces), nested deeper than
        maxElementDepth, or with another root. */
    std::optional<juce::StringPairArray> readDocument (const void* data, size_t size);

    /** Opens the settings: the values of the file when it is a usable document, none otherwise.
        A missing file is not created by reading, except that a usable document at the legacy
        location is moved to location() when nothing is there yet (the legacy file is left
        alone when it is unusable or the new one cannot be written). */
    std::unique_ptr<juce::PropertiesFile> open();

    /** The automatic-check preference: on when the file or the key is missing. */
    bool isAutoCheckOn (juce::PropertiesFile& settings);

    /** Stores the preference and writes the file at once; false when it could not be written. */
    bool setAutoCheck (juce::PropertiesFile& settings, bool shouldCheckAutomatically);
}

/** The bytes of a settings file, or nothing when it is not a regular file of at most maxBytes
    (or cannot be read). A FIFO or device behind the name (a symlink may point anywhere) is never
    opened for a blocking read, and a file growing meanwhile is read no further than maxBytes + 1.
    Shared by the settings files of the plug-in and of the standalone program. */
std::optional<juce::MemoryBlock> readSmallRegularFile (const juce::File& file, size_t maxBytes);
