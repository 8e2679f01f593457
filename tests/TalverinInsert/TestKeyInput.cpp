/*
 * Tests the typing fallback and the key events built from it. pieces() cuts UTF-8 text into UTF-16
 * pieces of at most twenty units without splitting a character, and gives each line break a
 * LineBreak piece of its own. typing() turns those pieces into key down/up pairs, and paste()
 * builds a four-event chord. Every event must carry KeyEvents::marker, and flags() must drop a
 * source's modifier bits while keeping its other bits.
 */
#include "TalverinInsert/KeyEvents.h"
#include "TalverinInsert/TypingFallback.h"

#include "Runtime/Unicode.h"

#include <gtest/gtest.h>

namespace talverin {
namespace {

using TypingFallback::LineBreak;
using TypingFallback::Piece;

// Lets expected pieces be written in UTF-8, like the input text.
std::u16string u(std::string_view text) {
    return Unicode::toUtf16(text);
}

// The cases set the cut rule: 45 letters give 20, 20 and 5 units, and an emoji that would cross
// the twentieth unit moves whole into the next piece. CRLF counts as one break, while LS, NEL and
// a lone CR count as one break each, and empty text gives no pieces.
TEST(TypingFallback, CutsTextIntoPiecesOfAtMostTwentyUnits) {
    const std::string letters45(45, 'a');
    const std::string emoji = "\U0001F600";                                  // two units
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // eight units
    const struct {
        const char* name;
        std::string text;
        std::vector<Piece> pieces;
    } cases[] = {
        {"two words on two lines", "hello\nworld", {u("hello"), LineBreak{}, u("world")}},
        {"45 letters",
         letters45,
         {std::u16string(20, u'a'), std::u16string(20, u'a'), std::u16string(5, u'a')}},
        {"an emoji across the edge",
         std::string(19, 'b') + emoji + "c",
         {std::u16string(19, u'b'), u(emoji + "c")}},
        {"a family is one character",
         std::string(15, 'd') + family,
         {std::u16string(15, u'd'), u(family)}},
        {"CRLF is one line break", "one\r\ntwo", {u("one"), LineBreak{}, u("two")}},
        {"a leading line break", "\nx", {LineBreak{}, u("x")}},
        {"every kind of line break",
         "a\u2028b\u0085\rc",
         {u("a"), LineBreak{}, u("b"), LineBreak{}, LineBreak{}, u("c")}},
        {"nothing", "", {}},
    };
    for (const auto& c : cases) {
        // Names the failing case in the test output.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TypingFallback::pieces(c.text), c.pieces);
    }
    // One character longer than twenty units is a piece of its own: a tag sequence of 24.
    std::string tag = "\U0001F3F4";
    // A flag, ten tag letters and a cancel tag make 2 + 20 + 2 = 24 units in one character, so it
    // cannot fit a piece and stands alone.
    for (int i = 0; i < 10; ++i)
        tag += "\U000E0061";
    tag += "\U000E007F";
    EXPECT_EQ(TypingFallback::pieces("x" + tag + "y"),
              (std::vector<Piece>{u("x"), u(tag), u("y")}));
    EXPECT_TRUE(TypingFallback::defaultBundleIDs().empty());
}

TEST(KeyEvents, ThePasteChordAndTypedPiecesCarryTheMarker) {
    using KeyEvents::KeyEvent;
    EXPECT_EQ(KeyEvents::marker, 0x544C5652u); // "TLVR"
    const auto paste = KeyEvents::paste(47);
    EXPECT_EQ(paste, (std::vector<KeyEvent>{
                         {.keyCode = 55, .down = true, .modifiers = 0x100008},
                         {.keyCode = 47, .down = true, .modifiers = 0x100008},
                         {.keyCode = 47, .down = false, .modifiers = 0x100008},
                         {.keyCode = 55, .down = false, .modifiers = 0},
                     }));
    // Text goes out as keyCode 0 events carrying the text, and a line break goes out as key 36.
    // Every pair except the last waits 0.002 s after its key-up.
    const auto typed = KeyEvents::typing(TypingFallback::pieces("hi\nyou"));
    EXPECT_EQ(typed, (std::vector<KeyEvent>{
                         {.keyCode = 0, .down = true, .text = u("hi")},
                         {.keyCode = 0, .down = false, .text = u("hi"), .pauseAfter = 0.002},
                         {.keyCode = 36, .down = true, .modifiers = 0x20000},
                         {.keyCode = 36, .down = false, .modifiers = 0x20000, .pauseAfter = 0.002},
                         {.keyCode = 0, .down = true, .text = u("you")},
                         {.keyCode = 0, .down = false, .text = u("you")},
                     }));
    // Both the chord and the typed events must carry the marker.
    for (const auto& event : paste)
        EXPECT_EQ(event.marker, KeyEvents::marker);
    for (const auto& event : typed)
        EXPECT_EQ(event.marker, KeyEvents::marker);
    // A source's own modifier bits never leak into an event; its other bits stay.
    EXPECT_EQ(KeyEvents::flags(0x1000000 | 0x80000 | 0x2000 | 0x1, KeyEvents::shift),
              0x1000000u | 0x20000u);
}

} // namespace
} // namespace talverin
