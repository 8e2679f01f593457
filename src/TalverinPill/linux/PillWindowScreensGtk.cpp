/*
 * Lists the GDK monitors as PillScreen values whose frames and work areas are converted with
 * fromX11Root against the primary monitor's geometry. primaryRect() gives that geometry, falling
 * back to the first monitor, and toRoot() converts back with it.
 */
#include "TalverinPill/linux/PillWindowDriverGtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace talverin {

namespace {

GdkMonitor* primaryMonitor(GdkDisplay* display) {
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
        return primary;
    // Without a primary monitor the first one stands in; with no monitors the result is null.
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

X11Rect x11Rect(const GdkRectangle& r) {
    return {double(r.x), double(r.y), double(r.width), double(r.height)};
}

} // namespace

X11Rect PillWindowDriverGtk::primaryRect() {
    GdkDisplay* display = gdk_display_get_default();
    GdkRectangle geometry{0, 0, 0, 0};
    // With no display or monitor the geometry stays all zero.
    if (GdkMonitor* primary = display ? primaryMonitor(display) : nullptr)
        gdk_monitor_get_geometry(primary, &geometry);
    return x11Rect(geometry);
}

std::vector<PillScreen> PillWindowDriverGtk::screens() const {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<PillScreen> out;
    GdkMonitor* primary = primaryMonitor(display);
    // No monitor at all yields an empty list.
    if (!primary)
        return out;
    GdkRectangle origin;
    gdk_monitor_get_geometry(primary, &origin);
    const int count = gdk_display_get_n_monitors(display);
    // Starting at -1 puts the primary first; the skip below drops it when the loop meets it again.
    // With three monitors and the primary at index 1, the order is 1, 0, 2.
    for (int i = -1; i < count; ++i) {
        GdkMonitor* monitor = i < 0 ? primary : gdk_display_get_monitor(display, i);
        if (i >= 0 && monitor == primary)
            continue;
        GdkRectangle geometry, workarea;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &workarea);
        PillScreen screen;
        // The RandR output, which stays with the display when others come and go; synthetic
        // monitors have none.
        screen.id =
            GDK_IS_X11_MONITOR(monitor) ? std::uint32_t(gdk_x11_monitor_get_output(monitor)) : 0;
        screen.frame = fromX11Root(x11Rect(geometry), x11Rect(origin));
        screen.visibleFrame = fromX11Root(x11Rect(workarea), x11Rect(origin));
        out.push_back(screen);
    }
    return out;
}

X11Rect PillWindowDriverGtk::toRoot(const Rect& rect) const {
    return toX11Root(rect, primaryRect());
}

void PillWindowDriverGtk::screensChanged(void* context) {
    auto* self = static_cast<PillWindowDriverGtk*>(context);
    if (self->onScreensChanged)
        self->onScreensChanged();
}

} // namespace talverin
