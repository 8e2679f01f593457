#include "Talverin/App/linux/ShellWindowsGtk.h"

#include "Runtime/MainQueue.h"
#include "Runtime/Paths.h"
#include "Runtime/linux/XWindows.h"
#include "Talverin/App/EditKey.h"
#include "Talverin/App/L10n.h"
#include "Talverin/App/PopoverPlacement.h"
#include "Talverin/App/Log.h"
#include "Talverin/App/linux/PagesModule.h"
#include "Talverin/Web/UrlOpening.h"
#include "TalverinCore/ThemeTokens.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace talverin {

namespace {

StatusItemSni::Texts menuTexts() {
    if (L10n::isRussian())
        return {"Автоматически запоминать исправления", "Разрешения и настройка…",
                "Открыть журнал", "Выйти из Talverin"};
    return {"Learn word corrections automatically", "Permissions and Setup…", "Open Log",
            "Quit Talverin"};
}

// What the shell says when no program opens the log: that none could, and where the file is.
struct LogNotOpenedTexts {
    const char* title;
    const char* where;
    const char* close;
};

LogNotOpenedTexts logNotOpenedTexts() {
    if (L10n::isRussian())
        return {"Ни одна программа не смогла открыть журнал",
                "Журнал — это текстовый файл, его можно открыть любым текстовым редактором:",
                "Закрыть"};
    return {"No program could open the log",
            "The log is a text file; any text editor opens it:", "Close"};
}

std::uint32_t modifiersOf(guint state) {
    std::uint32_t bits = 0;
    if (state & GDK_SHIFT_MASK)
        bits |= EditKey::shift;
    if (state & GDK_CONTROL_MASK)
        bits |= EditKey::control;
    if (state & GDK_MOD1_MASK)
        bits |= EditKey::alt;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        bits |= EditKey::super;
    return bits;
}

// What the key types without modifiers in the active layout group.
std::optional<std::string> charactersOf(GdkEventKey* event) {
    guint keyval = 0;
    if (!gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                             event->hardware_keycode, GdkModifierType(0),
                                             event->group, &keyval, nullptr, nullptr, nullptr))
        return std::nullopt;
    const gunichar c = gdk_keyval_to_unicode(keyval);
    if (c == 0)
        return std::nullopt;
    char utf8[8] = {};
    g_unichar_to_utf8(c, utf8);
    return std::string(utf8);
}

// Whether the desktop's theme is dark, as GTK's settings say; none without settings.
std::optional<bool> desktopIsDark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return std::nullopt;
    gboolean preferDark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
                 &name, nullptr);
    std::string theme = name ? name : "";
    g_free(name);
    std::transform(theme.begin(), theme.end(), theme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return preferDark || theme.find("dark") != std::string::npos;
}

// The glyph's colour: white on a dark theme, black otherwise.
MenuBarIcon::Tint themeTint() {
    return desktopIsDark().value_or(true) ? MenuBarIcon::Tint::white : MenuBarIcon::Tint::black;
}

// The pages' palette for a theme setting. An automatic page is light only where the desktop
// says it prefers light, as the pages' own theme script decides.
const ThemeTokens::Colors& pagePalette(ThemeSetting theme) {
    switch (theme) {
    case ThemeSetting::light:
        return ThemeTokens::light;
    case ThemeSetting::dark:
        return ThemeTokens::dark;
    case ThemeSetting::automatic:
        break;
    }
    return desktopIsDark().value_or(false) ? ThemeTokens::dark : ThemeTokens::light;
}

// Stands in for a page whose view could not be loaded: an empty window, which the user can
// close; the log says why.
class BlankPage final : public ShellWindowsGtk::Page {
public:
    BlankPage()
        : m_view(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))) {}
    ~BlankPage() override { g_object_unref(m_view); }
    BlankPage(const BlankPage&) = delete;
    BlankPage& operator=(const BlankPage&) = delete;
    GtkWidget* view() override { return m_view; }
    void setTheme(ThemeSetting) override {}
    void edit(EditAction) override {}

private:
    GtkWidget* m_view;
};

} // namespace

ShellWindowsGtk::PageMaker ShellWindowsGtk::webPages(std::shared_ptr<UrlOpening> opener,
                                                     const DefaultsStore& defaults) {
    return [opener, &defaults](Bridge& bridge, const PageOptions& options) -> std::unique_ptr<Page> {
        if (const PagesModule::MakePage make = PagesModule::load())
            return std::unique_ptr<Page>(make(bridge, *opener, defaults, options));
        return std::make_unique<BlankPage>();
    };
}

ShellWindowsGtk::PagePreparing ShellWindowsGtk::webPagesPreparing() {
    return [](std::function<void()> then) { PagesModule::loadInBackground(std::move(then)); };
}

struct ShellWindowsGtk::Callbacks {
    static gboolean keyPress(GtkWidget* window, GdkEventKey* event, gpointer self) {
        return static_cast<ShellWindowsGtk*>(self)->keyPressed(window, event) ? TRUE : FALSE;
    }
    static gboolean popoverFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
        static_cast<ShellWindowsGtk*>(data)->popoverLostFocus();
        return FALSE;
    }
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
    watchPresses(false);
    if (m_inputOpcode)
        gdk_window_remove_filter(nullptr, Callbacks::rawPress, this);
    if (m_onboarding)
        gtk_widget_destroy(m_onboarding);
    if (m_popover)
        gtk_widget_destroy(m_popover);
}

void ShellWindowsGtk::install(Bridge& bridge) {
    m_bridge = &bridge;
    // Without a StatusNotifierItem host the pages say where Talverin is instead of the tray.
    bridge.hasTrayHost = [this] { return m_statusItem && m_statusItem->isRegistered(); };
    if (m_bus) {
        m_statusItem = std::make_unique<StatusItemSni>(m_bus, menuTexts());
        m_statusItem->onActivate = [this](int x, int y) { activate(x, y); };
        // Hosts that ignore the menu get the popover instead of nothing.
        m_statusItem->onContextMenu = [this](int x, int y) { activate(x, y); };
        m_statusItem->learningIsOn = [this] { return !learningIsOn || learningIsOn(); };
        m_statusItem->onToggleLearning = [this] {
            if (onToggleLearning)
                onToggleLearning();
        };
        m_statusItem->onOpenOnboarding = [this] {
            if (onOpenOnboarding)
                onOpenOnboarding();
        };
        m_statusItem->onOpenLog = [this] { openLog(); };
        m_statusItem->onQuit = [this] {
            if (onQuit)
                onQuit();
        };
        setStatusIcon(MenuBarIcon::image(MenuBarIcon::Idle{}));
    }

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
    g_signal_connect(m_popover, "focus-out-event", G_CALLBACK(Callbacks::popoverFocusOut), this);
    g_signal_connect(m_popover, "focus-in-event", G_CALLBACK(Callbacks::focusIn), this);
    g_signal_connect(m_popover, "delete-event", G_CALLBACK(Callbacks::popoverDelete), this);

    int event = 0, error = 0, major = 2, minor = 2;
    Display* x = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(m_popover));
    if (XQueryExtension(x, "XInputExtension", &m_inputOpcode, &event, &error) &&
        XIQueryVersion(x, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 1)))
        gdk_window_add_filter(nullptr, Callbacks::rawPress, this);
    else
        m_inputOpcode = 0;
}

void ShellWindowsGtk::whenPagesCanBeMade(std::function<void()> then) {
    if (m_pagesPrepared) {
        then();
        return;
    }
    m_waitingForPages.push_back(std::move(then));
    if (m_preparingPages)
        return;
    m_preparingPages = true;
    m_preparePages([this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.expired())
            return;
        m_pagesPrepared = true;
        m_preparingPages = false;
        for (auto& then : std::exchange(m_waitingForPages, {}))
            then();
    });
}

void ShellWindowsGtk::putPage(GtkWidget* window, Page& page) {
    GtkWidget* view = page.view();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
}

void ShellWindowsGtk::paintWindow(GtkWidget* window, ThemeSetting theme) {
    const ThemeTokens::RGBA& bg = pagePalette(theme).bg;
    auto channel = [](double value) { return static_cast<int>(std::lround(value * 255)); };
    const std::string css = "window { background-color: rgb(" + std::to_string(channel(bg.r)) +
                            "," + std::to_string(channel(bg.g)) + "," +
                            std::to_string(channel(bg.b)) + "); background-image: none; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(window);
    // One colour per window: the provider of an earlier theme goes.
    if (auto* old = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(window), "tlv-bg")))
        gtk_style_context_remove_provider(style, old);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), "tlv-bg", provider, g_object_unref);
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
    if (!m_popoverPage && !m_popoverPageComing) {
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

void ShellWindowsGtk::makePopoverPage() {
    m_popoverPage = m_makePage(*m_bridge, {"popover", Bridge::ViewRole::main, popoverWidth,
                                           popoverHeight, m_bridge->settings().theme});
    m_popoverPageComing = false;
    putPage(m_popover, *m_popoverPage);
    // A page that cannot load (no page view) takes nothing of what waited for it.
    if (!m_bridge->page(Bridge::ViewRole::main))
        m_bridge->pageReady(Bridge::ViewRole::main);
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

void ShellWindowsGtk::learningChanged() {
    if (m_statusItem)
        m_statusItem->learningChanged();
}

void ShellWindowsGtk::openLog() {
    // The log is the shell's own file, not a page's link: its failure is the shell's line.
    const std::string file = (Paths::appStateDir() / "Talverin.log").string();
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    const bool opened = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (opened)
        return;
    tlLog(std::string("Status menu: the log could not be opened (") +
          (error ? error->message : "no program for it") + ")");
    g_clear_error(&error);
    showLogNotOpened(file);
}

void ShellWindowsGtk::showLogNotOpened(const std::string& file) {
    // A second failure shows the same window again rather than another one.
    if (!m_logNotOpened) {
        const LogNotOpenedTexts texts = logNotOpenedTexts();
        m_logNotOpened = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                                texts.title);
        gtk_window_set_title(GTK_WINDOW(m_logNotOpened), "Talverin");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(m_logNotOpened), "%s\n%s",
                                                 texts.where, file.c_str());
        gtk_dialog_add_button(GTK_DIALOG(m_logNotOpened), texts.close, GTK_RESPONSE_CLOSE);
        // The path can be selected and copied, to open the file by hand.
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(m_logNotOpened));
        GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* label = labels; label; label = label->next)
            if (GTK_IS_LABEL(label->data))
                gtk_label_set_selectable(GTK_LABEL(label->data), TRUE);
        g_list_free(labels);
        g_signal_connect(m_logNotOpened, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        g_signal_connect(m_logNotOpened, "destroy", G_CALLBACK(gtk_widget_destroyed),
                         &m_logNotOpened);
    }
    gtk_widget_show_all(m_logNotOpened);
    GdkWindow* window = gtk_widget_get_window(m_logNotOpened);
    gtk_window_present_with_time(GTK_WINDOW(m_logNotOpened),
                                 window ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME);
}

bool ShellWindowsGtk::hasFocus() const { return focusedWindow() != nullptr; }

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

void ShellWindowsGtk::pressedOutside() {
    tlLog("Popover: closed by a press outside it");
    m_focusLostAt = Clock::uptime();
    closePopover();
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

void ShellWindowsGtk::makeOnboardingPage(std::uint64_t window, std::string route) {
    // The window the page was for may have been closed meanwhile.
    if (window != m_onboardings || !m_onboarding || m_onboardingPage)
        return;
    m_onboardingPage =
        m_makePage(*m_bridge, {std::move(route), Bridge::ViewRole::onboarding, onboardingWidth,
                               onboardingHeight, m_bridge->settings().theme});
    putPage(m_onboarding, *m_onboardingPage);
    if (!m_bridge->page(Bridge::ViewRole::onboarding))
        m_bridge->pageReady(Bridge::ViewRole::onboarding);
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

StatusItemSni::Pixmap ShellWindowsGtk::pixmapOf(const MenuBarIcon::Image& image,
                                                MenuBarIcon::Tint tint) {
    const int size = statusIconPixels;
    const std::vector<std::uint32_t> pixels = image.render(size, tint);
    if (pixels.empty())
        return {};
    StatusItemSni::Pixmap icon{size, size, std::vector<std::uint8_t>(pixels.size() * 4)};
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t pixel = pixels[i];
        const std::uint32_t alpha = pixel >> 24;
        // Cairo's pixels are premultiplied; the panels take straight alpha.
        auto channel = [&](int shift) -> std::uint8_t {
            const std::uint32_t value = (pixel >> shift) & 0xFF;
            return alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(
                                        255, (value * 255 + alpha / 2) / alpha));
        };
        std::uint8_t* p = &icon.argb[i * 4];
        p[0] = static_cast<std::uint8_t>(alpha); // alpha first: network byte order
        p[1] = channel(16);
        p[2] = channel(8);
        p[3] = channel(0);
    }
    return icon;
}

void ShellWindowsGtk::setStatusIcon(const MenuBarIcon::Image& image) {
    if (!m_statusItem)
        return;
    auto icon = pixmapOf(image, themeTint());
    if (!icon.argb.empty())
        m_statusItem->setIcon(std::move(icon));
}

void ShellWindowsGtk::setTheme(ThemeSetting theme) {
    // A page not built yet takes the theme of the settings when it is.
    if (m_popoverPage)
        m_popoverPage->setTheme(theme);
    for (GtkWidget* window : {m_popover, m_onboarding})
        if (window)
            paintWindow(window, theme);
}

bool ShellWindowsGtk::keyPressed(GtkWidget* window, GdkEventKey* event) {
    if (window == m_popover && event->keyval == GDK_KEY_Escape) {
        closePopover();
        return true;
    }
    const auto answer = EditKey::of(charactersOf(event), event->hardware_keycode,
                                    modifiersOf(event->state));
    if (answer.passThrough)
        return false;
    if (answer.quits()) {
        if (onQuit)
            onQuit();
        return true;
    }
    Page* page = window == m_popover ? m_popoverPage.get() : m_onboardingPage.get();
    if (page)
        page->edit(*answer.action);
    return true;
}

} // namespace talverin
