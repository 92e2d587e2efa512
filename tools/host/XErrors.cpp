// Kept apart from JUCE's headers: Xlib's macros (None, Bool, Status) clash with JUCE names.
#include "XErrors.h"

#include <X11/Xlib.h>

namespace keshdravo::host
{
namespace
{
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void tolerateXErrors()
{
    XSetErrorHandler (ignoreXError);
}
} // namespace keshdravo::host
