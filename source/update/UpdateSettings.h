#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/**
    The per-user settings file that remembers whether the update check runs when a window opens.

    It is JUCE's XML properties file KESHDRAVO.settings in the folder "KESH" of the user's
    application-data folder (on Linux ~/KESH), shared by every plug-in instance.
*/
namespace UpdateSettings
{
    /** The only key of the file. */
    inline constexpr const char* autoCheckKey = "autoCheckUpdates";

    /** The options the settings file is made from. */
    juce::PropertiesFile::Options fileOptions();

    /** Opens the settings file; a missing file reads as empty and is only created on the first save. */
    std::unique_ptr<juce::PropertiesFile> open();

    /** The automatic-check preference: on when the file or the key is missing. */
    bool isAutoCheckOn (juce::PropertiesFile& settings);

    /** Stores the preference and writes the file at once; false when it could not be written. */
    bool setAutoCheck (juce::PropertiesFile& settings, bool shouldCheckAutomatically);
}
