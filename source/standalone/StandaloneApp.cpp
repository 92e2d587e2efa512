// The standalone program: JUCE's own standalone window, audio settings and saved plug-in state,
// in the same settings file as JUCE's default application, which is checked before JUCE reads it.

#include "standalone/SettingsFileGuard.h"

#include <juce_audio_plugin_client/juce_audio_plugin_client.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace
{
/** The application that owns the settings and the window, as JUCE's default one does. */
class StandaloneApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override              { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override           { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override                    { return true; }
    void anotherInstanceStarted (const juce::String&) override    {}

    void initialise (const juce::String&) override
    {
        settings = openSettings();

       #ifdef JucePlugin_PreferredChannelConfigurations
        juce::StandalonePluginHolder::PluginInOuts channels[] = { JucePlugin_PreferredChannelConfigurations };
        const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfigurations (channels, juce::numElementsInArray (channels));
       #else
        const juce::Array<juce::StandalonePluginHolder::PluginInOuts> channelConfigurations;
       #endif

        mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings.get(), false, juce::String(), nullptr, channelConfigurations);

        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        // The window stores its position on the way out; the file is written after that.
        mainWindow = nullptr;
        settings->saveIfNeeded();
        settings = nullptr;
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, []
            {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    /** JUCE's default application keeps ~/.config/<name>.settings in its XML form. */
    juce::PropertiesFile::Options settingsOptions()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif
        return options;
    }

    std::unique_ptr<juce::PropertiesFile> openSettings()
    {
        const auto options = settingsOptions();
        const auto file = options.getDefaultFile();
        const auto prepared = SettingsFileGuard::prepare (file);

        switch (prepared.outcome)
        {
            case SettingsFileGuard::Outcome::movedAside:
                juce::Logger::writeToLog ("The settings file " + file.getFullPathName() + " was damaged; it is kept as "
                                          + prepared.keptAs.getFullPathName() + " and the program starts with its defaults.");
                break;

            case SettingsFileGuard::Outcome::unusable:
                // Settings live in memory only this time: no file is read or written.
                juce::Logger::writeToLog ("The settings file " + file.getFullPathName()
                                          + " is damaged and could not be moved aside; the program starts with its defaults and will not save them.");
                return std::make_unique<juce::PropertiesFile> (juce::File(), options);

            case SettingsFileGuard::Outcome::absent:
            case SettingsFileGuard::Outcome::sound:
                break;
        }

        return std::make_unique<juce::PropertiesFile> (file, options);
    }

    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
};
} // namespace

// JUCE's standalone wrapper calls this instead of making its own application.
juce::JUCEApplicationBase* juce_CreateApplication();

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new StandaloneApp();
}
