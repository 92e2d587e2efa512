#include "update/UpdateSettings.h"

juce::PropertiesFile::Options UpdateSettings::fileOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "KESHDRAVO";
    options.filenameSuffix = "settings";
    options.folderName = "KESH";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

std::unique_ptr<juce::PropertiesFile> UpdateSettings::open()
{
    return std::make_unique<juce::PropertiesFile> (fileOptions());
}

bool UpdateSettings::isAutoCheckOn (juce::PropertiesFile& settings)
{
    return settings.getBoolValue (autoCheckKey, true);
}

bool UpdateSettings::setAutoCheck (juce::PropertiesFile& settings, bool shouldCheckAutomatically)
{
    settings.setValue (autoCheckKey, shouldCheckAutomatically);
    return settings.saveIfNeeded();
}
