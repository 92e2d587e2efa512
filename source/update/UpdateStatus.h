#pragma once

#include <juce_core/juce_core.h>

#include "update/UpdateChecker.h"

/**
    Where the update check stands, as the editor's footer follows it, and what a click on its
    status does. The status starts as initial, is checking while a check runs and then the state
    the check's result puts it in.
*/
namespace UpdateStatus
{
    enum class State
    {
        initial,
        checking,
        failed,
        updateAvailable,
        upToDate
    };

    /** The state a delivered result puts the status in: failed first, then update available. */
    State stateFor (const UpdateChecker::Result&);

    /** True when a click on the status opens the download page, false when it checks (again). */
    bool clickOpensDownloadPage (const UpdateChecker::Result& lastResult);
}
