#pragma once

#include "Runtime/Result.h"
#include "Runtime/linux/GioHandles.h"
#include "TalverinPill/PillAnimator.h"
#include "TalverinPill/PillWindowDriver.h"
#include "TalverinPill/linux/PillMenuGtk.h"
#include "TalverinPill/linux/PillWindowShapeX11.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkFrameClock GdkFrameClock;
typedef struct _GdkEventButton GdkEventButton;
typedef struct _GdkEventMotion GdkEventMotion;
typedef struct _GdkEventCrossing GdkEventCrossing;
typedef struct _cairo cairo_t;

namespace talverin {

class PillAccessibleGtk;
class PillModel;
class PillPointerMonitorX11;
class PillScreenReaderStatus;

enum class PillWindowDriverGtkError { noDisplay };

// The pill's window on X11 through GTK 3: an override-redirect popup with an RGBA visual that
// never takes the keyboard focus. It draws the overlay model with the animator's values of each
// frame, ticking only while something moves. Without a compositor it draws no shadows and the
// window's shape is cut to the pill's opaque body, following the compositor as it comes and
// goes; "ignores the mouse" is an empty input shape. Main thread only.
class PillWindowDriverGtk final : public PillWindowDriver {
public:
    // Needs GTK initialised on an X11 display; without one the pill is unavailable.
    static Result<std::shared_ptr<PillWindowDriverGtk>, PillWindowDriverGtkError>
    create(std::shared_ptr<PillModel> model);
    ~PillWindowDriverGtk() override;
    PillWindowDriverGtk(const PillWindowDriverGtk&) = delete;
    PillWindowDriverGtk& operator=(const PillWindowDriverGtk&) = delete;

    std::vector<PillScreen> screens() const override;
    Point pointerLocation() const override;
    bool isLeftButtonDown() const override;
    bool reduceMotion() const override;
    bool isVisible() const override;
    Rect frame() const override;
    void setFrame(const Rect& frame) override;
    bool ignoresMouse() const override { return m_ignoresMouse; }
    void setIgnoresMouse(bool ignores) override;
    void orderFront() override;
    void orderOut() override;
    void layout() override;
    void display() override;
    void startMonitors() override;
    void stopMonitors() override;
    void announce(const std::string& text, PillAnnouncePriority priority) override;
    void popUpMenu(const std::vector<PillMenuItem>& items, Point at,
                   std::function<void(const PillMenuAction& action)> pick) override;
    void after(double seconds, std::function<void()> work) override;

    // Whether the window is still moving towards the model's values; once not, what it shows
    // is the model's scene exactly. For tests and for whoever waits for the pill to settle.
    bool isAnimating() const;
    // Frames drawn so far.
    std::uint64_t framesDrawn() const { return m_framesDrawn; }
    // The X window, for tests that look at it from outside; 0 before it is realised.
    unsigned long xWindow() const;
    // Whether the pointer monitors run.
    bool monitorsRunning() const;
    // Where the shown content's stop button is, in screen coordinates; none without one.
    std::optional<Rect> stopRect() const;
    // Whether a screen reader is known to run.
    bool screenReaderRunning() const;
    // A rectangle of the screen in root coordinates, as the primary monitor now places them.
    X11Rect toRoot(const Rect& rect) const;
    // Whether a compositor blends the window, as last heard from the screen.
    bool composited() const { return m_composited; }

private:
    PillWindowDriverGtk(std::shared_ptr<PillModel> model, GtkWidget* window);
    // The window, realised and not yet shown.
    static GtkWidget* makeWindow();
    // Connects the window's own signals and those of its display and screen.
    void connectSignals();
    // The primary monitor in root coordinates: the origin and the flip of screen coordinates.
    static X11Rect primaryRect();
    static double now();
    void modelWillChange();
    void syncModel();
    // The buttons' default actions are the clicks the window's own mouse handling makes.
    void makeAccessible();
    void wantFrames();
    void queueFrame();
    static int tick(GtkWidget* widget, GdkFrameClock* clock, void* self);
    // Frames for the polishing dots alone, at most 30 a second.
    void startPulse();
    void stopPulse();
    static int draw(GtkWidget* widget, cairo_t* cr, void* self);
    static int buttonPress(GtkWidget* widget, GdkEventButton* event, void* self);
    static int buttonRelease(GtkWidget* widget, GdkEventButton* event, void* self);
    static int motion(GtkWidget* widget, GdkEventMotion* event, void* self);
    static int leave(GtkWidget* widget, GdkEventCrossing* event, void* self);
    static void screensChanged(void* self);
    static void compositedChanged(void* self);
    bool send(const PillMouseEvent& event);
    void monitored();
    // The left button went up after a press on the window.
    void release(Point p);
    Point fromRoot(double x, double y) const;
    void applyInputShape();
    // Cuts the window to a frame's opaque body, or gives it back whole under a compositor.
    void applyShape(cairo_surface_t* frame);
    // An empty shape, for a window about to be mapped.
    void clearShape();
    // The image the next frame is drawn into, transparent: the last frame's when the window's
    // size is the same.
    cairo_surface_t* frameImage(int width, int height);

    std::shared_ptr<PillModel> m_model;
    GtkWidget* m_window = nullptr;
    PillAnimator m_animator;
    // Where the window was last put, in root coordinates: the screen coordinates' origin
    // moves with the primary monitor, the window does not.
    X11Rect m_rootFrame{0, 0, 500, 124};
    bool m_ignoresMouse = true;
    bool m_stopPressed = false;
    bool m_windowPress = false; // the left button went down on the window and is held
    bool m_drawPending = false; // a redraw is queued and not yet done
    unsigned m_syncSource = 0;
    unsigned m_tickId = 0;
    unsigned m_pulseId = 0;
    std::uint64_t m_framesDrawn = 0;
    std::unique_ptr<PillPointerMonitorX11> m_monitor;
    std::unique_ptr<PillAccessibleGtk> m_accessible;
    bool m_composited = false;
    PillWindowShapeX11 m_shape;
    // The opaque body of the last frame drawn, to cut at once when the compositor leaves.
    std::vector<PillWindowShapeX11::Span> m_body;
    struct SurfaceFree {
        void operator()(cairo_surface_t* surface) const;
    };
    // What the window's frames are drawn into while it shows; none while it is hidden.
    std::unique_ptr<cairo_surface_t, SurfaceFree> m_frameImage;
    PillMenuGtk m_menu;
    std::unique_ptr<PillScreenReaderStatus> m_screenReader;
    // The handlers on the display and the screen, which outlive the window.
    std::vector<SignalConnection> m_signals;
};

} // namespace talverin
