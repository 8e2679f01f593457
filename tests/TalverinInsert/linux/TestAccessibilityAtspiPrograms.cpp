// labels: x11 atspi
// timeout: 300
// The accessibility backend against the real programs people dictate into, each started (and
// its field focused) before the backend, as when Talverin starts after them: every toolkit
// answers AT-SPI its own way. A program that is not installed skips its case.
#include <gtest/gtest.h>

#include "AccessibleDesktop.h"
#include "RealPrograms.h"
#include "TalverinInsert/AXContext.h"
#include "TalverinInsert/AXElementBox.h"
#include "TalverinInsert/SecureInput.h"
#include "TalverinInsert/linux/AccessibilityAtspi.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <cctype>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace talverin {
namespace {

// A page whose text area holds the focus and its caret at the end; the title changes only
// once both are so, which is what the test waits for.
constexpr const char* fieldPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Loading</title></head>
<body><textarea id="field" rows="8" cols="60" autofocus>Dear team, </textarea>
<script>
const field = document.getElementById("field");
field.focus();
field.setSelectionRange(field.value.length, field.value.length);
document.title = "Field ready";
</script></body></html>
)";

// The same with a rich text region, which Chromium describes as a section that is editable.
constexpr const char* editablePage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Loading</title></head>
<body><div id="field" contenteditable="true" style="min-height: 8em; white-space: pre-wrap">Dear team, </div>
<script>
const field = document.getElementById("field");
field.focus();
const range = document.createRange();
range.selectNodeContents(field);
range.collapse(false);
getSelection().removeAllRanges();
getSelection().addRange(range);
document.title = "Field ready";
</script></body></html>
)";

// Chromium as the tests start it, on a page of the test's folder.
std::vector<std::string> chromiumOn(const std::string& folder, const std::string& page) {
    return {"chromium",
            "--no-sandbox",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-gpu",
            "--user-data-dir=" + folder + "/chromium",
            "file://" + folder + "/" + page};
}

struct ProgramCase {
    const char* name;
    // The program that must be installed.
    const char* program;
    // The command, given the test's folder (which holds "note.txt", "field.html" and
    // "editable.html").
    std::vector<std::string> (*command)(const std::string& folder);
    // What the active window's title holds once the program shows its field.
    const char* title;
    // The role of the element read: the field the user sees, not whatever else says focused.
    const char* role;
    // The context read: the caret where the program puts it in a document it opens.
    const char* before;
    const char* after;
    // Whether it builds its accessibility tree only when asked to.
    bool buildsTreeOnRequest = false;
    // A terminal: it takes no text as a field does, and its text runs on to the end of its
    // screen, so what follows the caret is compared without the screen's empty lines.
    bool terminal = false;
    // Whether it says when its field takes the focus: GTK 4 sends no focus events.
    bool announcesFocus = true;
};
void PrintTo(const ProgramCase& c, std::ostream* out) {
    *out << c.name;
}

std::string withoutTrailingSpace(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

const ProgramCase programCases[] = {
    {"GnomeTextEditor", "gnome-text-editor",
     [](const std::string& folder) {
         return std::vector<std::string>{"gnome-text-editor", "--standalone",
                                         folder + "/note.txt"};
     },
     "note.txt", "AXTextArea", "", "Dear team, ", false, false, false},
    {"FeatherPad", "featherpad",
     [](const std::string& folder) {
         // "+": the caret at the document's end.
         return std::vector<std::string>{"featherpad", "--standalone", "+",
                                         folder + "/note.txt"};
     },
     "note.txt", "AXTextArea", "Dear team, ", ""},
    {"Mousepad", "mousepad",
     [](const std::string& folder) {
         return std::vector<std::string>{"mousepad", "--disable-server", folder + "/note.txt"};
     },
     "note.txt", "AXTextArea", "", "Dear team, "},
    {"Chromium", "chromium",
     [](const std::string& folder) { return chromiumOn(folder, "field.html"); }, "Field ready",
     "AXTextArea", "Dear team, ", "", true},
    {"ChromiumRichText", "chromium",
     [](const std::string& folder) { return chromiumOn(folder, "editable.html"); },
     "Field ready", "AXTextArea", "Dear team, ", "", true},
    // Qt marks the status bar's buttons focused besides the editor, and Konsole a filler
    // besides its terminal.
    {"KWrite", "kwrite",
     [](const std::string& folder) {
         return std::vector<std::string>{"kwrite", folder + "/note.txt"};
     },
     "note.txt", "AXTextArea", "", "Dear team, "},
    {"Kate", "kate",
     [](const std::string& folder) {
         return std::vector<std::string>{"kate", folder + "/note.txt"};
     },
     "note.txt", "AXTextArea", "", "Dear team, "},
    {"Konsole", "konsole",
     [](const std::string&) {
         return std::vector<std::string>{"konsole",
                                         "--nofork",
                                         "--separate",
                                         "-e",
                                         "sh",
                                         "-c",
                                         "printf 'Dear team, '; exec cat"};
     },
     "Konsole", "AXTerminal", "Dear team, ", "", false, true},
};

// The desktop of each test: its own X server with openbox, its own session bus with the
// accessibility bus switched on before anything starts (Qt reads that once, at its start) and
// its registry up.
class RealProgramsTest : public ::testing::TestWithParam<ProgramCase> {
protected:
    void SetUp() override {
        NEED_PRIVATE_X_SERVER(server);
        if (!test::installed(GetParam().program))
            GTEST_SKIP() << GetParam().program << " is not installed";
        if (!test::installed("openbox"))
            GTEST_SKIP() << "openbox is not installed";
        desktop = std::make_unique<test::AccessibleDesktop>(server.display());
        ASSERT_TRUE(desktop->waitForLauncher()) << "no accessibility bus launcher";
        ASSERT_TRUE(desktop->enableAccessibility());
        ASSERT_TRUE(desktop->startRegistry());
        // A screen reader listens for focus, so that programs say where it is; before the
        // registrations are watched, so that the backend's own listener is counted apart.
        ASSERT_TRUE(desktop->listenForFocus());
        desktop->watchRegistrations();
        screen = std::make_unique<test::ScreenWatch>(server.display());
        windowManager = std::make_unique<test::RealProgram>(
            std::vector<std::string>{"openbox", "--sm-disable"});
        ASSERT_TRUE(screen->waitUntil([&] { return screen->hasWindowManager(); }))
            << "openbox did not start";
        std::ofstream(temp.path() / "note.txt") << "Dear team, ";
        std::ofstream(temp.path() / "field.html") << fieldPage;
        std::ofstream(temp.path() / "editable.html") << editablePage;
    }

    // The programs' settings and caches go to the test's folder.
    std::vector<std::string> environment() const {
        const std::string home = temp.path().string() + "/home";
        return {"HOME=" + home,
                "XDG_CONFIG_HOME=" + home + "/.config",
                "XDG_DATA_HOME=" + home + "/.local/share",
                "XDG_CACHE_HOME=" + home + "/.cache",
                "XDG_STATE_HOME=" + home + "/.local/state",
                "GDK_BACKEND=x11",
                "QT_QPA_PLATFORM=xcb",
                "LANGUAGE=en",
                "LC_ALL=C.UTF-8"};
    }

    // Starts the program and waits until it has registered on the accessibility bus, its
    // window, showing `title`, is active and, unless it builds its tree only when asked to, it
    // has said that its field took the focus: until then a user sees no caret there, and keys
    // typed go nowhere. A loaded machine may take a moment between the window and the field.
    std::unique_ptr<test::RealProgram> start(const std::vector<std::string>& command,
                                             const std::string& title) {
        auto program = std::make_unique<test::RealProgram>(command, environment());
        const auto name = desktop->waitForRegistration(90);
        EXPECT_TRUE(name) << command[0] << " did not register";
        registered = name.value_or("");
        EXPECT_TRUE(screen->waitUntil([&] {
            return screen->activePid() == program->pid() &&
                   screen->activeTitle().find(title) != std::string::npos;
        })) << command[0] << " did not show " << title << "; the title is "
            << screen->activeTitle();
        if (GetParam().announcesFocus && !GetParam().buildsTreeOnRequest)
            EXPECT_TRUE(desktop->waitForFieldFocus(registered, 90))
                << command[0] << " never said that its field took the focus";
        return program;
    }

    std::unique_ptr<AccessibilityAtspi> makeBackend() {
        return std::make_unique<AccessibilityAtspi>([] { return true; }, server.display(),
                                                    "org.example.talverin-under-test");
    }

    test::RealTimeLoop loop;
    // The bus name of the program started.
    std::string registered;
    test::TempDir temp;
    test::PrivateXServer server{"1280x1024x24"};
    std::unique_ptr<test::AccessibleDesktop> desktop;
    std::unique_ptr<test::ScreenWatch> screen;
    std::unique_ptr<test::RealProgram> windowManager;
    SecureInputNone secureInput;
    test::LogLines log;
};

// A user's first dictation finds the field that had the focus before the backend started, with
// its text and caret: no focus event ever named it, GTK 4 marks none of it showing and has no
// search of its own, Qt refuses that search, and Chromium has built no tree until it is asked
// to. The dictation reads as the key goes down and, while a read finds no field, again a moment
// later for as long as the key is held: a GTK 4 editor has its tree walked, hundreds of
// questions, which a busy machine may not answer within one read; the walk goes on, and the
// read after it ends checks what it found.
TEST_P(RealProgramsTest, TheFieldFocusedBeforeTheReaderStartedIsRead) {
    const ProgramCase& c = GetParam();
    auto program = start(c.command(temp.path().string()), c.title);
    auto backend = makeBackend();
    AXContext reader(*backend, secureInput);
    // Chromium says nothing until it is asked to build its tree, and then announces its
    // focus: the backend must have asked it by itself, before any read.
    if (c.buildsTreeOnRequest)
        ASSERT_TRUE(desktop->waitForFocusEvent(registered, 90)) << c.program << " built no tree";
    // A hold of a few seconds: the read at the key and the four a dictation makes again.
    constexpr int readsOfOneDictation = 5;
    constexpr auto rereadDelay = std::chrono::milliseconds(200);
    DictationContext context = reader.read(1000);
    for (int i = 1; i < readsOfOneDictation && (!context.elementToken || context.partial); ++i) {
        std::this_thread::sleep_for(rereadDelay);
        context = reader.read(1000);
    }
    const auto lines = log.starting("AXContext: ");
    ASSERT_FALSE(lines.empty());
    ASSERT_TRUE(context.elementToken.has_value()) << lines.back();
    const auto* element = context.elementToken->as<AXElementBox>();
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role.value_or("<none>"), c.role) << lines.back();
    EXPECT_EQ(context.isEditable, !c.terminal) << lines.back();
    EXPECT_EQ(context.before, c.before) << lines.back();
    EXPECT_EQ(c.terminal ? withoutTrailingSpace(context.after) : context.after, c.after)
        << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Programs, RealProgramsTest, ::testing::ValuesIn(programCases),
                         [](const auto& info) { return std::string(info.param.name); });

class ReplacedProgramTest : public RealProgramsTest {};

// The program in front is killed and another one of the same kind is started, focused and
// typed into; the backend, running all along, reads the newcomer's field at the first read.
TEST_P(ReplacedProgramTest, TheFirstReadOfTheProgramThatReplacedTheFocusedOneFindsItsField) {
    const ProgramCase& c = GetParam();
    auto backend = makeBackend();
    // The backend listens for focus events before the programs start.
    ASSERT_TRUE(desktop->waitForListeners(1));
    auto first = start(c.command(temp.path().string()), c.title);
    AXContext reader(*backend, secureInput);
    EXPECT_TRUE(reader.read(1000).elementToken.has_value());
    first->end();
    std::ofstream(temp.path() / "note.txt") << "";
    auto second = start(c.command(temp.path().string()), c.title);
    test::RealProgram typing({"xdotool", "type", "--delay", "20", "Two "});
    ASSERT_EQ(typing.wait(), 0);
    // The editor marks its title once the document has changed, and a screen reader finds
    // every key typed in its field.
    ASSERT_TRUE(screen->waitUntil([&] { return screen->activeTitle().starts_with("*"); }))
        << screen->activeTitle();
    ASSERT_TRUE(desktop->waitForFieldText(registered, "Two "));
    log.take();
    const auto context = reader.read(1000);
    const auto lines = log.starting("AXContext: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(context.elementToken.has_value()) << lines.back();
    EXPECT_EQ(context.before, "Two ") << lines.back();
}

INSTANTIATE_TEST_SUITE_P(Programs, ReplacedProgramTest, ::testing::Values(programCases[2]),
                         [](const auto& info) { return std::string(info.param.name); });

class TwoWindowsTest : public RealProgramsTest {};

// Two windows of one Qt program, the second one's field focused last; the user goes back to
// the first. Each read finds the field of the window in front, never the one left behind in
// the background, which the focus events and the earlier read named last.
TEST_P(TwoWindowsTest, TheFieldOfTheWindowInFrontIsReadNotTheOneLeftBehind) {
    auto backend = makeBackend();
    ASSERT_TRUE(desktop->waitForListeners(1));
    const std::string note = (temp.path() / "note.txt").string();
    const std::string other = (temp.path() / "other.txt").string();
    std::ofstream(other) << "Other words ";
    // One process for both windows: the second command hands its file to the first.
    auto program = start({"featherpad", note}, "note.txt");
    AXContext reader(*backend, secureInput);
    const auto whole = [&] {
        const auto context = reader.read(1000);
        return context.before + context.after;
    };
    EXPECT_EQ(whole(), "Dear team, ") << log.starting("AXContext: ").back();
    test::RealProgram second({"featherpad", "--win", other}, environment());
    ASSERT_TRUE(screen->waitUntil([&] {
        return screen->activeTitle().find("other.txt") != std::string::npos;
    })) << screen->activeTitle();
    ASSERT_TRUE(desktop->waitForFieldText(registered, "Other words "));
    EXPECT_EQ(whole(), "Other words ") << log.starting("AXContext: ").back();

    test::RealProgram back({"xdotool", "search", "--name", "note.txt", "windowactivate"});
    ASSERT_EQ(back.wait(), 0);
    ASSERT_TRUE(screen->waitUntil([&] {
        return screen->activeTitle().find("note.txt") != std::string::npos;
    })) << screen->activeTitle();
    ASSERT_TRUE(desktop->waitForFieldText(registered, "Dear team, "));
    EXPECT_EQ(whole(), "Dear team, ") << log.starting("AXContext: ").back();
}

// The quick check before a paste, whether the field of the start still holds the focus, keeps
// the focus search's rules: once the user has gone back to the first window, the field of the
// window left behind is not focused, whatever its toolkit still marks on it, and the field of
// the window in front is.
TEST_P(TwoWindowsTest, TheQuickCheckSaysOnlyTheFieldOfTheWindowInFrontHasTheFocus) {
    auto backend = makeBackend();
    ASSERT_TRUE(desktop->waitForListeners(1));
    const std::string note = (temp.path() / "note.txt").string();
    const std::string other = (temp.path() / "other.txt").string();
    std::ofstream(other) << "Other words ";
    auto program = start({"featherpad", note}, "note.txt");
    AXContext reader(*backend, secureInput);
    const auto fieldRead = [&] {
        const auto context = reader.read(1000);
        const auto* box = context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
        return box ? box->element : nullptr;
    };
    const auto holdsFocus = [&](const AXElement& element) {
        const auto answer = backend->copy(element, "AXFocused");
        return answer.ok() && std::holds_alternative<bool>(answer.value) &&
               std::get<bool>(answer.value);
    };
    const AXElement first = fieldRead();
    ASSERT_TRUE(first) << log.starting("AXContext: ").back();
    test::RealProgram second({"featherpad", "--win", other}, environment());
    ASSERT_TRUE(screen->waitUntil([&] {
        return screen->activeTitle().find("other.txt") != std::string::npos;
    })) << screen->activeTitle();
    ASSERT_TRUE(desktop->waitForFieldText(registered, "Other words "));
    const AXElement behind = fieldRead();
    ASSERT_TRUE(behind) << log.starting("AXContext: ").back();
    EXPECT_TRUE(holdsFocus(behind));
    EXPECT_FALSE(holdsFocus(first));

    test::RealProgram back({"xdotool", "search", "--name", "note.txt", "windowactivate"});
    ASSERT_EQ(back.wait(), 0);
    ASSERT_TRUE(screen->waitUntil([&] {
        return screen->activeTitle().find("note.txt") != std::string::npos;
    })) << screen->activeTitle();
    ASSERT_TRUE(desktop->waitForFieldText(registered, "Dear team, "));
    // Nothing has read the focus since: the field left behind is what was named last.
    EXPECT_FALSE(holdsFocus(behind));
    const AXElement front = fieldRead();
    ASSERT_TRUE(front) << log.starting("AXContext: ").back();
    EXPECT_TRUE(front->sameElement(*first));
    EXPECT_TRUE(holdsFocus(front));
}

INSTANTIATE_TEST_SUITE_P(Programs, TwoWindowsTest, ::testing::Values(programCases[1]),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace talverin
