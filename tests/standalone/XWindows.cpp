/*
 * Looks up a process's window by opening a new X connection for the call and walking the window
 * tree down from the default root. At each window the process id property is compared first, and
 * title and attributes are read only on a match. The first full match ends the walk and is copied
 * into plain values, so the result outlives the connection but is only a snapshot.
 */
#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace keshtest
{
namespace
{
struct DisplayCloser
{
    void operator() (Display* d) const { XCloseDisplay (d); }
};

using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Returning at all is what matters: Xlib's default handler would end the process. The failed
// request then reports failure through its own return value.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

DisplayPtr openDisplay()
{
    XSetErrorHandler (ignoreXError);   // a window may vanish while we walk the tree
    return DisplayPtr (XOpenDisplay (nullptr));
}

std::optional<long> cardinalProperty (Display* display, Window window, Atom property)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::optional<long> result;

    // Xlib hands format 32 items back as an array of long, even where long has 64 bits, hence the
    // cast below.
    if (XGetWindowProperty (display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && format == 32 && count == 1)
        result = *reinterpret_cast<long*> (data);

    if (data != nullptr)
        XFree (data);

    return result;
}

// The length is counted in 32-bit units, so 256 reads at most 1024 bytes and a longer text is cut
// there.
std::string textProperty (Display* display, Window window, const char* name)
{
    std::string text;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;

    // Any type: JUCE writes WM_NAME as UTF8_STRING, which XFetchName does not read.
    if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 256, False, AnyPropertyType,
                            &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && format == 8)
        text.assign (reinterpret_cast<const char*> (data), count);

    if (data != nullptr)
        XFree (data);

    return text;
}

std::string titleOf (Display* display, Window window)
{
    const auto title = textProperty (display, window, "_NET_WM_NAME");
    return title.empty() ? textProperty (display, window, "WM_NAME") : title;
}

std::optional<XWindowInfo> search (Display* display, Window window, Atom pidAtom, pid_t pid)
{
    // A matching window without a title, or one that vanishes before its attributes are read,
    // falls through to its children.
    if (const auto windowPid = cardinalProperty (display, window, pidAtom); windowPid && *windowPid == (long) pid)
    {
        if (auto title = titleOf (display, window); ! title.empty())
        {
            XWindowAttributes attributes {};

            if (XGetWindowAttributes (display, window, &attributes) != 0)
                return XWindowInfo { window, title, attributes.width, attributes.height, attributes.map_state == IsViewable };
        }
    }

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<XWindowInfo> found;

    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0)
    {
        for (unsigned int i = 0; i < count && ! found; ++i)
            found = search (display, children[i], pidAtom, pid);

        if (children != nullptr)
            XFree (children);
    }

    return found;
}
} // namespace

std::optional<XWindowInfo> findWindowOfProcess (pid_t pid)
{
    auto display = openDisplay();

    if (display == nullptr)
        return std::nullopt;

    return search (display.get(), DefaultRootWindow (display.get()), XInternAtom (display.get(), "_NET_WM_PID", False), pid);
}

} // namespace keshtest
