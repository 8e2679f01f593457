#include "Talverin/App/linux/ShellWindowsGtk.h"

#include "Runtime/MainQueue.h"
#include "Talverin/App/PopoverPlacement.h"
#include "Talverin/App/Log.h"

#include <cmath>
#include <functional>
#include <string>
#include <utility>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace talverin {

struct ShellWindowsGtk::Callbacks {
    static gboolean keyPress(GtkWidget* window, GdkEventKey* event, gpointer self) {
        return static_cast<ShellWindowsGtk*>(self)->keyPressed(window, event) ? TRUE : FALSE;
    }
    static gboolean keyLeft(GtkWidget* window, GdkEventKey* event, gpointer self) {
        return static_cast<ShellWindowsGtk*>(self)->keyLeft(window, event) ? TRUE : FALSE;
    }
    static gboolean popoverFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<ShellWindowsGtk*>(data)->popoverLostFocus();
        return FALSE;
    }
    static gboolean firstDraw(GtkWidget* window, cairo_t*, gpointer data) {
        auto* self = static_cast<ShellWindowsGtk*>(data);
        g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(firstDraw), data);
        MainQueue::post([self, alive = std::weak_ptr<int>(self->m_alive)] {
            if (!alive.expired())
                self->whenPagesCanBeMade([self] { self->makePopoverPage(); });
        });
        return FALSE;
    }
    static gboolean popoverDelete(GtkWidget*, GdkEvent*, gpointer data) {
        // The window manager closes it: the same close as every other, and the window stays.
        auto* self = static_cast<ShellWindowsGtk*>(data);
        if (self->isPopoverShown())
            tlLog("Popover: closed by the window manager");
        self->closePopover();
        return TRUE;
    }
    static gboolean focusIn(GtkWidget* window, GdkEvent*, gpointer data) {
        auto* self = static_cast<ShellWindowsGtk*>(data);
        if (window == self->m_popover && self->isPopoverShown())
            self->m_focusedInShowing = true;
        if (self->onActivated)
            self->onActivated();
        return FALSE;
    }
    static gboolean onboardingDelete(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<ShellWindowsGtk*>(data)->onboardingClosed();
        return TRUE;
    }
    static gboolean onboardingState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
        auto* self = static_cast<ShellWindowsGtk*>(data);
        self->m_onboardingIconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if (self->onScreenChange)
            self->onScreenChange();
        return FALSE;
    }
    static gboolean onboardingVisibility(GtkWidget*, GdkEvent* event, gpointer data) {
        auto* self = static_cast<ShellWindowsGtk*>(data);
        self->m_onboardingObscured = event->visibility.state == GDK_VISIBILITY_FULLY_OBSCURED;
        if (self->onScreenChange)
            self->onScreenChange();
        return FALSE;
    }
};

ShellWindowsGtk::ShellWindowsGtk(GDBusConnection* bus, PageMaker makePage,
                                 std::shared_ptr<UrlOpening> opener, PagePreparing prepare)
    : m_bus(bus), m_makePage(std::move(makePage)), m_opener(std::move(opener)),
      m_preparePages(std::move(prepare)), m_pagesPrepared(!m_preparePages) {}

ShellWindowsGtk::~ShellWindowsGtk() {
    if (m_logNotOpened)
        gtk_widget_destroy(m_logNotOpened);
    stopListeningForPresses();
    if (m_onboarding)
        gtk_widget_destroy(m_onboarding);
    if (m_popover)
        gtk_widget_destroy(m_popover);
}

void ShellWindowsGtk::install(Bridge& bridge) {
    m_bridge = &bridge;
    // Without a StatusNotifierItem host the pages say where Talverin is instead of the tray.
    bridge.hasTrayHost = [this] { return m_statusItem && m_statusItem->isRegistered(); };
    if (m_bus)
        installStatusItem();

    // The window is cheap and made now; its page, with its web processes, waits for the first
    // showing.
    m_popover = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_popover), "Talverin");
    gtk_window_set_decorated(GTK_WINDOW(m_popover), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(m_popover), FALSE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_popover), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(m_popover), TRUE);
    // A dialog, not a menu: window managers give a dialog the keyboard focus, and the page's
    // search and word fields need it.
    gtk_window_set_type_hint(GTK_WINDOW(m_popover), GDK_WINDOW_TYPE_HINT_DIALOG);
    gtk_window_set_keep_above(GTK_WINDOW(m_popover), TRUE);
    gtk_window_set_default_size(GTK_WINDOW(m_popover), popoverWidth, popoverHeight);
    paintWindow(m_popover, bridge.settings().theme);
    g_signal_connect(m_popover, "key-press-event", G_CALLBACK(Callbacks::keyPress), this);
    g_signal_connect_after(m_popover, "key-press-event", G_CALLBACK(Callbacks::keyLeft), this);
    g_signal_connect(m_popover, "focus-out-event", G_CALLBACK(Callbacks::popoverFocusOut), this);
    g_signal_connect(m_popover, "focus-in-event", G_CALLBACK(Callbacks::focusIn), this);
    g_signal_connect(m_popover, "delete-event", G_CALLBACK(Callbacks::popoverDelete), this);

    listenForPresses();
}

bool ShellWindowsGtk::isPopoverShown() const { return m_popoverOpen; }

void ShellWindowsGtk::activate(int x, int y) {
    if (isPopoverShown()) {
        closePopover();
        return;
    }
    if (m_focusLostAt && Clock::uptime() - *m_focusLostAt < reopenGuard)
        return;
    showPopoverAt(std::make_pair(x, y));
}

void ShellWindowsGtk::showPopover() { showPopoverAt(std::nullopt); }

void ShellWindowsGtk::showPopoverAt(std::optional<std::pair<int, int>> point) {
    if (!m_popover || isPopoverShown())
        return;
    if (onPopoverWillShow)
        onPopoverWillShow();
    if (!m_popoverPage && !m_popoverPageComing)
        startPopoverPage();
    placePopover(point);
    m_popoverOpen = true;
    m_focusedInShowing = false;
    m_bridge->send(Wire::Event::shown(), Bridge::ViewRole::main);
    if (onScreenChange)
        onScreenChange();
    // Shown at once, in the page's colours; the page draws itself into it when it is ready.
    gtk_widget_show(m_popover);
    // A request from another program (the panel, a second launch) carries no event time of
    // ours; the server's time lets a window manager give us the focus.
    GdkWindow* window = gtk_widget_get_window(m_popover);
    gtk_window_present_with_time(GTK_WINDOW(m_popover),
                                 window ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME);
    watchPresses(true);
}

void ShellWindowsGtk::startPopoverPage() {
    m_popoverPageComing = true;
    // What is pushed to the page before it is made waits for it.
    if (!m_pagesPrepared)
        m_bridge->expect(Bridge::ViewRole::main);
    // The module's load holds the loader's lock, which the main thread may need too: it
    // starts once the window has drawn its first frame, which so shows at once.
    if (m_pagesPrepared)
        makePopoverPage();
    else
        g_signal_connect_after(m_popover, "draw", G_CALLBACK(Callbacks::firstDraw), this);
}

void ShellWindowsGtk::placePopover(std::optional<std::pair<int, int>> point) {
    GdkDisplay* display = gdk_display_get_default();
    int x = 0, y = 0;
    if (point) {
        std::tie(x, y) = *point;
    } else {
        GdkSeat* seat = gdk_display_get_default_seat(display);
        gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    }
    // Under the point, kept inside the work area of the monitor it is on and off the pill.
    std::optional<X11Rect> workArea;
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y)) {
        GdkRectangle area{0, 0, 0, 0};
        gdk_monitor_get_workarea(monitor, &area);
        workArea = X11Rect{double(area.x), double(area.y), double(area.width), double(area.height)};
    }
    const X11Rect frame = PopoverPlacement::place(
        {double(x), double(y)}, {double(popoverWidth), double(popoverHeight)}, workArea,
        keepClearOf ? keepClearOf() : std::nullopt);
    gtk_window_move(GTK_WINDOW(m_popover), int(std::lround(frame.x)), int(std::lround(frame.y)));
}

void ShellWindowsGtk::closePopover() {
    if (!isPopoverShown())
        return;
    m_popoverOpen = false;
    watchPresses(false);
    gtk_widget_hide(m_popover);
    m_bridge->send(Wire::Event::hidden(), Bridge::ViewRole::main);
    if (onScreenChange)
        onScreenChange();
}

void ShellWindowsGtk::showOnboarding(std::optional<int> step, bool takeFocus) {
    if (!m_onboarding) {
        const std::string route =
            step ? "onboarding?step=" + std::to_string(*step) : std::string("onboarding");
        m_onboarding = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(m_onboarding), "Talverin");
        gtk_window_set_default_size(GTK_WINDOW(m_onboarding), onboardingWidth, onboardingHeight);
        GdkGeometry minimum{};
        minimum.min_width = onboardingMinWidth;
        minimum.min_height = onboardingMinHeight;
        gtk_window_set_geometry_hints(GTK_WINDOW(m_onboarding), nullptr, &minimum,
                                      GDK_HINT_MIN_SIZE);
        gtk_window_set_position(GTK_WINDOW(m_onboarding), GTK_WIN_POS_CENTER);
        paintWindow(m_onboarding, m_bridge->settings().theme);
        if (!m_pagesPrepared)
            m_bridge->expect(Bridge::ViewRole::onboarding);
        whenPagesCanBeMade(
            [this, window = ++m_onboardings, route] { makeOnboardingPage(window, route); });
        g_signal_connect(m_onboarding, "key-press-event", G_CALLBACK(Callbacks::keyPress), this);
        g_signal_connect(m_onboarding, "focus-in-event", G_CALLBACK(Callbacks::focusIn), this);
        g_signal_connect(m_onboarding, "delete-event", G_CALLBACK(Callbacks::onboardingDelete),
                         this);
        g_signal_connect(m_onboarding, "window-state-event",
                         G_CALLBACK(Callbacks::onboardingState), this);
        g_signal_connect(m_onboarding, "visibility-notify-event",
                         G_CALLBACK(Callbacks::onboardingVisibility), this);
        gtk_widget_add_events(m_onboarding, GDK_VISIBILITY_NOTIFY_MASK);
        m_onboardingIconified = false;
        m_onboardingObscured = false;
        tlLog("Onboarding: opened");
    }
    // Brought to the front in both cases, and back from the task bar when it was minimised;
    // only with focus does it take the keyboard from the application in front.
    gtk_window_set_focus_on_map(GTK_WINDOW(m_onboarding), takeFocus);
    gtk_widget_show_all(m_onboarding);
    gtk_window_deiconify(GTK_WINDOW(m_onboarding));
    GdkWindow* window = gtk_widget_get_window(m_onboarding);
    if (takeFocus)
        gtk_window_present_with_time(GTK_WINDOW(m_onboarding),
                                     window ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME);
    else if (window)
        gdk_window_raise(window);
}

bool ShellWindowsGtk::onboardingOnScreen() const {
    return m_onboarding && gtk_widget_get_visible(m_onboarding) && !m_onboardingIconified &&
           !m_onboardingObscured;
}

bool ShellWindowsGtk::onboardingIsKey() const {
    // GTK's active window is the toplevel that has the X input focus, which only the
    // application in front holds.
    return m_onboarding && gtk_window_is_active(GTK_WINDOW(m_onboarding));
}

void ShellWindowsGtk::closeOnboarding() {
    if (m_onboarding)
        onboardingClosed();
}

void ShellWindowsGtk::onboardingClosed() {
    m_bridge->detach(Bridge::ViewRole::onboarding);
    GtkWidget* window = m_onboarding;
    m_onboarding = nullptr;
    gtk_widget_destroy(window);
    m_onboardingPage.reset();
    tlLog("Onboarding: closed");
    if (onScreenChange)
        onScreenChange();
}

void ShellWindowsGtk::setTheme(ThemeSetting theme) {
    // A page not built yet takes the theme of the settings when it is.
    if (m_popoverPage)
        m_popoverPage->setTheme(theme);
    for (GtkWidget* window : {m_popover, m_onboarding})
        if (window)
            paintWindow(window, theme);
}

} // namespace talverin
