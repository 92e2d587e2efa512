#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

    if (XGetWindowProperty (display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && format == 32 && count == 1)
        result = *reinterpret_cast<long*> (data);

    if (data != nullptr)
        XFree (data);

    return result;
}

std::string titleOf (Display* display, Window window)
{
    std::string title;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const auto netWmName = XInternAtom (display, "_NET_WM_NAME", False);
    const auto utf8 = XInternAtom (display, "UTF8_STRING", False);

    if (XGetWindowProperty (display, window, netWmName, 0, 256, False, utf8, &type, &format, &count, &remaining, &data) == Success
        && data != nullptr && format == 8)
        title.assign (reinterpret_cast<const char*> (data), count);

    if (data != nullptr)
        XFree (data);

    if (title.empty())
    {
        char* name = nullptr;

        if (XFetchName (display, window, &name) != 0 && name != nullptr)
        {
            title = name;
            XFree (name);
        }
    }

    return title;
}

std::optional<XWindowInfo> search (Display* display, Window window, Atom pidAtom, pid_t pid)
{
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

bool askWindowToClose (unsigned long windowId)
{
    auto display = openDisplay();

    if (display == nullptr)
        return false;

    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (Window) windowId;
    event.xclient.message_type = XInternAtom (display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long) XInternAtom (display.get(), "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;

    XSendEvent (display.get(), (Window) windowId, False, NoEventMask, &event);
    XFlush (display.get());
    return true;
}
} // namespace keshtest
