// labels: x11 atspi pulse net keyring
// links: TalverinInsertLinux
// timeout: 400
// processors: 2
//
// Dictation into the programs people type in, as a new user meets it: the program is open with
// its main field focused and "Dear team, " typed into it, the clipboard holds the user's
// "ORIGINAL", and then Talverin starts and the user dictates three times in a row with right Alt.
// Each program runs on a desktop of its own (X server, window manager, buses, sound server), so
// the programs run side by side with each other and with the other tests.
#include "EndToEndFixture.h"

#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace talverin {
namespace {

namespace fs = std::filesystem;

constexpr const char* typed = "Dear team, ";
constexpr const char* userClipboard = "ORIGINAL";
// What the stand-in answers to every dictation.
constexpr const char* answer = "Hello from the stand-in.";
constexpr int dictations = 3;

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
};

// Where the test's desktop and its files are, for a program's command line.
struct Scene {
    fs::path home;
    fs::path page;
    fs::path output;
};

struct TargetProgram {
    const char* name;
    // WM_CLASS (name or class) of its main window.
    const char* windowClass;
    View view;
    // Its name on the accessibility bus; empty where it has none, and so tells nothing of what
    // its field holds.
    const char* accessibleName;
    std::vector<std::string> (*command)(const Scene&);
    // A server the program's command asks to open the window, started first, and the name it
    // owns on the session bus once it is ready.
    std::vector<std::string> (*server)(const Scene&) = nullptr;
    const char* serverName = nullptr;
    // Whether the program tells where the caret is in a field typed into before Talverin first
    // read it. Firefox answers the field's start, or nothing, until the caret next moves: the
    // first dictation's context cannot be the text before the caret there.
    bool caretKnownAtFirst = true;
};
void PrintTo(const TargetProgram& p, std::ostream* out) {
    *out << p.name;
}

// The terminal's program: takes each key as it comes, echoes it, and writes it to the file.
std::vector<std::string> recorder(const Scene& scene) {
    return {"sh", "-c", "stty -icanon; exec cat > \"$1\"", "sh", scene.output.string()};
}
std::vector<std::string> withRecorder(std::vector<std::string> command, const Scene& scene) {
    for (auto& part : recorder(scene))
        command.push_back(part);
    return command;
}

constexpr const char* terminalId = "org.talverin.TestTerminal";

const TargetProgram programs[] = {
    {"chromium", "chromium", View::title, "Chromium",
     [](const Scene& s) -> std::vector<std::string> {
         // Chromium does not run as root without leaving its sandbox.
         return {"chromium",
                 "--no-sandbox",
                 "--no-first-run",
                 "--no-default-browser-check",
                 "--password-store=basic",
                 "--user-data-dir=" + (s.home / "chromium").string(),
                 "file://" + s.page.string()};
     }},
    {"firefox", "firefox-esr", View::title, "Firefox",
     [](const Scene& s) -> std::vector<std::string> {
         return {"firefox-esr",
                 "--no-remote",
                 "--new-instance",
                 "--profile",
                 (s.home / "firefox").string(),
                 "file://" + s.page.string()};
     },
     nullptr, nullptr, false},
    {"featherpad", "featherpad", View::accessible, "FeatherPad",
     [](const Scene&) -> std::vector<std::string> { return {"featherpad"}; }},
    {"gnomeTextEditor", "gnome-text-editor", View::accessible, "gnome-text-editor",
     [](const Scene&) -> std::vector<std::string> {
         return {"gnome-text-editor", "--standalone"};
     }},
    {"mousepad", "mousepad", View::accessible, "mousepad",
     [](const Scene&) -> std::vector<std::string> { return {"mousepad"}; }},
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
};

// A page whose field has the focus and which names its window after the field's text, and
// after it "keys" once a key has reached the page.
constexpr const char* page = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body><textarea id="field" rows="6" cols="60" autofocus></textarea>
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

std::string rtrim(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

// What the field holds after `count` dictations that each landed.
std::string expectedAfter(int count) {
    std::string text = typed;
    for (int i = 0; i < count; ++i)
        text += std::string(i == 0 ? "" : " ") + answer;
    return text;
}

class ProgramDictationTest : public test::EndToEndTest,
                             public ::testing::WithParamInterface<TargetProgram> {
protected:
    ProgramDictationTest() : EndToEndTest("1280x800x24") {}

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
        fs::create_directories(scene.home / "firefox");
        test::writeFile(scene.page, page);
        test::writeFile(scene.home / "firefox" / "user.js", firefoxPreferences);
    }

    void TearDown() override {
        EndToEndTest::TearDown();
        if (field)
            g_object_unref(field);
        program.reset();
        service.reset();
        windowManager.reset();
    }

    // The environment every program of the desktop gets.
    std::map<std::string, std::string> programEnvironment() const {
        return {{"GDK_BACKEND", "x11"},
                {"LANG", "C.UTF-8"},
                // Xvfb has no GPU; GTK 4 draws with cairo rather than through a software GL.
                {"GSK_RENDERER", "cairo"},
                {"QT_QPA_PLATFORM", "xcb"}};
    }

    // Starts the program, brings its window to the front as a click would, waits until its
    // field has the focus, types into it and waits until the field shows what was typed.
    void openProgram(const TargetProgram& target) {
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
        windows->activate(window);
        ASSERT_TRUE(test::waitFor(
            [&] { return windows->active() == window && windows->hasInputFocus(window); },
            patience))
            << target.name << ": the window manager did not activate its window";
        mainWindow = window;
        ASSERT_TRUE(test::waitFor([&] { return fieldReady(target); }, patience))
            << target.name << ": its field did not take the focus; it shows \""
            << view(target).value_or("<nothing>") << "\"\n"
            << program->output();
        if (target.view == View::title)
            ASSERT_TRUE(takesKeys()) << target.name << ": its page never saw a key\n"
                                     << program->output();
        ASSERT_EQ(test::shell(std::string("xdotool type --delay 20 ") + quoted(typed)), 0);
        ASSERT_TRUE(test::waitFor([&] { return view(target) == typed; }, patience))
            << target.name << ": the field shows \"" << view(target).value_or("<nothing>")
            << "\" after typing \"" << typed << "\"\n"
            << program->output();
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
        }
        return std::nullopt;
    }

    std::unique_ptr<test::VirtualMicrophone> microphone;
    std::unique_ptr<test::ManagedWindows> windows;
    std::unique_ptr<test::DesktopProgram> windowManager;
    std::unique_ptr<test::DesktopProgram> service;
    std::unique_ptr<test::DesktopProgram> program;
    AtspiAccessible* field = nullptr;
    Window mainWindow = None;
    Scene scene;
};

TEST_P(ProgramDictationTest, ThreeDictationsInARowLandInTheFocusedField) {
    const TargetProgram& target = GetParam();
    const double started = test::monotonicNow();
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    openProgram(target);
    if (HasFatalFailure())
        return;
    clipboardOwner =
        test::ownClipboard(server.display(), keyboard->display(), "UTF8_STRING", userClipboard);
    const std::string summary = launch(&standin);
    ASSERT_NE(summary.find("key tap running"), std::string::npos) << summary;

    std::vector<std::string> outcomes;
    std::vector<std::string> releaseToText;
    // What the field held before each dictation, read from outside.
    std::vector<std::string> held;
    for (int i = 1; i <= dictations; ++i) {
        SCOPED_TRACE(std::string(target.name) + ", dictation " + std::to_string(i));
        const std::string before = view(target).value_or("");
        held.push_back(before);
        const std::size_t from = app->log().size();
        hold(speech);
        const std::string line = dictationLine(from);
        // The words after what was there, a space between them where there was none.
        const std::string expected =
            before +
            (before.empty() || std::isspace(static_cast<unsigned char>(before.back())) ? "" : " ") +
            answer;
        const bool inserted = line.find("Dictation: inserted") != std::string::npos;
        // Inserted: the text shows as soon as the program has taken it. Anything else put
        // nothing into the field, which is read as it is.
        const bool shown =
            inserted && test::waitFor([&] { return view(target) == expected; }, patience);
        releaseToText.push_back(
            shown ? std::to_string(std::lround((test::monotonicNow() - released) * 1000)) + " ms"
                  : "-");
        outcomes.push_back(line.empty() ? "<no outcome>" : line.substr(line.find("Dictation: ")));
        EXPECT_TRUE(inserted) << target.name << ", dictation " << i << ": " << line;
        EXPECT_EQ(view(target).value_or("<the field cannot be read>"), expected)
            << target.name << ", dictation " << i << ": the field's text";
    }
    EXPECT_EQ(view(target).value_or(""), expectedAfter(dictations))
        << target.name << ": the field's text after " << dictations << " dictations";

    // The user's clipboard is back once every paste has been fetched and the clipboard
    // restored: a paste that borrowed the clipboard says when it gives it back ("restore=0.8s"),
    // and each such paste ends with a line of what became of the clipboard.
    const auto lines = [&](const std::function<bool(const std::string&)>& counted) {
        std::istringstream log(app->log());
        int n = 0;
        for (std::string line; std::getline(log, line);)
            n += counted(line) ? 1 : 0;
        return n;
    };
    const auto borrowed = [](const std::string& line) {
        const auto restore = line.find(" restore=");
        return line.find("Inserter: paste") != std::string::npos && restore != std::string::npos &&
               std::isdigit(static_cast<unsigned char>(line[restore + 9]));
    };
    const auto settled = [](const std::string& line) {
        return line.find("Inserter: clipboard ") != std::string::npos;
    };
    EXPECT_TRUE(test::waitFor([&] { return lines(settled) >= lines(borrowed); }, patience))
        << target.name << ": a paste's borrowed clipboard was never given back";
    const std::string clipboard = test::pasteClipboard(server.display(), "UTF8_STRING");
    EXPECT_EQ(clipboard, userClipboard) << target.name << ": the clipboard's bytes at the end";

    // What the backend was told of the field: the text before the caret, each time.
    const auto stats = standin.stats();
    EXPECT_EQ(stats["problems"], nlohmann::json::array()) << stats.dump(2);
    const auto& sent = stats["dictates"];
    std::vector<std::string> contexts;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string before = sent[i]["meta"].value("before", "");
        contexts.push_back(before);
        // A terminal's text runs on to the end of its screen.
        const std::string want = i < held.size() ? rtrim(held[i]) : std::string();
        // xterm has no accessibility: nothing tells what it holds.
        if (*target.accessibleName && (i > 0 || target.caretKnownAtFirst))
            EXPECT_TRUE(rtrim(before).ends_with(want))
                << target.name << ", dictation " << i + 1 << ": the context sent was \"" << before
                << "\", the field held \"" << (i < held.size() ? held[i] : "?") << "\"";
    }
    EXPECT_EQ(sent.size(), outcomes.size()) << stats.dump(2);

    // A screen reader finds in a browser's field what its title bar shows.
    if (target.view == View::title)
        EXPECT_TRUE(test::waitFor(
            [&] {
                auto read = test::readFocusedText(target.accessibleName, 40, true);
                return read && read->text == view(target);
            },
            1))
            << target.name << ": a screen reader does not read the field's text";

    std::ostringstream report;
    report << "[ program ] " << target.name << ": field \"" << view(target).value_or("<unread>")
           << "\"; clipboard \"" << clipboard << "\"; release->text";
    for (const auto& t : releaseToText)
        report << " " << t;
    report << "; contexts";
    for (const auto& c : contexts)
        report << " \"" << c << "\"";
    report << "; outcomes";
    for (const auto& o : outcomes)
        report << " [" << o << "]";
    report << "; " << std::lround(test::monotonicNow() - started) << " s in all";
    std::cout << report.str() << std::endl;
    if (HasFailure())
        std::cout << "The application's log:\n"
                  << app->log() << "\nThe program's output:\n"
                  << program->output() << "\nThe sound server's:\n"
                  << microphone->log() << std::endl;
    RecordProperty("summary", report.str());
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ProgramDictationTest, ::testing::ValuesIn(programs),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace talverin
