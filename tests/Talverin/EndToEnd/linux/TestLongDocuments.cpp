// labels: x11 atspi pulse net keyring
// links: TalverinInsertLinux
// timeout: 480
// processors: 2
//
// Dictation into a long document, as a writer of a thesis or a year of notes meets it: a
// document of more than a megabyte, with a character outside the Basic Multilingual Plane in
// every line, open in a GTK editor, a Qt editor, and Firefox's and Chromium's textarea before
// Talverin starts.
// The user types "Dear team, " at its end and dictates three times, then puts the caret into the
// middle of a line, just after such a character, and dictates once more. Every dictation lands
// at the caret, joined to the text before it, with that text sent as its context, and the user's
// clipboard comes back.
#include "ProgramDictation.h"

#include "Runtime/Unicode.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace talverin {
namespace {

// A line of the document; the document is many of them.
constexpr const char* line = "Meeting notes \U0001F600 for the week, nothing urgent to report.\n";
constexpr std::size_t longDocument = 1'200'000;
// The same dictations into a short document, to set the long one's figures beside.
constexpr std::size_t shortDocument = 1024;
// A log or a book: a selection of all of it is far more than an instruction's subject.
constexpr std::size_t tenMegabytes = 10'000'000;
// A page whose tree takes Chromium many seconds to build once it is asked for.
constexpr std::size_t threeMegabytes = 3'000'000;
// Where the caret goes for the last dictation: just after the character outside the Basic
// Multilingual Plane of the middle line.
constexpr const char* middleBefore = "Meeting notes \U0001F600 ";
constexpr const char* middleAfter = "for the week, nothing urgent";

std::string document(std::size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += line;
    return text;
}

std::size_t middleLineStart(std::size_t bytes) {
    const std::size_t length = std::string_view(line).size();
    return (document(bytes).size() / length / 2) * length;
}

// A page whose textarea holds the document, focused with the caret at its end. Its window is
// named after the text around the caret ("field:<before>^<after>|"); F2 puts the caret into the
// middle line, as a click there would.
std::string longPage(std::size_t bytes) {
    return std::string(R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body style="margin:0"><textarea id="field"
 style="position:fixed;top:0;left:0;width:100vw;height:100vh;box-sizing:border-box"></textarea>
<script>
const field = document.getElementById('field');
const line = ')") + std::string(line, std::string_view(line).size() - 1) + R"(\n';
const lineBytes = new TextEncoder().encode(line).length;
field.value = line.repeat(Math.ceil()" + std::to_string(bytes) + R"( / lineBytes));
let keys = false;
function show() {
  const focused = document.hasFocus() && document.activeElement === field;
  const at = field.selectionEnd;
  // The user's own clipboard must never land in the page: the title says so if it ever does.
  const pasted = field.value.includes(')" + std::string(userClipboard) + R"(');
  document.title = focused ? 'field:' + field.value.slice(Math.max(at - 80, 0), at) + '^' +
      field.value.slice(at, at + 40) + '|' + (keys ? 'keys' : '') +
      (pasted ? ' user-clipboard-pasted' : '') : 'unfocused';
}
for (const e of ['input', 'focus', 'blur', 'keyup', 'select']) field.addEventListener(e, show);
document.addEventListener('selectionchange', show);
window.addEventListener('focus', show);
window.addEventListener('blur', show);
window.addEventListener('keydown', (e) => {
  keys = true;
  if (e.key === 'F2') {
    e.preventDefault();
    const lineLength = line.length;
    const middle = Math.floor(Math.floor(field.value.length / lineLength) / 2) * lineLength;
    const at = field.value.indexOf(' for the week', middle) + 1;
    field.setSelectionRange(at, at);
  }
  show();
}, true);
field.focus();
field.setSelectionRange(field.value.length, field.value.length);
show();
</script></body></html>
)";
}

// The editors and browsers of the program matrix, each opening the document (the browsers show
// it in the page's textarea), and mousepad once more with a short one.
std::vector<TargetProgram> longDocumentPrograms() {
    TargetProgram shortDocument = programNamed("mousepad");
    shortDocument.name = "mousepadShortDocument";
    return {programNamed("mousepad"), shortDocument, programNamed("kwrite"),
            programNamed("firefox"), programNamed("chromium")};
}

std::size_t documentBytes(const TargetProgram& target) {
    const std::string_view name(target.name);
    return name.ends_with("ShortDocument")    ? shortDocument
           : name.ends_with("TenMegabytes")   ? tenMegabytes
           : name.ends_with("ThreeMegabytes") ? threeMegabytes
                                              : longDocument;
}

// The text just before and just after the caret.
struct AroundCaret {
    std::string before;
    std::string after;
};

// Text as the test compares it: a window's title shows line breaks as spaces, and Firefox
// follows each character outside the Basic Multilingual Plane with U+FEFF in the text it gives
// the accessibility bus, which no one sees.
std::string comparable(std::string text) {
    for (std::size_t at; (at = text.find("\uFEFF")) != std::string::npos;)
        text.erase(at, std::string_view("\uFEFF").size());
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string describe(const std::optional<AroundCaret>& around) {
    return around ? around->before + "^" + around->after : std::string("<unread>");
}

class LongDocumentTest : public ProgramDictationTest {
protected:
    void SetUp() override {
        ProgramDictationTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        const std::size_t bytes = documentBytes(std::get<0>(GetParam()));
        test::writeFile(scene.note, document(bytes));
        test::writeFile(scene.page, longPage(bytes));
    }

    // What stands around the caret, read from outside: by a screen reader in an editor, in the
    // window's title for the page.
    std::optional<AroundCaret> around(const TargetProgram& target) {
        if (target.view == View::title) {
            const auto shown = view(target);
            const auto caret = shown ? shown->find('^') : std::string::npos;
            if (caret == std::string::npos)
                return std::nullopt;
            return AroundCaret{shown->substr(0, caret), shown->substr(caret + 1)};
        }
        AtspiAccessible* node = test::findFocusedText(target.accessibleName, 40, true);
        if (!node)
            return std::nullopt;
        // The window around the caret, asked in the program's own offsets, as a screen reader
        // reads a line: the whole document at every look would make the look the slow part.
        AtspiText* text = atspi_accessible_get_text_iface(node);
        std::optional<AroundCaret> found;
        if (const gint caret = text ? atspi_text_get_caret_offset(text, nullptr) : -1; caret >= 0) {
            gchar* before = atspi_text_get_text(text, std::max(caret - 80, 0), caret, nullptr);
            gchar* after = atspi_text_get_text(text, caret, caret + 40, nullptr);
            if (before && after)
                found = AroundCaret{before, after};
            g_free(before);
            g_free(after);
        }
        if (text)
            g_object_unref(text);
        g_object_unref(node);
        return found;
    }

    // Whether the program shows the whole document in its field: the page names its window
    // after it once its script has filled the field; an editor's field counts all its
    // characters, in code points or, in Qt, UTF-16 units.
    bool documentShown(const TargetProgram& target) {
        if (target.view == View::title)
            return around(target).has_value();
        AtspiAccessible* node = test::findFocusedText(target.accessibleName, 40, true);
        if (!node)
            return false;
        AtspiText* text = atspi_accessible_get_text_iface(node);
        const gint count = text ? atspi_text_get_character_count(text, nullptr) : -1;
        if (text)
            g_object_unref(text);
        g_object_unref(node);
        const std::string whole = document(documentBytes(target));
        return count == static_cast<gint>(Unicode::codePointCount(whole)) ||
               count == static_cast<gint>(Unicode::toUtf16(whole).size());
    }

    bool endsBefore(const TargetProgram& target, const std::string& tail) {
        const auto now = around(target);
        return now && comparable(now->before).ends_with(comparable(tail));
    }

    // Opens the document, waits until the program shows it focused with the caret at its end,
    // and types there.
    void openDocument(const TargetProgram& target) {
        program = std::make_unique<test::DesktopProgram>(
            target.command(scene), programEnvironment(), home.path() / "program.log");
        Window window = None;
        ASSERT_TRUE(test::waitFor(
            [&] { return (window = windows->withClass(target.windowClass)) != None; }, patience))
            << target.name << ": no window of class " << target.windowClass << "\n"
            << program->output();
        mainWindow = window;
        windows->activate(window);
        ASSERT_TRUE(test::waitFor(
            [&] { return windows->active() == window && windows->hasInputFocus(window); },
            patience))
            << target.name << ": the window manager did not activate its window";
        if (target.view == View::title)
            ASSERT_TRUE(takesKeys()) << target.name << ": its page never saw a key\n"
                                     << program->output();
        // The document is shown once the program's field holds all of it; the editors open it
        // with the caret at its start, and the user goes to its end once, as with any document.
        ASSERT_TRUE(test::waitFor([&] { return documentShown(target); }, patience))
            << target.name << ": the document never showed\n" << program->output();
        ASSERT_EQ(test::shell("xdotool key ctrl+End"), 0);
        ASSERT_TRUE(test::waitFor([&] { return endsBefore(target, line); }, patience))
            << target.name << ": the caret did not go to the document's end; it stands at \""
            << describe(around(target)) << "\"\n"
            << program->output();
        ASSERT_EQ(test::shell(std::string("xdotool type --delay 20 ") + quoted(typed)), 0);
        ASSERT_TRUE(test::waitFor([&] { return endsBefore(target, typed); }, patience))
            << target.name << ": the document does not show what was typed at its end";
    }

    // Starts Talverin beside the open document. A browser builds its accessibility tree when
    // Talverin, started, asks for it; for a textarea of a megabyte that takes Chromium seconds,
    // and until then a screen reader finds no field there either: the user dictates once a
    // screen reader would read the document.
    void launchBeside(const TargetProgram& target, test::StandinServer& standin) {
        const std::string summary = launch(&standin);
        ASSERT_NE(summary.find("key tap running"), std::string::npos) << summary;
    if (target.view == View::title)
        ASSERT_TRUE(screenReaderFindsTheField(target))
            << target.name << ": a screen reader never found its field";
    }

    // Waits until a screen reader finds the program's focused field.
    bool screenReaderFindsTheField(const TargetProgram& target) {
        return test::waitFor(
            [&] {
                AtspiAccessible* node = test::findFocusedText(target.accessibleName, 40, true);
                if (node)
                    g_object_unref(node);
                return node != nullptr;
            },
            patience);
    }

    // The last characters the document shows before its caret once the stand-in's words are in,
    // a space between them and the text before where there was none.
    static std::string tailWithWords(const std::string& before) {
        const std::string joined =
            before + (std::isspace(static_cast<unsigned char>(before.back())) ? "" : " ") + answer;
        return joined.substr(joined.size() > 60 ? joined.size() - 60 : 0);
    }

    // Prints the dictations' times from the release to the words shown, for the record.
    void printFigures(const char* what, const TargetProgram& target,
                      const std::vector<std::string>& releaseToText) {
        std::ostringstream report;
        report << "[ " << what << " ] " << target.name << " (" << documentBytes(target)
               << " bytes): release->text";
        for (const auto& t : releaseToText)
            report << " " << t;
        std::cout << report.str() << std::endl;
        RecordProperty("summary", report.str());
        if (HasFailure())
            std::cout << "The application's log:\n" << app->log() << std::endl;
    }

    // Puts the caret just after the character outside the Basic Multilingual Plane of the
    // middle line, as a click there does.
    void caretIntoTheMiddle(const TargetProgram& target) {
        if (target.view == View::title) {
            ASSERT_EQ(test::shell("xdotool key F2"), 0);
        } else {
            AtspiAccessible* node = test::findFocusedText(target.accessibleName, 40, true);
            ASSERT_TRUE(node);
            AtspiText* text = atspi_accessible_get_text_iface(node);
            ASSERT_TRUE(text);
            const std::size_t bytes = documentBytes(target);
            const std::string before =
                document(bytes).substr(0, middleLineStart(bytes)) + middleBefore;
            // In the units the program counts, which its character count tells.
            const auto whole = test::textOf(node).value_or("");
            const bool utf16 = atspi_text_get_character_count(text, nullptr) ==
                               static_cast<gint>(Unicode::toUtf16(whole).size());
            const auto offset = static_cast<gint>(utf16 ? Unicode::toUtf16(before).size()
                                                        : Unicode::codePointCount(before));
            atspi_text_set_caret_offset(text, offset, nullptr);
            g_object_unref(text);
            g_object_unref(node);
        }
        ASSERT_TRUE(test::waitFor(
            [&] {
                const auto now = around(target);
                return now && now->before.ends_with(middleBefore) &&
                       now->after.starts_with(middleAfter);
            },
            patience))
            << target.name << ": the caret did not go into the middle line";
    }
};

TEST_P(LongDocumentTest, DictationsLandAtTheCaretWithTheirContext) {
    const TargetProgram& target = std::get<0>(GetParam());
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    openDocument(target);
    if (HasFatalFailure())
        return;
    clipboardOwner =
        test::ownClipboard(server.display(), keyboard->display(), "UTF8_STRING", userClipboard);
    launchBeside(target, standin);
    if (HasFatalFailure())
        return;

    std::vector<std::string> held;
    std::vector<std::string> releaseToText;
    for (int i = 1; i <= dictations; ++i) {
        SCOPED_TRACE(std::string(target.name) + ", dictation " + std::to_string(i));
        if (i > inARow)
            caretIntoTheMiddle(target);
        if (HasFatalFailure())
            break;
        const auto before = around(target);
        ASSERT_TRUE(before);
        held.push_back(before->before);
        const std::size_t from = app->log().size();
        hold(speech);
        const std::string outcome = dictationLine(from);
        EXPECT_NE(outcome.find("Dictation: inserted"), std::string::npos) << outcome;
        // The words stand at the caret, a space between them and the text before where there
        // was none, and the text after the caret still follows.
        const std::string tail = tailWithWords(before->before);
        const bool shown = test::waitFor(
            [&] {
                const auto now = around(target);
                return now && rtrim(now->before).ends_with(tail);
            },
            patience);
        releaseToText.push_back(
            shown ? std::to_string(std::lround((test::monotonicNow() - released) * 1000)) + " ms"
                  : "-");
        EXPECT_TRUE(shown)
            << "the document shows \"" << describe(around(target)) << "\" around its caret; \""
            << tail << "\" was expected before it";
        const auto after = around(target);
        ASSERT_TRUE(after);
        const std::string rest = before->after.substr(0, 20);
        const auto text = after->after.find_first_not_of(' ');
        EXPECT_TRUE(rest.empty() ? text == std::string::npos
                                 : text != std::string::npos &&
                                       after->after.substr(text).starts_with(rest))
            << "the document shows \"" << describe(after) << "\" around its caret; \"" << rest
            << "\" was expected after it";
    }

    EXPECT_TRUE(clipboardGivenBack())
        << target.name << ": a paste's borrowed clipboard was never given back";
    EXPECT_EQ(test::pasteClipboard(server.display(), "UTF8_STRING"), userClipboard);

    // Each request carried the text before the caret, however far into the document.
    auto stats = standin.stats();
    EXPECT_TRUE(stats.is_object()) << target.name << ": the stand-in's record cannot be read";
    if (!stats.is_object())
        stats = {{"dictates", nlohmann::json::array()}};
    const auto& sent = stats["dictates"];
    EXPECT_EQ(sent.size(), held.size()) << stats.dump(2);
    for (std::size_t i = 0; i < sent.size() && i < held.size(); ++i) {
        const std::string context = comparable(sent[i]["meta"].value("before", ""));
        const std::string heldThere = rtrim(comparable(held[i]));
        const std::string want = heldThere.substr(heldThere.size() > 30 ? heldThere.size() - 30 : 0);
        EXPECT_TRUE(rtrim(context).ends_with(want))
            << target.name << ", dictation " << i + 1 << ": the context sent ended \""
            << context.substr(context.size() > 80 ? context.size() - 80 : 0) << "\", the caret stood after \""
            << held[i] << "\"";
    }
    printFigures("long document", target, releaseToText);
}

// A GTK editor with a document of ten megabytes, a Qt editor and a browser with one of more than a
// megabyte.
std::vector<TargetProgram> wholeDocumentPrograms() {
    TargetProgram large = programNamed("mousepad");
    large.name = "mousepadTenMegabytes";
    return {large, programNamed("kwrite"), programNamed("chromium")};
}

// The user selects the whole document (Ctrl+A) and speaks: a selection that long is more than an
// instruction can be about, so the document stays as it was, and the words are not lost: they
// wait on the clipboard and in the history.
class WholeDocumentSelectedTest : public LongDocumentTest {};

TEST_P(WholeDocumentSelectedTest, TheDocumentIsLeftAsItStandsAndTheWordsAreKept) {
    const TargetProgram& target = std::get<0>(GetParam());
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    openDocument(target);
    if (HasFatalFailure())
        return;
    launchBeside(target, standin);
    if (HasFatalFailure())
        return;
    ASSERT_EQ(test::shell("xdotool key ctrl+a"), 0);
    // The whole document shows selected: a screen reader finds one selection from its start to
    // its end; the page names its window after its selection's end, which does not move.
    const auto wholeSelected = [&] {
        if (target.view == View::title)
            return true;
        AtspiAccessible* node = test::findFocusedText(target.accessibleName, 40, true);
        if (!node)
            return false;
        AtspiText* text = atspi_accessible_get_text_iface(node);
        bool whole = false;
        if (text && atspi_text_get_n_selections(text, nullptr) == 1) {
            AtspiRange* range = atspi_text_get_selection(text, 0, nullptr);
            whole = range && range->start_offset == 0 &&
                    range->end_offset == atspi_text_get_character_count(text, nullptr);
            g_free(range);
        }
        if (text)
            g_object_unref(text);
        g_object_unref(node);
        return whole;
    };
    ASSERT_TRUE(test::waitFor(wholeSelected, patience)) << target.name << ": Ctrl+A selected nothing";
    const auto before = around(target);
    ASSERT_TRUE(before);

    const std::size_t from = app->log().size();
    hold(speech);
    const std::string outcome = dictationLine(from);
    EXPECT_NE(outcome.find("refused(selectionTooLarge)"), std::string::npos) << outcome;
    // The words wait on the clipboard; the document, its selection and its caret are as they were.
    EXPECT_TRUE(test::waitFor(
        [&] { return test::pasteClipboard(server.display(), "UTF8_STRING") == answer; }, patience))
        << "the clipboard holds \"" << test::pasteClipboard(server.display(), "UTF8_STRING")
        << "\"";
    const auto after = around(target);
    ASSERT_TRUE(after);
    EXPECT_EQ(comparable(after->before), comparable(before->before));
    EXPECT_EQ(comparable(after->after), comparable(before->after));
    EXPECT_TRUE(wholeSelected()) << target.name << ": the selection is gone";
    // What the read at the key cost there, for the record.
    const std::string log = app->log().substr(from);
    if (const auto at = log.find("AXContext: "); at != std::string::npos)
        std::cout << "[ whole document selected ] " << target.name << " ("
                  << documentBytes(target) << " bytes): "
                  << log.substr(at, log.find('\n', at) - at) << std::endl;
    const auto history = quitAndReadHistory();
    ASSERT_EQ(history.size(), 1u) << history.dump(2);
    EXPECT_EQ(history[0]["clean"], answer) << history.dump(2);
    EXPECT_EQ(history[0]["inserted"], false) << history.dump(2);
    if (HasFailure())
        std::cout << "The application's log:\n" << app->log() << std::endl;
}

// Talverin starts while a page holds a textarea of three megabytes: it asks Chromium for its
// tree, which Chromium then builds for seconds, naming only its web area focused meanwhile and
// dropping a paste that arrives. The user dictates three times at once, as soon as the key tap
// runs. Each dictation is in the field as the application says, or is said not to be, its
// words kept on the clipboard (or landed late after all); the user's own clipboard never shows
// in the page, and the history tells what happened.
class PageBuildingItsTreeTest : public LongDocumentTest {};

TEST_P(PageBuildingItsTreeTest, EveryDictationIsInTheFieldOrSaidNotToBeAndNothingIsLost) {
    const TargetProgram& target = std::get<0>(GetParam());
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    openDocument(target);
    if (HasFatalFailure())
        return;
    clipboardOwner =
        test::ownClipboard(server.display(), keyboard->display(), "UTF8_STRING", userClipboard);
    const std::string summary = launch(&standin);
    ASSERT_NE(summary.find("key tap running"), std::string::npos) << summary;

    const auto userClipboardShown = [&] {
        return windows->title(mainWindow).find("user-clipboard-pasted") != std::string::npos;
    };
    std::vector<bool> inserted;
    std::vector<std::string> releaseToText;
    std::vector<std::string> kept(inARow);
    for (int i = 1; i <= inARow; ++i) {
        SCOPED_TRACE("dictation " + std::to_string(i));
        const auto before = around(target);
        ASSERT_TRUE(before);
        const std::size_t from = app->log().size();
        hold(speech);
        const std::string outcome = dictationLine(from);
        const std::string tail = tailWithWords(before->before);
        const auto landed = [&] {
            const auto now = around(target);
            return now && rtrim(now->before).ends_with(tail);
        };
        if (outcome.find("Dictation: inserted") != std::string::npos) {
            inserted.push_back(true);
            const bool shown = test::waitFor(landed, patience);
            EXPECT_TRUE(shown) << "called inserted, but the document shows \""
                               << describe(around(target)) << "\" around its caret";
            releaseToText.push_back(
                shown ? std::to_string(std::lround((test::monotonicNow() - released) * 1000)) +
                            " ms"
                      : "-");
        } else if (outcome.find("refused(fieldUnanswered)") != std::string::npos) {
            // The page was too busy to say, at the end and once more before the words would go,
            // whether what has its focus is a password field: what was said there is kept
            // nowhere, and the pill says why. It is not in the history either.
            releaseToText.push_back("field-unanswered");
            EXPECT_FALSE(landed()) << "words said into a field not known safe reached it";
        } else {
            inserted.push_back(false);
            releaseToText.push_back("not-inserted");
            // Said so: the paste never showed, the page showed no field, or what had the focus
            // took no text (Chromium's own "page unresponsive" dialog, shown while it builds).
            EXPECT_TRUE(outcome.find("refused(pasteNotSeen)") != std::string::npos ||
                        outcome.find("refused(fieldNotFound)") != std::string::npos ||
                        outcome.find("Dictation: copied") != std::string::npos)
                << outcome;
            // The words wait on the clipboard (the on-device draft's, where the page was too busy
            // to say whether its field is a password field and the clip stayed here), or the
            // page took them late after all; the history says which words they were.
            std::string onClipboard;
            EXPECT_TRUE(test::waitFor(
                [&] {
                    onClipboard = test::pasteClipboard(server.display(), "UTF8_STRING");
                    return (!onClipboard.empty() && onClipboard != userClipboard) || landed();
                },
                patience))
                << "the words are neither on the clipboard (\"" << onClipboard
                << "\") nor in the document (\"" << describe(around(target)) << "\")";
            // As pasted, the words may carry the space that joined them to the text before.
            if (!landed())
                kept[inserted.size() - 1] = onClipboard.substr(
                    std::min(onClipboard.find_first_not_of(' '), onClipboard.size()));
        }
        EXPECT_FALSE(userClipboardShown()) << "the user's clipboard was pasted into the page";
    }

    const auto history = quitAndReadHistory();
    // The page is still there after Talverin has gone: a paste it handled late shows by now.
    EXPECT_FALSE(userClipboardShown()) << "the user's clipboard was pasted into the page";
    ASSERT_EQ(history.size(), inserted.size()) << history.dump(2);
    // The history lists the newest first.
    for (std::size_t i = 0; i < inserted.size(); ++i) {
        const auto& item = history[inserted.size() - 1 - i];
        if (inserted[i])
            EXPECT_EQ(item["clean"], answer) << history.dump(2);
        else if (!kept[i].empty())
            EXPECT_EQ(item.value("clean", ""), kept[i]) << history.dump(2);
        EXPECT_EQ(item["inserted"], inserted[i]) << "dictation " << i + 1 << "\n"
                                                 << history.dump(2);
    }
    printFigures("page building its tree", target, releaseToText);
}

std::vector<TargetProgram> treeBuildingPrograms() {
    TargetProgram large = programNamed("chromium");
    large.name = "chromiumThreeMegabytes";
    return {large};
}

// A user who speaks the next sentence a second after the last, into a page slow to paste: each
// sentence is recorded and goes in after the one before it, in order, and none is dropped while
// the page has yet to show the last.
class SlowPageTest : public LongDocumentTest {
protected:
    // The stand-in answers each dictation with the next of `sentences`.
    static void answerWith(const test::StandinServer& standin,
                           const std::vector<std::string>& sentences) {
        nlohmann::json answers = nlohmann::json::array();
        for (const auto& sentence : sentences)
            answers.push_back({{"status", 200},
                               {"body",
                                {{"text", sentence},
                                 {"raw", sentence},
                                 {"ms", {{"total", 640}, {"asr", 300}, {"fix", 200}}},
                                 {"lang", "en"},
                                 {"flags", {"fixed"}}}}});
        standin.script({{"POST /functions/v1/dictate", answers}});
    }

    // The user speaks, and speaks on a second after the words were handed to the page, whatever
    // the page is doing with them: the pill says "Pasting…" then. (A press before that, while
    // the words are still being made, is told "Still finishing" on the pill.)
    void speakThenPause() {
        const std::size_t from = app->log().size();
        hold(speech);
        EXPECT_TRUE(app->waitForAnyLine({"Dictation: pending, ", "Dictation: inserted, "}, from,
                                        patience))
            << app->log();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }

    // Every dictation's outcome, as the lines that settle them tell it, once `count` have ended.
    std::vector<std::string> outcomes(std::size_t count) {
        std::vector<std::string> found;
        test::waitFor(
            [&] {
                found.clear();
                const std::string log = app->log();
                for (std::size_t at = 0; (at = log.find("Dictation: ", at)) != std::string::npos;
                     ++at) {
                    const std::string line = log.substr(at, log.find('\n', at) - at);
                    if (line.starts_with("Dictation: pending, "))
                        continue;
                    if (line.starts_with("Dictation: pending(") || line.find(", hold ") != std::string::npos)
                        found.push_back(line);
                }
                return found.size() >= count;
            },
            settlePatience);
        return found;
    }
};

TEST_P(SlowPageTest, SentencesSpokenASecondApartAllGoInInOrder) {
    const TargetProgram& target = std::get<0>(GetParam());
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    const std::vector<std::string> sentences = {"Alpha one.", "Bravo two.", "Charlie three."};
    answerWith(standin, sentences);
    openDocument(target);
    if (HasFatalFailure())
        return;
    launchBeside(target, standin);
    if (HasFatalFailure())
        return;
    for (std::size_t i = 0; i < sentences.size(); ++i)
        speakThenPause();
    const std::string tail = rtrim(typed) + " Alpha one. Bravo two. Charlie three.";
    EXPECT_TRUE(test::waitFor([&] { return endsBefore(target, tail); }, settlePatience))
        << "the document shows \"" << describe(around(target)) << "\"\n" << app->log();
    for (const auto& line : outcomes(sentences.size()))
        EXPECT_NE(line.find("inserted"), std::string::npos) << line;
    EXPECT_EQ(app->log().find("press ignored"), std::string::npos) << app->log();
    printFigures("slow page", target, {});
}

// A page with two fields, that moves its focus from the first to the second a second into the
// hold, as a chat page that makes its composer anew does; the user speaks again a second after
// letting go. Both dictations land in the field the page focused, each said inserted there.
TEST_P(SlowPageTest, ThePasteIsFollowedIntoTheFieldThePageFocused) {
    const TargetProgram& target = std::get<0>(GetParam());
    test::writeFile(scene.page, R"(<!doctype html>
<html><head><meta charset="utf-8"><title>loading</title></head>
<body style="margin:0;display:flex">
<textarea id="first" style="width:50vw;height:100vh;box-sizing:border-box"></textarea>
<textarea id="second" style="width:50vw;height:100vh;box-sizing:border-box"></textarea>
<script>
const first = document.getElementById('first');
const second = document.getElementById('second');
let keys = false;
let moved = false;
function show() {
  const where = document.activeElement === second ? 'second' :
      document.activeElement === first ? 'first' : 'none';
  document.title = 'first:' + first.value + '|second:' + second.value + '|' + where +
      (keys ? '|keys' : '');
}
for (const f of [first, second])
  for (const e of ['input', 'focus', 'blur']) f.addEventListener(e, show);
window.addEventListener('keydown', (e) => {
  keys = true;
  if ((e.key === 'Alt' || e.key === 'AltGraph') && !moved) {
    moved = true;
    setTimeout(() => { second.focus(); show(); }, 1000);
  }
  show();
}, true);
first.value = 'Dear team, ';
first.focus();
first.setSelectionRange(first.value.length, first.value.length);
show();
</script></body></html>
)");
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    answerWith(standin, {"Alpha one.", "Bravo two."});
    program = std::make_unique<test::DesktopProgram>(target.command(scene), programEnvironment(),
                                                     home.path() / "program.log");
    ASSERT_TRUE(test::waitFor(
        [&] { return (mainWindow = windows->withClass(target.windowClass)) != None; }, patience))
        << program->output();
    windows->activate(mainWindow);
    ASSERT_TRUE(takesKeys()) << program->output();
    launch(&standin);
    ASSERT_TRUE(screenReaderFindsTheField(target)) << "a screen reader never found the page's field";

    speakThenPause();
    speakThenPause();
    const std::string want = "first:Dear team, |second:Alpha one. Bravo two.|second";
    EXPECT_TRUE(test::waitFor([&] { return windows->title(mainWindow).starts_with(want); },
                              settlePatience))
        << "the page shows \"" << windows->title(mainWindow) << "\"\n" << app->log();
    for (const auto& line : outcomes(2))
        EXPECT_NE(line.find("inserted"), std::string::npos) << line;
    EXPECT_EQ(app->log().find("press ignored"), std::string::npos) << app->log();
}

std::vector<TargetProgram> slowPagePrograms() {
    return {programNamed("chromium")};
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, PageBuildingItsTreeTest,
                         ::testing::Combine(::testing::ValuesIn(treeBuildingPrograms()),
                                            ::testing::Values(Order::programFirst)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });
INSTANTIATE_TEST_SUITE_P(EndToEnd, LongDocumentTest,
                         ::testing::Combine(::testing::ValuesIn(longDocumentPrograms()),
                                            ::testing::Values(Order::programFirst)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });
INSTANTIATE_TEST_SUITE_P(EndToEnd, SlowPageTest,
                         ::testing::Combine(::testing::ValuesIn(slowPagePrograms()),
                                            ::testing::Values(Order::programFirst)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });
INSTANTIATE_TEST_SUITE_P(EndToEnd, WholeDocumentSelectedTest,
                         ::testing::Combine(::testing::ValuesIn(wholeDocumentPrograms()),
                                            ::testing::Values(Order::programFirst)),
                         [](const auto& info) { return std::string(std::get<0>(info.param).name); });

} // namespace
} // namespace talverin
