// labels: x11 atspi
// resource-lock: pulse-server
// (Orca runs beside the program, and the sound tests count every stream of the session's sound
// server; its speech server is kept silent, should a module of it find a player all the same.)
// timeout: 600
// links: PkgConfig::ATSPI
// gtest first: Xlib's macros (None ...) would break its headers.
#include <gtest/gtest.h>

#include "Talverin/Web/linux/Orca.h"
#include "TalverinInsert/linux/AccessibleDesktop.h"
#include "TalverinPill/PillCopy.h"
#include "TalverinPill/PillGeometry.h"
#include "TalverinPill/PillModel.h"
#include "TalverinPill/PillPanel.h"
#include "TalverinPill/PillRects.h"
#include "TalverinPill/PillSnapshot.h"
#include "TalverinPill/linux/PillWindowDriverGtk.h"
#include "support/LinuxTestSupport.h"
#include "PillOnGtk.h"
#include "support/TempDir.h"

#include <algorithm>
#include <filesystem>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <atspi/atspi.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spawn.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace talverin {
namespace {

// The screen reader is another process, reading the pill's window over the real AT-SPI bus as
// a screen reader does: a copy of this program started with this variable set to
// "<pid of the pill's process>\n<file to write>\n<what to do>".
constexpr const char* readerVariable = "TALVERIN_PILL_READER";

// What the reader found: one object of the pill's application that is showing.
struct Found {
    std::string role;
    std::string name;
    std::string action; // the default action's name; empty without one
};

test::PrivateXServer* server = nullptr;
test::AccessibleDesktop* desktop = nullptr;

class PillAccessibilityTest : public test::PillOnGtk {
protected:
    static void SetUpTestSuite() {
        if (std::getenv(readerVariable))
            return;
        server = new test::PrivateXServer;
        if (server->display().empty())
            return;
        // The session and its accessibility bus come before the toolkit, which joins that bus
        // as it starts.
        desktop = new test::AccessibleDesktop(server->display());
        if (!desktop->waitForLauncher() || !desktop->enableAccessibility() ||
            !desktop->startRegistry())
            return;
        gtk_init_check(nullptr, nullptr);
        PillSnapshot::prepareFonts();
    }

    void SetUp() override {
        if (std::getenv(readerVariable))
            GTEST_SKIP() << "the reader's own process";
        ASSERT_NE(gdk_display_get_default(), nullptr) << "no X server or accessibility bus";
        makePill();
    }

    // Shows a state and waits until its content is in place and the pill fully up.
    void showAndSettle(const PillState& state) {
        panel->show(state, std::nullopt);
        const double shown = test::monotonicNow();
        ASSERT_TRUE(loop.runUntil(
            [&] {
                return test::monotonicNow() - shown >= 0.7 && panel->face() &&
                       !model->layers().empty() && model->layers().back().kind.asFace() &&
                       model->shape().opacity == 1;
            },
            30));
    }

    // Runs the reader and waits for it, the pill's loop running meanwhile so the toolkit can
    // answer it. `what` is "read" or "press <name>" (the showing push button of that name).
    std::vector<Found> reader(const std::string& what) {
        test::TempDir dir;
        const std::string out = (dir.path() / "reader.txt").string();
        const pid_t child = startReader(out, what);
        if (child <= 0)
            return {};
        int status = 0;
        // Someone else in this process may reap it first (no child is left to wait for).
        const bool ended = loop.runUntil(
            [&] {
                const pid_t done = ::waitpid(child, &status, WNOHANG);
                return done == child || (done < 0 && errno == ECHILD);
            },
            90);
        EXPECT_TRUE(ended) << "the reader hung";
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        std::vector<Found> found;
        std::ifstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            Found f;
            std::getline(fields, f.role, '\t');
            std::getline(fields, f.name, '\t');
            std::getline(fields, f.action, '\t');
            found.push_back(f);
        }
        return found;
    }

    // A reader that keeps running beside the pill, from before the pill first shows a state,
    // as a screen reader does: it meets every part of the window once, hidden ones included,
    // and then knows of them only what the events it hears tell it.
    class Listener {
    public:
        explicit Listener(PillAccessibilityTest& test) : m_test(test) {
            m_pid = test.startReader(m_out, "listen");
            m_ready = m_pid > 0 && test.loop.runUntil([&] { return !lines().empty(); }, 90) &&
                      lines().front() == "ready";
        }
        ~Listener() {
            if (m_pid <= 0)
                return;
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        Listener(const Listener&) = delete;
        Listener& operator=(const Listener&) = delete;

        bool ready() const { return m_ready; }
        // Waits until the reader has heard an event about an object of that role after which
        // it knows the object by that name; answers whether it did.
        bool hears(const std::string& role, const std::string& name) {
            return m_test.loop.runUntil(
                [&] {
                    const std::string known = "\t" + role + "\t" + name;
                    for (const std::string& line : lines())
                        if (line.ends_with(known) && line.find('\t') + known.size() == line.size())
                            return true;
                    return false;
                },
                30);
        }
        // Everything heard so far, one line an event: event, role, name.
        std::string heard() const {
            std::string all;
            for (const std::string& line : lines())
                all += line + "\n";
            return all;
        }

    private:
        std::vector<std::string> lines() const {
            std::vector<std::string> found;
            std::ifstream file(m_out);
            for (std::string line; std::getline(file, line);)
                found.push_back(line);
            return found;
        }

        PillAccessibilityTest& m_test;
        test::TempDir m_dir;
        std::string m_out = (m_dir.path() / "heard.txt").string();
        pid_t m_pid = -1;
        bool m_ready = false;
    };

    // Starts this program as the reader, writing to `out`; answers its process id, or -1.
    pid_t startReader(const std::string& out, const std::string& what) {
        const std::string value = std::to_string(::getpid()) + "\n" + out + "\n" + what;
        ::setenv(readerVariable, value.c_str(), 1);
        const std::string self = "/proc/self/exe";
        const std::string filter = "--gtest_filter=PillScreenReader.Reads";
        char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()),
                        nullptr};
        pid_t child = -1;
        const int spawned = ::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
        ::unsetenv(readerVariable);
        EXPECT_EQ(spawned, 0);
        return spawned == 0 ? child : -1;
    }

    // The idle bar at rest, then the pointer on it until the microphone button has grown and
    // the hint bubble has come up beside it.
    void hoverOnBar() {
        panel->setShowsIdleBar(true);
        ASSERT_TRUE(loop.runUntil(
            [&] { return panel->stage() == PillStage::bar() && !driver->isAnimating(); }, 30));
        const PillShapeState& shape = model->shape();
        GdkRectangle g{};
        gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &g);
        const X11Rect primary{double(g.x), double(g.y), double(g.width), double(g.height)};
        const X11Rect at = toX11Root(Rect{shape.centre, {0, 0}}, primary);
        Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        XTestFakeMotionEvent(x, -1, int(std::lround(at.x)), int(std::lround(at.y)), 0);
        XFlush(x);
        ASSERT_TRUE(loop.runUntil(
            [&] {
                return panel->isHovering() && !model->layers().empty() &&
                       model->layers().back().kind.asMic() && model->bubbleVisible() &&
                       !driver->isAnimating();
            },
            30));
    }

    static bool has(const std::vector<Found>& found, const std::string& role,
                    const std::string& name) {
        return std::any_of(found.begin(), found.end(),
                           [&](const Found& f) { return f.role == role && f.name == name; });
    }
};

TEST_F(PillAccessibilityTest, AReaderFindsEachStatesLabel) {
    struct Row {
        PillState state;
        const char* label;
    };
    const Row rows[] = {
        {PillState::listening("send the report", 0.5f), "Listening\u2026"},
        {PillState::polishing(), "Polishing\u2026"},
        {PillState::inserted("Notes"), "Inserted, Ctrl+Z \u2013 undo"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        showAndSettle(row.state);
        ASSERT_FALSE(HasFatalFailure());
        const auto found = reader("read");
        EXPECT_TRUE(has(found, "panel", row.label));
        // Only the hands-free pill has a stop button.
        EXPECT_FALSE(has(found, "push button", "Stop"));
    }
}

TEST_F(PillAccessibilityTest, TheStopButtonsActionEndsAHandsFreeDictation) {
    int stops = 0;
    panel->onStop = [&] {
        ++stops;
        panel->hide();
    };
    showAndSettle(PillState::handsFree(3, "some words"));
    ASSERT_FALSE(HasFatalFailure());
    const auto found = reader("read");
    EXPECT_TRUE(has(found, "panel", "Hands-free, 0:03"));
    ASSERT_TRUE(has(found, "push button", "Stop"));
    EXPECT_EQ(
        std::find_if(found.begin(), found.end(), [](const Found& f) { return f.name == "Stop"; })
            ->action,
        "click");

    reader("press Stop");
    EXPECT_TRUE(loop.runUntil([&] { return stops == 1; }, 30));
    EXPECT_EQ(panel->state().kind(), PillState::Kind::hidden);
}

TEST_F(PillAccessibilityTest, TheMicrophoneButtonsActionStartsAHandsFreeDictation) {
    int clicks = 0;
    panel->onClick = [&] {
        ++clicks;
        panel->show(PillState::handsFree(0, ""), std::nullopt);
    };
    // The idle bar at rest is the button already: a press on it starts dictating.
    panel->setShowsIdleBar(true);
    ASSERT_TRUE(loop.runUntil([&] { return !driver->isAnimating(); }, 30));
    ASSERT_TRUE(has(reader("read"), "push button", "Hands-free dictation"));
    // The resting pill grows its microphone button under the pointer, and the hint that the
    // screen shows beside it is there for the reader too.
    hoverOnBar();
    ASSERT_FALSE(HasFatalFailure());
    const auto found = reader("read");
    ASSERT_TRUE(has(found, "push button", "Hands-free dictation"));
    EXPECT_TRUE(has(found, "tool tip", "Hold Right Alt"));

    reader("press Hands-free dictation");
    EXPECT_TRUE(loop.runUntil([&] { return clicks == 1; }, 30));
    EXPECT_EQ(panel->state().kind(), PillState::Kind::handsFree);
}

TEST_F(PillAccessibilityTest, AReaderRunningBeforeTheFirstDictationHearsEveryNewName) {
    // The idle bar is up when the reader starts, so it meets the state's row and the stop
    // button while they are hidden and have no name yet.
    panel->setShowsIdleBar(true);
    ASSERT_TRUE(loop.runUntil([&] { return !driver->isAnimating(); }, 30));
    Listener listener(*this);
    ASSERT_TRUE(listener.ready()) << listener.heard();

    struct Row {
        PillState state;
        const char* role;
        const char* name;
    };
    const Row rows[] = {
        {PillState::listening("", 0.3f), "panel", "Listening\u2026"},
        {PillState::polishing(), "panel", "Polishing\u2026"},
        {PillState::inserted("Notes"), "panel", "Inserted, Ctrl+Z \u2013 undo"},
        {PillState::handsFree(3, ""), "push button", "Stop"},
        {PillState::handsFree(4, "more words"), "panel", "Hands-free, 0:04"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        panel->show(row.state, std::nullopt);
        EXPECT_TRUE(listener.hears(row.role, row.name)) << listener.heard();
    }
    // Back at rest, the pointer brings up the hint.
    panel->hide();
    hoverOnBar();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(listener.hears("tool tip", "Hold Right Alt")) << listener.heard();
}

// Orca, running beside the pill as a blind user runs it, speaks every result the pill shows
// as it comes, in either language: the words it says are in its own log.
TEST_F(PillAccessibilityTest, OrcaSpeaksEachResultAsItComes) {
    if (!std::filesystem::exists("/usr/bin/orca"))
        GTEST_SKIP() << "Orca is not installed";
    // The desktop says a screen reader runs, as it does when the user turns Orca on.
    GDBusConnection* session = g_dbus_connection_new_for_address_sync(
        desktop->busAddress().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    GVariant* set = g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "ScreenReaderEnabled", g_variant_new_boolean(TRUE)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    ASSERT_NE(set, nullptr);
    g_variant_unref(set);
    g_object_unref(session);
    ASSERT_TRUE(loop.runUntil([&] { return driver->screenReaderRunning(); }, 30));

    panel->setShowsIdleBar(true);
    ASSERT_TRUE(loop.runUntil([&] { return !driver->isAnimating(); }, 30));
    test::TempDir dir;
    test::Orca orca(loop, server->display(), dir.path());
    ASSERT_EQ(orca.failure(), "");

    struct Row {
        PillLang lang;
        PillState state;
    };
    const Row rows[] = {
        {PillLang::en, PillState::inserted("")},
        {PillLang::en, PillState::copied()},
        {PillLang::en, PillState::refused(RefuseReason::noAccessibility)},
        {PillLang::ru, PillState::copied()},
        {PillLang::ru, PillState::inserted("")},
        {PillLang::ru, PillState::refused(RefuseReason::noAccessibility)},
    };
    PillLang shownIn = PillLang::en;
    for (const Row& row : rows) {
        const std::string said = PillCopy(row.lang).announcement(row.state, std::nullopt).value();
        SCOPED_TRACE(said);
        if (row.lang != shownIn) {
            panel.reset();
            panel = std::make_unique<PillPanel>(
                model, driver, row.lang,
                [](std::string_view text, double size, double weight, bool tabular) {
                    return PillFonts::width(text, size, weight, tabular);
                });
            shownIn = row.lang;
        }
        const auto from = orca.count();
        panel->show(row.state, std::nullopt);
        EXPECT_TRUE(orca.heardFrom(
            from, [&](const std::string& line) { return line.find(said) != std::string::npos; }))
            << "Orca said:\n" << orca.since(from);
        panel->hide();
    }
}

// The reader: runs only in the process a test above starts.
void walk(AtspiAccessible* node, int depth, const std::string& press, std::ofstream& out) {
    if (!node || depth > 12)
        return;
    AtspiStateSet* states = atspi_accessible_get_state_set(node);
    const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    if (states)
        g_object_unref(states);
    if (!showing && depth > 1)
        return;
    gchar* role = atspi_accessible_get_role_name(node, nullptr);
    gchar* name = atspi_accessible_get_name(node, nullptr);
    std::string action;
    if (AtspiAction* actions = atspi_accessible_get_action_iface(node)) {
        if (atspi_action_get_n_actions(actions, nullptr) > 0) {
            gchar* first = atspi_action_get_action_name(actions, 0, nullptr);
            action = first ? first : "";
            g_free(first);
            if (!press.empty() && press == (name ? name : ""))
                atspi_action_do_action(actions, 0, nullptr);
        }
        g_object_unref(actions);
    }
    out << (role ? role : "") << '\t' << (name ? name : "") << '\t' << action << '\n';
    g_free(role);
    g_free(name);
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        walk(child, depth + 1, press, out);
        if (child)
            g_object_unref(child);
    }
}

// The listening reader's parts of the pill's application and the file it writes to.
std::vector<AtspiAccessible*> held;
std::ofstream* heardFile = nullptr;

// Meets the object and everything below it, hidden or not, and keeps it: what the reader
// learns here it keeps as long as no event tells it otherwise.
void meet(AtspiAccessible* node, int depth) {
    if (!node || depth > 12)
        return;
    held.push_back(static_cast<AtspiAccessible*>(g_object_ref(node)));
    g_free(atspi_accessible_get_role_name(node, nullptr));
    g_free(atspi_accessible_get_name(node, nullptr));
    const int count = atspi_accessible_get_child_count(node, nullptr);
    for (int i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        meet(child, depth + 1);
        if (child)
            g_object_unref(child);
    }
}

// One event about a part it holds: the event, and the role and name it now knows.
void heard(AtspiEvent* event, void*) {
    if (std::find(held.begin(), held.end(), event->source) == held.end())
        return;
    gchar* role = atspi_accessible_get_role_name(event->source, nullptr);
    gchar* name = atspi_accessible_get_name(event->source, nullptr);
    *heardFile << event->type << '\t' << (role ? role : "") << '\t' << (name ? name : "")
               << std::endl;
    g_free(role);
    g_free(name);
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

void listen(AtspiAccessible* app, const std::string& out) {
    heardFile = new std::ofstream(out);
    meet(app, 0);
    AtspiEventListener* listener = atspi_event_listener_new(&heard, nullptr, nullptr);
    for (const char* kind :
         {"object:property-change:accessible-name", "object:state-changed:showing"})
        ASSERT_TRUE(atspi_event_listener_register(listener, kind, nullptr));
    // The bus takes the reader's wish for those events in order with its other messages: once
    // it has answered a later one, no event sent after "ready" can pass the reader by.
    DBusMessage* ping = dbus_message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Peer", "Ping");
    DBusMessage* pong =
        dbus_connection_send_with_reply_and_block(atspi_get_a11y_bus(), ping, 60'000, nullptr);
    dbus_message_unref(ping);
    ASSERT_NE(pong, nullptr);
    dbus_message_unref(pong);
    *heardFile << "ready" << std::endl;
    // A screen reader's own loop: with it, the client library keeps what it has read of each
    // object and updates it from events alone. The test ends this process when it is done.
    atspi_event_main();
}

TEST(PillScreenReader, Reads) {
    const char* value = std::getenv(readerVariable);
    if (!value)
        GTEST_SKIP() << "runs only as the reader of PillAccessibilityTest";
    std::istringstream fields(value);
    std::string pid, out, what;
    std::getline(fields, pid);
    std::getline(fields, out);
    std::getline(fields, what);
    const std::string press = what.rfind("press ", 0) == 0 ? what.substr(6) : "";
    ASSERT_EQ(atspi_init(), 0);
    AtspiAccessible* desktopNode = atspi_get_desktop(0);
    // The pill's application registered as its toolkit started, before any state was shown.
    bool seen = false;
    const int count = atspi_accessible_get_child_count(desktopNode, nullptr);
    for (int i = 0; i < count && !seen; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktopNode, i, nullptr);
        if (app && std::to_string(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            seen = true;
            if (what == "listen") {
                listen(app, out);
            } else {
                std::ofstream file(out);
                walk(app, 0, press, file);
            }
        }
        if (app)
            g_object_unref(app);
    }
    g_object_unref(desktopNode);
    EXPECT_TRUE(seen) << "the pill's application is not on the bus";
}

} // namespace
} // namespace talverin
