/*
 * Tests the rules that decide how a target field is treated and the CaretWindow helpers that cut
 * text around the caret. ContextRules spots secure fields by role or subrole and keys-only
 * programs by program name or window class; WebEngines classifies Chromium by bundle identifier
 * and Electron by a marker folder inside the application's location. CaretWindow drops partial
 * words at the cut edges of a slice but keeps words of more than forty units, clamps selections to
 * the text, never splits an emoji sequence, and strips replacement characters from the side where
 * a range read was cut.
 */
#include "TalverinInsert/CaretWindow.h"
#include "TalverinInsert/ContextRules.h"
#include "support/TempDir.h"

#include "Runtime/Unicode.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace talverin {
namespace {

std::u16string u(std::string_view text) {
    return Unicode::toUtf16(text);
}

// Plain words of five letters each: "word0 word1 word2 ...", six units per word.
std::u16string words(int count) {
    std::u16string text;
    // Digits cycle 0 to 9, so 200 words give 1200 units, and word starts fall on multiples of six.
    for (int i = 0; i < count; ++i)
        text += u("word" + std::to_string(i % 10) + " ");
    return text;
}

TEST(ContextRules, SecureFieldsByRoleOrSubrole) {
    EXPECT_TRUE(ContextRules::isSecureField("AXSecureTextField", std::nullopt));
    EXPECT_TRUE(ContextRules::isSecureField("AXTextField", "AXSecureTextField"));
    EXPECT_FALSE(ContextRules::isSecureField("AXTextField", "AXSearchField"));
    EXPECT_FALSE(ContextRules::isSecureField(std::nullopt, std::nullopt));
}

// Known by what the system says of the process, never by the name its launcher shows.
TEST(ContextRules, KeysOnlyProgramsByProgramOrWindowClass) {
    // The localized name plays no part: Kitty with kitty-viewer gives ordinary, while the
    // unrecognised xterm-wrapper with window class XTerm gives keysOnly.
    const struct {
        const char* name;
        RunningApplication app;
        ContextRules::ProgramKind expected;
    } cases[] = {
        {"a terminal by its program",
         {.programName = "konsole"},
         ContextRules::ProgramKind::keysOnly},
        {"a terminal started under another name, by its class",
         {.localizedName = "My shell", .programName = "xterm-wrapper", .windowClass = "XTerm"},
         ContextRules::ProgramKind::keysOnly},
        {"Emacs by the build it runs",
         {.programName = "emacs-gtk"},
         ContextRules::ProgramKind::keysOnly},
        {"a viewer whose launcher is named like a terminal",
         {.localizedName = "Kitty", .programName = "kitty-viewer", .windowClass = "Kitty-viewer"},
         ContextRules::ProgramKind::ordinary},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContextRules::programKind(c.app), c.expected) << c.name;
}

TEST(ContextRules, WebEnginesByIdentifierPrefixAndElectronFolder) {
    test::TempDir dir;
    const auto electronApp = dir.path() / "Chat";
    // The marker folder makes Chat look like an Electron application; Plain, created nowhere, has
    // none.
    std::filesystem::create_directories(electronApp / std::string(WebEngines::electronMarker));
    // Chromium is matched on the identifier as a prefix, so Chrome.canary matches, but
    // com.example.Chrome does not; an Electron location gives electron even when an identifier is
    // also given.
    const struct {
        std::optional<std::string> bundleID;
        std::optional<std::string> location;
        WebEngine engine;
    } cases[] = {
        {"com.google.Chrome", std::nullopt, WebEngine::chromium},
        {"com.google.Chrome.canary", std::nullopt, WebEngine::chromium},
        {"company.thebrowser.Browser", std::nullopt, WebEngine::chromium},
        {"com.example.Chrome", std::nullopt, WebEngine::none},
        {std::nullopt, electronApp.string(), WebEngine::electron},
        {"com.microsoft.VSCode", electronApp.string(), WebEngine::electron},
        {"org.example.Editor", (dir.path() / "Plain").string(), WebEngine::none},
        {std::nullopt, std::nullopt, WebEngine::none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bundleID.value_or("(none)"));
        EXPECT_EQ(WebEngines::classify(c.bundleID, c.location), c.engine);
    }
    // The skip check compares the whole identifier: the helper suffix and a missing identifier are
    // not skipped.
    EXPECT_TRUE(WebEngines::isManualAccessibilitySkipped("com.microsoft.VSCode"));
    EXPECT_FALSE(WebEngines::isManualAccessibilitySkipped("com.microsoft.VSCode.helper"));
    EXPECT_FALSE(WebEngines::isManualAccessibilitySkipped(std::nullopt));
}

TEST(CaretWindow, PartialWordsAtTheEdgesUpToFortyUnits) {
    const std::u16string long45(45, u'x');
    const std::u16string long40(40, u'y');
    // A partial word is the run between the text edge and the nearest whitespace, U+2028 and
    // U+00A0 included; a run longer than forty units is kept whole, so the 45-unit run survives
    // while the 40-unit one is dropped.
    const struct {
        const char* name;
        std::u16string text, leading, trailing;
    } cases[] = {
        {"plain", u("ord two three"), u("two three"), u("ord two")},
        {"no separator", u("token"), u("token"), u("token")},
        {"45-unit run kept", long45 + u(" end"), long45 + u(" end"), long45},
        {"40-unit run dropped", long40 + u(" end"), u("end"), long40},
        {"other whitespace", u("ab\u2028cd\u00A0ef"), u("cd\u00A0ef"), u("ab\u2028cd")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CaretWindow::trimLeadingPartialWord(c.text), c.leading);
        EXPECT_EQ(CaretWindow::trimTrailingPartialWord(c.text), c.trailing);
    }
    // 41 units after the last separator, the separator counted, is still a partial word.
    EXPECT_EQ(CaretWindow::trimTrailingPartialWord(u("a ") + long40), u("a"));
    // With z the run after the space is 41 units, 42 with the space, over the limit, so nothing is
    // trimmed.
    EXPECT_EQ(CaretWindow::trimTrailingPartialWord(u("a ") + long40 + u("z")),
              u("a ") + long40 + u("z"));
}

TEST(CaretWindow, SlicesAroundTheCaret) {
    const std::u16string text = words(200); // 1200 units
    // A before size of 600 from caret 1000 starts at unit 400, not a multiple of six, so the
    // window opens inside a word that is then trimmed.
    const auto far = CaretWindow::slice(text, {1000, 0}, 600, 200);
    EXPECT_LE(far.before.size(), 600u);
    EXPECT_EQ(far.before.substr(0, 4), u("word")); // starts on a whole word
    // The after window from 900 ends at 1100, also inside a word; once that tail is dropped the
    // slice ends on a whole five-unit word, which the check below reads.
    const auto tail = CaretWindow::slice(text, {900, 0}, 600, 200);
    EXPECT_LE(tail.after.size(), 200u); // ends on a whole word
    EXPECT_EQ(tail.after.substr(tail.after.size() - 5, 4), u("word"));
    EXPECT_TRUE(far.selection.empty());

    // Where the window reaches back to the start of the text, that start is no cut, so before is
    // exactly the first caret units; the caret side is not trimmed, even at 599 in the middle of a
    // word.
    for (std::int64_t caret : {600, 599, 10}) {
        SCOPED_TRACE(caret);
        EXPECT_EQ(CaretWindow::slice(text, {caret, 0}, 600, 200).before, text.substr(0, caret));
    }
    // The range is location then length: units 4 to 6, "two".
    const auto selected = CaretWindow::slice(u("one two three"), {4, 3}, 600, 200);
    EXPECT_EQ(selected, (CaretWindow::Around{u("one "), u("two"), u(" three")}));
}

TEST(CaretWindow, ClampsTheSelectionToTheText) {
    // A length past the end stops at the end, and a negative location becomes 0 while the length 2
    // is kept.
    EXPECT_EQ(CaretWindow::slice(u("hello world"), {6, 99}, 600, 200),
              (CaretWindow::Around{u("hello "), u("world"), u("")}));
    EXPECT_EQ(CaretWindow::slice(u("hello"), {-3, 2}, 600, 200),
              (CaretWindow::Around{u(""), u("he"), u("llo")}));
}

TEST(CaretWindow, AWordLongerThanFortyUnitsAtTheEdgeIsKept) {
    const std::u16string word45(45, u'z');
    const std::u16string text = u("intro ") + word45 + u(" tail");
    const std::int64_t caret = static_cast<std::int64_t>(text.size());
    // The window starts 2 units into the long word: 43 units of it are left.
    const auto around = CaretWindow::slice(text, {caret, 0}, caret - 8, 0);
    EXPECT_EQ(around.before, std::u16string(43, u'z') + u(" tail"));
}

TEST(CaretWindow, EdgesNeverSplitAnEmojiSequence) {
    const std::u16string family = u("\U0001F468\u200D\U0001F469\u200D\U0001F467"); // 8 units
    const std::u16string text = u("ab ") + family + u(" cd");
    const std::int64_t caret = static_cast<std::int64_t>(text.size());
    // A before edge in the middle of the family moves to its end, and the separator there
    // goes with the partial word.
    const auto before = CaretWindow::slice(text, {caret, 0}, 3 + 5, 0);
    EXPECT_EQ(before.before, u("cd"));
    // An after edge in the middle moves back to its start.
    const auto after = CaretWindow::slice(text, {0, 0}, 0, 3 + 4);
    EXPECT_EQ(after.after, u("ab"));
}

TEST(CaretWindow, PiecesReadByRangesLoseSplitHalvesOnTheirCutSide) {
    // A true flag marks that side as cut: the U+FFFD halves and the partial word beside them go
    // from the start of before and the end of after; with false flags both pieces come back
    // unchanged, replacement characters included.
    const auto [before, after] =
        CaretWindow::trimmed(u("\uFFFD\uFFFDrd one two"), true, u("three fo\uFFFD"), true);
    EXPECT_EQ(before, u("one two"));
    EXPECT_EQ(after, u("three"));
    const auto [uncutBefore, uncutAfter] =
        CaretWindow::trimmed(u("\uFFFDrd one"), false, u("two \uFFFD"), false);
    EXPECT_EQ(uncutBefore, u("\uFFFDrd one"));
    EXPECT_EQ(uncutAfter, u("two \uFFFD"));
}

} // namespace
} // namespace talverin
