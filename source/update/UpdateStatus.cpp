#include "update/UpdateStatus.h"

#include "ui/Palette.h"

UpdateStatus::State UpdateStatus::stateFor (const UpdateChecker::Result& result)
{
    if (result.failed)
        return State::failed;

    return result.updateAvailable ? State::updateAvailable : State::upToDate;
}

UpdateStatus::Look UpdateStatus::lookOf (State state, const UpdateChecker::Result& result)
{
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

bool UpdateStatus::clickOpensDownloadPage (const UpdateChecker::Result& lastResult)
{
    return lastResult.updateAvailable && lastResult.downloadUrl.isNotEmpty();
}
