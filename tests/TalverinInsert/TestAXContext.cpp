/*
 * Tests how AXContext reads the dictation context (front application, focused element, text around
 * the caret, selection, window frame and editability) through a scripted accessibility backend. A
 * secure-input fake and a controllable clock drive the reader. The fixture builds one desktop, and
 * each test reshapes the focused "field" node before calling read(). Each check then inspects the
 * returned DictationContext, the AXElementBox token it carries, the calls and writes the fake
 * recorded, and the single summary line the reader logs. Timing is simulated: advancing `now` is
 * the only way time passes, so budgets and hangs are checked without real waiting.
 */
#include "TalverinInsert/AXContext.h"

#include "Runtime/Unicode.h"
#include "TalverinInsert/AXElementBox.h"
#include "fakes/AccessibilityBackendFake.h"
#include "fakes/SecureInputFake.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace talverin {
namespace {

using test::AccessibilityBackendFake;
using test::SecureInputFake;

// Words of five letters and a space: six characters each.
std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "word" + std::to_string(i % 10) + " ";
    return text;
}

// A desktop with the application "Notes" (pid 42) in front, its text field focused in a
// 600 x 400 window at (100, 50) on a 1600 x 1000 display.
class AXContextTest : public ::testing::Test {
protected:
    // The pid 42, the "field" and "win" node names and the window geometry set here are what the
    // expected log lines and frames in the tests are computed from.
    AXContextTest() {
        fake.focusApplication(
            {.pid = 42, .localizedName = "Notes", .bundleID = "org.example.Notes"});
        fake.focusElement(42, "field");
        fake.attribute("field", "AXWindow", AccessibilityBackendFake::element("win"));
        fake.attribute("win", "AXPosition", Point{100, 50});
        fake.attribute("win", "AXSize", Size{600, 400});
        // Every parameterized read is recorded before it is answered, so tests can check the exact
        // ranges asked for even when the call fails. Only AXStringForRange gets text, sliced from
        // `value` in code points; any other parameterized attribute is refused as unsupported.
        fake.parameterized = [this](const std::string&, const std::string& name, AXRange r) {
            rangeReads.push_back(r);
            if (name != "AXStringForRange")
                return AXReply<AXAttributeValue>{AXError::attributeUnsupported, {}};
            return AXReply<AXAttributeValue>{AXError::success,
                                             Unicode::toUtf8(value.substr(r.location, r.length))};
        };
    }

    // A field of that role holding `text`, with the selection given in code points, as the
    // desktop's accessibility layer counts.
    void field(const std::string& role, const std::string& text, AXRange selection,
               bool wholeValue = true) {
        // The text is kept as UTF-32 so that the range handler and AXSelectedText slice by code
        // points, matching the selection offsets given here.
        value = Unicode::toUtf32(text);
        fake.attribute("field", "AXRole", role);
        fake.attribute("field", "AXSelectedTextRange", selection);
        // The character count is in code points too; the UTF-16 case below overrides it to model
        // toolkits that count UTF-16 units.
        fake.attribute("field", "AXNumberOfCharacters", static_cast<std::int64_t>(value.size()));
        // With wholeValue false no AXValue is set, so the reader can only get the text through the
        // range reads recorded in rangeReads.
        if (wholeValue)
            fake.attribute("field", "AXValue", text);
        fake.attribute("field", "AXSelectedText",
                       Unicode::toUtf8(value.substr(selection.location, selection.length)));
    }

    // Returns null when the context has no token, or when its token is not an AXElementBox, so
    // ASSERT_TRUE(box(...)) checks both at once.
    const AXElementBox* box(const DictationContext& context) {
        return context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    }

    DictationContext read(int timeoutMs = AXContext::defaultTimeoutMs) {
        return reader.read(timeoutMs);
    }

    // The clock starts at 100 s rather than zero, so elapsed times are measured as differences;
    // the logged ms values are durations from that start.
    double now = 100;
    // The first lambda reads the time and the second "sleeps" by advancing it, so any waiting the
    // reader does only moves `now`.
    Ticking ticking{[this] { return now; }, [this](double s) { now += s; }};
    AccessibilityBackendFake fake;
    SecureInputFake secure;
    // Members are constructed in declaration order, so fake, secure and ticking already exist when
    // reader is built from them.
    AXContext reader{fake, secure, ticking};
    std::u32string value;
    std::vector<AXRange> rangeReads;
    test::LogLines log;
};

// The window's frame is measured from the primary monitor, wherever that monitor sits in the
// root window; without a known primary monitor there is no frame.
TEST_F(AXContextTest, TheWindowFrameIsMeasuredFromThePrimaryMonitor) {
    // Worked example: with the primary monitor at the origin and 1000 high, the window at y 50,
    // 400 high, gets y = 1000 - 50 - 400 = 550. With the primary at (1920, 120), 1280 x 1024, x =
    // 100 - 1920 = -1820 and y = 120 + 1024 - 50 - 400 = 694.
    const struct {
        const char* name;
        std::optional<X11Rect> primary;
        std::optional<Rect> frame;
    } cases[] = {
        {"the primary monitor at the root's origin", X11Rect{0, 0, 1600, 1000},
         Rect{{100, 550}, {600, 400}}},
        {"the primary monitor to the right, lower", X11Rect{1920, 120, 1280, 1024},
         Rect{{-1820, 694}, {600, 400}}},
        {"no primary monitor known", std::nullopt, std::nullopt},
    };
    field("AXTextArea", "Dear Anna", {9, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.primary = c.primary;
        // The same field and reader are reused across cases; only the primary monitor changes
        // between reads.
        EXPECT_EQ(read().windowFrame, c.frame);
    }
}

TEST_F(AXContextTest, UntrustedGivesTheFrontApplicationOnly) {
    // The untrusted path still names the front application and reports secure input, but it never
    // touches the element tree.
    fake.trusted = false;
    fake.frontmost = 42;
    secure.on = true;
    const auto context = read();
    EXPECT_EQ(context.appName, "Notes");
    EXPECT_EQ(context.bundleID, "org.example.Notes");
    EXPECT_TRUE(context.isSecure);
    EXPECT_FALSE(context.elementToken);
    // An empty call list shows that not even the focused-element query is made while untrusted.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"AXContext: untrusted before=0 after=0 sel=0 secure=true "
                                       "frame=false ms=0"});
}

TEST_F(AXContextTest, AnEditableTextAreaWithTheCaretInside) {
    // The caret at code point 10 splits the text into "Dear Anna," (10 characters) and " thanks"
    // (7), which the logged before=10 after=7 repeats.
    field("AXTextArea", "Dear Anna, thanks", {10, 0});
    const auto context = read();
    EXPECT_EQ(context.appName, "Notes");
    EXPECT_EQ(context.before, "Dear Anna,");
    EXPECT_EQ(context.after, " thanks");
    EXPECT_TRUE(context.isEditable);
    EXPECT_FALSE(context.isSecure);
    // The frame's y is flipped against the 1000-high display: 1000 - 50 - 400 = 550.
    EXPECT_EQ(context.windowFrame, (Rect{{100, 1000 - 50 - 400}, {600, 400}}));
    ASSERT_TRUE(box(context));
    EXPECT_EQ(box(context)->insertionOffset, 10);
    EXPECT_EQ(box(context)->role, "AXTextArea");
    EXPECT_EQ(box(context)->pid, 42);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "AXContext: editable role=AXTextArea before=10 after=7 sel=0 "
                               "secure=false frame=true calls=6 ms=0"});
}

TEST_F(AXContextTest, APasswordFieldIsSecureAndNothingIsRead) {
    // A password field is recognised both by its role and by a secure subrole on an ordinary text
    // field role.
    for (const auto& [role, subrole] :
         {std::pair<std::string, std::string>{"AXSecureTextField", ""},
          {"AXTextField", "AXSecureTextField"}}) {
        SCOPED_TRACE(role + "/" + subrole);
        field(role, "hunter2", {7, 0});
        if (!subrole.empty())
            fake.attribute("field", "AXSubrole", subrole);
        // The log is cleared per case so that each iteration's single summary line can be compared
        // whole.
        log.clear();
        const auto context = read();
        EXPECT_TRUE(context.isSecure);
        EXPECT_FALSE(context.isEditable);
        EXPECT_EQ(context.before, "");
        ASSERT_TRUE(box(context));
        // The token still records the field as editable even though the context's isEditable is
        // false, so the two flags are checked separately.
        EXPECT_EQ(box(context)->editability, Editability::editable);
        // The value is never copied from a secure field; calls=5 in the log, one fewer than the
        // plain text area's 6, is consistent with that.
        EXPECT_EQ(fake.callCount("copy field AXValue"), 0);
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   "AXContext: secure field before=0 after=0 sel=0 secure=true "
                                   "frame=true calls=5 ms=0"});
    }
}

TEST_F(AXContextTest, ALongFieldIsReadByTwoRanges) {
    // 4167 six-character words give 25,002 characters, and with no AXValue the reader must read by
    // ranges around the caret at 10000.
    field("AXTextArea", words(25000 / 6 + 1), {10000, 0}, false); // 25,002 characters
    const auto context = read();
    ASSERT_EQ(rangeReads.size(), 2u);
    // The window before the caret is 600 wide and ends at the caret (10000 - 600 = 9400); the
    // window after it is 200 wide and starts at the caret.
    EXPECT_EQ(rangeReads[0], (AXRange{9400, 600}));
    EXPECT_EQ(rangeReads[1], (AXRange{10000, 200}));
    const auto before = Unicode::toUtf16(context.before);
    EXPECT_LE(before.size(), 600u);
    // Offset 9400 is the fifth character of word 1566, its digit, so the cut leaves "6 " at the
    // front; dropping it makes the text start at a whole word.
    EXPECT_TRUE(context.before.starts_with("word")); // the cut-off partial word is gone
    EXPECT_LE(Unicode::toUtf16(context.after).size(), 200u);
    EXPECT_EQ(fake.callCount("copy field AXValue"), 0);
    // Both ends were cut: "6 " goes at the start, the last space at the end.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "AXContext: editable role=AXTextArea before=598 after=199 sel=0 "
                               "secure=false frame=true calls=7 ms=0"});
}

TEST_F(AXContextTest, ACaretAtSixHundredReadsFromTheStartAndCutsNothingThere) {
    // The leading "x" shifts each word by one, so offset 600 falls inside a word; the before
    // window still starts at 0, since 600 - 600 is the field's start.
    field("AXTextArea", "x" + words(4000), {600, 0}, false);
    const auto context = read();
    ASSERT_EQ(rangeReads.size(), 2u);
    EXPECT_EQ(rangeReads[0], (AXRange{0, 600}));
    // A window that begins at the field's start is kept whole: no partial-word trim is applied
    // there.
    EXPECT_EQ(Unicode::toUtf32(context.before), value.substr(0, 600));
}

// A window stands exactly at the caret with characters outside the Basic Multilingual Plane
// before it, whether the field is read whole or by the ranges around its caret, and whether
// its toolkit counts code points (GTK, the browsers) or UTF-16 units (Qt); the request's
// limits count UTF-16 units.
TEST_F(AXContextTest, AWindowStandsAtTheCaretAfterCharactersOutsideTheBasicPlane) {
    // One code point outside the BMP takes two UTF-16 units, so each 60-code-point line below is
    // 70 UTF-16 units long.
    const std::string emoji = "\U0001F600";
    std::string line;
    for (int i = 0; i < 10; ++i)
        line += "word" + emoji + " ";
    struct Case {
        int lines;
        bool utf16;
    };
    // Two lines (131 code points before the caret) are small enough to be read whole; 400 lines
    // (24,011 code points) are given no AXValue and must be read by ranges.
    for (const Case c : {Case{2, false}, Case{2, true}, Case{400, false}}) {
        SCOPED_TRACE(std::to_string(c.lines) + (c.utf16 ? " lines, UTF-16 units" : " lines"));
        std::string text;
        for (int i = 0; i < c.lines; ++i)
            text += line;
        const std::string typed = text + "Dear team, ";
        // The caret is given in code points; for 2 lines it is 131, while the UTF-16 case moves it
        // to 151.
        field("AXTextArea", typed + "thanks",
              {static_cast<std::int64_t>(Unicode::codePointCount(typed)), 0}, c.lines < 100);
        // Only the caret and the character count are restated in UTF-16 units; `value` and the
        // range handler still slice by code points.
        if (c.utf16) {
            const auto caret = static_cast<std::int64_t>(Unicode::toUtf16(typed).size());
            fake.attribute("field", "AXSelectedTextRange", AXRange{caret, 0});
            fake.attribute("field", "AXNumberOfCharacters",
                           static_cast<std::int64_t>(Unicode::toUtf16(typed + "thanks").size()));
        }
        const auto context = read();
        EXPECT_TRUE(context.before.ends_with(emoji + " Dear team, ")) << context.before;
        EXPECT_TRUE(typed.ends_with(context.before));
        // The limit holds in UTF-16 units even though the field counts code points, so with these
        // characters fewer than 600 code points can fit.
        EXPECT_LE(Unicode::toUtf16(context.before).size(), 600u);
        EXPECT_EQ(context.after, "thanks");
    }
}

TEST_F(AXContextTest, ASelectionIsReadAndTheTokenHasNoCaret) {
    // Selection {4, 5} covers "two t": before is the four characters up to it, and after starts
    // where it ends, at 9.
    field("AXTextArea", "one two three", {4, 5});
    const auto context = read();
    EXPECT_EQ(context.selection, "two t");
    EXPECT_EQ(context.before, "one ");
    EXPECT_EQ(context.after, "hree");
    ASSERT_TRUE(box(context));
    // With a non-empty selection the token carries no insertion offset, since there is no single
    // caret to insert at.
    EXPECT_FALSE(box(context)->insertionOffset);
    EXPECT_EQ(log.lines().back(), "AXContext: editable role=AXTextArea before=4 after=4 sel=5 "
                                  "secure=false frame=true calls=6 ms=0");
}

// A selection of a long document is read whole up to what an instruction can take; a longer
// one, or one that could not be read, is said to be there unread, so that nothing replaces it.
TEST_F(AXContextTest, ASelectionTooLongOrNotReadIsMarkedUnread) {
    // 18,334 words give 110,002 characters, and wholeValue is false below, so the field's text is
    // read only through ranges.
    const std::string text = words(110000 / 6 + 1); // 110,002 characters, read by ranges
    struct Case {
        const char* name;
        AXRange selection;
        bool readable;
        bool unread;
        bool overLimit = false; // which the pill tells from a selection not handed over
    } cases[] = {
        {"within the limit", {100, 20000}, true, false},
        {"over the limit", {0, selectionReadLimit + 1}, true, true, true},
        {"not answered", {100, 20000}, false, true},
        {"no selection", {100, 0}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        field("AXTextArea", text, c.selection, false);
        // Removing AXSelectedText models a selection the application does not hand over.
        if (!c.readable)
            fake.nodes["field"].attributes.erase("AXSelectedText");
        const int asked = fake.callCount("copy field AXSelectedText");
        const auto context = read();
        EXPECT_EQ(context.selectionUnread, c.unread);
        EXPECT_EQ(context.selectionOverLimit, c.overLimit);
        // A selection that was not read leaves the text empty but flags it, so an empty text alone
        // does not tell a missing selection from an unread one.
        EXPECT_EQ(context.selection.empty(), c.unread || c.selection.length == 0);
        // AXSelectedText is asked for only when the selection is non-empty and within
        // selectionReadLimit; an over-limit selection is flagged without ever being fetched.
        EXPECT_EQ(fake.callCount("copy field AXSelectedText") - asked,
                  c.selection.length > 0 && c.selection.length <= selectionReadLimit ? 1 : 0);
    }
}

// The words join the text after the caret only where it is the field's own text.
TEST_F(AXContextTest, TheTextAfterTheCaretIsKnownInAFieldAndNotInATerminal) {
    field("AXTextArea", "Dear team, see you", {11, 0});
    EXPECT_TRUE(read().afterKnown);
    // Caret {2, 0} in the terminal text leaves "$ " before it and the rest, newline included,
    // after it.
    field("AXTerminal", "$ ls -la\nDone.", {2, 0});
    const auto terminal = read();
    EXPECT_EQ(terminal.after, "ls -la\nDone.");
    EXPECT_FALSE(terminal.afterKnown);
}

// A terminal is no text field, but its line before the cursor joins the dictation as any
// field's text does; what is selected there can never be rewritten.
TEST_F(AXContextTest, ATerminalGivesItsLineButNeverASelection) {
    // One case has only a caret after the newline; the other has a five-character selection
    // starting at 2.
    for (const AXRange selection : {AXRange{9, 0}, AXRange{2, 5}}) {
        SCOPED_TRACE(selection.length);
        field("AXTerminal", "$ ls -la\nDone.", selection);
        const auto context = read();
        EXPECT_FALSE(context.isEditable);
        EXPECT_EQ(context.selection, "");
        // With a selection, before still ends at the selection's start ("$ "), yet the selection
        // itself is reported empty.
        EXPECT_EQ(context.before, selection.length ? "$ " : "$ ls -la\n");
        ASSERT_TRUE(box(context));
        EXPECT_EQ(box(context)->editability, Editability::notEditable);
    }
}

TEST_F(AXContextTest, AHungApplicationStopsTheReadWithinItsBudget) {
    // An empty AXGroup gives the reader nothing that settles editability before the hang.
    field("AXGroup", "", {0, 0});
    // The element's attributes come back; the next call times out.
    fake.hangAfterCalls = 3;
    // Only calls past the third advance the clock, so the three calls that are answered cost
    // nothing and the logged 100 ms is the hung call alone.
    fake.onCall = [this](const std::string& call) {
        if (fake.calls.size() > 3)
            now += 0.1;
        (void)call;
    };
    const auto context = read();
    EXPECT_FALSE(context.isEditable);
    ASSERT_TRUE(box(context));
    // A hang leaves editability undecided: unknown, and not a role-based notEditable.
    EXPECT_EQ(box(context)->editability, Editability::unknown); // hung: not "notEditable"
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"AXContext: unknown role=AXGroup before=0 after=0 sel=0 "
                                       "secure=false frame=false calls=4 hung ms=100"});
}

TEST_F(AXContextTest, AnExpiredBudgetIsLoggedAsExpired) {
    field("AXTextArea", "abc", {3, 0});
    // Every call takes 0.5 s: the budget of 2 s allows four. The text is read before the
    // window, whose frame only places the pill, so it is the frame that is left out.
    fake.onCall = [this](const std::string&) { now += 0.5; };
    // Four calls at 0.5 s each use up the 2 s budget exactly (ms=2000), and the text reads fit
    // within those calls.
    const auto context = read();
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"AXContext: editable role=AXTextArea before=3 after=0 sel=0 "
                                       "secure=false frame=false calls=4 expired ms=2000"});
    EXPECT_TRUE(context.isEditable);
    EXPECT_EQ(context.before, "abc");
}

TEST_F(AXContextTest, TheBudgetIsFourTimeoutsAndAtLeastTwoSeconds) {
    // Every call takes 0.5 s; a read that is never cut short makes nine calls.
    const struct {
        int timeoutMs;
        int callsMade;
    } cases[] = {{100, 4}, {0, 4}, {20, 4}, {600, 5}, {1000, 8}};
    // Worked numbers: the budget is the larger of 4 x timeout and 2000 ms. At 600 ms it is 2400,
    // so a fifth call starts at 2.0 s; at 1000 ms it is 4000, allowing eight calls; at 0, 20 or
    // 100 ms it stays 2000 and allows four.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeoutMs);
        // A fresh backend per case keeps the call counts separate, while the shared clock keeps
        // advancing across cases.
        AccessibilityBackendFake slow;
        slow.focusApplication({.pid = 9});
        slow.focusElement(9, "el");
        slow.attribute("el", "AXRole", std::string("AXTextArea"));
        // A failing multi-attribute answer presumably makes the reader fall back to single reads,
        // giving it the nine calls named above.
        slow.node("el").multiError = AXError::failure;
        slow.onCall = [&](const std::string&) { now += 0.5; };
        AXContext slowReader(slow, secure, ticking);
        slowReader.read(c.timeoutMs);
        EXPECT_EQ(static_cast<int>(slow.calls.size()), c.callsMade);
    }
}

TEST_F(AXContextTest, NoApplicationOrNoElement) {
    // A backend with no application and no focus: the read stops after its first call.
    AccessibilityBackendFake empty;
    secure.on = true;
    AXContext emptyReader(empty, secure, ticking);
    // Secure input is reported even when there is no application to read.
    const auto none = emptyReader.read(100);
    EXPECT_TRUE(none.isSecure);
    EXPECT_EQ(log.lines().back(),
              "AXContext: no app before=0 after=0 sel=0 secure=true frame=false calls=1 ms=0");
    EXPECT_EQ(none.appName, "");
    // A program that is not on the bus (xterm) is still named as its window is.
    empty.apps[7] = {.pid = 7, .localizedName = "XTerm", .programName = "xterm"};
    // The name comes from the application entry, which the backend has even though the program
    // exposes no accessibility tree.
    empty.frontmost = 7;
    EXPECT_EQ(emptyReader.read(100).appName, "XTerm");

    // A focused UI element that is a string, not an element, counts as no element; the focused
    // window still yields a frame.
    fake.attribute("app:42", "AXFocusedUIElement", std::string("not an element"));
    fake.attribute("app:42", "AXFocusedWindow", AccessibilityBackendFake::element("win"));
    const auto noElement = read();
    EXPECT_EQ(noElement.appName, "Notes");
    EXPECT_TRUE(noElement.windowFrame);
    EXPECT_FALSE(noElement.elementToken);
    EXPECT_EQ(log.lines().back(), "AXContext: no element before=0 after=0 sel=0 secure=true "
                                  "frame=true calls=4 ms=0");
}

TEST_F(AXContextTest, SecureInputWithAndWithoutARole) {
    secure.on = true;
    field("AXTextField", "abc", {3, 0});
    // Secure input alone does not mark a field secure once its role is known as an ordinary text
    // field.
    EXPECT_FALSE(read().isSecure);
    // Without a role the reader cannot tell the field's kind, so under secure input it reports
    // secure and returns no token.
    fake.nodes["field"].attributes.erase("AXRole");
    const auto blind = read();
    EXPECT_TRUE(blind.isSecure);
    EXPECT_FALSE(blind.elementToken);
    EXPECT_TRUE(log.lines().back().starts_with("AXContext: secure input, no role before=0 "));
}

TEST_F(AXContextTest, EditabilityByRoleAndWhatTheElementAllows) {
    const struct {
        const char* name;
        std::optional<std::string> role;
        std::optional<std::string> subrole;
        bool settable;
        bool editableAncestor;
        Editability expected;
        // The program: a terminal or an editor that draws its own text, or any other.
        const char* program = "notes";
        // Whether typed keys stand in for the field.
        bool keysOnly = false;
    } cases[] = {
        {"text role", "AXComboBox", std::nullopt, false, false, Editability::editable},
        {"search subrole", "AXGroup", "AXSearchField", false, false, Editability::editable},
        {"editable ancestor", "AXStaticText", std::nullopt, false, true, Editability::editable},
        {"settable value, any role", "AXStaticText", std::nullopt, true, false,
         Editability::editable},
        {"settable value, no role", std::nullopt, std::nullopt, true, false, Editability::editable},
        {"settable slider", "AXSlider", std::nullopt, true, false, Editability::notEditable},
        {"nothing, no role", std::nullopt, std::nullopt, false, false, Editability::unknown},
        {"blind role", "AXApplication", std::nullopt, false, false, Editability::unknown},
        {"a button", "AXButton", std::nullopt, false, false, Editability::notEditable},
        {"a terminal, even with a settable value", "AXTerminal", std::nullopt, true, false,
         Editability::notEditable, "notes", true},
        {"a menu item inside an editable region", "AXMenuItem", std::nullopt, false, true,
         Editability::notEditable},
        {"a link", "AXLink", std::nullopt, false, false, Editability::notEditable},
        {"QTerminal's surface", "AXGroup", std::nullopt, false, false, Editability::notEditable,
         "qterminal", true},
        {"Emacs's surface", "AXUnknown", std::nullopt, false, false, Editability::notEditable,
         "emacs-gtk", true},
        {"a terminal's button", "AXButton", std::nullopt, false, false, Editability::notEditable,
         "konsole", false},
        {"a terminal's check box", "AXCheckBox", std::nullopt, true, false,
         Editability::notEditable, "gnome-terminal-server", false},
        {"a terminal's page tab", "AXRadioButton", "AXTabButton", false, false,
         Editability::notEditable, "konsole", false},
        {"a terminal's list", "AXList", std::nullopt, false, false, Editability::notEditable,
         "konsole", false},
        {"a field of Emacs's file dialog", "AXTextField", std::nullopt, false, false,
         Editability::editable, "emacs-gtk", false},
        {"the same surface in another program", "AXGroup", std::nullopt, false, false,
         Editability::notEditable},
    };
    // Each case builds its own backend, so the program name, role, subrole, settable AXValue and
    // editable ancestor never leak from one case into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccessibilityBackendFake desk;
        desk.focusApplication({.pid = 5, .programName = c.program});
        desk.focusElement(5, "el");
        if (c.role)
            desk.attribute("el", "AXRole", *c.role);
        if (c.subrole)
            desk.attribute("el", "AXSubrole", *c.subrole);
        // A settable AXValue makes most roles editable, but the slider and terminal cases show
        // that some roles override it.
        if (c.settable)
            desk.node("el").settable.insert("AXValue");
        if (c.editableAncestor)
            desk.attribute("el", "AXEditableAncestor", AccessibilityBackendFake::element("p"));
        // The 100 ms timeout still gives the 2 s minimum budget, which is enough for every
        // attribute here.
        AXContext r(desk, secure, ticking);
        const auto context = r.read(100);
        ASSERT_TRUE(box(context));
        EXPECT_EQ(box(context)->editability, c.expected);
        EXPECT_EQ(context.isEditable, c.expected == Editability::editable);
        // keysOnly is set only for a terminal role or for a terminal or editor program's generic
        // surface, not for that program's buttons, lists or dialog fields.
        EXPECT_EQ(box(context)->keysOnly, c.keysOnly);
    }
}

TEST_F(AXContextTest, AChromiumBrowserIsAskedForItsTreeOnce) {
    // The Chromium bundle ID marks pid 42 as a Chromium engine, which triggers the one-time tree
    // request.
    fake.apps[42].bundleID = "com.google.Chrome";
    field("AXWebArea", "", {0, 0});
    // Before the tree is built the focused element is a bare group.
    fake.attribute("field", "AXRole", std::string("AXStaticText"));
    const auto first = read();
    EXPECT_EQ(box(first)->editability, Editability::unknown);
    EXPECT_TRUE(box(first)->webEngine);
    // The single write is the manual-accessibility flag on the application; the log line then
    // reports it as requested.
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0].name, "AXManualAccessibility");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "AXContext: accessibility tree requested (chromium, manual)",
                               "AXContext: unknown role=AXStaticText engine=chromium before=0 "
                               "after=0 sel=0 secure=false frame=true calls=9 ms=0"}));
    log.clear();
    const auto second = read();
    // The second read of the same process writes nothing more, and the static text is now judged
    // notEditable rather than unknown.
    EXPECT_EQ(box(second)->editability, Editability::notEditable);
    EXPECT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(log.starting("AXContext: accessibility tree").size(), 0u);

    // A new process under the same pid is asked again; a refusal also sets the enhanced flag.
    fake.apps[42].bundleID = "com.google.Chrome.beta";
    // With a new bundle ID under pid 42 the process counts as new; the refused manual flag is
    // followed by the enhanced-interface flag, making three writes in all.
    fake.node("app:42").setAnswers["AXManualAccessibility"] = AXError::attributeUnsupported;
    read();
    ASSERT_EQ(fake.writes.size(), 3u);
    EXPECT_EQ(fake.writes[2].name, "AXEnhancedUserInterface");
    // The log names the refusal's error code next to the engine.
    EXPECT_TRUE(log.contains("AXContext: accessibility tree requested (chromium, error -25205)"));
}

// A desktop that has no such request at all says so itself: nothing is logged as requested,
// no second flag is set, and the same process is not asked again.
TEST_F(AXContextTest, ATreeRequestTheDesktopLacksIsNotRequested) {
    fake.apps[42].bundleID = "com.google.Chrome";
    field("AXTextField", "abc", {3, 0});
    // notImplemented means the desktop has no such request: one write is tried, nothing is logged,
    // and the process is remembered as asked.
    fake.node("app:42").setAnswers["AXManualAccessibility"] = AXError::notImplemented;
    const auto first = read();
    EXPECT_TRUE(first.isEditable);
    ASSERT_EQ(fake.writes.size(), 1u);
    EXPECT_EQ(fake.writes[0].name, "AXManualAccessibility");
    EXPECT_EQ(log.starting("AXContext: accessibility tree").size(), 0u);
    read();
    EXPECT_EQ(fake.writes.size(), 1u);
}

TEST_F(AXContextTest, ASkippedElectronEditorIsNeverAskedButStaysAWebEngine) {
    test::TempDir dir;
    // The marker directory inside the bundle location is what identifies the program as Electron,
    // regardless of its bundle ID.
    std::filesystem::create_directories(dir.path() / "Code" /
                                        std::string(WebEngines::electronMarker));
    fake.apps[42].bundleID = "com.microsoft.VSCode";
    fake.apps[42].bundleLocation = (dir.path() / "Code").string();
    field("AXGroup", "", {0, 0});
    const auto context = read();
    // An Electron program is never asked for its tree, yet the log still names its engine.
    EXPECT_TRUE(fake.writes.empty());
    EXPECT_EQ(box(context)->editability, Editability::unknown); // a generic role of a web engine
    EXPECT_TRUE(log.lines().back().find(" engine=electron ") != std::string::npos);
}

TEST_F(AXContextTest, AnEmptyWindowHasNoFrame) {
    // A zero-sized window yields no frame even though its position is known.
    fake.attribute("win", "AXSize", Size{0, 0});
    field("AXTextField", "x", {1, 0});
    const auto context = read();
    EXPECT_FALSE(context.windowFrame);
    EXPECT_TRUE(log.lines().back().find(" frame=false ") != std::string::npos);
}

TEST_F(AXContextTest, TheEngineCacheFollowsTheIdentityAndEmptiesPastItsLimit) {
    // The cache is keyed by pid but checked against the application's identity, so a changed
    // bundle ID under the same pid gets a new answer.
    RunningApplication app{.pid = 1, .bundleID = "com.google.Chrome"};
    EXPECT_EQ(reader.engine(1, app), WebEngine::chromium);
    app.bundleID = "org.example.Plain";
    EXPECT_EQ(reader.engine(1, app), WebEngine::none); // same pid, another program
    // Pids 2 through 258 add 257 entries after pid 1, passing the 256-entry limit.
    for (std::int32_t pid = 2; pid <= 258; ++pid)
        reader.engine(pid, RunningApplication{.pid = pid, .bundleID = "com.brave.Browser"});
    // Past 256 entries the cache starts over; answers stay right.
    EXPECT_EQ(reader.engine(1, app), WebEngine::none);
    // An application with no bundle ID is not a web engine.
    EXPECT_EQ(reader.engine(300, RunningApplication{.pid = 300}), WebEngine::none);
}

TEST_F(AXContextTest, TreeRequestsAreRememberedPerProcessUntilPastTheLimit) {
    // The session carries the 100 ms timeout and no primary monitor, and shares the fixture's
    // clock.
    AXSession session(fake, 100, std::nullopt, ticking);
    const auto app = AccessibilityBackendFake::element("app:42");
    const auto enable = [&](std::int32_t pid) {
        return reader.enableAccessibilityIfNeeded(app, pid, "com.google.Chrome",
                                                  WebEngine::chromium, session);
    };
    // A request that goes unanswered is not remembered: the next read asks again.
    fake.node("app:42").setAnswers["AXManualAccessibility"] = AXError::cannotComplete;
    // cannotComplete returns false and logs nothing, and the pid is not marked as asked.
    EXPECT_FALSE(enable(1));
    EXPECT_TRUE(log.lines().empty());
    // A fresh session with the answers cleared lets the same pid be asked again and succeed.
    AXSession fresh(fake, 100, std::nullopt, ticking);
    fake.node("app:42").setAnswers.clear();
    EXPECT_TRUE(reader.enableAccessibilityIfNeeded(app, 1, "com.google.Chrome", WebEngine::chromium,
                                                   fresh));
    // The second request for pid 1 in the same session returns false because the process is
    // already remembered.
    EXPECT_FALSE(reader.enableAccessibilityIfNeeded(app, 1, "com.google.Chrome",
                                                    WebEngine::chromium, fresh));
    // These 257 further pids push the remembered set past its limit, so it starts over.
    for (std::int32_t pid = 2; pid <= 258; ++pid)
        reader.enableAccessibilityIfNeeded(app, pid, "com.google.Chrome", WebEngine::chromium,
                                           fresh);
    // After the reset pid 1 is no longer remembered and is asked again.
    EXPECT_TRUE(reader.enableAccessibilityIfNeeded(app, 1, "com.google.Chrome", WebEngine::chromium,
                                                   fresh));
}

} // namespace
} // namespace talverin
