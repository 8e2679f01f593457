#include "TalverinInsert/LandingWatch.h"

#include "fakes/AccessibilityBackendFake.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace talverin {
namespace {

using test::AccessibilityBackendFake;
using Seen = LandingWatch::Seen;

constexpr std::int64_t before = 1000;

// A page (pid 42) in front with its textarea "field" focused, 1000 characters long, the caret at
// its end; what stands in a field at a range is looked up in `shown`, "xxxx…" elsewhere.
struct Page {
    Page() {
        desk.focusApplication({.pid = 42, .localizedName = "Chromium",
                               .bundleID = "org.chromium.Chromium"});
        desk.focusElement(42, "field");
        field(before, before);
        desk.parameterized = [this](const std::string& element, const std::string&,
                                    AXRange range) {
            const auto it = shown.find({element, range.location});
            const std::string text =
                it != shown.end() ? it->second : std::string(static_cast<std::size_t>(range.length), 'x');
            return AXReply<AXAttributeValue>{AXError::success, text};
        };
    }
    // The field's length and its caret, nothing selected.
    void field(std::int64_t count, std::int64_t caret, const std::string& name = "field") {
        desk.attribute(name, "AXNumberOfCharacters", count);
        desk.attribute(name, "AXSelectedTextRange", AXRange{caret, 0});
    }
    LandingWatch watch(std::int64_t replacing = 0) {
        return LandingWatch(desk, ticking,
                            {AccessibilityBackendFake::element("field"), before, "Hello there.",
                             42, replacing});
    }

    double clock = 0;
    Ticking ticking{[this] { return clock; }, [this](double s) { clock += s; }};
    AccessibilityBackendFake desk;
    std::map<std::pair<std::string, std::int64_t>, std::string> shown;
};

// Only the words themselves, standing just before a caret in the field the page focuses, say
// the paste is in: not a change of the field's length, which an earlier paste handled late
// makes too, nor the field the reads found when the page has moved its focus since.
TEST(LandingWatch, KnowsThePasteByItsOwnWordsWhereThePageHasTheFocus) {
    constexpr std::int64_t length = 12; // "Hello there."
    const struct {
        const char* name;
        std::function<void(Page&)> page;
        Seen seen;
        std::int64_t replacing = 0;
        std::string words = "Hello there.";
    } cases[] = {
        {"the words before the caret of the field the reads found",
         [](Page& p) {
             p.field(before + length, before + length);
             p.shown[{"field", before}] = "Hello there.";
         },
         Seen::words},
        {"a rich field keeps the space at the words' edge as a no-break space",
         [](Page& p) {
             p.field(before + length, before + length);
             p.shown[{"field", before}] = "Hello\u00A0there.";
         },
         Seen::words},
        {"the length moved by an earlier dictation's words, shown late",
         [](Page& p) {
             p.field(before + length, before + length);
             p.shown[{"field", before}] = "Alpha again.";
         },
         Seen::nothing},
        {"the words stood before the caret already, and the length has not moved",
         [](Page& p) { p.shown[{"field", before - length}] = "Hello there."; }, Seen::nothing},
        {"a voice edit as long as its selection leaves the length as it was",
         [](Page& p) { p.shown[{"field", before - length}] = "Hello there."; }, Seen::words,
         length},
        {"the page moved its focus to another field, where the words went",
         [](Page& p) {
             p.desk.focusElement(42, "composer");
             p.field(length, length, "composer");
             p.shown[{"composer", 0}] = "Hello there.";
         },
         Seen::words},
        {"the words in the first field, the page's focus in another",
         [](Page& p) {
             p.field(before + length, before + length);
             p.shown[{"field", before}] = "Hello there.";
             p.desk.focusElement(42, "composer");
             p.field(0, 0, "composer");
         },
         Seen::nothing},
        {"the words selected, as a page shows them while it pastes",
         [](Page& p) {
             p.desk.attribute("field", "AXNumberOfCharacters", before + length);
             p.desk.attribute("field", "AXSelectedTextRange", AXRange{before, length});
         },
         Seen::nothing},
        {"the field lost a whole document to the words",
         [](Page& p) { p.field(length, length); }, Seen::tookTooMuch},
        {"the page's process is gone", [](Page& p) { p.desk.apps.clear(); }, Seen::pageGone},
        // Words pasted before text keep a space after them, and the caret comes after it.
        {"the words and their space before text after the caret",
         [](Page& p) {
             p.field(before + length + 1, before + length + 1);
             p.shown[{"field", before}] = "Hello there. ";
         },
         Seen::words, 0, "Hello there. "},
        {"the words at the end, their trailing space dropped by the field",
         [](Page& p) {
             p.field(before + length, before + length);
             p.shown[{"field", before}] = "Hello there.";
         },
         Seen::words, 0, "Hello there. "},
        {"the page does not answer", [](Page& p) { p.desk.hangAfterCalls = 0; }, Seen::nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page page;
        // A document long enough that losing it is far more than any selection may hold.
        const std::int64_t count = c.seen == Seen::tookTooMuch ? 1'200'000 : before;
        LandingWatch watch(page.desk, page.ticking,
                           {AccessibilityBackendFake::element("field"), count, c.words, 42,
                            c.replacing});
        if (c.seen == Seen::tookTooMuch)
            page.field(count, count);
        c.page(page);
        EXPECT_EQ(watch.look().seen, c.seen);
    }
}

// The looks are paced by what the last one cost the page: its answers come from the same busy
// thread that has the paste to handle.
TEST(LandingWatch, LooksNoFasterThanThePageAnswers) {
    for (const double perQuestion : {0.0, 0.01, 0.2}) {
        SCOPED_TRACE(perQuestion);
        Page page;
        page.desk.onCall = [&](const std::string&) { page.clock += perQuestion; };
        LandingWatch watch = page.watch();
        const double started = page.clock;
        const LandingWatch::Look look = watch.look();
        const double cost = page.clock - started;
        EXPECT_GE(look.pause, LandingWatch::shortestPause);
        EXPECT_GE(look.pause, LandingWatch::pausePerCost * cost);
        EXPECT_LE(look.pause,
                  std::max(LandingWatch::shortestPause, LandingWatch::pausePerCost * cost) + 1e-9);
    }
}

// Once the undo chord went out, the field that lost its text is the one looked at, whatever the
// page focuses meanwhile, until its text is back.
TEST(LandingWatch, AnUndoIsSeenInTheFieldThatLostItsText) {
    constexpr std::int64_t document = 1'200'000;
    Page page;
    page.field(document, document);
    LandingWatch watch(page.desk, page.ticking,
                       {AccessibilityBackendFake::element("field"), document, "Hello there.", 42});
    page.field(12, 12);
    ASSERT_EQ(watch.look().seen, Seen::tookTooMuch);
    watch.startUndo();
    page.desk.focusElement(42, "composer");
    page.field(0, 0, "composer");
    EXPECT_EQ(watch.look().seen, Seen::nothing);
    page.field(document, document);
    EXPECT_EQ(watch.look().seen, Seen::restored);
}

} // namespace
} // namespace talverin
