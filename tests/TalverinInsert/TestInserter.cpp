#include "TalverinInsert/Inserter.h"

#include "Runtime/VirtualWorld.h"
#include "fakes/AccessibilityBackendFake.h"
#include "fakes/KeyPostingFake.h"
#include "fakes/PasteboardFake.h"
#include "fakes/SecureInputFake.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace talverin {
namespace {

using test::AccessibilityBackendFake;
using test::PasteboardFake;

const std::string ownID = "org.talverin.app";
const ClipItem userItem = PasteboardFake::item({{"public.utf8-plain-text", "user's clipboard"}});

// "Notes" (pid 42) in front with its element "field" focused; the user's clipboard holds one
// item; the layout's "v" is key 47.
struct Harness {
    Harness() {
        desk.focusApplication(
            {.pid = 42, .localizedName = "Notes", .bundleID = "org.example.Notes"});
        desk.focusElement(42, "field");
        desk.attribute("field", "AXRole", std::string("AXTextArea"));
        board.copy({userItem});
        keys.key = 47;
        board.onWaitedOut = [this](double seconds) { slept += seconds; };
    }

    static DictationContext context(Editability editability, std::string role = "AXTextArea",
                                    bool webEngine = false, std::string element = "field") {
        DictationContext c;
        c.appName = "Notes";
        c.bundleID = "org.example.Notes";
        c.isEditable = editability == Editability::editable;
        c.elementToken = ElementToken(
            std::make_shared<AXElementBox>(AccessibilityBackendFake::element(element), 42, role,
                                           editability, std::nullopt, webEngine));
        return c;
    }
    static DictationContext unread() {
        DictationContext c;
        c.appName = "Notes";
        c.bundleID = "org.example.Notes";
        return c;
    }

    // Runs what is due now and answers the outcome, which must be there.
    InsertOutcome insert(const std::string& text, const DictationContext& c) {
        auto future = inserter->insert(text, c);
        world.runReady();
        EXPECT_TRUE(future.isReady());
        return future.peek().value_or(InsertOutcome::refused(RefuseReason::editFailed));
    }
    // The same, for an answer that waits: the world runs, serving the page's reads meanwhile,
    // until it comes.
    // A pending answer is followed until it settles.
    std::optional<InsertOutcome> insertAndWait(const std::string& text, const DictationContext& c) {
        auto future = inserter->insert(text, c);
        while (!future.isReady() && world.stepNext()) {
        }
        const auto outcome = future.peek();
        if (!outcome || outcome->kind() != InsertOutcome::Kind::pending)
            return outcome;
        return settle(outcome->pendingID());
    }
    std::optional<InsertOutcome> settle(std::uint64_t pendingID) {
        auto settled = inserter->settled(pendingID);
        while (!settled.isReady() && world.stepNext()) {
        }
        return settled.peek();
    }
    void prepare() {
        inserter->prepare();
        world.runReady();
    }
    std::vector<std::string> inserterLines() const { return log.starting("Inserter: "); }
    // The page's field shows words ending at `caret`, nothing selected: `shownWords` is what a
    // read of the text just before the caret answers.
    void wordsIn(std::int64_t caret) {
        desk.attribute("field", "AXNumberOfCharacters", caret);
        desk.attribute("field", "AXSelectedTextRange", AXRange{caret, 0});
    }
    std::string shownWords = "hello";

    VirtualWorld world;
    double slept = 0;
    Ticking ticking{[this] { return world.uptime() + slept; }, [this](double s) { slept += s; }};
    AccessibilityBackendFake desk;
    PasteboardFake board;
    test::KeyPostingFake poster;
    test::PasteKeyResolverFake keys;
    test::SecureInputFake secure;
    test::LogLines log;
    std::unique_ptr<Inserter> inserter = std::make_unique<Inserter>(
        Inserter::Services{desk, board, poster, keys, secure, ownID, ticking});
};

class InserterTest : public ::testing::Test, public Harness {};

struct Row {
    const char* name;
    std::function<void(Harness&)> setUp;
    std::string text;
    std::function<DictationContext()> context;
    InsertOutcome outcome;
    std::string line;
    std::vector<std::string> posted;
    // What the clipboard holds right after the insertion: the user's item, or a text of ours.
    std::optional<std::string> clipboardText;
};

void check(const Row& row) {
    SCOPED_TRACE(row.name);
    Harness h;
    if (row.setUp)
        row.setUp(h);
    h.prepare();
    EXPECT_EQ(h.insert(row.text, row.context()), row.outcome);
    EXPECT_EQ(h.inserterLines(), std::vector<std::string>{row.line});
    EXPECT_EQ(h.poster.posted, row.posted);
    ASSERT_EQ(h.board.items.size(), 1u);
    if (row.clipboardText) {
        EXPECT_EQ(h.board.items[0].entries.at(0).data, *row.clipboardText);
    } else {
        EXPECT_EQ(h.board.items[0], userItem);
    }
}

void noFocusReadable(Harness& t) {
    t.desk.nodes["system"].attributes.clear();
}

TEST(Inserter, DecidesInAFixedOrder) {
    using O = InsertOutcome;
    const auto editable = [] { return Harness::context(Editability::editable); };
    const Row rows[] = {
        {"only spaces",
         nullptr,
         "   ",
         editable,
         O::refused(RefuseReason::empty),
         "Inserter: refuse(empty) len=3",
         {},
         std::nullopt},
        {"a password field",
         nullptr,
         "hello",
         [] {
             auto c = Harness::context(Editability::editable, "AXSecureTextField");
             c.isSecure = true;
             return c;
         },
         O::refused(RefuseReason::secureField),
         "Inserter: refuse(secureField) len=5",
         {},
         std::nullopt},
        {"secure input",
         [](Harness& t) { t.secure.on = true; },
         "hello",
         editable,
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=unknown restore=afterPaste ms=0",
         {},
         "hello"},
        {"untrusted",
         [](Harness& t) { t.desk.trusted = false; },
         "hello",
         editable,
         O::refused(RefuseReason::noAccessibility),
         "Inserter: refuse(noAccessibility) len=5 focus=unknown ms=0",
         {},
         std::nullopt},
        {"focus moved to another application",
         [](Harness& t) {
             t.desk.focusApplication({.pid = 7});
             t.desk.focusElement(7, "elsewhere");
         },
         "hello",
         editable,
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=changed restore=afterPaste ms=270",
         {},
         "hello"},
        {"not editable",
         nullptr,
         "hello",
         [] { return Harness::context(Editability::notEditable, "AXButton"); },
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=same restore=afterPaste ms=0",
         {},
         "hello"},
        {"our own window, nothing read",
         [](Harness& t) { t.desk.apps[42].bundleID = ownID; },
         "hello",
         [] {
             auto c = Harness::unread();
             c.bundleID = ownID;
             return c;
         },
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=unknown restore=afterPaste ms=0",
         {},
         "hello"},
        {"a terminal: typed, every kind of line break a space",
         nullptr,
         "ls\n-la\r\nrm\u2028x\u0085y\u000Bz\u000C!\u2029?\r.",
         [] { return Harness::context(Editability::notEditable, "AXTerminal"); },
         O::inserted(),
         "Inserter: type len=22 focus=same ms=0",
         {"type ls -la rm x y z ! ? ."},
         std::nullopt},
        {"a terminal without accessibility, known by its window",
         [](Harness& t) {
             noFocusReadable(t);
             t.desk.apps[42].localizedName = "xterm-wrapper";
             t.desk.apps[42].windowClass = "XTerm";
             t.desk.frontmost = 42;
             t.desk.nodes.erase("app:42");
         },
         "hello",
         [] { return Harness::unread(); },
         O::inserted(),
         "Inserter: type len=5 focus=unknown ms=0",
         {"type hello"},
         std::nullopt},
        {"unknown, no focus readable: keys could reach a password field",
         noFocusReadable,
         "hello",
         [] { return Harness::unread(); },
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=unknown restore=afterPaste ms=0",
         {},
         "hello"},
        {"the context's read hung after finding the element, the check hangs too",
         [](Harness& t) { t.desk.hangAfterCalls = 0; },
         "hello",
         [] {
             auto c = Harness::context(Editability::unknown, "");
             c.elementToken = ElementToken(std::make_shared<AXElementBox>(
                 AccessibilityBackendFake::element("field"), 42, std::nullopt,
                 Editability::unknown, std::nullopt, false));
             return c;
         },
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=unknown restore=afterPaste ms=0",
         {},
         "hello"},
        {"a field of unknown kind, now a password field of the same application",
         [](Harness& t) {
             t.desk.focusElement(42, "password");
             t.desk.attribute("password", "AXRole", std::string("AXTextField"));
             t.desk.attribute("password", "AXSubrole", std::string("AXSecureTextField"));
         },
         "hunter2",
         [] { return Harness::context(Editability::unknown, "AXGroup"); },
         O::refused(RefuseReason::secureField),
         "Inserter: refuse(secureField) len=7 focus=same ms=0",
         {},
         std::nullopt},
        {"unknown, a text field in focus",
         nullptr,
         "hello",
         [] { return Harness::unread(); },
         O::inserted(),
         "Inserter: pasteAndKeep len=5 focus=unknown key=47 restore=0.8s ms=0",
         {"paste 47"},
         "hello"},
        {"unknown, a terminal in focus",
         [](Harness& t) { t.desk.attribute("field", "AXRole", std::string("AXTerminal")); },
         "hello",
         [] { return Harness::unread(); },
         O::inserted(),
         "Inserter: type len=5 focus=unknown ms=0",
         {"type hello"},
         std::nullopt},
        {"unknown, a password field in focus",
         [](Harness& t) {
             t.desk.attribute("field", "AXSubrole", std::string("AXSecureTextField"));
         },
         "hunter2",
         [] { return Harness::unread(); },
         O::refused(RefuseReason::secureField),
         "Inserter: refuse(secureField) len=7 focus=unknown ms=0",
         {},
         std::nullopt},
        {"unknown element, same field",
         nullptr,
         "hello",
         [] { return Harness::context(Editability::unknown, "AXGroup"); },
         O::inserted(),
         "Inserter: pasteAndKeep len=5 focus=same key=47 restore=0.8s ms=0",
         {"paste 47"},
         "hello"},
        {"editable",
         nullptr,
         "hello",
         editable,
         O::inserted(),
         "Inserter: paste len=5 focus=same key=47 restore=0.8s ms=0",
         {"paste 47"},
         "hello"},
        {"typed application",
         [](Harness& t) { t.inserter->setTypingBundleIDs({"org.example.Notes"}); },
         "hello",
         editable,
         O::inserted(),
         "Inserter: type len=5 focus=same ms=0",
         {"type hello"},
         std::nullopt},
        {"paste write fails: typed",
         [](Harness& t) { t.board.failWrites = true; },
         "hello",
         editable,
         O::inserted(),
         "Inserter: type len=5 focus=same write=failed ms=0",
         {"type hello"},
         std::nullopt},
        {"copy-only write fails: said, not claimed as copied",
         [](Harness& t) { t.board.failWrites = true; },
         "hello",
         [] { return Harness::context(Editability::notEditable, "AXButton"); },
         O::refused(RefuseReason::clipboardKept),
         "Inserter: refuse(clipboardKept) len=5 focus=same write=failed ms=0",
         {},
         std::nullopt},
        {"paste post fails",
         [](Harness& t) { t.poster.fail = true; },
         "hello",
         editable,
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=same post=failed restore=afterPaste ms=0",
         {},
         "hello"},
        {"typing post fails",
         [](Harness& t) {
             t.inserter->setTypingBundleIDs({"org.example.Notes"});
             t.poster.fail = true;
         },
         "hello",
         editable,
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=same post=failed restore=afterPaste ms=0",
         {},
         "hello"},
        {"the target never reads the paste",
         [](Harness& t) { t.board.targetReads = false; },
         "hello",
         editable,
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=same key=47 served=no restore=afterPaste ms=5000",
         {"paste 47"},
         "hello"},
        {"a selection too large to read: never replaced, the text left on the clipboard",
         nullptr,
         "hello",
         [] {
             auto c = Harness::context(Editability::editable);
             c.selectionUnread = true;
             c.selectionOverLimit = true;
             return c;
         },
         O::refused(RefuseReason::selectionTooLarge),
         "Inserter: copyOnly(selectionTooLarge) len=5 focus=same restore=afterPaste ms=0",
         {},
         "hello"},
        {"a small selection not read in time: not replaced either, and said so",
         nullptr,
         "hello",
         [] {
             auto c = Harness::context(Editability::editable);
             c.selectionUnread = true;
             return c;
         },
         O::refused(RefuseReason::selectionNotRead),
         "Inserter: copyOnly(selectionNotRead) len=5 focus=same restore=afterPaste ms=0",
         {},
         "hello"},
        {"a web page still building its tree: no keys, the words left on the clipboard",
         nullptr,
         "hello",
         [] {
             auto c = Harness::context(Editability::unknown, "AXWebArea", true);
             c.partial = true;
             c.fieldPending = true;
             return c;
         },
         O::refused(RefuseReason::fieldNotFound),
         "Inserter: copyOnly(fieldNotFound) len=5 focus=same restore=afterPaste ms=0",
         {},
         "hello"},
        {"a clipboard that cannot be held: typed, the clipboard untouched",
         [](Harness& t) { t.board.unansweredReads = 4; },
         "hello",
         editable,
         O::inserted(),
         "Inserter: type len=5 focus=same restore=skip(unanswered) ms=0",
         {"type hello"},
         std::nullopt},
        {"a character without a key: nothing typed",
         [](Harness& t) {
             t.inserter->setTypingBundleIDs({"org.example.Notes"});
             t.poster.noKey = true;
         },
         "hello",
         editable,
         O::copiedOnly(),
         "Inserter: copyOnly len=5 focus=same post=noKey restore=afterPaste ms=0",
         {},
         "hello"},
        {"a clipboard that cannot be held, typing fails: nothing touched, and said",
         [](Harness& t) {
             t.board.unansweredReads = 4;
             t.poster.noKey = true;
         },
         "hello",
         editable,
         O::refused(RefuseReason::clipboardKept),
         "Inserter: refuse(clipboardKept) len=5 focus=same restore=skip(unanswered) post=noKey "
         "ms=0",
         {},
         std::nullopt},
        {"a clipboard that cannot be held, the text only to be copied: nothing touched",
         [](Harness& t) { t.board.unansweredReads = 4; },
         "hello",
         [] { return Harness::context(Editability::notEditable, "AXButton"); },
         O::refused(RefuseReason::clipboardKept),
         "Inserter: refuse(clipboardKept) len=5 focus=same restore=skip(unanswered) ms=0",
         {},
         std::nullopt},
        {"concealed clipboard",
         [](Harness& t) {
             t.board.copy({PasteboardFake::item(
                 {{"public.utf8-plain-text", "secret"}, {"org.nspasteboard.ConcealedType", ""}})});
         },
         "hello",
         editable,
         O::inserted(),
         "Inserter: paste len=5 focus=same key=47 restore=skip(concealed) ms=0",
         {"paste 47"},
         "hello"},
    };
    for (const Row& row : rows)
        check(row);
}

// xterm shows nothing of its line over accessibility: what was typed into the same terminal
// last tells whether the next dictation needs a space.
TEST(Inserter, DictationsInARowIntoAnUnreadableTerminalAreSpaced) {
    Harness h;
    noFocusReadable(h);
    h.desk.nodes.erase("app:42");
    for (const std::int32_t pid : {42, 43})
        h.desk.apps[pid] = {.pid = pid, .localizedName = "xterm", .windowClass = "XTerm"};
    const auto dictate = [&h](std::int32_t pid, const std::string& text) {
        h.desk.frontmost = pid;
        EXPECT_EQ(h.insert(text, Harness::unread()), InsertOutcome::inserted());
    };
    dictate(42, "Hello.");
    dictate(42, "World");
    dictate(43, "Other");
    dictate(42, "(again)"); // not the terminal typed into last
    dictate(42, "end ");
    dictate(42, "done");
    EXPECT_EQ(h.poster.posted,
              (std::vector<std::string>{"type Hello.", "type  World", "type Other",
                                        "type (again)", "type  end ", "type done"}));
}

// Before a clip leaves the machine the field focused then is asked, since the focus may have
// moved since the start: the start's own field keeps the kind the start read, any other is read
// now, and an application that does not answer is waited for only so long.
TEST(Inserter, TheFieldCheckAsksWhatHasTheFocusNow) {
    const auto named = [] { return Harness::context(Editability::editable); };
    // The start found the element and did not learn its role.
    const auto roleUnread = [] {
        auto c = Harness::unread();
        c.elementToken = ElementToken(
            std::make_shared<AXElementBox>(AccessibilityBackendFake::element("field"), 42,
                                           std::nullopt, Editability::unknown, std::nullopt, false));
        return c;
    };
    const auto passwordOf = [](Harness& t, std::int32_t pid) {
        if (pid != 42)
            t.desk.focusApplication({.pid = pid, .localizedName = "Keys"});
        t.desk.focusElement(pid, "password");
        t.desk.attribute("password", "AXRole", std::string("AXTextField"));
        t.desk.attribute("password", "AXSubrole", std::string("AXSecureTextField"));
    };
    const struct {
        const char* name;
        std::function<void(Harness&)> setUp;
        std::function<DictationContext()> context;
        FieldCheck answer;
        bool asks;
        double waited;
    } cases[] = {
        {"a password field at the start", nullptr,
         [] {
             auto c = Harness::unread();
             c.isSecure = true;
             return c;
         },
         FieldCheck::secure, false, 0},
        {"the field the start read, still focused", nullptr, named, FieldCheck::notSecure, true, 0},
        {"a role read at the start, still focused", nullptr,
         [] { return Harness::context(Editability::notEditable, "AXButton"); },
         FieldCheck::notSecure, true, 0},
        {"the focus moved to a password field of the same application",
         [&](Harness& t) { passwordOf(t, 42); }, named, FieldCheck::secure, true, 0},
        {"the focus moved to another application's password field",
         [&](Harness& t) { passwordOf(t, 7); }, named, FieldCheck::secure, true, 0},
        {"the focus moved to another application's plain field",
         [](Harness& t) {
             t.desk.focusApplication({.pid = 7, .localizedName = "Mail"});
             t.desk.focusElement(7, "subject");
             t.desk.attribute("subject", "AXRole", std::string("AXTextField"));
         },
         named, FieldCheck::notSecure, true, 0},
        {"the field the start read, its application no longer answers",
         [](Harness& t) { t.desk.hangAfterCalls = 0; }, named, FieldCheck::unanswered, true,
         Inserter::fieldCheckPatience},
        {"unread, a password field now",
         [](Harness& t) {
             t.desk.attribute("field", "AXSubrole", std::string("AXSecureTextField"));
         },
         [] { return Harness::unread(); }, FieldCheck::secure, true, 0},
        {"unread, a text field now", nullptr, [] { return Harness::unread(); },
         FieldCheck::notSecure, true, 0},
        {"unread, an element without a role read", nullptr,
         roleUnread,
         FieldCheck::notSecure, true, 0},
        {"an element without a role read, a password field now",
         [](Harness& t) {
             t.desk.attribute("field", "AXSubrole", std::string("AXSecureTextField"));
         },
         roleUnread,
         FieldCheck::secure, true, 0},
        {"unread, nothing on the accessibility bus", noFocusReadable,
         [] { return Harness::unread(); }, FieldCheck::notSecure, true, 0},
        {"unread, the application does not answer",
         [](Harness& t) { t.desk.hangAfterCalls = 0; }, [] { return Harness::unread(); },
         FieldCheck::unanswered, true, Inserter::fieldCheckPatience},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (c.setUp)
            c.setUp(h);
        auto future = h.inserter->checkField(c.context());
        h.world.runReady();
        ASSERT_TRUE(future.isReady());
        EXPECT_EQ(future.peek(), c.answer);
        EXPECT_EQ(!h.desk.calls.empty(), c.asks);
        EXPECT_GE(h.slept, c.waited);
        EXPECT_LT(h.slept, c.waited + 0.5);
    }
}

TEST_F(InserterTest, TheEarlyRefusalNeverTouchesTheQueue) {
    const std::size_t before = world.pending();
    auto future = inserter->insert(" \n\t", context(Editability::editable));
    EXPECT_TRUE(future.isReady());
    EXPECT_EQ(world.pending(), before);
    EXPECT_EQ(inserterLines(), std::vector<std::string>{"Inserter: refuse(empty) len=3"});
}

TEST_F(InserterTest, AnswersEveryInsertionExactlyOnce) {
    int answers = 0;
    for (int i = 0; i < 3; ++i)
        inserter->insert("hello", context(Editability::editable)).then([&](const InsertOutcome&) {
            ++answers;
        });
    world.runUntilIdle();
    EXPECT_EQ(answers, 3);
    EXPECT_EQ(log.starting("Inserter: paste ").size(), 3u);
}

// The restore comes a little after the target read the text, for an unknown target as well.
TEST(Inserter, TheUsersClipboardComesBackAfterTheRead) {
    for (const auto& [name, context] :
         {std::pair{"a text field", Harness::context(Editability::editable)},
          std::pair{"an unknown target", Harness::unread()}}) {
        SCOPED_TRACE(name);
        Harness h;
        h.prepare();
        const double pasted = h.world.uptime();
        EXPECT_EQ(h.insert("hello", context), InsertOutcome::inserted());
        EXPECT_EQ(h.board.waits, std::vector<double>{Inserter::restoreLimit});
        h.world.runUntil(pasted + Inserter::restoreDelay - 0.01);
        EXPECT_EQ(h.board.items[0].entries[0].data, "hello");
        h.world.runUntil(pasted + Inserter::restoreDelay);
        EXPECT_EQ(h.board.items, std::vector<ClipItem>{userItem});
        EXPECT_EQ(h.log.count("Inserter: clipboard restored items=1"), 1);
    }
}

// A web page reads the clipboard as soon as it changes hands, then pastes when its busy page gets
// to the key, or drops the key while it builds its tree. The words are called inserted only
// once they show in the field, and until then the user's clipboard is never put back, so the
// page can never paste it; words that never show stay on the clipboard for one paste.
TEST(Inserter, AWebPageTakesTheWordsOnlyWhenTheyShow) {
    using O = InsertOutcome;
    const struct {
        const char* name;
        // The field as it stands once the page has handled the key; `late` is how long after
        // the key that is, or none when it never handles it.
        std::optional<double> late;
        std::function<void(Harness&)> shown;
        bool countRead = true;
        bool edit = false;
        O outcome;
        const char* landing;
        // Whether a read found the field; when none did (the page was too busy to answer while
        // the user spoke), the field focused at the paste is the one watched.
        bool read = true;
    } cases[] = {
        {"its words show 3 s after the key", 3.0, [](Harness& h) { h.wordsIn(1005); }, true,
         false, O::inserted(), " landing=seen"},
        {"it never handles the key", std::nullopt, nullptr, true, false,
         O::refused(RefuseReason::pasteNotSeen), " landing=unseen"},
        {"a voice edit as long as its selection: the words stand before the caret", 0.5,
         [](Harness& h) { h.desk.attribute("field", "AXSelectedTextRange", AXRange{1005, 0}); },
         true, true, O::inserted(), " landing=seen"},
        {"its count was not read: the words stand before the caret", 0.5,
         [](Harness& h) { h.wordsIn(1005); }, false, false, O::inserted(), " landing=seen"},
        {"it stops answering", 0.0, [](Harness& h) { h.desk.hangAfterCalls = 0; }, true, false,
         O::refused(RefuseReason::pasteNotSeen), " landing=unseen"},
        {"no read found the field: its words show 3 s after the key", 3.0,
         [](Harness& h) { h.wordsIn(1005); }, true, false, O::inserted(), " landing=seen", false},
        {"no read found the field, and the page never handles the key", std::nullopt, nullptr,
         true, false, O::refused(RefuseReason::pasteNotSeen), " landing=unseen", false},
        // An earlier paste the page handles only now moves the count as much: not these words.
        {"its count moves by other words as long", 3.0,
         [](Harness& h) {
             h.wordsIn(1005);
             h.shownWords = "Alpha";
         },
         true, false, O::refused(RefuseReason::pasteNotSeen), " landing=unseen"},
        // Well past the ten seconds a page was once given.
        {"its words show 40 s after the key", 40.0, [](Harness& h) { h.wordsIn(1005); }, true,
         false, O::inserted(), " landing=seen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.desk.attribute("field", "AXNumberOfCharacters", std::int64_t{1000});
        h.desk.attribute("field", "AXSelectedTextRange", AXRange{1000, c.edit ? 5 : 0});
        // The text just before position 1005 once the words are in.
        h.desk.parameterized = [&h](const std::string&, const std::string&, AXRange range) {
            return AXReply<AXAttributeValue>{
                AXError::success, std::string(range == AXRange{1000, 5} ? h.shownWords : "xxxxx")};
        };
        // The page handles the key `late` seconds after it was posted.
        std::optional<double> key;
        bool handled = false;
        h.desk.onCall = [&](const std::string&) {
            if (!key && !h.poster.posted.empty())
                key = h.ticking.uptime();
            if (key && c.late && !handled && h.ticking.uptime() >= *key + *c.late) {
                handled = true;
                c.shown(h);
            }
        };
        h.prepare();
        DictationContext context;
        if (!c.read) {
            h.desk.focusApplication({.pid = 42,
                                     .localizedName = "Chromium",
                                     .bundleID = "org.chromium.Chromium"});
            h.desk.frontmost = 42;
            context = Harness::unread();
        } else {
            auto made = Harness::context(Editability::editable, "AXTextArea", true);
            context = made;
            context.elementToken = ElementToken(std::make_shared<AXElementBox>(
                AccessibilityBackendFake::element("field"), 42, "AXTextArea",
                Editability::editable, std::nullopt, true, true, false,
                c.countRead ? std::optional<std::int64_t>(1000) : std::nullopt));
            if (c.edit)
                context.selection = "world";
        }
        // The answer waits for the field.
        EXPECT_EQ(h.insertAndWait("hello", context), c.outcome);
        const auto lines = h.inserterLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.landing), std::string::npos) << lines.back();
        // Until the words show, and for good when they never do, the clipboard holds them.
        h.world.runUntil(h.world.uptime() +
                         (c.outcome == O::inserted() ? Inserter::restoreDelay - 0.01 : 60));
        EXPECT_EQ(h.board.items[0].entries[0].data, "hello");
        if (c.outcome == O::inserted()) {
            h.world.runUntil(h.world.uptime() + 0.02);
            EXPECT_EQ(h.board.items, std::vector<ClipItem>{userItem});
        } else {
            // The page reads them again, long after the key, and does not show them: the user's
            // clipboard is not put back under what may be its paste.
            h.board.pasteByHand();
            h.world.runUntil(h.world.uptime() + 60);
            EXPECT_EQ(h.board.items[0].entries[0].data, "hello");
            // Pasted into another program, they bring it back a moment later.
            h.desk.focusApplication({.pid = 7, .localizedName = "Mail", .bundleID = "org.mail"});
            h.desk.frontmost = 7;
            h.board.pasteByHand();
            h.world.runUntil(h.world.uptime() + 60);
            EXPECT_EQ(h.board.items, std::vector<ClipItem>{userItem});
        }
    }
}

// A busy page can answer "nothing selected" of a whole document selected seconds before, at every
// read and at the question before the key. Its paste then shows as the document gone: the undo
// chord takes it back, and the words wait on the clipboard as for any selection that long.
TEST(Inserter, APasteOverASelectionNoReadReportedIsTakenBack) {
    using O = InsertOutcome;
    constexpr std::int64_t document = 1'200'000;
    const struct {
        const char* name;
        std::int64_t taken;           // what the paste took of the field
        std::optional<bool> undone;   // whether the page takes the undo; none: never asked
        O outcome;
        const char* landing;
        // The user went to another program before the page showed the paste.
        bool away = false;
    } cases[] = {
        {"the whole document, and the undo brings it back", document, true,
         O::refused(RefuseReason::selectionTooLarge), " landing=overSelection undo=seen"},
        {"the whole document, and the page never shows the undo: the user is told how to bring "
         "it back",
         document, false, O::refused(RefuseReason::selectionReplaced),
         " landing=overSelection undo=unseen"},
        {"a selection as long as may be replaced: the user's to paste over",
         selectionReadLimit, std::nullopt, O::inserted(), " landing=seen"},
        {"the whole document, with another program in front by then: no undo goes there",
         document, std::nullopt, O::refused(RefuseReason::selectionReplaced),
         " landing=overSelection undo=notFocused", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.desk.attribute("field", "AXNumberOfCharacters", document);
        h.desk.attribute("field", "AXSelectedTextRange", AXRange{document, 0});
        // The page handles the key at once.
        h.desk.onCall = [&](const std::string&) {
            if (!h.poster.posted.empty() && h.poster.posted.back() == "paste 47") {
                h.wordsIn(document - c.taken + 5);
                if (c.away) {
                    h.desk.focusApplication(
                        {.pid = 7, .localizedName = "Mail", .bundleID = "org.mail"});
                    h.desk.focusElement(7, "message");
                }
            }
        };
        h.desk.parameterized = [](const std::string&, const std::string&, AXRange) {
            return AXReply<AXAttributeValue>{AXError::success, std::string("hello")};
        };
        h.poster.onUndo = [&] {
            h.desk.onCall = nullptr;
            if (c.undone.value_or(false))
                h.desk.attribute("field", "AXNumberOfCharacters", document);
        };
        h.prepare();
        auto context = Harness::context(Editability::editable, "AXTextArea", true);
        context.elementToken = ElementToken(std::make_shared<AXElementBox>(
            AccessibilityBackendFake::element("field"), 42, "AXTextArea", Editability::editable,
            std::nullopt, true, true, false, document));
        EXPECT_EQ(h.insertAndWait("hello", context), c.outcome);
        const auto lines = h.inserterLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.landing), std::string::npos) << lines.back();
        const std::vector<std::string> posted =
            c.undone ? std::vector<std::string>{"paste 47", "undo"}
                     : std::vector<std::string>{"paste 47"};
        EXPECT_EQ(h.poster.posted, posted);
        h.world.runUntil(h.world.uptime() + 60);
        if (c.outcome == O::inserted()) {
            EXPECT_EQ(h.board.items, std::vector<ClipItem>{userItem});
            continue;
        }
        // The words wait for the user's paste, which brings their clipboard back.
        EXPECT_EQ(h.board.items[0].entries[0].data, "hello");
        h.board.pasteByHand();
        h.world.runUntil(h.world.uptime() + 60);
        EXPECT_EQ(h.board.items, std::vector<ClipItem>{userItem});
    }
}

// A page that has the first dictation's words but has yet to show them holds up nothing: the next
// dictation hears at once that its words wait their turn, the clipboard keeps exactly the first
// words until the page shows them, and the next words go in after them, in order.
TEST(Inserter, TheNextWordsWaitTheirTurnBehindAPasteThePageHasNotShown) {
    Harness h;
    h.wordsIn(1000);
    std::string before = "Dear team,";
    h.desk.parameterized = [&](const std::string&, const std::string&, AXRange range) {
        const auto start = static_cast<std::size_t>(range.location - 990);
        const std::string text = start + range.length <= before.size()
                                     ? before.substr(start, static_cast<std::size_t>(range.length))
                                     : std::string(static_cast<std::size_t>(range.length), 'x');
        return AXReply<AXAttributeValue>{AXError::success, text};
    };
    auto context = Harness::context(Editability::editable, "AXTextArea", true);
    context.elementToken = ElementToken(std::make_shared<AXElementBox>(
        AccessibilityBackendFake::element("field"), 42, "AXTextArea", Editability::editable,
        std::nullopt, true, true, false, std::int64_t{1000}));
    // The page shows what it pasted only when the test says so.
    const auto pageShows = [&](const std::string& words) {
        before += words;
        h.wordsIn(990 + static_cast<std::int64_t>(before.size()));
    };
    h.prepare();
    auto first = h.inserter->insert(" Alpha one.", context);
    h.world.runUntil(h.world.uptime() + 1);
    ASSERT_TRUE(first.isReady());
    ASSERT_EQ(first.peek()->kind(), InsertOutcome::Kind::pending);
    auto second = h.inserter->insert("Bravo two.", context);
    auto third = h.inserter->insert(" Charlie three.", context);
    h.world.runUntil(h.world.uptime() + 5);
    ASSERT_TRUE(second.isReady() && third.isReady());
    ASSERT_EQ(second.peek()->kind(), InsertOutcome::Kind::pending);
    ASSERT_EQ(third.peek()->kind(), InsertOutcome::Kind::pending);
    // Nothing else was pasted meanwhile, and the clipboard still has the first words for the
    // page's paste key.
    EXPECT_EQ(h.poster.posted, std::vector<std::string>{"paste 47"});
    EXPECT_EQ(h.board.items[0].entries[0].data, " Alpha one.");

    pageShows(" Alpha one.");
    EXPECT_EQ(h.settle(first.peek()->pendingID()), InsertOutcome::inserted());
    h.world.runUntil(h.world.uptime() + 1);
    // Joined to the words before them, not to the field as it was read without them.
    EXPECT_EQ(h.board.items[0].entries[0].data, " Bravo two.");
    pageShows(" Bravo two.");
    EXPECT_EQ(h.settle(second.peek()->pendingID()), InsertOutcome::inserted());
    pageShows(" Charlie three.");
    EXPECT_EQ(h.settle(third.peek()->pendingID()), InsertOutcome::inserted());
    EXPECT_EQ(h.poster.posted, (std::vector<std::string>{"paste 47", "paste 47", "paste 47"}));
    h.world.runUntil(h.world.uptime() + 1);
    EXPECT_EQ(h.board.items, std::vector<ClipItem>{userItem});
}

// Quitting while a page has yet to handle its paste key leaves the words on the clipboard: the
// user's own clipboard put back then would be what the page pastes.
TEST(Inserter, AQuitUnderAPendingPasteLeavesTheWords) {
    Harness h;
    h.wordsIn(1000);
    auto context = Harness::context(Editability::editable, "AXTextArea", true);
    h.prepare();
    auto first = h.inserter->insert("hello", context);
    h.world.runUntil(h.world.uptime() + 1);
    ASSERT_EQ(first.peek()->kind(), InsertOutcome::Kind::pending);
    h.inserter->quit();
    EXPECT_EQ(h.board.items[0].entries[0].data, "hello");
}

// Chromium tells of Ctrl+A in a long textarea up to a second late, after the field was read: the
// selection is looked at once more before the paste key, under the rule of the read.
TEST(Inserter, ASelectionThatAppearedSinceTheReadIsHeldToTheSameRule) {
    using O = InsertOutcome;
    const struct {
        const char* name;
        AXRange selected;
        bool readable;
        O outcome;
        std::vector<std::string> posted;
        bool answers = true;
        bool partial = false; // every read of the field ran out of time
    } cases[] = {
        {"nothing selected", {4, 0}, true, O::inserted(), {"paste 47"}},
        {"the whole of a long document", {0, selectionReadLimit + 1}, true,
         O::refused(RefuseReason::selectionTooLarge), {}},
        {"a selection the field does not hand over", {0, 40}, false,
         O::refused(RefuseReason::selectionNotRead), {}},
        {"a word the user selected: theirs to paste over", {0, 4}, true, O::inserted(),
         {"paste 47"}},
        // The field does not answer now: what its read found stands, if it got that far.
        {"no answer, after a read that found nothing selected", {}, true, O::inserted(),
         {"paste 47"}, false, false},
        {"no answer, after reads that all ran out of time before the selection", {}, true,
         O::refused(RefuseReason::selectionNotRead), {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.desk.attribute("field", "AXSelectedTextRange", c.selected);
        if (c.readable)
            h.desk.attribute("field", "AXSelectedText", std::string("some"));
        else
            h.desk.failing("field", "AXSelectedText", AXError::cannotComplete);
        if (!c.answers)
            h.desk.failing("field", "AXSelectedTextRange", AXError::cannotComplete);
        h.prepare();
        auto context = Harness::context(Editability::editable);
        context.partial = c.partial;
        EXPECT_EQ(h.insert("hello", context), c.outcome);
        EXPECT_EQ(h.poster.posted, c.posted);
        h.world.runUntil(h.world.uptime() + 60);
        EXPECT_EQ(h.board.items[0].entries[0].data,
                  c.outcome == O::inserted() ? "user's clipboard" : "hello");
    }
}

// Nothing read the paste: the text stays for the user to paste by hand, and the user's own
// clipboard is held until the next dictation puts it back.
TEST_F(InserterTest, ATargetThatNeverReadsLeavesTheTextAndTheNextDictationRestores) {
    prepare();
    board.targetReads = false;
    EXPECT_EQ(insert("hello", context(Editability::editable)), InsertOutcome::copiedOnly());
    world.runUntil(world.uptime() + 60);
    EXPECT_EQ(board.items[0].entries[0].data, "hello");
    board.targetReads = true;
    prepare();
    EXPECT_EQ(insert("again", context(Editability::editable)), InsertOutcome::inserted());
    world.runUntilIdle();
    EXPECT_EQ(board.items, std::vector<ClipItem>{userItem});
}

// Whenever the text is left on the clipboard instead of inserted, it stays there until the user
// pastes it, however long that takes; a moment after that paste their own clipboard comes back,
// unless they copied something else first.
TEST(Inserter, TextLeftOnTheClipboardGivesTheUsersBackAfterTheyPasteIt) {
    const struct {
        const char* name;
        std::function<void(Harness&, bool)> fail;
        std::function<DictationContext()> context;
    } cases[] = {
        {"the post fails", [](Harness& h, bool on) { h.poster.fail = on; },
         [] { return Harness::context(Editability::editable); }},
        {"the target never reads", [](Harness& h, bool on) { h.board.targetReads = !on; },
         [] { return Harness::context(Editability::editable); }},
        {"typing fails",
         [](Harness& h, bool on) {
             h.inserter->setTypingBundleIDs(on ? std::set<std::string>{"org.example.Notes"}
                                               : std::set<std::string>{});
             h.poster.noKey = on;
         },
         [] { return Harness::context(Editability::editable); }},
        {"the focus moved",
         [](Harness& h, bool on) {
             if (on) {
                 h.desk.focusApplication({.pid = 7});
                 h.desk.focusElement(7, "elsewhere");
             }
         },
         [] { return Harness::context(Editability::editable); }},
        {"not a text field", [](Harness&, bool) {},
         [] { return Harness::context(Editability::notEditable, "AXButton"); }},
    };
    for (const auto& c : cases)
        for (const bool copiedMeanwhile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (copiedMeanwhile ? ", the user copies first" : ""));
            Harness h;
            h.prepare();
            c.fail(h, true);
            EXPECT_EQ(h.insert("hello", c.context()), InsertOutcome::copiedOnly());
            c.fail(h, false);
            h.world.runUntil(h.world.uptime() + 2 * Inserter::snapshotLifetime);
            ASSERT_EQ(h.board.items.size(), 1u);
            EXPECT_EQ(h.board.items[0].entries[0].data, "hello");
            const ClipItem theirs = PasteboardFake::item({{"public.utf8-plain-text", "new"}});
            if (copiedMeanwhile)
                h.board.copy({theirs});
            h.board.pasteByHand();
            h.world.runUntil(h.world.uptime() + Inserter::restoreDelay - 0.01);
            if (!copiedMeanwhile)
                EXPECT_EQ(h.board.items[0].entries[0].data, "hello");
            h.world.runUntilIdle();
            EXPECT_EQ(h.board.items, std::vector<ClipItem>{copiedMeanwhile ? theirs : userItem});
        }
}

// A paste whose write failed leaves the user's clipboard where it was; what was read of it is
// reused by a later insertion for as long as an unused snapshot lives, and not after.
TEST(Inserter, ASnapshotReadForAFailedWriteIsDroppedAfterTenMinutes) {
    for (const double later : {Inserter::snapshotLifetime - 1, Inserter::snapshotLifetime + 1}) {
        SCOPED_TRACE(std::to_string(later) + " s");
        Harness h;
        h.prepare();
        h.board.failWrites = true;
        h.insert("hello", Harness::context(Editability::editable));
        h.board.failWrites = false;
        h.world.runUntil(h.world.uptime() + later);
        const int reads = h.board.reads;
        h.insert("again", Harness::context(Editability::editable));
        h.world.runUntilIdle();
        EXPECT_EQ(h.board.reads == reads, later < Inserter::snapshotLifetime);
        EXPECT_EQ(h.board.items, std::vector<ClipItem>{userItem});
    }
}

TEST_F(InserterTest, AFailedPasteKeepsTheUsersClipboardForTheNextDictation) {
    prepare();
    poster.fail = true;
    insert("hello", context(Editability::editable));
    world.runUntil(world.uptime() + 10);
    EXPECT_EQ(board.items[0].entries[0].data, "hello"); // no restore took it away
    poster.fail = false;
    prepare();
    insert("again", context(Editability::editable));
    world.runUntilIdle();
    EXPECT_EQ(board.items, std::vector<ClipItem>{userItem});
}

TEST_F(InserterTest, TwoDictationsWithinTheRestoreWindowRestoreTheOriginal) {
    prepare();
    insert("first", context(Editability::editable));
    prepare();
    insert("second", context(Editability::editable));
    world.runUntilIdle();
    EXPECT_EQ(board.items, std::vector<ClipItem>{userItem});
    EXPECT_EQ(log.count("Inserter: clipboard restored items=1"), 1);
}

TEST_F(InserterTest, AnUnusedSnapshotIsDroppedAfterTenMinutesOfItsGeneration) {
    prepare();
    world.runUntil(world.uptime() + 300);
    prepare(); // a newer snapshot: the first drop must leave it alone
    world.runUntil(world.uptime() + 301);
    // The second snapshot is still held: the paste restores without reading again.
    const int reads = board.reads;
    insert("hello", context(Editability::editable));
    EXPECT_EQ(board.reads, reads);
    world.runUntil(world.uptime() + 600);
    prepare();
    world.runUntil(world.uptime() + 600);
    const int readsAfterDrop = board.reads;
    insert("hello", context(Editability::editable));
    EXPECT_GT(board.reads, readsAfterDrop); // dropped: captured afresh
}

TEST_F(InserterTest, ThePasteKeyIsResolvedOnTheInsertersQueue) {
    insert("hello", context(Editability::editable));
    EXPECT_EQ(keys.calls, 1);
    EXPECT_EQ(keys.callsOnMain, 0);
}

TEST_F(InserterTest, FocusOnAnotherElementOfTheSameProcess) {
    desk.focusElement(42, "other");
    desk.attribute("other", "AXRole", std::string("AXTextArea"));
    const struct {
        const char* name;
        DictationContext context;
        FocusVerdict verdict;
    } cases[] = {
        {"web engine, same role", context(Editability::editable, "AXTextArea", true),
         FocusVerdict::same},
        {"web engine, another role", context(Editability::editable, "AXComboBox", true),
         FocusVerdict::changed},
        {"native, same role", context(Editability::editable, "AXTextArea", false),
         FocusVerdict::changed},
        {"editability never known", context(Editability::unknown, "AXGroup", false),
         FocusVerdict::same},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(inserter->verifyFocus(c.context), c.verdict);
    }
}

TEST_F(InserterTest, TheFocusCheckPollsForAQuarterSecondWithFreshReadings) {
    desk.focusElement(42, "other");
    std::vector<double> readings;
    desk.onCall = [&](const std::string& call) {
        if (call.starts_with("copy system AXFocusedApplication"))
            readings.push_back(slept);
    };
    EXPECT_EQ(inserter->verifyFocus(context(Editability::editable)), FocusVerdict::changed);
    ASSERT_EQ(readings.size(), 10u); // at 0, 30, ... 270 ms
    EXPECT_NEAR(readings.back(), 0.27, 1e-9);
    // Focus that comes back within the quarter second counts as the same.
    readings.clear();
    slept = 0;
    desk.onCall = [&](const std::string& call) {
        if (call.starts_with("copy system AXFocusedApplication") && slept > 0.1)
            desk.focusElement(42, "field");
    };
    EXPECT_EQ(inserter->verifyFocus(context(Editability::editable)), FocusVerdict::same);
    // Every reading is its own session: a hang in one costs that reading, and gives unknown.
    desk.onCall = nullptr;
    desk.hangAfterCalls = static_cast<int>(desk.calls.size()) + 1;
    desk.focusElement(42, "other");
    EXPECT_EQ(inserter->verifyFocus(context(Editability::editable)), FocusVerdict::unknown);
}

// The element of the start is asked whether it still holds the focus; only when it says it
// does not, or cannot say, is the desktop asked what has the focus, and that reading decides.
TEST(Inserter, TheFocusCheckAsksTheElementOfTheStartFirst) {
    const struct {
        const char* name;
        std::function<void(AccessibilityBackendFake&)> setUp;
        FocusVerdict verdict;
        bool asksDesktop;
    } cases[] = {
        {"it holds the focus",
         [](auto& desk) { desk.attribute("field", "AXFocused", true); }, FocusVerdict::same,
         false},
        {"it lost the focus to another field",
         [](auto& desk) {
             desk.attribute("field", "AXFocused", false);
             desk.focusElement(42, "other");
         },
         FocusVerdict::changed, true},
        {"it says it lost the focus, the desktop says it has it",
         [](auto& desk) { desk.attribute("field", "AXFocused", false); }, FocusVerdict::same,
         true},
        {"it cannot say", nullptr, FocusVerdict::same, true},
        {"its application does not answer",
         [](auto& desk) { desk.failing("field", "AXFocused", AXError::cannotComplete); },
         FocusVerdict::unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (c.setUp)
            c.setUp(h.desk);
        EXPECT_EQ(h.inserter->verifyFocus(Harness::context(Editability::editable)), c.verdict);
        EXPECT_EQ(h.desk.callCount("copy system AXFocusedApplication") > 0, c.asksDesktop);
    }
}

// Another program's clipboard may take seconds to read, and the user may move to another
// window meanwhile: no key goes to that window.
TEST_F(InserterTest, TheFocusIsCheckedAfterTheUsersClipboardIsRead) {
    prepare();
    board.copy({PasteboardFake::item({{"public.utf8-plain-text", "copied since"}})});
    board.onRead = [this] {
        desk.focusApplication(
            {.pid = 99, .localizedName = "Other", .bundleID = "org.example.Other"});
        desk.focusElement(99, "elsewhere");
        desk.attribute("elsewhere", "AXRole", std::string("AXTextArea"));
    };
    insert("Hello there.", context(Editability::editable));
    EXPECT_TRUE(poster.posted.empty());
    const auto lines = inserterLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("focus=changed"), std::string::npos) << lines[0];
}

TEST_F(InserterTest, QuitPutsThePendingRestoreBeforeTheHandOff) {
    const ClipItem copied = PasteboardFake::item({{"public.utf8-plain-text", "copied later"}});
    const struct {
        const char* name;
        std::function<void(Harness&)> beforeQuit;
        // What the clipboard holds when it is handed off, and stays holding.
        std::function<std::string(Harness&)> expected;
    } cases[] = {
        {"the paste is not read yet", [](Harness&) {},
         [](Harness&) { return std::string("user's clipboard"); }},
        {"someone copied after the paste",
         [&](Harness& h) { h.board.copy({copied}); },
         [](Harness&) { return std::string("copied later"); }},
        {"the restore already ran",
         [](Harness& h) { h.world.runUntil(h.world.uptime() + Inserter::restoreDelay); },
         [](Harness&) { return std::string("user's clipboard"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.prepare();
        h.insert("hello", Harness::context(Editability::editable));
        c.beforeQuit(h);
        h.inserter->quit();
        ASSERT_EQ(h.board.handedOff.size(), 1u);
        ASSERT_EQ(h.board.handedOff[0].size(), 1u);
        EXPECT_EQ(h.board.handedOff[0][0].entries.at(0).data, c.expected(h));
        // The restore that was scheduled finds nothing left to do.
        h.world.runUntilIdle();
        EXPECT_EQ(h.board.items.at(0).entries.at(0).data, c.expected(h));
        EXPECT_LE(h.log.count("Inserter: clipboard restored items=1"), 1);
    }
}

// The user's own clipboard would die with the process; the dictation left for pasting stays
// in the history.
TEST_F(InserterTest, QuitGivesTheUserTheirClipboardBackFromUnderTextLeftForPasting) {
    prepare();
    insert("hello", context(Editability::notEditable, "AXButton"));
    inserter->quit();
    ASSERT_EQ(board.handedOff.size(), 1u);
    EXPECT_EQ(board.handedOff[0], std::vector<ClipItem>{userItem});
}

TEST_F(InserterTest, TheClipboardReachesTheQueueOnlyWhileTheInserterLives) {
    ASSERT_TRUE(board.post);
    bool ran = false;
    EXPECT_TRUE(board.post([&] { ran = true; }));
    EXPECT_FALSE(ran); // never inline: it runs on the queue
    world.runReady();
    EXPECT_TRUE(ran);
    inserter.reset();
    EXPECT_FALSE(board.post([] { ADD_FAILURE() << "ran after the inserter"; }));
    world.runUntilIdle();
}

namespace blind {

// The element `name` of "Notes" as a read that got none of its text left it: a page its
// program draws itself, or a container that takes only keys.
DictationContext context(const std::string& name, bool keysOnly = false) {
    DictationContext c = Harness::unread();
    const Editability kind = keysOnly ? Editability::notEditable : Editability::editable;
    c.isEditable = !keysOnly;
    c.elementToken = ElementToken(std::make_shared<AXElementBox>(
        AccessibilityBackendFake::element(name), 42, keysOnly ? "AXGroup" : "AXTextArea", kind,
        std::nullopt, false, false, keysOnly));
    return c;
}

} // namespace blind

// A field that shows none of its text gives the next dictation nothing to join to: what went
// into the same element last does, whether it was pasted or typed.
TEST(Inserter, DictationsInARowIntoAFieldThatShowsNoTextAreSpaced) {
    Harness h;
    h.desk.attribute("other", "AXRole", std::string("AXTextArea"));
    h.desk.attribute("console", "AXRole", std::string("AXGroup"));
    std::vector<std::string> landed;
    const auto dictate = [&](const std::string& element, const std::string& text,
                             bool keysOnly = false) {
        h.desk.focusElement(42, element);
        const std::size_t posted = h.poster.posted.size();
        ASSERT_EQ(h.insert(text, blind::context(element, keysOnly)), InsertOutcome::inserted());
        ASSERT_EQ(h.poster.posted.size(), posted + 1);
        const std::string& post = h.poster.posted.back();
        landed.push_back(post.starts_with("type ")
                             ? post.substr(5)
                             : h.board.writes.back().at(0).entries.at(0).data);
    };
    dictate("field", "Hello.");
    dictate("field", "World");
    dictate("other", "Other");
    dictate("field", "(again)"); // not the element pasted into last
    dictate("console", "ls", true);
    dictate("console", "-la", true);
    EXPECT_EQ(landed, (std::vector<std::string>{"Hello.", " World", "Other", "(again)", "ls",
                                                " -la"}));
    EXPECT_EQ(h.poster.posted.back(), "type  -la");
}

// Text left on the clipboard says which keys paste it where the user meant it to go.
TEST(Inserter, ACopiedTextNamesTheKeysThatPasteItThere) {
    struct Case {
        const char* name;
        std::optional<std::string> role;
        bool keysOnly;
        std::optional<std::string> windowClass;
        PasteChord chord;
    };
    const Case cases[] = {
        {"a text field", "AXTextArea", false, std::nullopt, PasteChord::ctrlV},
        {"a terminal by its role", "AXTerminal", false, std::nullopt, PasteChord::ctrlShiftV},
        {"a terminal known by its program", "AXGroup", true, "QTerminal", PasteChord::ctrlShiftV},
        {"Emacs", "AXGroup", true, "Emacs", PasteChord::ctrlY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.desk.apps[42].windowClass = c.windowClass;
        // The focus moved on before the text could go in: it is left on the clipboard.
        h.desk.focusElement(42, "elsewhere");
        h.desk.attribute("elsewhere", "AXRole", std::string("AXTextArea"));
        DictationContext context = Harness::unread();
        context.elementToken = ElementToken(std::make_shared<AXElementBox>(
            AccessibilityBackendFake::element("field"), 42, c.role, Editability::notEditable,
            std::nullopt, false, false, c.keysOnly));
        const InsertOutcome outcome = h.insert("hello", context);
        EXPECT_EQ(outcome.kind(), InsertOutcome::Kind::copiedOnly);
        EXPECT_EQ(outcome.pasteChord(), c.chord);
    }
}

} // namespace
} // namespace talverin
