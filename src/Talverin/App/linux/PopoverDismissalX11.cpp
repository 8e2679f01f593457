#include "Talverin/App/linux/ShellWindowsGtk.h"

#include "Runtime/MainQueue.h"
#include "Runtime/linux/XWindows.h"
#include "Talverin/App/Log.h"

#include <cstdio>
#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace talverin {

struct ShellWindowsGtk::PressWatch {
    // Every event of the toolkit's connection passes here first: the raw presses the popover
    // selected on the root window, which no widget of the toolkit takes.
    static GdkFilterReturn rawPress(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* event = static_cast<XEvent*>(native);
        auto* self = static_cast<ShellWindowsGtk*>(data);
        if (self->m_watchingPresses && event->type == GenericEvent &&
            event->xcookie.extension == self->m_inputOpcode &&
            event->xcookie.evtype == XI_RawButtonPress)
            MainQueue::post([self, alive = std::weak_ptr<int>(self->m_alive)] {
                if (!alive.expired())
                    self->pressedAnywhere();
            });
        return GDK_FILTER_CONTINUE;
    }
};

void ShellWindowsGtk::listenForPresses() {
    int event = 0, error = 0, major = 2, minor = 2;
    Display* x = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(m_popover));
    if (XQueryExtension(x, "XInputExtension", &m_inputOpcode, &event, &error) &&
        XIQueryVersion(x, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1)))
        gdk_window_add_filter(nullptr, PressWatch::rawPress, this);
    else
        m_inputOpcode = 0;
}

void ShellWindowsGtk::stopListeningForPresses() {
    watchPresses(false);
    if (m_inputOpcode)
        gdk_window_remove_filter(nullptr, PressWatch::rawPress, this);
}

void ShellWindowsGtk::watchPresses(bool on) {
    if (!m_inputOpcode || !m_popover || on == m_watchingPresses)
        return;
    m_watchingPresses = on;
    Display* x = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(m_popover));
    // Raw events reach every client that selects them on the root, whatever the grabs; the
    // toolkit's own selections on the root are for all devices, this one for the master ones.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on)
        XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
    XFlush(x);
}

void ShellWindowsGtk::pressedAnywhere() {
    if (!isPopoverShown())
        return;
    // A press on a window of ours (the popover, a menu of its page) is the page's.
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(m_popover));
    if (gdk_device_get_window_at_position(gdk_seat_get_pointer(seat), nullptr, nullptr))
        return;
    pressedOutside();
}

void ShellWindowsGtk::pressedOutside() {
    tlLog("Popover: closed by a press outside it");
    m_focusLostAt = Clock::uptime();
    closePopover();
}

void ShellWindowsGtk::popoverLostFocus() {
    if (!isPopoverShown() || !gtk_widget_get_mapped(m_popover) || !m_focusedInShowing)
        return;
    // GTK reports a focus-out also while the focus is being handed to the popover (a server
    // without a window manager, where the focus follows the pointer until it is set) and when
    // it goes nowhere; only another window that holds it now is a real move. One answer of
    // the server decides: the window manager may be moving the focus meanwhile.
    Window focus = None;
    int revert = 0;
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(m_popover)), &focus, &revert);
    if (focus == None || focus == PointerRoot || windowOwning(focus) == m_popover)
        return;
    tlLog("Popover: closed, the focus went to " + describeWindow(focus));
    m_focusLostAt = Clock::uptime();
    closePopover();
}

bool ShellWindowsGtk::hasFocus() const { return focusedWindow() != nullptr; }

GtkWidget* ShellWindowsGtk::focusedWindow() const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    Window focus = None;
    int revert = 0;
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
    return windowOwning(focus);
}

GtkWidget* ShellWindowsGtk::windowOwning(unsigned long focus) const {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return nullptr;
    // The focus may sit on a child of a toplevel: walk up to a window of ours.
    GtkWidget* owner = nullptr;
    XWindows::walkUp(GDK_DISPLAY_XDISPLAY(display), focus, [&](unsigned long w) {
        for (GtkWidget* ours : {m_popover, m_onboarding}) {
            GdkWindow* gdk = ours ? gtk_widget_get_window(ours) : nullptr;
            if (gdk && gdk_x11_window_get_xid(gdk) == w)
                owner = ours;
        }
        return owner != nullptr;
    });
    return owner;
}

std::string ShellWindowsGtk::describeWindow(unsigned long window) const {
    Display* x = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(m_popover));
    char id[32];
    std::snprintf(id, sizeof id, "window 0x%lx", window);
    std::string described = id;
    if (m_onboarding && windowOwning(window) == m_onboarding)
        return described + " (the onboarding)";
    // A window manager that takes the focus from every application (a press on the desktop)
    // puts it on a window of its own, often the one it names on the root.
    if (window == XWindows::windowManagersWindow(x))
        return described + " (the window manager's)";
    // The application's class, not the window's title, which may name a user's document. It
    // is on the client's toplevel, the focus may be on a child of it.
    XWindows::walkUp(x, window, [&](unsigned long w) {
        const auto hint = XWindows::classHint(x, w);
        if (hint && hint->className && !hint->className->empty())
            described += " (" + *hint->className + ")";
        return hint.has_value();
    });
    return described;
}

} // namespace talverin
