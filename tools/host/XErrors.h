#pragma once

namespace keshdravo::host
{
/** tolerateXErrors: makes X protocol errors non-fatal for the whole process.

    Xlib's default handler ends the process on any error. Without a window manager (as under
    Xvfb) JUCE asks for window-manager properties whose atoms do not exist, which is harmless
    but is reported as an error; a host keeps running, as desktop hosts do with their own
    handler. Call after JUCE has opened its display. */
void tolerateXErrors();
} // namespace keshdravo::host
