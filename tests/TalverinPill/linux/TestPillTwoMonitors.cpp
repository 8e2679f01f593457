// labels: x11
// The pill on a real X server with two monitors side by side: Xorg with its dummy driver, whose
// second output the tests turn off and on again as a monitor is unplugged and plugged back in.
// GTK opens one display per process, so this program has its own server.
#include "TalverinPill/PillFonts.h"
#include "TalverinPill/PillModel.h"
#include "TalverinPill/PillPanel.h"
#include "TalverinPill/PillSnapshot.h"
#include "TalverinPill/linux/PillWindowDriverGtk.h"
#include "support/LinuxTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Xorg with the dummy driver on a display number of its own. Without GLX it starts in well
// under a second; it needs no input devices, as XTest's stand in for the user.
class TwoOutputServer {
public:
    TwoOutputServer() {
        const std::string config = (m_dir.path() / "xorg.conf").string();
        std::ofstream(config) << "Section \"Device\"\n"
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
        const std::string log = (m_dir.path() / "xorg.log").string();
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const char* argv[] = {"Xorg",    "-displayfd", "3",           "-config",   config.c_str(),
                              "-logfile", log.c_str(), "-nolisten",   "tcp",       "-noreset",
                              "-extension", "GLX",     nullptr};
        if (posix_spawnp(&m_pid, "Xorg", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The number comes once the server takes connections; one that dies closes the pipe.
        // The bound only ends a server that hangs, so it is generous.
        std::string number;
        pollfd readable{fds[0], POLLIN, 0};
        while (m_pid > 0 && ::poll(&readable, 1, 90'000) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~TwoOutputServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    TwoOutputServer(const TwoOutputServer&) = delete;
    TwoOutputServer& operator=(const TwoOutputServer&) = delete;

    // Empty when the server did not come up.
    const std::string& display() const { return m_display; }

    // Sets both monitors up as the layout says, as the desktop's display settings do.
    bool arrange(const Layout& layout) const {
        return plug(layout.left, !layout.rightIsPrimary) && plug(layout.right, layout.rightIsPrimary);
    }
    // Plugs a monitor in at its place, or unplugs it.
    bool plug(const Output& output, bool primary = false) const {
        // The dummy's outputs start without modes; a mode added once stays (a second add
        // fails, harmlessly).
        run({"xrandr", "-display", m_display, "--addmode", output.name, output.mode});
        std::vector<std::string> args{"xrandr", "-display", m_display, "--output", output.name,
                                      "--mode", output.mode, "--pos",
                                      std::to_string(output.x) + "x" + std::to_string(output.y)};
        if (primary)
            args.emplace_back("--primary");
        // The dummy says an output with a mode is connected only when it is next probed,
        // which a real monitor's plug makes the server do at once; a query probes.
        return run(args) && run({"xrandr", "-display", m_display, "--query"});
    }
    bool unplug(const Output& output) const {
        return run({"xrandr", "-display", m_display, "--output", output.name, "--off"});
    }

private:
    test::TempDir m_dir;
    pid_t m_pid = -1;
    std::string m_display;
};

TwoOutputServer* server = nullptr;

Display* xdisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

bool contains(const Output& output, int x, int y) {
    return x >= output.x && x < output.x + output.width && y >= output.y &&
           y < output.y + output.height;
}

class PillTwoMonitorsTest : public testing::Test {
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
        auto made = PillWindowDriverGtk::create(model);
        ASSERT_TRUE(made.ok());
        driver = made.value();
        panel = std::make_unique<PillPanel>(
            model, driver, PillLang::en,
            [](std::string_view text, double size, double weight, bool tabular) {
                return PillFonts::width(text, size, weight, tabular);
            });
    }
    void TearDown() override {
        panel.reset();
        driver.reset();
        loop.runFor(0.05);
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
            [&] { return panel->stage().kind() == PillStage::Kind::pill && !driver->isAnimating(); },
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

    test::RealTimeLoop loop;
    const Layout* layout = &layouts[0];
    std::shared_ptr<PillModel> model = std::make_shared<PillModel>();
    std::shared_ptr<PillWindowDriverGtk> driver;
    std::unique_ptr<PillPanel> panel;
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

} // namespace
} // namespace talverin
