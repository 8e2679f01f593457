/*
 * Checks the core enumerations against their string tables: each case of every listed type must
 * map to a distinct, non-empty raw string that fromString maps back to the same case, and
 * fromString must reject empty, unknown, case-flipped and space-padded strings. The typed suite
 * runs both of its tests once per type in TabledEnums, so a new table is checked here only once it
 * is added to that list. Plain tests then pin the order allCases returns for a few types, the
 * kind, warning and preset of each HoldKey, and the grid of rows and columns that PillSpot fills.
 */
#include "TalverinCore/DictationMode.h"
#include "TalverinCore/HoldKey.h"
#include "TalverinCore/KeyCancelReason.h"
#include "TalverinCore/KeyCaptureResult.h"
#include "TalverinCore/MicCheckReading.h"
#include "TalverinCore/PillSpot.h"
#include "TalverinCore/PillState.h"
#include "TalverinCore/RefuseReason.h"
#include "TalverinCore/SoundPlaying.h"
#include "TalverinCore/TextMode.h"
#include "TalverinCore/ThemeSetting.h"
#include "TalverinCore/WireCommand.h"
#include "TalverinCore/WireEvent.h"
#include "TalverinCore/WireFnAction.h"
#include "TalverinCore/WirePermissions.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

namespace talverin {
namespace {

// Every enumeration with raw strings, through its one table.
template <typename E> class RawStrings : public ::testing::Test {};
// A table that leaves a case out does not compile; this walks what the compiler cannot see:
// every raw string is distinct and reads back. Each table of the core is listed here.
using TabledEnums =
    ::testing::Types<KeyCancelReason, KeyRejectReason, KeyCaptureAnswer, MicSilenceReason,
                     DictationMode, RefuseReason, PillState::Kind, HoldKey, HoldKeyKind, KeyWarning,
                     PillSpot, TextMode, ThemeSetting, SoundTick, Wire::FnAction,
                     Wire::PermissionKind, Wire::PermissionState, Wire::CopyWhich,
                     Wire::Command::Kind, Wire::Event::Kind>;
// Instantiates both typed tests below once for each type in TabledEnums; a type left out of the
// list is never walked here.
TYPED_TEST_SUITE(RawStrings, TabledEnums);

TYPED_TEST(RawStrings, EveryCaseReadsBackFromItsOwnDistinctString) {
    // Holds the raw strings met so far; insert returning false in its second member means a second
    // case produced a string already seen.
    std::set<std::string_view> seen;
    for (TypeParam value : allCases<TypeParam>()) {
        std::string_view raw = toString(value);
        EXPECT_FALSE(raw.empty());
        EXPECT_TRUE(seen.insert(raw).second) << raw << " names two cases";
        // The round trip must give back the very case the string came from, not merely some valid
        // case.
        EXPECT_EQ(fromString<TypeParam>(raw), value) << raw;
    }
}

TYPED_TEST(RawStrings, AnUnknownOrDifferentlyCasedStringGivesNoValue) {
    // Empty and unmatched input must give nullopt rather than falling back to some default case.
    EXPECT_EQ(fromString<TypeParam>(""), std::nullopt);
    EXPECT_EQ(fromString<TypeParam>("no such case"), std::nullopt);
    for (TypeParam value : allCases<TypeParam>()) {
        std::string raw(toString(value));
        std::string flipped = raw;
        // Flips only the first character's case, casting to unsigned char so that isupper, tolower
        // and toupper stay defined for bytes above 127; for a raw string such as "otherModifier"
        // this yields "OtherModifier", which must not match, so the lookup is case-sensitive.
        flipped[0] = static_cast<char>(std::isupper(static_cast<unsigned char>(raw[0]))
                                           ? std::tolower(static_cast<unsigned char>(raw[0]))
                                           : std::toupper(static_cast<unsigned char>(raw[0])));
        EXPECT_EQ(fromString<TypeParam>(flipped), std::nullopt) << flipped;
        // A trailing space must also fail, so fromString neither trims nor matches on a prefix.
        EXPECT_EQ(fromString<TypeParam>(raw + " "), std::nullopt) << raw;
    }
}

TEST(EnumTables, CasesAreListedInDeclarationOrder) {
    // Here the raw string is spelled like the case name, which fixes that spelling for this case
    // of KeyCancelReason.
    EXPECT_EQ(fromString<KeyCancelReason>("otherModifier"), KeyCancelReason::otherModifier);
    // A capitalised spelling of the rightOption case name is not one of HoldKey's raw strings.
    EXPECT_EQ(fromString<HoldKey>("RightOption"), std::nullopt);

    std::vector<std::string_view> reasons;
    for (auto reason : allCases<RefuseReason>())
        reasons.push_back(toString(reason));
    // The expected list follows the order allCases returns, so moving a case in its table fails
    // here even when every string is still distinct.
    EXPECT_EQ(reasons,
              (std::vector<std::string_view>{"secureField", "elementChanged", "noAccessibility",
                                             "editFailed", "empty", "noSpeechRecognition",
                                             "clipboardKept", "fieldUnanswered", "selectionTooLarge",
                                             "selectionNotRead", "pasteNotSeen", "fieldNotFound",
                                             "selectionReplaced", "stillFinishing"}));

    std::vector<std::string_view> modes;
    for (auto mode : allCases<DictationMode>())
        modes.push_back(toString(mode));
    EXPECT_EQ(modes, (std::vector<std::string_view>{"clean", "verbatim", "edit"}));

    std::vector<std::string_view> spots;
    for (auto spot : allCases<PillSpot>())
        spots.push_back(toString(spot));
    EXPECT_EQ(spots,
              (std::vector<std::string_view>{"tl", "tc", "tr", "ml", "mr", "bl", "bc", "br"}));
    // The 17 cases match the 17 rows of the key table in the next test.
    EXPECT_EQ(allCases<HoldKey>().size(), 17u);
}

TEST(HoldKey, KindPresetsAndWarningsFollowTheKeyTable) {
    struct Row {
        HoldKey key;
        HoldKeyKind kind;
        std::optional<KeyWarning> warning;
    };
    // Rows without a warning hold nullopt, which is compared against the optional that warning()
    // returns.
    const auto none = std::nullopt;
    const Row rows[] = {
        {HoldKey::rightOption, HoldKeyKind::modifier, none},
        {HoldKey::rightCommand, HoldKeyKind::modifier, none},
        {HoldKey::fn, HoldKeyKind::modifier, none},
        {HoldKey::leftOption, HoldKeyKind::modifier, KeyWarning::shortcuts},
        {HoldKey::leftCommand, HoldKeyKind::modifier, KeyWarning::shortcuts},
        {HoldKey::leftControl, HoldKeyKind::modifier, KeyWarning::shortcuts},
        {HoldKey::rightControl, HoldKeyKind::modifier, none},
        {HoldKey::leftShift, HoldKeyKind::modifier, KeyWarning::shortcuts},
        {HoldKey::rightShift, HoldKeyKind::modifier, KeyWarning::shortcuts},
        {HoldKey::f13, HoldKeyKind::key, KeyWarning::secureInput},
        {HoldKey::f14, HoldKeyKind::key, KeyWarning::brightness},
        {HoldKey::f15, HoldKeyKind::key, KeyWarning::brightness},
        {HoldKey::f16, HoldKeyKind::key, KeyWarning::secureInput},
        {HoldKey::f17, HoldKeyKind::key, KeyWarning::secureInput},
        {HoldKey::f18, HoldKeyKind::key, KeyWarning::secureInput},
        {HoldKey::f19, HoldKeyKind::key, KeyWarning::secureInput},
        {HoldKey::f20, HoldKeyKind::key, KeyWarning::secureInput},
    };
    auto keys = allCases<HoldKey>();
    // The rows follow allCases order, so rows[i] and keys[i] must name the same key; checking the
    // sizes first keeps i within both.
    ASSERT_EQ(std::size(rows), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        SCOPED_TRACE(std::string(toString(rows[i].key)));
        EXPECT_EQ(keys[i], rows[i].key);
        EXPECT_EQ(kind(rows[i].key), rows[i].kind);
        EXPECT_EQ(warning(rows[i].key), rows[i].warning);
        // Exactly three keys are presets, fn, rightOption and rightCommand; every other key must
        // report false.
        bool preset = rows[i].key == HoldKey::fn || rows[i].key == HoldKey::rightOption ||
                      rows[i].key == HoldKey::rightCommand;
        EXPECT_EQ(isPreset(rows[i].key), preset);
    }
    // holdKeyPresets lists fn first, an order that differs from the one these three keys have in
    // allCases.
    EXPECT_EQ(holdKeyPresets,
              (std::array{HoldKey::fn, HoldKey::rightOption, HoldKey::rightCommand}));
}

TEST(PillSpot, EveryRowAndColumnButTheMiddleCentreHoldsExactlyOneSpot) {
    // Every row and column pairing must be held by exactly one of the eight spots, except
    // middle-centre, which no spot holds.
    for (PillSpotRow r : allPillSpotRows) {
        for (PillSpotColumn c : allPillSpotColumns) {
            int matches = 0;
            for (PillSpot spot : allCases<PillSpot>())
                matches += row(spot) == r && column(spot) == c;
            auto spot = pillSpotAt(r, c);
            // The empty middle-centre cell shows up both as no matching spot and as nullopt from
            // pillSpotAt.
            if (r == PillSpotRow::middle && c == PillSpotColumn::center) {
                EXPECT_EQ(matches, 0);
                EXPECT_EQ(spot, std::nullopt);
            } else {
                EXPECT_EQ(matches, 1);
                ASSERT_TRUE(spot.has_value());
                // pillSpotAt must agree with row and column, so the mapping reads the same in both
                // directions.
                EXPECT_EQ(row(*spot), r);
                EXPECT_EQ(column(*spot), c);
            }
        }
    }
    EXPECT_EQ(pillSpotAt(PillSpotRow::top, PillSpotColumn::center), PillSpot::topCenter);
    EXPECT_EQ(pillSpotAt(PillSpotRow::middle, PillSpotColumn::right), PillSpot::middleRight);
}

} // namespace
} // namespace talverin
