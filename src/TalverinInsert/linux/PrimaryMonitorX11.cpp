#include "TalverinInsert/linux/PrimaryMonitorX11.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace talverin {

std::optional<X11Rect> primaryMonitorX11(Display* display) {
    if (!display)
        return std::nullopt;
    const int screen = DefaultScreen(display);
    const X11Rect whole{0, 0, double(DisplayWidth(display, screen)),
                        double(DisplayHeight(display, screen))};
    // Monitors came with RandR 1.5; asking an older server for them is a protocol error.
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase) ||
        !XRRQueryVersion(display, &major, &minor) || major < 1 || (major == 1 && minor < 5))
        return whole;
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
    std::optional<X11Rect> chosen;
    for (int i = 0; monitors && i < count; ++i) {
        const XRRMonitorInfo& m = monitors[i];
        if (chosen && !m.primary)
            continue;
        chosen = X11Rect{double(m.x), double(m.y), double(m.width), double(m.height)};
        if (m.primary)
            break;
    }
    if (monitors)
        XRRFreeMonitors(monitors);
    return chosen.value_or(whole);
}

} // namespace talverin
