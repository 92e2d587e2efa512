/*
 * Derives the status and the click's action purely from a check's result, keeping no state.
 */
#include "update/UpdateStatus.h"

UpdateStatus::State UpdateStatus::stateFor (const UpdateChecker::Result& result)
{
    if (result.failed)
        return State::failed;

    return result.updateAvailable ? State::updateAvailable : State::upToDate;
}

bool UpdateStatus::clickOpensDownloadPage (const UpdateChecker::Result& lastResult)
{
    // With an update but no URL, a click checks again.
    return lastResult.updateAvailable && lastResult.downloadUrl.isNotEmpty();
}
