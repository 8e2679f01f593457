/*
 * Reads the X pointer and turns GTK button, motion and crossing signals into PillMouseEvent values
 * for onMouse, in coordinates converted from the X root through primaryRect(). A left press sets
 * m_windowPress, so monitored() reports drags with the live pointer location while the press lasts
 * and plain moves otherwise; the left release clears it and finishes through release(). When
 * onMouse declines a press that lands on the stop button, m_stopPressed is set, and release()
 * calls the model's onStop only if the declined release lands on that button too.
 * setIgnoresMouse() switches the window's input shape between empty and whole.
 */
#include "TalverinPill/linux/PillWindowDriverGtk.h"

#include "TalverinPill/PillAccessibleScene.h"
#include "TalverinPill/PillGeometry.h"
#include "TalverinPill/PillModel.h"
#include "TalverinPill/linux/PillPointerMonitorX11.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

namespace talverin {

namespace {

using RegionPtr = std::unique_ptr<cairo_region_t, decltype(&cairo_region_destroy)>;

} // namespace

Point PillWindowDriverGtk::pointerLocation() const {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    // When XQueryPointer fails, a default-constructed Point is returned instead of a converted
    // location.
    if (!XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &winX, &winY, &mask))
        return {};
    return fromRoot(rootX, rootY);
}

bool PillWindowDriverGtk::isLeftButtonDown() const {
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    // True only when the query succeeds and Button1Mask is set in the returned button mask.
    return XQueryPointer(x, DefaultRootWindow(x), &root, &child, &rootX, &rootY, &winX, &winY,
                         &mask) &&
           (mask & Button1Mask);
}

Point PillWindowDriverGtk::fromRoot(double x, double y) const {
    return fromX11Root(X11Point{x, y}, primaryRect());
}

void PillWindowDriverGtk::setIgnoresMouse(bool ignores) {
    // An unchanged setting returns early, so the input shape is not set again.
    if (m_ignoresMouse == ignores)
        return;
    m_ignoresMouse = ignores;
    applyInputShape();
}

void PillWindowDriverGtk::applyInputShape() {
    GdkWindow* window = gtk_widget_get_window(m_window);
    // A widget without a GdkWindow yet gets no shape now; only m_ignoresMouse records the setting.
    if (!window)
        return;
    if (m_ignoresMouse) {
        // An empty input region lets no point of the window take input, so clicks go through to
        // what lies beneath; the nullptr region below removes the shape so the whole window takes
        // input again.
        RegionPtr none(cairo_region_create(), cairo_region_destroy);
        gdk_window_input_shape_combine_region(window, none.get(), 0, 0);
    } else {
        gdk_window_input_shape_combine_region(window, nullptr, 0, 0);
    }
}

std::optional<Rect> PillWindowDriverGtk::stopRect() const {
    return PillAccessibleScene::stopButton(*m_model);
}

bool PillWindowDriverGtk::send(const PillMouseEvent& event) {
    return onMouse && onMouse(event);
}

int PillWindowDriverGtk::buttonPress(GtkWidget*, GdkEventButton* event, void* context) {
    auto* self = static_cast<PillWindowDriverGtk*>(context);
    if (event->type != GDK_BUTTON_PRESS)
        return TRUE; // the double- and triple-click events repeat a press already sent
    const Point p = self->fromRoot(event->x_root, event->y_root);
    // A right button, or Control with the left, counts as a right-click: it is sent and consumed
    // without starting a window press or a stop press.
    if (event->button == 3 || (event->button == 1 && (event->state & GDK_CONTROL_MASK))) {
        self->send(PillMouseEvent::rightDown(p));
        return TRUE;
    }
    // Other buttons return FALSE so GTK passes the event on.
    if (event->button != 1)
        return FALSE;
    self->m_windowPress = true;
    // A false result means no onMouse or one that declined the press; only then is a press on the
    // stop button tracked here.
    if (!self->send(PillMouseEvent::down(p))) {
        const auto stop = self->stopRect();
        if (stop && PillGeometry::isOnStop(p, *stop)) {
            self->m_stopPressed = true;
            self->wantFrames();
        }
    }
    return TRUE;
}

int PillWindowDriverGtk::buttonRelease(GtkWidget*, GdkEventButton* event, void* context) {
    auto* self = static_cast<PillWindowDriverGtk*>(context);
    if (event->button != 1)
        return FALSE;
    self->m_windowPress = false;
    // The release point is read from X at this moment rather than taken from the event's
    // coordinates.
    self->release(self->pointerLocation());
    return TRUE;
}

int PillWindowDriverGtk::motion(GtkWidget*, GdkEventMotion* event, void* context) {
    auto* self = static_cast<PillWindowDriverGtk*>(context);
    // Only a drag carries a location; a plain move carries none.
    if (event->state & GDK_BUTTON1_MASK)
        self->send(PillMouseEvent::dragged(self->pointerLocation()));
    else
        self->send(PillMouseEvent::moved());
    return TRUE;
}

int PillWindowDriverGtk::leave(GtkWidget*, GdkEventCrossing*, void* context) {
    static_cast<PillWindowDriverGtk*>(context)->send(PillMouseEvent::moved());
    // FALSE leaves the crossing event to other handlers.
    return FALSE;
}

void PillWindowDriverGtk::monitored() {
    if (!m_windowPress) {
        send(PillMouseEvent::moved());
        return;
    }
    // A press on the window runs, and the window keeps the pointer through the implicit grab.
    // GDK holds a motion event back until its frame clock flushes the queue, and with the
    // pointer outside the window's shape nothing asks for that flush: the raw events do, so
    // the motion and the release behind it arrive, and they carry the drag on meanwhile.
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(m_window))
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
    send(PillMouseEvent::dragged(pointerLocation()));
}

void PillWindowDriverGtk::release(Point p) {
    const bool consumed = send(PillMouseEvent::up(p));
    // m_stopPressed is cleared on every release, so a later release cannot fire onStop from an old
    // press.
    if (m_stopPressed) {
        m_stopPressed = false;
        wantFrames();
        const auto stop = stopRect();
        // onStop runs only when onMouse declined the release, a stop button still exists and the
        // release point is on it.
        if (!consumed && stop && PillGeometry::isOnStop(p, *stop) && m_model->onStop)
            m_model->onStop();
    }
}

void PillWindowDriverGtk::startMonitors() {
    m_monitor->start();
}

void PillWindowDriverGtk::stopMonitors() {
    m_monitor->stop();
}

bool PillWindowDriverGtk::monitorsRunning() const {
    return m_monitor->running();
}

} // namespace talverin
