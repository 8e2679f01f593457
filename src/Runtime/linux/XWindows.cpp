/*
 * Reads what the X server holds about windows over the caller's Xlib connection: a single 32-bit
 * property value, the window manager's check window from the root, the WM_CLASS pair, and a walk
 * from a window up through its ancestors below the root. walkUp holds an XErrorTrap::Ignoring
 * scope for the whole walk. If another client destroys a window partway through, the XQueryTree in
 * parentOf then fails without a fatal protocol error and the walk ends there.
 */
#include "Runtime/linux/XWindows.h"

#include "Runtime/linux/XErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talverin::XWindows {

namespace {

// The parent below the root; none at a top-level or when the window is gone.
Window parentOf(Display* display, Window window) {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count))
        return None;
    if (children)
        XFree(children);
    // A parent equal to the root means the window is top-level, so None comes back and the walk
    // stops below the root.
    return parent == root ? None : parent;
}

} // namespace

std::optional<unsigned long> longProperty(Display* display, unsigned long window,
                                          const char* name, unsigned long type) {
    // With only_if_exists True, a name no client has interned yields None without creating the
    // atom, and no window can carry the property then.
    const Atom atom = XInternAtom(display, name, True);
    if (atom == None)
        return std::nullopt;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, atom, 0, 1, False, type, &actualType, &format, &count,
                           &left, &data) != Success)
        return std::nullopt;
    std::optional<unsigned long> value;
    // The read asks for one item of `type`; a different type, format or item count, or an unset
    // property (actual type None), leaves the value empty.
    if (data && actualType == type && format == 32 && count == 1)
        value = reinterpret_cast<unsigned long*>(data)[0];
    if (data)
        XFree(data);
    return value;
}

unsigned long windowManagersWindow(Display* display) {
    return longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK",
                        XA_WINDOW)
        .value_or(None);
}

void walkUp(Display* display, unsigned long window,
            const std::function<bool(unsigned long window)>& visit) {
    const XErrorTrap::Ignoring ignoring(display);
    for (Window w = window; w != None && w != PointerRoot; w = parentOf(display, w))
        if (visit(w))
            return;
}

std::optional<ClassHint> classHint(Display* display, unsigned long window) {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint))
        return std::nullopt;
    ClassHint names;
    if (hint.res_name)
        names.instanceName = hint.res_name;
    if (hint.res_class)
        names.className = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return names;
}

} // namespace talverin::XWindows
