// labels: x11 atspi pulse net keyring
// links: TalverinInsertLinux
// timeout: 480
// processors: 2
//
// Dictation into the programs people type in, as a new user meets it, in both orders a user
// starts things: the program open with its main field focused before Talverin starts (a login
// that restores the session, Talverin restarted or updated), or Talverin running first and the
// user then opening the program and clicking into its field. "Dear team, " is typed into the
// field, the clipboard holds the user's "ORIGINAL", and the user dictates three times in a row
// with right Alt, then types a few more words and dictates once more. Each program runs on a
// desktop of its own (X server, window manager, buses, sound server), so the programs run side
// by side with each other and with the other tests.
#include "ProgramDictation.h"

#include <stdexcept>

namespace talverin {
namespace {

// What the field holds once every dictation has landed.
std::string expectedAtTheEnd() {
    std::string text = typed;
    for (int i = 0; i < inARow; ++i)
        text += std::string(i == 0 ? "" : " ") + answer;
    return text + typedBetween + " " + answer;
}

TEST_P(ProgramDictationTest, DictationsInARowAndAfterTypingLandInTheFocusedField) {
    const TargetProgram& target = std::get<0>(GetParam());
    const Order order = std::get<1>(GetParam());
    const double started = test::monotonicNow();
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    const auto start = [&] {
        clipboardOwner =
            test::ownClipboard(server.display(), keyboard->display(), "UTF8_STRING", userClipboard);
        const std::string summary = launch(&standin);
        ASSERT_NE(summary.find("key tap running"), std::string::npos) << summary;
    };
    if (order == Order::talverinFirst)
        start();
    if (HasFatalFailure())
        return;
    openProgram(target, order);
    if (HasFatalFailure())
        return;
    if (order == Order::programFirst)
        start();
    if (HasFatalFailure())
        return;

    std::vector<std::string> outcomes;
    std::vector<std::string> releaseToText;
    // What the field held before each dictation, read from outside.
    std::vector<std::string> held;
    for (int i = 1; i <= dictations; ++i) {
        SCOPED_TRACE(std::string(target.name) + ", dictation " + std::to_string(i));
        if (i > inARow) {
            type(target, typedBetween, view(target).value_or("") + typedBetween);
            if (HasFatalFailure())
                break;
        }
        // The program's stray focus event after the last change has come, as it has for a
        // user who pauses a moment.
        if (target.focusAfterEdit && edited)
            EXPECT_TRUE(focusEvents->waitForMore(program->pid(), *edited, patience))
                << target.name << ": no focus event followed the change to its document";
        const std::string before = view(target).value_or("");
        held.push_back(before);
        const std::size_t from = app->log().size();
        const std::size_t focusEventsBefore = focusEvents->sentBy(program->pid());
        hold(speech);
        const std::string line = dictationLine(from);
        // The words after what was there, a space between them where there was none.
        const std::string expected =
            before +
            (before.empty() || std::isspace(static_cast<unsigned char>(before.back())) ? "" : " ") +
            answer;
        const bool inserted = line.find("Dictation: inserted") != std::string::npos;
        if (inserted)
            edited = focusEventsBefore;
        // Inserted: the words show as soon as the program has taken them all, however they
        // were joined to what was there. Anything else put nothing into the field, which is
        // read as it is.
        const bool shown = inserted &&
                           test::waitFor(
                               [&] {
                                   const auto now = view(target);
                                   return now && *now != before && now->ends_with(answer);
                               },
                               patience) &&
                           view(target) == expected;
        releaseToText.push_back(
            shown ? std::to_string(std::lround((test::monotonicNow() - released) * 1000)) + " ms"
                  : "-");
        outcomes.push_back(line.empty() ? "<no outcome>" : line.substr(line.find("Dictation: ")));
        EXPECT_TRUE(inserted) << target.name << ", dictation " << i << ": " << line;
        EXPECT_EQ(view(target).value_or("<the field cannot be read>"), expected)
            << target.name << ", dictation " << i << ": the field's text";
    }
    EXPECT_EQ(view(target).value_or(""), expectedAtTheEnd())
        << target.name << ": the field's text after " << dictations << " dictations";

    // The user's clipboard is back once every paste has been fetched and the clipboard
    // restored.
    EXPECT_TRUE(clipboardGivenBack())
        << target.name << ": a paste's borrowed clipboard was never given back";
    const std::string clipboard = test::pasteClipboard(server.display(), "UTF8_STRING");
    EXPECT_EQ(clipboard, userClipboard) << target.name << ": the clipboard's bytes at the end";

    // What the backend was told of the field: the text before the caret, each time.
    auto stats = standin.stats();
    EXPECT_TRUE(stats.is_object()) << target.name << ": the stand-in's record cannot be read";
    if (!stats.is_object())
        stats = {{"problems", nlohmann::json::array()}, {"dictates", nlohmann::json::array()}};
    EXPECT_EQ(stats["problems"], nlohmann::json::array()) << stats.dump(2);
    const auto& sent = stats["dictates"];
    std::vector<std::string> contexts;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string before = sent[i]["meta"].value("before", "");
        contexts.push_back(before);
        // A terminal's text runs on to the end of its screen.
        const std::string want = i < held.size() ? rtrim(held[i]) : std::string();
        // Nothing on the accessibility bus tells what xterm, QTerminal or Emacs holds.
        if (*target.accessibleName)
            EXPECT_TRUE(rtrim(before).ends_with(want))
                << target.name << ", dictation " << i + 1 << ": the context sent was \"" << before
                << "\", the field held \"" << (i < held.size() ? held[i] : "?") << "\"";
        if (target.knownAs)
            EXPECT_EQ(sent[i]["meta"].value("appName", ""), target.knownAs)
                << target.name << ", dictation " << i + 1 << ": the program's name";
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
    report << "[ program ] " << target.name << " (" << testing::PrintToString(order)
           << "): field \"" << view(target).value_or("<unread>") << "\"; clipboard \"" << clipboard
           << "\"; release->text";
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

// A control of a dialog as a screen reader finds it: focused, on screen, and whether it is
// checked.
struct FocusedControl {
    std::string role;
    std::string name;
    bool checked = false;
};

// The focused control of role `role` (and name `name`, unless null) that the application
// `application` shows; none while no such control has the focus.
std::optional<FocusedControl> focusedControl(const std::string& application, const char* role,
                                             const char* name) {
    std::optional<FocusedControl> found;
    const auto wanted = [&](AtspiAccessible* node) {
        AtspiStateSet* states = atspi_accessible_get_state_set(node);
        const auto has = [&](AtspiStateType state) {
            return states && atspi_state_set_contains(states, state);
        };
        const bool focused = has(ATSPI_STATE_FOCUSED) && has(ATSPI_STATE_SHOWING);
        FocusedControl control{.checked = has(ATSPI_STATE_CHECKED)};
        if (states)
            g_object_unref(states);
        if (!focused)
            return false;
        if (gchar* text = atspi_accessible_get_role_name(node, nullptr)) {
            control.role = text;
            g_free(text);
        }
        if (gchar* text = atspi_accessible_get_name(node, nullptr)) {
            control.name = text;
            g_free(text);
        }
        if (control.role != role || (name && control.name != name))
            return false;
        found = control;
        return true;
    };
    test::searchApplications([&](const std::string& app) { return app == application; }, wanted,
                             40);
    return found;
}

// A dialog of a terminal or of Emacs, and the controls its focus goes through.
struct ProgramDialog {
    // The program, by its name in `programs`.
    const char* program;
    // The command that opens the dialog: the keys a user presses, or the program's own way.
    std::string (*opening)(const Scene&);
    // What the dialog's title holds, and the name its process has on the accessibility bus.
    const char* title;
    const char* accessibleName;
    // The key that moves the focus, and the controls (role and name, any name where null) it
    // moves through, from the one focused when the dialog opens.
    const char* key;
    std::vector<std::pair<const char*, const char*>> controls;
};

const ProgramDialog konsoleSettings{
    "konsole",
    [](const Scene&) -> std::string { return "xdotool key ctrl+shift+comma"; },
    "Configure",
    "konsole",
    "Tab",
    {{"list item", "General"},
     {"push button", "OK"},
     {"push button", "Cancel"},
     {"check box", "Enable menu accelerators"},
     {"check box", "Remember window size"}}};
const ProgramDialog gnomeTerminalPreferences{"gnomeTerminal",
                                             [](const Scene&) {
                                                 return std::string("gnome-terminal --app-id ") +
                                                        terminalId + " --preferences";
                                             },
                                             "Preferences",
                                             "gnome-terminal-preferences",
                                             "Tab",
                                             {{"list item", nullptr}}};
// Emacs opens GTK's file dialog for a command given from a menu; its server opens it here.
const ProgramDialog emacsFileDialog{
    "emacs",
    [](const Scene& s) {
        const std::string lisp = "(run-at-time 0 nil (lambda () (x-file-dialog \"Find file: \" \"" +
                                 s.home.string() + "/\")))";
        return "emacsclient -n --eval '" + lisp + "'";
    },
    "Find file",
    "emacs",
    "shift+Tab",
    {{"text", nullptr}, {"push button", "Cancel"}, {"check box", "Show hidden files."}}};

struct DialogCase {
    const char* name;
    const ProgramDialog* dialog;
    // How often the user presses the dialog's key before dictating.
    std::size_t presses;
};
void PrintTo(const DialogCase& c, std::ostream* out) {
    *out << c.name;
}

const DialogCase dialogCases[] = {
    {"konsoleSettingsCancel", &konsoleSettings, 2},
    {"konsoleSettingsCheckBox", &konsoleSettings, 4},
    {"gnomeTerminalPreferencesList", &gnomeTerminalPreferences, 0},
    {"emacsFileDialogCancel", &emacsFileDialog, 1},
    {"emacsFileDialogCheckBox", &emacsFileDialog, 2},
};

const TargetProgram& programNamed(const std::string& name) {
    for (const auto& target : programs)
        if (target.name == name)
            return target;
    throw std::invalid_argument("no program " + name);
}

class ProgramDialogTest : public ProgramDesktopTest,
                          public ::testing::WithParamInterface<DialogCase> {};

// A control of a terminal's or an editor's own dialog has the focus (a button, a check box, a
// list's item): the dictation types nothing there. The dialog stays open, its control as it
// was; the words wait on the clipboard, and the outcome and the history say so.
TEST_P(ProgramDialogTest, NothingIsPressedToggledOrClosed) {
    const DialogCase& c = GetParam();
    const ProgramDialog& dialog = *c.dialog;
    const TargetProgram& target = programNamed(dialog.program);
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    openProgram(target, Order::programFirst);
    if (HasFatalFailure())
        return;
    const std::string summary = launch(&standin);
    ASSERT_NE(summary.find("key tap running"), std::string::npos) << summary;

    auto opener = std::make_unique<test::DesktopProgram>(
        std::vector<std::string>{"sh", "-c", dialog.opening(scene)}, programEnvironment(),
        home.path() / "opener.log");
    Window shown = None;
    ASSERT_TRUE(test::waitFor(
        [&] {
            shown = windows->active();
            return shown != mainWindow && windows->hasInputFocus(shown) &&
                   windows->title(shown).find(dialog.title) != std::string::npos;
        },
        patience))
        << c.name << ": the dialog did not open; the active window is \""
        << windows->title(windows->active()) << "\"\n"
        << program->output();
    // Each press once the control before it has the focus, as a user sees it move.
    const auto [role, name] = dialog.controls.at(c.presses);
    std::optional<FocusedControl> before;
    for (std::size_t i = 0; i <= c.presses; ++i) {
        if (i > 0)
            ASSERT_EQ(test::shell(std::string("xdotool key ") + dialog.key), 0);
        const auto [stepRole, stepName] = dialog.controls[i];
        ASSERT_TRUE(test::waitFor(
            [&] {
                before = focusedControl(dialog.accessibleName, stepRole, stepName);
                return before.has_value();
            },
            patience))
            << c.name << ": no " << stepRole << " " << (stepName ? stepName : "")
            << " took the focus";
    }
    // A terminal's program gets every key that reaches the terminal. (Emacs answers no
    // question of its buffer while its dialog is open.)
    const bool terminal = target.view == View::output;
    const std::optional<std::string> held = terminal ? view(target) : std::nullopt;

    const std::size_t from = app->log().size();
    hold(speech);
    const std::string line = dictationLine(from);
    EXPECT_NE(line.find("Dictation: copied"), std::string::npos) << line << "\n" << app->log();
    EXPECT_EQ(test::pasteClipboard(server.display(), "UTF8_STRING"), answer);
    // A key that reached the control would have pressed, toggled or moved it, or closed the
    // dialog: the dialog is still open and in front, the same control focused and as it was.
    EXPECT_TRUE(windows->lists(shown)) << c.name << ": the dialog closed";
    EXPECT_EQ(windows->active(), shown) << c.name << ": the dialog is no longer in front";
    const auto after = focusedControl(dialog.accessibleName, role, name);
    ASSERT_TRUE(after) << c.name << ": the control lost the focus";
    EXPECT_EQ(after->name, before->name);
    EXPECT_EQ(after->checked, before->checked) << c.name << ": the control was toggled";
    if (terminal)
        EXPECT_EQ(view(target), held) << c.name << ": keys reached the terminal";
    const auto history = quitAndReadHistory();
    ASSERT_EQ(history.size(), 1u) << history.dump(2);
    EXPECT_EQ(history[0]["inserted"], false) << history.dump(2);
    if (HasFailure())
        std::cout << "The application's log:\n" << app->log() << std::endl;
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, ProgramDialogTest, ::testing::ValuesIn(dialogCases),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(EndToEnd, ProgramDictationTest,
                         ::testing::Combine(::testing::ValuesIn(programs),
                                            ::testing::Values(Order::programFirst,
                                                              Order::talverinFirst)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    testing::PrintToString(std::get<1>(info.param));
                         });

} // namespace
} // namespace talverin
