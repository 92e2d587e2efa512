#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

#include "ui/StatusLink.h"
#include "update/DownloadPage.h"
#include "update/UpdateChecker.h"
#include "update/UpdateStatus.h"

/** The update controls at the right of the window's footer: the status link, which follows the
    update check and, clicked, opens the download page of an available update or checks again,
    and the "AUTO" switch, the saved choice of checking whenever a window opens (a missing
    preference means on). Transparent: the footer's rule and version text show through.
*/
class UpdateFooter : public juce::Component
{
public:
    /** Checks for updates of currentVersion at serviceBaseUrl; starts a check at once when
        automatic checks are on. */
    UpdateFooter (juce::String currentVersion, juce::String serviceBaseUrl);

    void resized() override;

    /** Starts an update check and shows its progress in the status link. */
    void startCheck();

    /** Keeps a check's result and shows it in the status link. */
    void applyResult (UpdateChecker::Result);

    /** The status link's text and colour in one state, and its tooltip (none: the tooltip stays as it is). */
    struct Look
    {
        juce::String text;
        juce::Colour colour;
        std::optional<juce::String> tooltip;
    };

    /** How the status link looks in a state; the result supplies the version and the notes. */
    static Look lookOf (UpdateStatus::State, const UpdateChecker::Result& = {});

    /** The tooltip of the "AUTO" switch. */
    static constexpr const char* autoCheckTooltip =
        "Controlla automaticamente se esiste una versione piu' recente all'apertura del plugin.";

    static constexpr int statusLinkWidth = 210, gapWidth = 10, autoCheckWidth = 68, controlHeight = 18;

    /** The width the two controls take, from the switch's left to the link's right. */
    static constexpr int width = autoCheckWidth + gapWidth + statusLinkWidth;

private:
    friend struct EditorTestAccess;

    void statusLinkClicked();
    void autoCheckToggleClicked();

    const juce::String currentVersion;

    // The two controls go first on destruction, then the result, then the checker (which stops
    // its thread), then the settings file.
    std::unique_ptr<juce::PropertiesFile> settingsFile;
    UpdateChecker updateChecker;
    UpdateChecker::Result lastUpdateResult;
    DownloadPageOpener downloadPageOpener { DownloadPage::openInBrowser };
    StatusLink statusLink;
    juce::ToggleButton autoCheckToggle { "AUTO" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdateFooter)
};
