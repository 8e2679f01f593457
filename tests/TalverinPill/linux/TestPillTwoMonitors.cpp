// labels: x11
// links: TalverinInsertLinux
// The pill on a real X server with two monitors side by side: Xorg with its dummy driver, whose
// second output the tests turn off and on again as a monitor is unplugged and plugged back in.
// GTK opens one display per process, so this program has its own server.
#include "TalverinPill/PillModel.h"
#include "TalverinPill/PillPanel.h"
#include "TalverinPill/PillSnapshot.h"
#include "TalverinPill/linux/PillWindowDriverGtk.h"
#include "TalverinInsert/linux/PrimaryMonitorX11.h"
#include "support/LinuxTestSupport.h"
#include "PillOnGtk.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace talverin {
namespace {

// One monitor in root coordinates, as the server is told to lay it out.
struct Output {
    const char* name;
    const char* mode;
    int x, y, width, height;
};

// Two monitors side by side, and which of them is the primary one: the origin of the desktop's
// coordinates, which moves when the primary monitor goes away.
struct Layout {
    const char* name;
    Output left;
    Output right;
    bool rightIsPrimary;
};
const Layout layouts[] = {
    {"the left-hand monitor primary, the right-hand one smaller",
     {"DUMMY0", "1920x1080", 0, 0, 1920, 1080},
     {"DUMMY1", "1280x1024", 1920, 0, 1280, 1024},
     false},
    {"the right-hand monitor primary, both alike",
     {"DUMMY0", "1920x1080", 0, 0, 1920, 1080},
     {"DUMMY1", "1920x1080", 1920, 0, 1920, 1080},
     true},
};

// Runs a program to its end; answers whether it exited with 0.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Xorg with the dummy driver, whose outputs can be given modes and places, on a display
// number of its own. Without GLX it starts in well under a second; it needs no input devices,
// as XTest's stand in for the user. It ends with its last client, as the test's Xvfb does.
class TwoOutputServer {
public:
    TwoOutputServer()
        : m_server({"Xorg", "-displayfd", "3", "-config", config(m_dir), "-logfile",
                    (m_dir.path() / "xorg.log").string(), "-nolisten", "tcp", "-terminate",
                    "-extension", "GLX"}) {}

    // Empty when the server did not come up.
    const std::string& display() const { return m_server.display(); }

    // Sets both monitors up as the layout says, as the desktop's display settings do.
    bool arrange(const Layout& layout) const {
        return plug(layout.left, !layout.rightIsPrimary) &&
               plug(layout.right, layout.rightIsPrimary);
    }
    // Plugs a monitor in at its place, or unplugs it.
    bool plug(const Output& output, bool primary = false) const {
        // The dummy's outputs start without modes; a mode added once stays (a second add
        // fails, harmlessly).
        run({"xrandr", "-display", display(), "--addmode", output.name, output.mode});
        std::vector<std::string> args{
            "xrandr",    "-display",  display(),
            "--output",  output.name, "--mode",
            output.mode, "--pos",     std::to_string(output.x) + "x" + std::to_string(output.y)};
        if (primary)
            args.emplace_back("--primary");
        // The dummy says an output with a mode is connected only when it is next probed,
        // which a real monitor's plug makes the server do at once; a query probes.
        return run(args) && run({"xrandr", "-display", display(), "--query"});
    }
    bool unplug(const Output& output) const {
        return run({"xrandr", "-display", display(), "--output", output.name, "--off"});
    }

private:
    static std::string config(const test::TempDir& dir) {
        const std::string path = (dir.path() / "xorg.conf").string();
        std::ofstream(path) << "Section \"Device\"\n"
                               "  Identifier \"card\"\n"
                               "  Driver \"dummy\"\n"
                               "  VideoRam 256000\n"
                               "EndSection\n"
                               "Section \"Monitor\"\n"
                               "  Identifier \"monitor\"\n"
                               "  HorizSync 5.0 - 1000.0\n"
                               "  VertRefresh 5.0 - 200.0\n"
                               "EndSection\n"
                               "Section \"Screen\"\n"
                               "  Identifier \"screen\"\n"
                               "  Device \"card\"\n"
                               "  Monitor \"monitor\"\n"
                               "  DefaultDepth 24\n"
                               "EndSection\n"
                               "Section \"ServerFlags\"\n"
                               "  Option \"AutoAddDevices\" \"false\"\n"
                               "EndSection\n";
        return path;
    }

    test::TempDir m_dir;
    test::PrivateXServer m_server;
};

TwoOutputServer* server = nullptr;

Display* xdisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

bool contains(const Output& output, int x, int y) {
    return x >= output.x && x < output.x + output.width && y >= output.y &&
           y < output.y + output.height;
}

class PillTwoMonitorsTest : public test::PillOnGtk {
protected:
    static void SetUpTestSuite() {
        server = new TwoOutputServer;
        if (server->display().empty() || !server->arrange(layouts[0]))
            return;
        setenv("DISPLAY", server->display().c_str(), 1);
        gtk_init_check(nullptr, nullptr);
        PillSnapshot::prepareFonts();
    }

    void SetUp() override {
        ASSERT_NE(gdk_display_get_default(), nullptr) << "no two-output X server (Xorg, dummy)";
        makePill();
    }

    // Lays the monitors out and waits until the toolkit has them so.
    void arrange(const Layout& with) {
        layout = &with;
        ASSERT_TRUE(server->arrange(with));
        ASSERT_TRUE(loop.runUntil([&] { return sees(true); }, 30));
    }
    // Whether the toolkit knows both monitors (or only the left-hand one) where they are.
    bool sees(bool both) const {
        GdkDisplay* display = gdk_display_get_default();
        const int count = gdk_display_get_n_monitors(display);
        if (count != (both ? 2 : 1))
            return false;
        for (int i = 0; i < count; ++i) {
            GdkRectangle g{};
            gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
            const Output& o = g.x == layout->left.x ? layout->left : layout->right;
            if (g.x != o.x || g.y != o.y || g.width != o.width || g.height != o.height)
                return false;
        }
        return true;
    }

    // Waits until the pill is fully up, or gone (down to the idle bar when it shows), and the
    // window shows the model at rest.
    bool settleShown() {
        return loop.runUntil(
            [&] {
                return panel->stage().kind() == PillStage::Kind::pill && !driver->isAnimating();
            },
            30);
    }
    bool settleHidden() {
        const bool bar = panel->showsIdleBar();
        return loop.runUntil(
            [&] {
                return panel->stage() == (bar ? PillStage::bar() : PillStage::none()) &&
                       driver->isVisible() == bar && !driver->isAnimating();
            },
            30);
    }
    void pointerTo(const Output& output) const {
        XWarpPointer(xdisplay(), 0, DefaultRootWindow(xdisplay()), 0, 0, 0, 0,
                     output.x + output.width / 2, output.y + output.height / 2);
        XSync(xdisplay(), False);
    }

    // Where the user sees the pill: the monitor that holds the middle of its window, as the
    // server has it mapped; none while the window is not on screen.
    const Output* seenOn() const {
        Display* x = xdisplay();
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(x, driver->xWindow(), &attributes) ||
            attributes.map_state != IsViewable)
            return nullptr;
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(x, driver->xWindow(), DefaultRootWindow(x), attributes.width / 2,
                              attributes.height / 2, &rootX, &rootY, &child);
        for (const Output* output : {&layout->left, &layout->right})
            if (contains(*output, rootX, rootY))
                return output;
        return nullptr;
    }
    static const char* nameOf(const Output* output) { return output ? output->name : "nowhere"; }

    const Layout* layout = &layouts[0];
};

// A monitor unplugged while the pill shows on it and plugged back in after the pill has gone:
// the next dictations, started with the pointer on it, show there. Where the window was first
// shown, where it was moved while shown and where it is shown next all differ, and the origin
// of the desktop's coordinates moves with the primary monitor.
TEST_F(PillTwoMonitorsTest, AMonitorBackAfterThePillHidTakesTheNextDictations) {
    for (const Layout& with : layouts) {
        for (const bool idleBar : {false, true}) {
            SCOPED_TRACE(std::string(with.name) + (idleBar ? ", with the idle bar" : ""));
            arrange(with);
            ASSERT_FALSE(HasFatalFailure());
            const Output& left = with.left;
            const Output& right = with.right;
            pointerTo(right);
            panel->setShowsIdleBar(idleBar);
            ASSERT_TRUE(settleHidden());
            panel->show(PillState::listening("", 0.2f), std::nullopt);
            ASSERT_TRUE(settleShown());
            ASSERT_STREQ(nameOf(seenOn()), right.name);

            // The server keeps the pointer on the monitor that is left.
            ASSERT_TRUE(server->unplug(right));
            ASSERT_TRUE(loop.runUntil([&] { return sees(false) && seenOn() == &left; }, 30))
                << "the pill stayed on the unplugged monitor";
            panel->show(PillState::polishing(), std::nullopt);
            panel->hide();
            ASSERT_TRUE(settleHidden());
            ASSERT_EQ(seenOn() != nullptr, idleBar);

            ASSERT_TRUE(server->plug(right, with.rightIsPrimary));
            ASSERT_TRUE(loop.runUntil([&] { return sees(true); }, 30));
            ASSERT_TRUE(settleHidden());
            // The idle bar went back with its monitor.
            if (idleBar)
                EXPECT_STREQ(nameOf(seenOn()), right.name);
            pointerTo(right);
            for (int dictation = 0; dictation < 3; ++dictation) {
                SCOPED_TRACE(dictation);
                panel->show(PillState::listening("", 0.2f), std::nullopt);
                ASSERT_TRUE(settleShown());
                EXPECT_STREQ(nameOf(seenOn()), right.name);
                panel->hide();
                ASSERT_TRUE(settleHidden());
            }
            panel->setShowsIdleBar(false);
            ASSERT_TRUE(settleHidden());
        }
    }
}

// A dictation into a window shows the pill on the window's monitor, wherever the pointer is:
// the window's frame, read in root coordinates, is measured from the same primary monitor as
// the pill's screens, also when the primary monitor is not the one at the root's origin.
TEST_F(PillTwoMonitorsTest, TheFocusedWindowsMonitorTakesThePill) {
    for (const Layout& with : layouts) {
        SCOPED_TRACE(with.name);
        arrange(with);
        ASSERT_FALSE(HasFatalFailure());
        const auto primary = primaryMonitorX11(xdisplay());
        ASSERT_TRUE(primary);
        const Output& primaryOutput = with.rightIsPrimary ? with.right : with.left;
        EXPECT_EQ(*primary, (X11Rect{double(primaryOutput.x), double(primaryOutput.y),
                                     double(primaryOutput.width), double(primaryOutput.height)}));
        for (const Output* window : {&with.left, &with.right}) {
            SCOPED_TRACE(std::string("a window on ") + window->name);
            const Output& other = window == &with.left ? with.right : with.left;
            pointerTo(other);
            const X11Rect frame{double(window->x + 100), double(window->y + 80), 600, 400};
            panel->show(PillState::listening("", 0.2f),
                        panel->screenFrame(fromX11Root(frame, *primary)));
            ASSERT_TRUE(settleShown());
            EXPECT_STREQ(nameOf(seenOn()), window->name);
            panel->hide();
            ASSERT_TRUE(settleHidden());
        }
    }
}

} // namespace
} // namespace talverin
