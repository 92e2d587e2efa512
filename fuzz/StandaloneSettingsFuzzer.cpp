// The standalone program's settings file ~/.config/KESHDRAVO.settings, which anyone may have
// copied or crafted. The check must not crash, hang or recurse; a file it passes must then go
// through everything JUCE does with it (PropertiesFile reads it, the wrapper decodes the plug-in
// state and parses the audio set-up, saving parses every value) without harm, and the file JUCE
// writes back must pass again, so a program that started once keeps starting.

#include "standalone/SettingsFileCheck.h"

#include "FuzzSupport.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <unistd.h>

namespace
{
    using Verdict = SettingsFileCheck::Verdict;

    juce::File scratchFile()
    {
        static const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                     .getChildFile ("keshdravo-fuzz-settings-" + juce::String (getpid()) + ".settings");
        return file;
    }

    juce::PropertiesFile::Options options()
    {
        juce::PropertiesFile::Options o;
        o.millisecondsBeforeSaving = -1; // saved only when asked
        return o;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (SettingsFileCheck::check (data, size) != Verdict::sound)
        return 0;

    keshfuzz::initialiseJuce();
    keshfuzz::require (size <= SettingsFileCheck::maxFileBytes, "long files are refused");

    const auto file = scratchFile();
    keshfuzz::require (file.replaceWithData (data, size), "scratch file written");

    {
        juce::PropertiesFile settings (file, options());
        keshfuzz::require (settings.isValidFile(), "JUCE reads a file that passed");

        // What the standalone wrapper does with the values when it starts.
        juce::MemoryBlock state;

        if (state.fromBase64Encoding (settings.getValue ("filterState")))
            keshfuzz::require (state.getSize() <= SettingsFileCheck::maxStateBytes, "state of bounded length");

        (void) settings.getXmlValue ("audioSetup");
        (void) settings.getIntValue ("windowX");

        keshfuzz::require (settings.save(), "JUCE saves it back");
    }

    juce::MemoryBlock written;
    keshfuzz::require (file.loadFileAsData (written), "written file read");
    keshfuzz::require (SettingsFileCheck::check (written.getData(), written.getSize()) == Verdict::sound,
                       "what JUCE writes back passes again");
    return 0;
}
