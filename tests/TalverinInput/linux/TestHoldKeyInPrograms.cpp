// labels: x11 atspi
// links: TalverinInsertLinux
// timeout: 240
//
// Right Alt as the hold key, pressed through XTest with its exact keycode, in real programs
// whose menu bar opens on a lone Alt: Firefox and FeatherPad (Qt 5). After a dictation's hold
// the keyboard focus is still in the text field, as the accessibility tree shows it and as the
// next typed letter proves; a short tap still reaches the program as the user's own key and
// opens its menu bar.
#include "TalverinInput/KeyTap.h"
#include "TalverinInput/linux/KeySourceX11.h"
#include "TalverinInsert/linux/AccessibleDesktop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

// After gtest, whose headers Xlib's macros (None ...) would break.
#include "RawKeyWatch.h"

namespace talverin {
namespace {

namespace fs = std::filesystem;

constexpr int xRightAlt = 108;
constexpr int xX = 53; // "x" on the server's default keymap
// How long the test waits for what comes within moments on an idle machine; a browser's
// first start on a loaded one takes the longest.
constexpr double patience = 120;

// One program of the user's, in a process group of its own so that its helpers end with it.
class UserProgram {
public:
    UserProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& env) {
        m_pid = ::fork();
        if (m_pid != 0)
            return;
        ::setpgid(0, 0);
        for (const auto& entry : env)
            ::putenv(const_cast<char*>(entry.c_str()));
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ~UserProgram() {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    UserProgram(const UserProgram&) = delete;
    UserProgram& operator=(const UserProgram&) = delete;

private:
    pid_t m_pid = -1;
};

// What has the focus in one application, as a screen reader finds it.
struct Focused {
    std::string role;
    std::string text; // empty for an element without text
};

std::vector<Focused> focusedIn(const std::string& application) {
    std::vector<Focused> found;
    auto visit = [&](auto&& self, AtspiAccessible* node, int depth) -> void {
        if (depth > 40)
            return;
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        if (states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED)) {
            Focused focused;
            if (gchar* role = atspi_accessible_get_role_name(node, nullptr)) {
                focused.role = role;
                g_free(role);
            }
            if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
                if (gchar* all = atspi_text_get_text(text, 0, -1, nullptr)) {
                    focused.text = all;
                    g_free(all);
                }
                g_object_unref(text);
            }
            found.push_back(focused);
        }
        if (states)
            g_object_unref(states);
        const gint children = std::min(atspi_accessible_get_child_count(node, nullptr), 400);
        for (gint i = 0; i < children; ++i) {
            if (AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr)) {
                self(self, child, depth + 1);
                g_object_unref(child);
            }
        }
    };
    AtspiAccessible* desktop = atspi_get_desktop(0);
    const gint applications = desktop ? atspi_accessible_get_child_count(desktop, nullptr) : 0;
    for (gint i = 0; i < applications; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        gchar* name = atspi_accessible_get_name(app, nullptr);
        if (name && application == name) {
            // What the tree kept of an earlier read may be out of date.
            atspi_accessible_clear_cache(app);
            visit(visit, app, 0);
        }
        g_free(name);
        g_object_unref(app);
    }
    if (desktop)
        g_object_unref(desktop);
    return found;
}

bool isMenu(const Focused& focused) {
    return focused.role == "menu" || focused.role == "menu bar" || focused.role == "menu item";
}

struct ProgramCase {
    std::string name;
    std::string application; // its name in the accessibility tree
    std::string fieldRole;
    std::string initialText;
    // The command line, given the test's folder.
    std::function<std::vector<std::string>(const fs::path&)> command;
};

class HoldKeyInProgram : public ::testing::TestWithParam<ProgramCase> {
protected:
    void SetUp() override {
        NEED_PRIVATE_X_SERVER(server);
        // libatspi connects to one accessibility bus per process and keeps it; the test runner
        // starts each test in a process of its own.
        static bool connectedBefore = false;
        if (std::exchange(connectedBefore, true))
            GTEST_SKIP() << "one accessibility bus per process: run this test on its own";
        desktop = std::make_unique<test::AccessibleDesktop>(server.display());
        ASSERT_TRUE(desktop->waitForLauncher()) << "no accessibility bus launcher";
        ASSERT_TRUE(desktop->enableAccessibility());
        ASSERT_TRUE(desktop->startRegistry());
        atspi_init();
        driver = XOpenDisplay(server.display().c_str());
        ASSERT_NE(driver, nullptr);

        // The programs keep their settings in the test's folder, which names HOME.
        fs::create_directories(temp.home());
        const std::vector<std::string> env = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                              "MOZ_CRASHREPORTER_DISABLE=1"};
        windowManager =
            std::make_unique<UserProgram>(std::vector<std::string>{"openbox", "--sm-disable"}, env);
        program = std::make_unique<UserProgram>(GetParam().command(temp.path()), env);
        ASSERT_TRUE(until([this] { return fieldHasFocus(); }, patience))
            << GetParam().application << " did not show its focused field";
    }

    void TearDown() override {
        if (tap)
            tap->stop();
        tap.reset();
        program.reset();
        windowManager.reset();
        if (driver)
            XCloseDisplay(driver);
    }

    // Reads the tree every tenth of a second, pumping the main queue in between, until `done`
    // holds or `seconds` pass.
    bool until(const std::function<bool()>& done, double seconds) {
        const double deadline = test::monotonicNow() + seconds;
        while (!done()) {
            if (test::monotonicNow() >= deadline)
                return false;
            loop.runFor(0.1);
        }
        return true;
    }

    // The field is focused and holds its first text with `typed` more letters, wherever the
    // caret put them, and no menu has the focus.
    bool fieldHasFocus(const std::string& typed = {}) {
        const std::string& initial = GetParam().initialText;
        const auto holds = [&](const std::string& text) {
            if (text.size() != initial.size() + typed.size())
                return false;
            for (std::size_t at = 0; at <= initial.size(); ++at)
                if (text == initial.substr(0, at) + typed + initial.substr(at))
                    return true;
            return false;
        };
        const auto focused = focusedIn(GetParam().application);
        const bool field = std::any_of(focused.begin(), focused.end(), [&](const Focused& f) {
            return f.role == GetParam().fieldRole && holds(f.text);
        });
        return field && std::none_of(focused.begin(), focused.end(), isMenu);
    }

    bool aMenuHasFocus() {
        const auto focused = focusedIn(GetParam().application);
        return std::any_of(focused.begin(), focused.end(), isMenu);
    }

    void makeTap() {
        auto synthetic = std::make_shared<SyntheticInput>();
        KeyTap::System system{
            [] { return true; },
            [display = server.display(), synthetic]() -> std::unique_ptr<KeySource> {
                return std::make_unique<KeySourceX11>(synthetic, display);
            },
            KeySourceX11::canSee, std::make_shared<NotificationCenter>()};
        tap = std::make_unique<KeyTap>(HoldKey::rightOption, system);
        tap->onRelease = [this](double) { heard.push_back("release"); };
        tap->onCancel = [this](KeyCancelReason reason, double) {
            heard.push_back("cancel(" + std::string(toString(reason)) + ")");
        };
        ASSERT_TRUE(tap->start());
    }

    void post(int keycode, bool down) {
        XTestFakeKeyEvent(driver, static_cast<unsigned>(keycode), down ? True : False, 0);
    }

    void typeX() {
        post(xX, true);
        post(xX, false);
        XSync(driver, False);
    }

    test::RealTimeLoop loop;
    test::PrivateXServer server{"1280x800x24"};
    test::TempDir temp;
    std::unique_ptr<test::AccessibleDesktop> desktop;
    Display* driver = nullptr;
    std::unique_ptr<UserProgram> windowManager;
    std::unique_ptr<UserProgram> program;
    std::unique_ptr<KeyTap> tap;
    std::vector<std::string> heard;
};

TEST_P(HoldKeyInProgram, AHoldLeavesTheFocusInTheFieldAndATapOpensTheMenuBar) {
    makeTap();
    test::RawKeyWatch keys(server.display());
    ASSERT_TRUE(keys.isReady());

    // A dictation's hold: down until the key tap has masked it, then up.
    post(xRightAlt, true);
    XSync(driver, False);
    ASSERT_TRUE(keys.waitUntil(
        [](const auto& strokes) {
            return std::count_if(strokes.begin(), strokes.end(),
                                 [](const auto& s) { return s.keycode != xRightAlt; }) >= 2;
        },
        patience))
        << "no key inside the hold";
    post(xRightAlt, false);
    XSync(driver, False);
    ASSERT_TRUE(loop.runUntil([&] { return !heard.empty(); }, patience));
    EXPECT_EQ(heard, std::vector<std::string>{"release"}) << "the mask is not the user's key";
    // The letter lands in the field only when the release left the focus there.
    typeX();
    EXPECT_TRUE(until([&] { return fieldHasFocus("x"); }, patience))
        << "the focus left the field after the hold";

    // A short tap is the user's, for the program: its menu bar takes the focus.
    const std::size_t before = 6; // right Alt and the mask, down and up; then "x"
    ASSERT_TRUE(keys.waitUntil([](const auto& strokes) { return strokes.size() >= 6; }, patience));
    post(xRightAlt, true);
    post(xRightAlt, false);
    XSync(driver, False);
    EXPECT_TRUE(until([&] { return aMenuHasFocus(); }, patience))
        << "a lone tap did not reach the program";
    keys.waitUntil([&](const auto& strokes) { return strokes.size() >= before + 2; }, patience);
    EXPECT_EQ(std::vector<test::RawKeyWatch::Stroke>(
                  keys.heard().begin() + static_cast<std::ptrdiff_t>(before), keys.heard().end()),
              (std::vector<test::RawKeyWatch::Stroke>{{xRightAlt, true}, {xRightAlt, false}}));
}

void PrintTo(const ProgramCase& program, std::ostream* out) {
    *out << program.name;
}

std::vector<std::string> firefox(const fs::path& folder) {
    const fs::path page = folder / "page.html";
    std::ofstream(page) << "<!doctype html><title>Letter</title>"
                           "<textarea autofocus>Dear team, </textarea>";
    fs::create_directories(folder / "profile");
    return {"firefox-esr",
            "--no-remote",
            "--new-instance",
            "--profile",
            (folder / "profile").string(),
            "file://" + page.string()};
}

std::vector<std::string> featherpad(const fs::path&) {
    return {"featherpad"};
}

INSTANTIATE_TEST_SUITE_P(
    Programs, HoldKeyInProgram,
    ::testing::Values(ProgramCase{"Firefox", "Firefox", "entry", "Dear team, ", firefox},
                      ProgramCase{"FeatherPad", "FeatherPad", "text", "", featherpad}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace talverin
