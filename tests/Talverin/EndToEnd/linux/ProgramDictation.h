#pragma once

// The programs people type in, and a desktop of the test's own on which one of them runs with
// its field focused, started before or after Talverin, typed into and read from outside.
#include "EndToEndFixture.h"

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace talverin {

namespace fs = std::filesystem;

constexpr const char* typed = "Dear team, ";
constexpr const char* userClipboard = "ORIGINAL";
// What the stand-in answers to every dictation.
constexpr const char* answer = "Hello from the stand-in.";
// Dictations back to back; then the user types these words and dictates once more.
constexpr int inARow = 3;
constexpr const char* typedBetween = " PS:";
constexpr int dictations = inARow + 1;

// Where the test reads what the field holds, from outside the program.
enum class View {
    // The focused element's text, as a screen reader reads it.
    accessible,
    // The page's field: the page names the window after the field ("field:<text>|" while it has
    // the focus), and the title bar shows it. A screen reader's read would wake a browser's
    // tree before Talverin does.
    title,
    // The terminal's input: the program in it writes each byte it gets to a file.
    output,
    // The program's own answer when asked what its buffer holds: an editor that draws its own
    // text (Emacs) shows the accessibility bus no text.
    asked,
};

// Which the user started first.
enum class Order {
    // The program open, its field focused and typed into, before Talverin starts.
    programFirst,
    // Talverin running; the user opens the program, clicks into its field and types.
    talverinFirst,
};
inline void PrintTo(Order order, std::ostream* out) {
    *out << (order == Order::programFirst ? "programFirst" : "talverinFirst");
}

// Where the test's desktop and its files are, for a program's command line.
struct Scene {
    fs::path home;
    fs::path page;
    fs::path output;
    // The document an editor opens, empty at first.
    fs::path note;
};

struct TargetProgram {
    const char* name;
    // WM_CLASS (name or class) of its main window.
    const char* windowClass;
    View view;
    // Its name on the accessibility bus; empty where the bus tells nothing of what its field
    // holds (xterm is not there, QTerminal and Emacs are there without their text).
    const char* accessibleName;
    std::vector<std::string> (*command)(const Scene&);
    // A server the program's command asks to open the window, started first, and the name it
    // owns on the session bus once it is ready.
    std::vector<std::string> (*server)(const Scene&) = nullptr;
    const char* serverName = nullptr;
    // What the field holds, for View::asked; none when the program does not answer.
    std::optional<std::string> (*ask)() = nullptr;
    // Whether it says that an element took the focus a moment after each change to its
    // document (Kate: a cell of its hidden Diagnostics panel, about 0.7 s later). Each dictation
    // then waits for that event, as a user who pauses after typing meets it.
    bool focusAfterEdit = false;
    // The name the request gives it: its own launcher entry's, where one is known.
    const char* knownAs = nullptr;
};
inline void PrintTo(const TargetProgram& p, std::ostream* out) {
    *out << p.name;
}

// What a command printed; none when it failed.
inline std::optional<std::string> outputOf(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string printed;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        printed.append(chunk, n);
    return ::pclose(pipe) == 0 ? std::optional(printed) : std::nullopt;
}

// The text of a string as Lisp prints it ("Dear \"team\"").
inline std::optional<std::string> lispString(const std::string& printed) {
    if (printed.empty() || printed.front() != '"')
        return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < printed.size(); ++i) {
        if (printed[i] == '"')
            return text;
        if (printed[i] == '\\' && i + 1 < printed.size()) {
            ++i;
            text += printed[i] == 'n' ? '\n' : printed[i];
        } else {
            text += printed[i];
        }
    }
    return std::nullopt;
}

// What Emacs's buffer of the note holds, asked of its server as `emacsclient` asks it.
inline std::optional<std::string> emacsNote() {
    const auto printed = outputOf("emacsclient --eval '(with-current-buffer \"note.txt\" "
                                  "(buffer-substring-no-properties (point-min) (point-max)))' "
                                  "2>/dev/null");
    return printed ? lispString(*printed) : std::nullopt;
}

// The terminal's program: takes each key as it comes, echoes it, and writes it to the file.
inline std::vector<std::string> recorder(const Scene& scene) {
    return {"sh", "-c", "stty -icanon; exec cat > \"$1\"", "sh", scene.output.string()};
}
inline std::vector<std::string> withRecorder(std::vector<std::string> command, const Scene& scene) {
    for (auto& part : recorder(scene))
        command.push_back(part);
    return command;
}

constexpr const char* terminalId = "org.talverin.TestTerminal";

// Chromium showing `page`, with a profile of the scene's own.
inline std::vector<std::string> chromiumShowing(const Scene& s, const fs::path& page) {
    // Chromium does not run as root without leaving its sandbox.
    return {"chromium",
            "--no-sandbox",
            "--no-first-run",
            "--no-default-browser-check",
            "--password-store=basic",
            "--user-data-dir=" + (s.home / "chromium").string(),
            "file://" + page.string()};
}

// Firefox showing `page`, with a profile of the scene's own.
inline std::vector<std::string> firefoxShowing(const Scene& s, const fs::path& page) {
    return {"firefox-esr", "--no-remote", "--new-instance", "--profile",
            (s.home / "firefox").string(), "file://" + page.string()};
}

const TargetProgram programs[] = {
    {"chromium", "chromium", View::title, "Chromium",
     [](const Scene& s) { return chromiumShowing(s, s.page); }},
    {"firefox", "firefox-esr", View::title, "Firefox",
     [](const Scene& s) { return firefoxShowing(s, s.page); }},
    {"featherpad", "featherpad", View::accessible, "FeatherPad",
     [](const Scene&) -> std::vector<std::string> { return {"featherpad"}; }},
    {"gnomeTextEditor", "gnome-text-editor", View::accessible, "gnome-text-editor",
     [](const Scene&) -> std::vector<std::string> {
         return {"gnome-text-editor", "--standalone"};
     }},
    {"mousepad", "mousepad", View::accessible, "mousepad",
     [](const Scene& s) -> std::vector<std::string> { return {"mousepad", s.note.string()}; }},
    {"gnomeTerminal", "gnome-terminal-server", View::output, "gnome-terminal-server",
     [](const Scene& s) {
         return withRecorder({"gnome-terminal", "--app-id", terminalId, "--"}, s);
     },
     [](const Scene&) -> std::vector<std::string> {
         return {"/usr/libexec/gnome-terminal-server", "--app-id", terminalId};
     },
     terminalId},
    {"xterm", "xterm", View::output, "",
     [](const Scene& s) {
         return withRecorder({"xterm", "-e"}, s);
     }},
    // KDE's editors open a welcome page unless they are given a document.
    {.name = "kwrite",
     .windowClass = "kwrite",
     .view = View::accessible,
     .accessibleName = "kwrite",
     .command = [](const Scene& s) -> std::vector<std::string> {
         return {"kwrite", s.note.string()};
     }},
    {.name = "kate",
     .windowClass = "kate",
     .view = View::accessible,
     .accessibleName = "kate",
     .command = [](const Scene& s) -> std::vector<std::string> {
         return {"kate", s.note.string()};
     },
     .focusAfterEdit = true},
    {.name = "konsole",
     .windowClass = "konsole",
     .view = View::output,
     .accessibleName = "konsole",
     .command =
         [](const Scene& s) {
             return withRecorder({"konsole", "--nofork", "--separate", "-e"}, s);
         },
     .knownAs = "Konsole"},
    {.name = "qterminal",
     .windowClass = "qterminal",
     .view = View::output,
     .accessibleName = "",
     .command =
         [](const Scene& s) {
             return withRecorder({"qterminal", "-e"}, s);
         }},
    {.name = "emacs",
     .windowClass = "emacs",
     .view = View::asked,
     .accessibleName = "",
     .command = [](const Scene& s) -> std::vector<std::string> {
         return {"emacs", "-Q", "--eval", "(server-start)", s.note.string()};
     },
     .ask = emacsNote,
     // Emacs's client shares its window class and names itself "Emacs (Client)".
     .knownAs = "Emacs (GUI)"},
};

// The matrix's row of the program named `name`.
inline TargetProgram programNamed(std::string_view name) {
    for (const TargetProgram& program : programs)
        if (program.name == name)
            return program;
    throw std::logic_error("no program " + std::string(name) + " in the matrix");
}

// A page whose field has the focus and fills the window, and which names its window after the
// field's text, and after it "keys" once a key has reached the page.
constexpr const char* page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body style="margin:0"><textarea id="field" autofocus
 style="position:fixed;top:0;left:0;width:100vw;height:100vh;box-sizing:border-box"></textarea>
<script>
const field = document.getElementById('field');
let keys = false;
function show() {
  const focused = document.hasFocus() && document.activeElement === field;
  document.title = focused ? 'field:' + field.value + '|' + (keys ? 'keys' : '') : 'unfocused';
}
for (const e of ['input', 'focus', 'blur']) field.addEventListener(e, show);
window.addEventListener('focus', show);
window.addEventListener('blur', show);
window.addEventListener('keydown', () => { keys = true; show(); }, true);
field.focus();
show();
</script></body></html>
)";

// Left Shift on an X server's default keymap: it types nothing and opens nothing.
constexpr unsigned leftShift = 50;

// Firefox's first start shows its welcome and its privacy notice in tabs of their own, which
// would take the focus from the page.
constexpr const char* firefoxPreferences = R"(
user_pref("browser.shell.checkDefaultBrowser", false);
user_pref("browser.startup.homepage_override.mstone", "ignore");
user_pref("browser.aboutwelcome.enabled", false);
user_pref("datareporting.policy.dataSubmissionEnabled", false);
user_pref("datareporting.policy.dataSubmissionPolicyBypassNotification", true);
user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);
user_pref("browser.startup.firstrunSkipsHomepage", true);
user_pref("app.update.disabledForTesting", true);
)";

inline std::string rtrim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// The focus events that programs send on the accessibility bus, as any client there sees them.
// The test's subscription registers no listener with the registry, so no program sends an event
// on the test's account: they send them for Talverin's listener.
class FocusEvents {
public:
    explicit FocusEvents(const std::string& sessionBus) {
        GDBusConnection* session = connect(sessionBus);
        if (!session)
            return;
        GVariant* address = g_dbus_connection_call_sync(
            session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        g_object_unref(session);
        if (!address)
            return;
        const gchar* text = nullptr;
        g_variant_get(address, "(&s)", &text);
        m_bus = connect(text ? text : "");
        g_variant_unref(address);
        if (!m_bus)
            return;
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_subscription = g_dbus_connection_signal_subscribe(
            m_bus, nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr, "focused",
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer self) {
                GVariant* set = g_variant_get_child_value(parameters, 1);
                if (g_variant_is_of_type(set, G_VARIANT_TYPE_INT32) &&
                    g_variant_get_int32(set) == 1)
                    static_cast<FocusEvents*>(self)->m_senders.push_back(sender);
                g_variant_unref(set);
            },
            this, nullptr);
        g_main_context_pop_thread_default(m_context);
        // Once the bus has answered a later question it has taken the subscription's rule.
        GVariant* id = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        if (id)
            g_variant_unref(id);
    }
    ~FocusEvents() {
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
        if (m_context)
            g_main_context_unref(m_context);
        if (m_bus)
            g_object_unref(m_bus);
    }
    FocusEvents(const FocusEvents&) = delete;
    FocusEvents& operator=(const FocusEvents&) = delete;

    bool isOpen() const { return m_subscription != 0; }

    // How many focus events the processes of group `group` have sent so far.
    std::size_t sentBy(pid_t group) {
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        std::size_t n = 0;
        for (const auto& sender : m_senders)
            n += ::getpgid(pidOf(sender)) == group ? 1 : 0;
        return n;
    }

    // Waits until the processes of group `group` have sent more than `count` focus events.
    bool waitForMore(pid_t group, std::size_t count, double seconds) {
        const double deadline = test::monotonicNow() + seconds;
        while (sentBy(group) <= count && test::monotonicNow() < deadline) {
            // The event wakes the wait at once; the second only lets it look at its deadline.
            GSource* tick = g_timeout_source_new(1000);
            g_source_set_callback(
                tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, m_context);
            g_main_context_iteration(m_context, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
        }
        return sentBy(group) > count;
    }

private:
    static GDBusConnection* connect(const std::string& address) {
        if (address.empty())
            return nullptr;
        return g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }

    pid_t pidOf(const std::string& sender) {
        if (const auto known = m_pids.find(sender); known != m_pids.end())
            return known->second;
        GVariant* answer = g_dbus_connection_call_sync(
            m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", sender.c_str()),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
        guint32 pid = 0;
        if (answer) {
            g_variant_get(answer, "(u)", &pid);
            g_variant_unref(answer);
        }
        return m_pids[sender] = static_cast<pid_t>(pid);
    }

    GDBusConnection* m_bus = nullptr;
    GMainContext* m_context = nullptr;
    guint m_subscription = 0;
    std::vector<std::string> m_senders;
    std::map<std::string, pid_t> m_pids;
};

// A desktop of the test's own with its sound server and window manager, on which one program
// is started and typed into.
class ProgramDesktopTest : public test::EndToEndTest {
protected:
    ProgramDesktopTest() : EndToEndTest("1280x800x24") {}

    void SetUp() override {
        // Everything that plays or records sound finds the test's own server; the programs
        // keep their runtime files apart from other tests'.
        microphone = std::make_unique<test::VirtualMicrophone>(home.path() / "sound");
        ::setenv("PULSE_SERVER", microphone->address().c_str(), 1);
        const fs::path runtime = home.path() / "runtime";
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EndToEndTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(microphone->start(patience)) << "the test's sound server did not start:\n"
                                                 << microphone->log();
        windows = std::make_unique<test::ManagedWindows>(server.display());
        ASSERT_TRUE(windows->isOpen());
        windowManager = std::make_unique<test::DesktopProgram>(
            std::vector<std::string>{"openbox", "--sm-disable"},
            std::map<std::string, std::string>{}, home.path() / "openbox.log");
        ASSERT_TRUE(test::waitFor([&] { return windows->hasWindowManager(); }, patience))
            << "openbox did not start: " << windowManager->output();
        // A short sentence: three of them are spoken in a row.
        fs::create_directories(home.path() / "short");
        speech = test::makeSpeech(home.path() / "short", "hello there, a short test");

        scene.home = home.path() / "programs";
        scene.page = home.path() / "page.html";
        scene.output = home.path() / "terminal-input";
        scene.note = scene.home / "note.txt";
        fs::create_directories(scene.home / "firefox");
        test::writeFile(scene.page, page);
        test::writeFile(scene.home / "firefox" / "user.js", firefoxPreferences);
        test::writeFile(scene.note, "");
        focusEvents = std::make_unique<FocusEvents>(desktop->busAddress());
        ASSERT_TRUE(focusEvents->isOpen());
    }

    void TearDown() override {
        EndToEndTest::TearDown();
        if (field)
            g_object_unref(field);
        program.reset();
        service.reset();
        windowManager.reset();
        focusEvents.reset();
    }

    // The environment every program of the desktop gets.
    std::map<std::string, std::string> programEnvironment() const {
        return {{"GDK_BACKEND", "x11"},
                {"LANG", "C.UTF-8"},
                // Xvfb has no GPU; GTK 4 draws with cairo rather than through a software GL.
                {"GSK_RENDERER", "cairo"},
                {"QT_QPA_PLATFORM", "xcb"}};
    }

    // Starts the program and waits until its window is in front with its field focused, the
    // window brought there as the user does in `order`: activated as a click on it would, or,
    // once the program shows its field, a click into the middle of its text. Then types into the
    // field and waits until the field shows what was typed.
    void openProgram(const TargetProgram& target, Order order) {
        if (target.server) {
            service = std::make_unique<test::DesktopProgram>(
                target.server(scene), programEnvironment(), home.path() / "server.log");
            ASSERT_TRUE(waitForBusName(target.serverName))
                << target.name << ": its server did not start: " << service->output();
        }
        program = std::make_unique<test::DesktopProgram>(
            target.command(scene), programEnvironment(), home.path() / "program.log");
        Window window = None;
        ASSERT_TRUE(test::waitFor(
            [&] { return (window = windows->withClass(target.windowClass)) != None; }, patience))
            << target.name << ": no window of class " << target.windowClass << "\n"
            << program->output();
        mainWindow = window;
        if (order == Order::programFirst) {
            windows->activate(window);
        } else {
            ASSERT_TRUE(
                test::waitFor([&] { return shown(window) && fieldReady(target); }, patience))
                << target.name << ": it never showed its field; it shows \""
                << view(target).value_or("<nothing>") << "\"\n"
                << program->output();
            clickInto(window);
        }
        ASSERT_TRUE(test::waitFor(
            [&] { return windows->active() == window && windows->hasInputFocus(window); },
            patience))
            << target.name << ": the window manager did not activate its window";
        ASSERT_TRUE(test::waitFor([&] { return fieldReady(target); }, patience))
            << target.name << ": its field did not take the focus; it shows \""
            << view(target).value_or("<nothing>") << "\"\n"
            << program->output();
        if (target.view == View::title)
            ASSERT_TRUE(takesKeys()) << target.name << ": its page never saw a key\n"
                                     << program->output();
        type(target, typed, typed);
    }

    // Types `words` into the program and waits until its field shows `expected`.
    void type(const TargetProgram& target, const std::string& words, const std::string& expected) {
        if (app)
            edited = focusEvents->sentBy(program->pid());
        ASSERT_EQ(test::shell("xdotool type --delay 20 " + quoted(words)), 0);
        ASSERT_TRUE(test::waitFor([&] { return view(target) == expected; }, patience))
            << target.name << ": the field shows \"" << view(target).value_or("<nothing>")
            << "\" after typing \"" << words << "\"\n"
            << program->output();
        // The program in a terminal has the bytes before the terminal has drawn their echo:
        // the user sees the words, and dictates, once the screen shows them before the cursor.
        ASSERT_TRUE(test::waitFor([&] { return screenShows(target, words); }, patience))
            << target.name << ": the terminal's screen never showed \"" << words
            << "\" before its cursor; a screen reader reads " << screenRead(target);
    }

    // What a screen reader finds in the terminal: its text up to the cursor, or what it found
    // instead.
    std::string screenRead(const TargetProgram& target) {
        const auto read = test::readFocusedText(target.accessibleName, 40);
        if (!read)
            return "no focused text";
        if (read->caret < 0 || static_cast<std::size_t>(read->caret) > read->text.size())
            return "a cursor at " + std::to_string(read->caret) + " in \"" + read->text + "\"";
        const std::size_t end = static_cast<std::size_t>(read->caret);
        return "\"" + read->text.substr(end > 80 ? end - 80 : 0, end > 80 ? 80 : end) +
               "\" before the cursor (" + read->role + ")";
    }

    // Whether a terminal that shows its screen to a screen reader has `words` just before its
    // cursor; true for every other program, whose field is read as it is.
    bool screenShows(const TargetProgram& target, const std::string& words) {
        if (target.view != View::output || !*target.accessibleName)
            return true;
        const auto read = test::readFocusedText(target.accessibleName, 40);
        if (!read || read->role != "terminal")
            return true;
        return read->caret >= 0 && static_cast<std::size_t>(read->caret) <= read->text.size() &&
               read->text.substr(0, static_cast<std::size_t>(read->caret)).ends_with(words);
    }

    // Whether the window is on the screen.
    bool shown(Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(keyboard->display(), window, &attributes) &&
               attributes.map_state == IsViewable;
    }

    // Clicks the middle of the window with the pointer's first button: where an editor's or a
    // terminal's text is, and where the page's field is.
    void clickInto(Window window) {
        Display* display = keyboard->display();
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        int x = 0, y = 0;
        Window child = None;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), attributes.width / 2,
                              attributes.height / 2, &x, &y, &child);
        XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }

    // Whether the page sees keys. A browser that has drawn its page and focused the field may
    // still drop keys while it loads its keyboard map on a thread of its own (Chromium does, on
    // a loaded machine): the user's first words would be lost before Talverin ever started. So
    // Shift, which types nothing, is tapped until the page reports a key.
    bool takesKeys() {
        const auto seen = [&] {
            return windows->title(mainWindow).find("|keys") != std::string::npos;
        };
        const double deadline = test::monotonicNow() + patience;
        while (!seen() && test::monotonicNow() < deadline) {
            keyboard->tap(leftShift);
            test::waitFor(seen, 0.5);
        }
        return seen();
    }

    // The field has the focus and nothing in it yet.
    bool fieldReady(const TargetProgram& target) {
        // The terminal's program makes its file once it takes keys.
        return target.view == View::output ? fs::exists(scene.output) : view(target) == "";
    }

    // What the field holds, read from outside; none when it cannot be read.
    std::optional<std::string> view(const TargetProgram& target) {
        switch (target.view) {
        case View::accessible: {
            if (field) {
                if (auto text = test::textOf(field))
                    return text;
                g_object_unref(field);
                field = nullptr;
            }
            // Toolkits nest a document's text deep in their tree.
            field = test::findFocusedText(target.accessibleName, 40, true);
            return field ? test::textOf(field) : std::nullopt;
        }
        case View::title: {
            const std::string title = windows->title(mainWindow);
            const auto begin = title.find("field:");
            const auto end = title.rfind('|');
            if (begin != 0 || end == std::string::npos)
                return std::nullopt;
            return title.substr(6, end - 6);
        }
        case View::output:
            if (!fs::exists(scene.output))
                return std::nullopt;
            return test::readFile(scene.output);
        case View::asked:
            return target.ask();
        }
        return std::nullopt;
    }

    // Whether every paste that borrowed the user's clipboard has given it back: such a paste
    // says when it will ("restore=0.8s"), and each ends with a line of what became of the
    // clipboard.
    bool clipboardGivenBack() {
        const auto lines = [&](const std::function<bool(const std::string&)>& counted) {
            std::istringstream log(app->log());
            int n = 0;
            for (std::string line; std::getline(log, line);)
                n += counted(line) ? 1 : 0;
            return n;
        };
        const auto borrowed = [](const std::string& line) {
            const auto restore = line.find(" restore=");
            return line.find("Inserter: paste") != std::string::npos &&
                   restore != std::string::npos &&
                   std::isdigit(static_cast<unsigned char>(line[restore + 9]));
        };
        const auto settled = [](const std::string& line) {
            return line.find("Inserter: clipboard ") != std::string::npos;
        };
        return test::waitFor([&] { return lines(settled) >= lines(borrowed); }, patience);
    }

    std::unique_ptr<test::VirtualMicrophone> microphone;
    std::unique_ptr<test::ManagedWindows> windows;
    std::unique_ptr<test::DesktopProgram> windowManager;
    std::unique_ptr<test::DesktopProgram> service;
    std::unique_ptr<test::DesktopProgram> program;
    std::unique_ptr<FocusEvents> focusEvents;
    // How many focus events the program had sent when the user last changed its document while
    // Talverin ran; none before that.
    std::optional<std::size_t> edited;
    AtspiAccessible* field = nullptr;
    Window mainWindow = None;
    Scene scene;
};

class ProgramDictationTest
    : public ProgramDesktopTest,
      public ::testing::WithParamInterface<std::tuple<TargetProgram, Order>> {};

} // namespace talverin
