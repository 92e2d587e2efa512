#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>

#include "update/UpdateChecker.h"

/**
    What the editor's status link shows while it follows the update check, and what a click
    on it does. The link starts as initial, shows checking while a check runs and then the
    state the check's result puts it in.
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

    /** The link's text and colour in one state, and its tooltip (none: the tooltip stays as it is). */
    struct Look
    {
        juce::String text;
        juce::Colour colour;
        std::optional<juce::String> tooltip;
    };

    /** The state a delivered result puts the link in: failed first, then update available. */
    State stateFor (const UpdateChecker::Result&);

    /** How the link looks in a state; the result supplies the version and the notes. */
    Look lookOf (State, const UpdateChecker::Result& = {});

    /** True when a click on the link opens the download page, false when it checks (again). */
    bool clickOpensDownloadPage (const UpdateChecker::Result& lastResult);

    /** The tooltip of the "AUTO" toggle. */
    inline constexpr const char* autoCheckTooltip =
        "Controlla automaticamente se esiste una versione piu' recente all'apertura del plugin.";
}
