#include "TalverinPill/linux/PillWindowDriverGtk.h"

#include "Runtime/MainQueue.h"
#include "TalverinCore/CoreLog.h"
#include "TalverinPill/PillAnimatedView.h"
#include "TalverinPill/PillAccessibleScene.h"
#include "TalverinPill/PillModel.h"
#include "TalverinPill/linux/PillAccessibleGtk.h"
#include "TalverinPill/linux/PillPointerMonitorX11.h"
#include "TalverinPill/linux/PillScreenReaderStatus.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>

#include <X11/Xlib.h>

#include <cmath>

namespace talverin {
namespace {

// Seconds between the Unix epoch and 2001-01-01 UTC, the origin of the pulsing dots' time.
constexpr double referenceEpoch = 978307200;
// The pulsing dots' frames come no closer than 1/30 s (GLib's timers count whole milliseconds).
constexpr unsigned pulseIntervalMs = 34;

using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

} // namespace

PillWindowDriverGtk::PillWindowDriverGtk(std::shared_ptr<PillModel> model, GtkWidget* window)
    : m_model(std::move(model)), m_window(window), m_animator(*m_model) {}

Result<std::shared_ptr<PillWindowDriverGtk>, PillWindowDriverGtkError>
PillWindowDriverGtk::create(std::shared_ptr<PillModel> model) {
    if (!gdk_display_get_default()) {
        // The pill needs override-redirect windows and root-window events: X11 alone.
        gdk_set_allowed_backends("x11");
        if (!gtk_init_check(nullptr, nullptr)) {
            CoreLog::write("pill: unavailable: no X11 display");
            return fail(PillWindowDriverGtkError::noDisplay, "no X11 display");
        }
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) {
        CoreLog::write("pill: unavailable: no X11 display");
        return fail(PillWindowDriverGtkError::noDisplay, "no X11 display");
    }
    std::shared_ptr<PillWindowDriverGtk> driver(
        new PillWindowDriverGtk(std::move(model), makeWindow()));
    PillWindowDriverGtk* self = driver.get();
    self->connectSignals();
    self->m_composited = gdk_screen_is_composited(gdk_display_get_default_screen(display));
    self->clearShape();
    self->m_model->onWillChange = [self] { self->modelWillChange(); };
    self->makeAccessible();
    self->m_monitor =
        std::make_unique<PillPointerMonitorX11>(DisplayString(GDK_DISPLAY_XDISPLAY(display)));
    self->m_monitor->onEvent = [self] { self->monitored(); };
    self->applyInputShape();
    self->m_screenReader = std::make_unique<PillScreenReaderStatus>();
    return driver;
}

GtkWidget* PillWindowDriverGtk::makeWindow() {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_POPUP);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_title(GTK_WINDOW(window), "Talverin");
    gtk_window_resize(GTK_WINDOW(window), 500, 124);
    gtk_widget_add_events(window, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                      GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK);
    gtk_widget_realize(window);
    // No background: the server paints nothing where the window's shape opens up, so no
    // frame ever flashes a rectangle before the new shape is cut.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_set_background_pattern(gtk_widget_get_window(window), nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return window;
}

void PillWindowDriverGtk::connectSignals() {
    g_signal_connect(m_window, "draw", G_CALLBACK(&PillWindowDriverGtk::draw), this);
    g_signal_connect(m_window, "button-press-event", G_CALLBACK(&PillWindowDriverGtk::buttonPress),
                     this);
    g_signal_connect(m_window, "button-release-event",
                     G_CALLBACK(&PillWindowDriverGtk::buttonRelease), this);
    g_signal_connect(m_window, "motion-notify-event", G_CALLBACK(&PillWindowDriverGtk::motion),
                     this);
    g_signal_connect(m_window, "leave-notify-event", G_CALLBACK(&PillWindowDriverGtk::leave), this);
    // GTK sets the window's input shape anew whenever it lays out the window's parts.
    g_signal_connect_after(m_window, "size-allocate",
                           G_CALLBACK(+[](GtkWidget*, GdkRectangle*, gpointer driver) {
                               static_cast<PillWindowDriverGtk*>(driver)->applyInputShape();
                           }),
                           this);
    // The display and the screen outlive the window. Their callbacks take the driver as their
    // first argument and ignore the signal's own.
    GdkDisplay* display = gdk_display_get_default();
    GdkScreen* screen = gdk_display_get_default_screen(display);
    auto connect = [this](gpointer instance, const char* signal, GCallback callback) {
        m_signals.emplace_back(instance,
                               g_signal_connect_swapped(instance, signal, callback, this));
    };
    const GCallback changed = G_CALLBACK(&PillWindowDriverGtk::screensChanged);
    connect(display, "monitor-added", changed);
    connect(display, "monitor-removed", changed);
    connect(screen, "monitors-changed", changed);
    connect(screen, "size-changed", changed);
    connect(screen, "composited-changed", G_CALLBACK(&PillWindowDriverGtk::compositedChanged));
}

void PillWindowDriverGtk::makeAccessible() {
    m_accessible = std::make_unique<PillAccessibleGtk>(m_window);
    m_accessible->onStop = [this] {
        if (m_model->onStop)
            m_model->onStop();
    };
    m_accessible->onMicPress = [this] {
        if (m_model->onRestPress)
            m_model->onRestPress();
    };
}

PillWindowDriverGtk::~PillWindowDriverGtk() {
    if (m_syncSource)
        g_source_remove(m_syncSource);
    stopPulse();
    m_signals.clear();
    m_screenReader.reset();
    m_monitor.reset();
    m_menu.close();
    m_accessible.reset();
    m_model->onWillChange = nullptr;
    gtk_widget_destroy(m_window);
}

bool PillWindowDriverGtk::screenReaderRunning() const {
    return m_screenReader && m_screenReader->running();
}

double PillWindowDriverGtk::now() {
    return double(g_get_monotonic_time()) / 1e6;
}

bool PillWindowDriverGtk::reduceMotion() const {
    gboolean animations = TRUE;
    g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
    return !animations;
}

bool PillWindowDriverGtk::isVisible() const {
    return gtk_widget_get_visible(m_window);
}

Rect PillWindowDriverGtk::frame() const {
    // A primary monitor that went away leaves the window where it was, which the same numbers
    // no longer name.
    return fromX11Root(m_rootFrame, primaryRect());
}

void PillWindowDriverGtk::setFrame(const Rect& frame) {
    const X11Rect r = toX11Root(frame, primaryRect());
    m_rootFrame = r;
    const int width = std::max(1, int(std::lround(r.width)));
    const int height = std::max(1, int(std::lround(r.height)));
    const int x = int(std::lround(r.x)), y = int(std::lround(r.y));
    gtk_window_move(GTK_WINDOW(m_window), x, y);
    // A hidden window is placed when it is mapped, but only where GTK's last request differs:
    // a move while it was shown went to the server straight, past that record, so a window
    // sent back to where it was first shown would be mapped where it was last moved (on
    // another monitor, say). Mapped, GTK moves it this same way itself.
    if (GdkWindow* window = gtk_widget_get_window(m_window); window && !isVisible())
        gdk_window_move(window, x, y);
    // GTK applies the size on its next layout pass and holds the window's updates until the
    // server confirms; resizing the X window behind its back would leave them held.
    gtk_window_resize(GTK_WINDOW(m_window), width, height);
}

void PillWindowDriverGtk::orderFront() {
    syncModel();
    gtk_widget_show(m_window);
    if (GdkWindow* window = gtk_widget_get_window(m_window))
        gdk_window_raise(window);
    applyInputShape();
    wantFrames();
}

void PillWindowDriverGtk::orderOut() {
    if (!isVisible())
        return;
    gtk_widget_hide(m_window);
    clearShape();
    // A hidden pill keeps no frame: it may stay hidden for hours.
    m_frameImage.reset();
    if (m_tickId)
        gtk_widget_remove_tick_callback(m_window, m_tickId);
    m_tickId = 0;
    stopPulse();
}

void PillWindowDriverGtk::layout() {
    // The scene is laid out afresh for every frame it draws.
}

void PillWindowDriverGtk::display() {
    syncModel();
}

void PillWindowDriverGtk::modelWillChange() {
    // The model calls before its value changes: the new values are read on a turn of the
    // loop ahead of the next redraw, once for a whole batch of changes.
    if (m_syncSource)
        return;
    m_syncSource = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](void* self) -> gboolean {
            auto* driver = static_cast<PillWindowDriverGtk*>(self);
            driver->m_syncSource = 0;
            driver->syncModel();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void PillWindowDriverGtk::syncModel() {
    m_animator.sync(*m_model, now());
    m_accessible->update(PillAccessibleScene::of(*m_model));
    wantFrames();
}

void PillWindowDriverGtk::queueFrame() {
    m_drawPending = true;
    gtk_widget_queue_draw(m_window);
}

void PillWindowDriverGtk::wantFrames() {
    if (!isVisible())
        return;
    queueFrame();
    const double t = now();
    if (m_animator.moving(t)) {
        if (!m_tickId)
            m_tickId = gtk_widget_add_tick_callback(
                m_window, reinterpret_cast<GtkTickCallback>(&PillWindowDriverGtk::tick), this,
                nullptr);
        stopPulse();
    } else if (!m_tickId && m_animator.pulsing(t)) {
        startPulse();
    }
}

int PillWindowDriverGtk::tick(GtkWidget* widget, GdkFrameClock*, void* context) {
    auto* self = static_cast<PillWindowDriverGtk*>(context);
    (void)widget;
    self->queueFrame();
    const double t = now();
    if (self->m_animator.moving(t))
        return G_SOURCE_CONTINUE;
    // This frame shows the values at rest; nothing ticks until the model changes again, but
    // for the dots' own slower pulse.
    self->m_tickId = 0;
    if (self->m_animator.pulsing(t))
        self->startPulse();
    return G_SOURCE_REMOVE;
}

void PillWindowDriverGtk::startPulse() {
    if (m_pulseId)
        return;
    // The dots change slowly: a frame every 1/30 s at most shows their pulse as smoothly as
    // the display's own rate, at half the cost or less.
    m_pulseId = g_timeout_add(
        pulseIntervalMs,
        [](void* context) -> gboolean {
            auto* self = static_cast<PillWindowDriverGtk*>(context);
            if (self->m_tickId || !self->isVisible() || !self->m_animator.pulsing(now())) {
                self->m_pulseId = 0;
                return G_SOURCE_REMOVE;
            }
            self->queueFrame();
            return G_SOURCE_CONTINUE;
        },
        this);
}

void PillWindowDriverGtk::stopPulse() {
    if (m_pulseId)
        g_source_remove(m_pulseId);
    m_pulseId = 0;
}

bool PillWindowDriverGtk::isAnimating() const {
    return m_tickId != 0 || m_syncSource != 0 || (m_drawPending && isVisible()) ||
           m_animator.animating(now());
}

unsigned long PillWindowDriverGtk::xWindow() const {
    GdkWindow* window = gtk_widget_get_window(m_window);
    return window ? GDK_WINDOW_XID(window) : 0;
}

int PillWindowDriverGtk::draw(GtkWidget* widget, cairo_t* cr, void* context) {
    auto* self = static_cast<PillWindowDriverGtk*>(context);
    const double t = now();
    cairo_surface_t* image = self->frameImage(gtk_widget_get_allocated_width(widget),
                                              gtk_widget_get_allocated_height(widget));
    {
        CairoPtr ic(cairo_create(image), cairo_destroy);
        const auto frame = self->m_animator.frame(t);
        const double wall = double(g_get_real_time()) / 1e6 - referenceEpoch;
        PillAnimatedView{*self->m_model, frame, wall, self->m_stopPressed, self->m_composited}.draw(
            ic.get());
    }
    cairo_surface_flush(image);
    // The shape is cut before the frame reaches the window, so a frame that shrinks never
    // shows its transparent margin, and one that grows paints what the new shape opens.
    self->applyShape(image);
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    ++self->m_framesDrawn;
    self->m_drawPending = false;
    return TRUE;
}

void PillWindowDriverGtk::SurfaceFree::operator()(cairo_surface_t* surface) const {
    cairo_surface_destroy(surface);
}

cairo_surface_t* PillWindowDriverGtk::frameImage(int width, int height) {
    // The window draws 30 to 60 frames a second while it moves, and its image is larger than
    // the blocks the application lets the allocator keep in its heap: a fresh image each
    // frame would be mapped, have every page faulted in, and be unmapped again.
    cairo_surface_t* image = m_frameImage.get();
    if (image && cairo_image_surface_get_width(image) == width &&
        cairo_image_surface_get_height(image) == height) {
        CairoPtr clear(cairo_create(image), cairo_destroy);
        cairo_set_operator(clear.get(), CAIRO_OPERATOR_CLEAR);
        cairo_paint(clear.get());
        return image;
    }
    m_frameImage.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    return m_frameImage.get();
}

void PillWindowDriverGtk::applyShape(cairo_surface_t* frame) {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    m_body = PillWindowShapeX11::opaqueSpans(frame);
    if (m_composited)
        m_shape.reset(x, xWindow());
    else
        m_shape.cut(x, xWindow(), m_body);
}

void PillWindowDriverGtk::clearShape() {
    // Until its first frame is drawn, a window mapped without a compositor shows nothing.
    m_body.clear();
    if (!m_composited)
        m_shape.cut(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), xWindow(), m_body);
}

void PillWindowDriverGtk::compositedChanged(void* context) {
    auto* self = static_cast<PillWindowDriverGtk*>(context);
    const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(self->m_window));
    if (composited == self->m_composited)
        return;
    self->m_composited = composited;
    // A compositor that leaves hands the window back to the server as it is, margins and
    // shadows black: the last frame's body is cut at once, before the frame without shadows.
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    if (self->xWindow()) {
        if (composited)
            self->m_shape.reset(x, self->xWindow());
        else
            self->m_shape.cut(x, self->xWindow(), self->m_body);
    }
    self->wantFrames();
}

void PillWindowDriverGtk::popUpMenu(const std::vector<PillMenuItem>& items, Point at,
                                    std::function<void(const PillMenuAction&)> pick) {
    std::optional<PillMenuGtk::WindowPoint> point;
    if (isVisible()) {
        const X11Rect& origin = m_rootFrame;
        const X11Rect root = toX11Root({at, {0, 0}}, primaryRect());
        point = PillMenuGtk::WindowPoint{m_window, int(std::lround(root.x - origin.x)),
                                         int(std::lround(root.y - origin.y))};
    }
    m_menu.popUp(items, point, std::move(pick));
}

void PillWindowDriverGtk::announce(const std::string& text, PillAnnouncePriority) {
    // A notification has no priority: every announcement is said as it comes.
    if (!screenReaderRunning() || !m_accessible)
        return;
    m_accessible->announce(text);
}

void PillWindowDriverGtk::after(double seconds, std::function<void()> work) {
    MainQueue::after(seconds, std::move(work));
}

} // namespace talverin
