#include "standalone/SettingsFileGuard.h"
#include "standalone/SettingsFileCheck.h"
#include "update/UpdateSettings.h"

#include <cstdio>

namespace
{
    // Enough for any history of damaged files a user leaves lying about.
    constexpr int maxAsideNames = 100;

    bool isSound (const juce::File& file)
    {
        const auto bytes = readSmallRegularFile (file, SettingsFileCheck::maxFileBytes);
        return bytes && SettingsFileCheck::check (bytes->getData(), bytes->getSize()) == SettingsFileCheck::Verdict::sound;
    }
}

juce::File SettingsFileGuard::asideLocation (const juce::File& settingsFile)
{
    const auto base = settingsFile.getFileName() + ".damaged";

    for (int n = 1; n <= maxAsideNames; ++n)
    {
        const auto candidate = settingsFile.getSiblingFile (n == 1 ? base : base + "-" + juce::String (n));

        // A dangling symlink of that name is something the user had too.
        if (! candidate.exists() && ! candidate.isSymbolicLink())
            return candidate;
    }

    return {};
}

SettingsFileGuard::Result SettingsFileGuard::prepare (const juce::File& settingsFile)
{
    if (! settingsFile.exists())
        return { Outcome::absent, {} };

    if (isSound (settingsFile))
        return { Outcome::sound, {} };

    // rename() itself: JUCE's move falls back to copying, which would block on a FIFO.
    const auto aside = asideLocation (settingsFile);

    if (aside != juce::File()
        && std::rename (settingsFile.getFullPathName().toRawUTF8(), aside.getFullPathName().toRawUTF8()) == 0)
        return { Outcome::movedAside, aside };

    return { Outcome::unusable, {} };
}
