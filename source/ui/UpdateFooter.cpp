/*
 * Ties the saved preference, the update checker and the two controls together. The constructor
 * opens the settings, sets the switch from them and, if it is on, starts a check; a click on the
 * link may start one too. A check's result comes back through applyResult, which keeps it and uses
 * lookOf to turn it into text, colour and tooltip. The kept result then decides what the next
 * click on the link does.
 */
#include "ui/UpdateFooter.h"

#include "ui/Palette.h"
#include "update/UpdateSettings.h"

UpdateFooter::UpdateFooter (juce::String version, juce::String serviceBaseUrl)
    : currentVersion (std::move (version)), updateChecker (std::move (serviceBaseUrl))
{
    // Clicks between the controls reach the window as they did before the footer had a component.
    setInterceptsMouseClicks (false, true);

    // Opened before the switch is set up, because the switch's first state is read from this file,
    // and kept for later clicks to write to.
    settingsFile = UpdateSettings::open();
    addAndMakeVisible (statusLink);
    statusLink.onClick = [this] { statusLinkClicked(); };
    autoCheckToggle.setTooltip (autoCheckTooltip);
    autoCheckToggle.setToggleState (UpdateSettings::isAutoCheckOn (*settingsFile), juce::dontSendNotification);
    autoCheckToggle.onClick = [this] { autoCheckToggleClicked(); };
    addAndMakeVisible (autoCheckToggle);

    // Comes last, since startCheck writes to the link at once.
    if (autoCheckToggle.getToggleState())
        startCheck();
}

void UpdateFooter::resized()
{
    auto area = getLocalBounds();
    // Each removeFromRight cuts its strip off area, so the order runs from the right edge inwards.
    // At a width of 288 the link spans 78 to 288, the gap 68 to 78 and the switch 0 to 68.
    statusLink.setBounds (area.removeFromRight (statusLinkWidth).withSizeKeepingCentre (statusLinkWidth, controlHeight));
    area.removeFromRight (gapWidth);
    autoCheckToggle.setBounds (area.removeFromRight (autoCheckWidth).withSizeKeepingCentre (autoCheckWidth, controlHeight));
}

UpdateFooter::Look UpdateFooter::lookOf (UpdateStatus::State state, const UpdateChecker::Result& result)
{
    using State = UpdateStatus::State;

    switch (state)
    {
        case State::initial:
            return { "CHECK FOR UPDATES", Palette::textDim, std::nullopt };

        case State::checking:
            return { "CHECKING...", Palette::textDim, std::nullopt };

        case State::failed:
            return { "CHECK FAILED - RETRY", Palette::textDim,
                     juce::String ("Non sono riuscito a contattare il server degli aggiornamenti. Clicca per riprovare.") };

        case State::updateAvailable:
            return { "UPDATE AVAILABLE: v" + result.latestVersion, Palette::accent,
                     result.notes.isNotEmpty() ? result.notes : juce::String ("Clicca per scaricare.") };

        case State::upToDate:
            return { "UP TO DATE", Palette::textDim,
                     juce::String ("Stai usando l'ultima versione. Clicca per ricontrollare.") };
    }

    return {};
}

void UpdateFooter::startCheck()
{
    const auto checking = lookOf (UpdateStatus::State::checking);
    statusLink.setStatus (checking.text, checking.colour);

    // A check already under way drops this request; its own result arrives later.
    updateChecker.startCheck (currentVersion,
                              [safeThis = juce::Component::SafePointer<UpdateFooter> (this)] (UpdateChecker::Result result)
                              {
                                  // The pointer turns null when the footer is deleted, so a late
                                  // result is dropped instead of reaching a dead component.
                                  if (safeThis != nullptr)
                                      safeThis->applyResult (std::move (result));
                              });
}

void UpdateFooter::applyResult (UpdateChecker::Result result)
{
    lastUpdateResult = std::move (result);

    const auto look = lookOf (UpdateStatus::stateFor (lastUpdateResult), lastUpdateResult);
    statusLink.setStatus (look.text, look.colour);

    if (look.tooltip.has_value())
        statusLink.setTooltip (*look.tooltip);
}

void UpdateFooter::statusLinkClicked()
{
    // Judged by the last finished check: while a new one runs, the previous result still decides.
    if (UpdateStatus::clickOpensDownloadPage (lastUpdateResult))
    {
        if (downloadPageOpener != nullptr)
            downloadPageOpener (lastUpdateResult.downloadUrl);
    }
    else
    {
        startCheck();
    }
}

void UpdateFooter::autoCheckToggleClicked()
{
    // Written at once; the preference takes effect when the next window opens.
    UpdateSettings::setAutoCheck (*settingsFile, autoCheckToggle.getToggleState());
}
