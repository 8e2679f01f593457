// labels: x11 atspi
// links: TalverinInputLinux
#include "TalverinInsert/linux/AccessibilityAtspi.h"

#include "AccessibleDesktopTest.h"
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXContext.h"
#include "TalverinInsert/AXElementBox.h"
#include "Runtime/Unicode.h"
#include "TalverinInsert/SecureInput.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

namespace talverin {
namespace {

class AccessibilityAtspiTest : public test::AccessibleDesktopTest {
protected:
    // A read of a live fixture, with a timeout no idle or loaded machine comes near.
    DictationContext read(int timeoutMs = 1000) {
        AXContext reader(*backend, secureInput);
        return reader.read(timeoutMs);
    }
    // One read, whatever it finds.
    DictationContext readOnce(int timeoutMs) {
        AXContext reader(*backend, secureInput);
        return reader.read(timeoutMs);
    }

    SecureInputNone secureInput;
    test::LogLines log;

    // Every line logged since the backend started that begins with `prefix`.
    std::vector<std::string> allStarting(const std::string& prefix) const {
        return log.starting(prefix);
    }
};

// The window's frame as the fixture saw it, turned into the program's coordinates.
std::optional<Rect> frameShown(const test::TextFixture& fixture, const X11Rect& primary) {
    for (const auto& line : fixture.lines()) {
        X11Rect frame;
        if (std::sscanf(line.c_str(), "frame: %lf %lf %lf %lf", &frame.x, &frame.y, &frame.width,
                        &frame.height) == 4)
            return fromX11Root(frame, primary);
    }
    return std::nullopt;
}

struct ContextCase {
    const char* name;
    const char* focus;
    const char* text;
    // In characters, as the fixture selects.
    const char* selection;
    const char* before;
    const char* selected;
    const char* after;
    const char* role;
};

// Offsets cross a character outside the Basic Multilingual Plane, which is one code point to
// the toolkit and the reader, and two UTF-16 units in the window cut around the caret.
const ContextCase contextCases[] = {
    {"caret in an entry", "entry", "h\u00e9llo \U0001F600 world", "7:7", "h\u00e9llo \U0001F600",
     "", " world", "AXTextField"},
    {"selection in an entry", "entry", "h\u00e9llo \U0001F600 world", "6:7", "h\u00e9llo ",
     "\U0001F600", " world", "AXTextField"},
    {"selection in a text view", "view", "line one\nline \U0001F600 two", "9:16", "line one\n",
     "line \U0001F600 ", "two", "AXTextArea"},
};

TEST_F(AccessibilityAtspiTest, TheContextReadMatchesWhatTheFixtureShows) {
    for (const auto& c : contextCases) {
        SCOPED_TRACE(c.name);
        auto fixture = start(c.focus, c.text, c.selection);
        const auto context = read();
        EXPECT_EQ(context.before, c.before);
        EXPECT_EQ(context.selection, c.selected);
        EXPECT_EQ(context.after, c.after);
        EXPECT_TRUE(context.isEditable);
        EXPECT_FALSE(context.isSecure);
        EXPECT_EQ(context.appName, "TalverinTextFixture");
        EXPECT_EQ(context.windowFrame,
                  frameShown(*fixture, backend->primaryMonitor().value_or(X11Rect{})));
        const auto lines = log.starting("AXContext: ");
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(std::string("role=") + c.role + " "), std::string::npos)
            << lines.back();
        // The next dictation into the same field finds the same window.
        EXPECT_EQ(read().windowFrame, context.windowFrame);
    }
}

// The usual case: the editor had the focus before Talverin started, so no focus event ever
// named its field. The field is still found, by the application's own search, and the read is
// complete. (How fast: bench/BenchContextRead.)
TEST_F(AccessibilityAtspiTest, AFieldFocusedBeforeLaunchIsRead) {
    auto fixture = start("view", "Dear team, ", "11:11");
    AccessibilityAtspi late([trust = trust] { return trust->isGranted(); }, server.display(),
                            ownIdentity);
    AXContext reader(late, secureInput);
    const auto context = reader.read(1000);
    const auto lines = log.starting("AXContext: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(" hung"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(" expired"), std::string::npos) << lines[0];
    EXPECT_EQ(context.before, "Dear team, ") << lines[0];
    EXPECT_TRUE(context.isEditable) << lines[0];
    ASSERT_TRUE(context.elementToken);
}

// The field's whole text comes back whether it fits in the first piece the reader asks for or
// takes several.
TEST_F(AccessibilityAtspiTest, AFieldsWholeTextIsReadWhateverItsLength) {
    for (const int words : {3, 1500}) {
        SCOPED_TRACE(words);
        std::string text;
        for (int i = 0; i < words; ++i)
            text += "w\u00f6rd" + std::to_string(i % 10) + (i % 10 == 9 ? "\n" : " ");
        auto fixture = start("view", text, "0:0");
        const auto app = AXCast::element(
            backend->copy(backend->systemWide(), "AXFocusedApplication").value);
        ASSERT_TRUE(app);
        const auto field = AXCast::element(backend->copy(app, "AXFocusedUIElement").value);
        ASSERT_TRUE(field);
        EXPECT_EQ(AXCast::string(backend->copy(field, "AXValue").value), text);
    }
}

// A document of plain prose lines with a character outside the Basic Multilingual Plane in
// every line, `bytes` long, and the code point count of its first `fraction` of lines.
struct Document {
    std::string text;
    std::int64_t caret = 0;
    std::string beforeCaret;
    std::string afterCaret;
};

Document document(std::size_t bytes, double fraction) {
    const std::string line = "Meeting notes \U0001F600 for the week, nothing urgent to report.\n";
    Document d;
    const std::size_t lines = std::max<std::size_t>(bytes / line.size(), 1);
    const auto caretLine = static_cast<std::size_t>(static_cast<double>(lines) * fraction);
    for (std::size_t i = 0; i < lines; ++i)
        (i < caretLine ? d.beforeCaret : d.afterCaret) += line;
    d.beforeCaret += "Dear team, ";
    d.text = d.beforeCaret + d.afterCaret;
    d.caret = static_cast<std::int64_t>(Unicode::codePointCount(d.beforeCaret));
    return d;
}

// What a read costs is the window around the caret, whatever the document's length: a
// document of megabytes costs the same round trips and about the same bytes as one of a
// kilobyte, and the window it reads stands exactly at the caret even with characters outside
// the Basic Multilingual Plane before it (one code point to the toolkit, two UTF-16 units).
TEST_F(AccessibilityAtspiTest, ALongDocumentCostsTheWindowAroundTheCaret) {
    struct Case {
        const char* name;
        std::size_t bytes;
        double fraction;
    };
    const Case cases[] = {{"1 KB, caret at the end", 1024, 1.0},
                          {"1 MB, caret at the end", 1 << 20, 1.0},
                          {"1 MB, caret in the middle", 1 << 20, 0.5}};
    std::optional<AtspiBus::Traffic> small;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Document d = document(c.bytes, c.fraction);
        const std::string at = std::to_string(d.caret);
        auto fixture = start("view", d.text, at + ":" + at);
        read(); // the first read finds the field; the one measured is a dictation's
        const auto was = backend->busTraffic();
        const auto context = read();
        const auto now = backend->busTraffic();
        const AtspiBus::Traffic cost{now.roundTrips - was.roundTrips,
                                     now.requests - was.requests,
                                     now.answerBytes - was.answerBytes};
        EXPECT_TRUE(context.isEditable);
        ASSERT_FALSE(context.before.empty());
        EXPECT_TRUE(d.beforeCaret.ends_with(context.before)) << context.before;
        EXPECT_TRUE(context.before.ends_with("Dear team, ")) << context.before;
        EXPECT_LE(Unicode::toUtf16(context.before).size(), 600u);
        EXPECT_TRUE(d.afterCaret.starts_with(context.after)) << context.after;
        EXPECT_EQ(context.after.empty(), d.afterCaret.empty());
        if (!small) {
            small = cost;
            continue;
        }
        EXPECT_LE(cost.roundTrips, small->roundTrips + 2);
        EXPECT_LT(cost.answerBytes, 32u * 1024) << "a read took " << cost.answerBytes << " bytes";
    }
}

// A selection in a long document becomes the instruction whole, however long, with the
// windows before and after it; nothing else of the document is read.
TEST_F(AccessibilityAtspiTest, ASelectionInALongDocumentIsReadWholeAndNothingElse) {
    const Document d = document(1 << 20, 0.6);
    const std::u32string before = Unicode::toUtf32(d.beforeCaret);
    const std::size_t selected = 100'000;
    const std::string selection =
        Unicode::toUtf8(std::u32string_view(before).substr(before.size() - selected));
    const auto from = static_cast<std::int64_t>(before.size() - selected);
    auto fixture = start("view", d.text, std::to_string(from) + ":" + std::to_string(d.caret));
    read();
    const auto was = backend->busTraffic();
    const auto context = read();
    const auto cost = backend->busTraffic().answerBytes - was.answerBytes;
    EXPECT_EQ(context.selection, selection);
    EXPECT_TRUE(d.beforeCaret.substr(0, d.beforeCaret.size() - selection.size())
                    .ends_with(context.before))
        << context.before;
    EXPECT_FALSE(context.before.empty());
    EXPECT_TRUE(d.afterCaret.starts_with(context.after)) << context.after;
    EXPECT_FALSE(context.after.empty());
    EXPECT_LT(cost, selection.size() + 32u * 1024) << "a read took " << cost << " bytes";
}

// Readings on different threads do not wait for each other: while one thread is inside a long
// call to a stopped application (as the correction watch may be, after an insertion), a
// dictation's read of the field in front is answered, never queued behind it.
TEST_F(AccessibilityAtspiTest, AReadingOfAStoppedApplicationDoesNotDelayAnotherRead) {
    auto stopped = start("entry", "frozen");
    const AXElement frozenApp = backend->applicationElement(stopped->pid());
    ASSERT_TRUE(frozenApp);
    auto fixture = start("entry", "hello");
    ASSERT_EQ(::kill(stopped->pid(), SIGSTOP), 0);
    std::atomic<bool> stalledOnce{false};
    std::thread watch([&] {
        // A short call finds the application stopped; the thread then goes straight into a
        // call far longer than the read's whole budget.
        backend->setMessagingTimeout(frozenApp, 0.5f);
        while (backend->copy(frozenApp, "AXTitle").error != AXError::cannotComplete) {
        }
        backend->setMessagingTimeout(frozenApp, 30.0f);
        stalledOnce = true;
        backend->copy(frozenApp, "AXTitle");
    });
    while (!stalledOnce)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto context = read(1000);
    ::kill(stopped->pid(), SIGCONT);
    watch.join();
    const auto lines = log.starting("AXContext: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(" hung"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find(" expired"), std::string::npos) << lines[0];
    EXPECT_EQ(context.before, "hello") << lines[0];
}

// Our own windows are known by the identifier the clipboard keeper writes as its source.
TEST_F(AccessibilityAtspiTest, OurOwnProcessReportsTheClipboardKeepersSource) {
    const auto own = backend->runningApplication(::getpid());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->bundleID, ownIdentity);
    auto fixture = start("entry");
    const auto other = backend->runningApplication(fixture->pid());
    ASSERT_TRUE(other);
    EXPECT_EQ(other->localizedName, "TalverinTextFixture");
    EXPECT_EQ(other->bundleID, std::nullopt);
}

// A window that calls itself a Chromium browser is one to the web-engine rules, and is asked to
// build its accessibility tree (reading its root's attributes is the request that wakes
// Chromium): once per process, and answered.
TEST_F(AccessibilityAtspiTest, ABrowsersTreeIsRequestedOnce) {
    auto fixture = start("entry", "hello", "5:5", "Google-chrome");
    const auto running = backend->runningApplication(fixture->pid());
    ASSERT_TRUE(running);
    EXPECT_EQ(running->bundleID, "com.google.Chrome");
    AXContext reader(*backend, secureInput);
    for (int i = 0; i < 2; ++i) {
        const auto context = reader.read(1000);
        EXPECT_EQ(context.before, "hello");
        EXPECT_NE(log.lines().back().find(" engine=chromium "), std::string::npos)
            << log.lines().back();
    }
    EXPECT_EQ(allStarting("AXContext: accessibility tree request"),
              (std::vector<std::string>{"AXContext: accessibility tree requested (chromium, manual)"}));
}

// The inserter asks the field of the start whether it still holds the focus before its keys go
// out: it does while it is focused in the window in front, and not once another application's
// window is in front, where the keys would go.
TEST_F(AccessibilityAtspiTest, AFieldHoldsTheFocusOnlyWhileItsWindowIsInFront) {
    auto first = start("entry", "Dear team, ");
    const auto context = read();
    const auto* box = context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    ASSERT_TRUE(box);
    const auto focused = [&]() -> std::optional<bool> {
        const auto answer = backend->copy(box->element, "AXFocused");
        if (!answer.ok() || !std::holds_alternative<bool>(answer.value))
            return std::nullopt;
        return std::get<bool>(answer.value);
    };
    EXPECT_EQ(focused(), true);
    auto second = start("view", "elsewhere");
    EXPECT_EQ(focused(), false);
}

// A password field is recognised by its role and its text is not read.
TEST_F(AccessibilityAtspiTest, ThePasswordEntryIsASecureField) {
    auto fixture = start("password", "secret");
    const auto context = read();
    EXPECT_TRUE(context.isSecure);
    EXPECT_EQ(context.before, "");
    EXPECT_EQ(context.after, "");
    const auto lines = log.starting("AXContext: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("AXContext: secure field ")) << lines[0];

    // Asked for anything of its text, the field answers nothing, its length and selection
    // included.
    const auto* box = context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    ASSERT_TRUE(box);
    const auto values = backend->copyMultiple(
        box->element, {"AXValue", "AXNumberOfCharacters", "AXSelectedTextRange", "AXSelectedText"});
    ASSERT_TRUE(values.value);
    for (const auto& value : *values.value)
        EXPECT_TRUE(std::holds_alternative<AXUnreadable>(value));
    EXPECT_NE(backend->copyParameterized(box->element, "AXStringForRange", AXRange{0, 6}).error,
              AXError::success);
}

// A stopped application answers nothing; libatspi then hands back empty answers rather than
// errors. The read must end as hung, within the session's budget, not as an empty field.
TEST_F(AccessibilityAtspiTest, AStoppedApplicationMakesTheReadEndAsHung) {
    auto fixture = start("entry", "hello");
    ASSERT_EQ(::kill(fixture->pid(), SIGSTOP), 0);
    const int timeoutMs = 250;
    const double budget = timeoutMs / 1000.0 * 4;
    const double started = test::monotonicNow();
    const auto context = readOnce(timeoutMs);
    const double took = test::monotonicNow() - started;
    EXPECT_FALSE(context.isEditable);
    const auto lines = log.starting("AXContext: ");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].find(" hung ") != std::string::npos ||
                lines[0].find(" expired ") != std::string::npos)
        << lines[0];
    // One call may run past the deadline by its own timeout; the rest is slack for a loaded
    // machine.
    EXPECT_LT(took, budget + 2 * timeoutMs / 1000.0 + 3) << lines[0];
}

} // namespace
} // namespace talverin
