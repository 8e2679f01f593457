/*
 * Finds the window the user works in and the process behind it. It reads the root window's
 * _NET_ACTIVE_WINDOW, falls back to the input focus, then walks up to the first window carrying
 * _NET_WM_PID and adds its class hint names.
 */
#include "TalverinInsert/linux/FrontWindowX11.h"

#include "Runtime/linux/XWindows.h"

#include <utility>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace talverin {

std::optional<FrontWindow> FrontWindowX11::read(Display* display) {
    if (!display)
        return std::nullopt;
    const Window root = DefaultRootWindow(display);
    Window window = None;
    if (const auto active = XWindows::longProperty(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW))
        window = *active;
    // A window manager that does not publish the active window leaves None here, so the focus is
    // asked instead.
    if (window == None) {
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        // PointerRoot or the root itself means no client window has the focus.
        if (window == PointerRoot || window == root)
            window = None;
    }
    // The focus may sit on a child of the toplevel, which alone carries the process id.
    std::optional<FrontWindow> front;
    XWindows::walkUp(display, window, [&](unsigned long w) {
        const auto pid = XWindows::longProperty(display, w, "_NET_WM_PID", XA_CARDINAL);
        if (!pid)
            return false;
        front = FrontWindow{w, static_cast<std::int32_t>(*pid), {}, {}};
        if (auto names = XWindows::classHint(display, w)) {
            front->instanceName = std::move(names->instanceName);
            front->className = std::move(names->className);
        }
        return true;
    });
    // Stays empty when there is no display or no window on the way up names its process.
    return front;
}

} // namespace talverin
