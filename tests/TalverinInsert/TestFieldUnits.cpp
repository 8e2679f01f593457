/*
 * Tests `FieldUnits`, which decides whether a reported position count was measured in code points
 * or in UTF-16 units, and turns positions into UTF-16 offsets. `unitOf` compares a reported length
 * with both measures of a text. Only a character outside the BMP makes the two differ, so
 * otherwise code points are assumed unless a unit is already known.
 */
#include "TalverinInsert/FieldUnits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace talverin {
namespace {

// These are short aliases for the two units so that the case tables fit on a line.
constexpr auto cp = FieldUnit::codePoints;
constexpr auto u16 = FieldUnit::utf16;

// "a😀b": three code points, four UTF-16 units.
const std::u16string emoji = u"a\U0001F600b";

TEST(FieldUnitsTest, TheCountTellsTheUnitWhereTheTwoDiffer) {
    const struct {
        const char* name;
        std::u16string text;
        std::int64_t positions;
        std::optional<FieldUnit> known;
        std::optional<FieldUnit> expected;
    } cases[] = {
        {"code points", emoji, 3, std::nullopt, cp},
        {"UTF-16 units", emoji, 4, std::nullopt, u16},
        {"neither: the text changed after it was counted", emoji, 5, std::nullopt, std::nullopt},
        {"no character outside the BMP: code points", u"abc", 3, std::nullopt, cp},
        {"no character outside the BMP, known to count UTF-16", u"abc", 3, u16, u16},
        {"known unit agrees", emoji, 4, u16, u16},
        {"another length than the known unit gives", emoji, 3, u16, std::nullopt},
        {"empty", u"", 0, std::nullopt, cp},
    };
    // For "a😀b", a count of 3 means code points and 4 means UTF-16 units. A count of 5 matches
    // neither and gives no unit. A known unit of UTF-16 paired with a count of 3 also gives none,
    // because that unit measures 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FieldUnits::unitOf(c.text, c.positions, c.known), c.expected);
    }
    // Cyrillic and CJK characters lie inside the BMP, so that text has the same length in both
    // units and cannot tell them apart.
    EXPECT_TRUE(FieldUnits::tellsUnit(emoji));
    EXPECT_FALSE(FieldUnits::tellsUnit(u"Привет, 東京"));
    EXPECT_EQ(FieldUnits::length(emoji, cp), 3);
    EXPECT_EQ(FieldUnits::length(emoji, u16), 4);
}

// A position never lands inside a surrogate pair, and one outside the text is held to its ends.
TEST(FieldUnitsTest, PositionsBecomeUtf16OffsetsWithinTheText) {
    const struct {
        const char* name;
        std::int64_t at;
        FieldUnit unit;
        std::int64_t expected;
    } cases[] = {
        {"start", 0, cp, 0},
        {"after the emoji, in code points", 2, cp, 3},
        {"after the emoji, in UTF-16 units", 3, u16, 3},
        {"half a surrogate pair counts the character whole", 2, u16, 3},
        {"the end, in code points", 3, cp, 4},
        {"the end, in UTF-16 units", 4, u16, 4},
        {"past the end, in code points", 9, cp, 4},
        {"past the end, in UTF-16 units", 9, u16, 4},
        {"before the start, in code points", -3, cp, 0},
        {"before the start, in UTF-16 units", -3, u16, 0},
    };
    // In "a😀b" the emoji occupies UTF-16 units 1 and 2. UTF-16 position 2 falls inside that pair
    // and rounds up to offset 3. Positions below 0 clamp to 0, and positions past the end clamp to
    // 4.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FieldUnits::utf16Offset(emoji, c.at, c.unit), c.expected);
    }
    // A text that ends in half a pair (a read cut inside a character) keeps its last unit.
    EXPECT_EQ(FieldUnits::utf16Offset(u"a\xD83D", 2, u16), 2);
    // A lone high surrogate counts as one code point, which makes "a" plus that half pair two code
    // points long.
    EXPECT_EQ(FieldUnits::length(u"a\xD83D", cp), 2);
}

} // namespace
} // namespace talverin
