/*
 * Tests how Settings and its Patch are read, written and stored. There are two readers. The loose
 * one (Patch::fromDictionary, Settings::apply) reads stored dictionaries; it accepts whole-valued
 * doubles and gives a replacement with no string target the target "". The strict Wire decoder
 * reads JSON text and accepts only integers and complete rules. Encoding writes every key for
 * Settings and only the present keys for Patch. Storage goes through DefaultsStoreMemory and
 * DefaultsStoreFile: load falls back to a base, and a record that loses values is copied aside,
 * logged once and written back with what survived.
 */
#include "TalverinCore/Settings.h"
#include "TalverinCore/SettingsCoding.h"

#include "Runtime/DefaultsStore.h"
#include "Runtime/VirtualWorld.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace talverin {
namespace {

using nlohmann::json;
using Patch = Settings::Patch;

// Turns a list of literals into a vector<string>, for the list fields of brace-initialised Patch
// values.
std::vector<std::string> strings(std::initializer_list<const char*> items) {
    return std::vector<std::string>(items.begin(), items.end());
}

struct LooseCase {
    const char* dictionary;
    Patch expected;
};

TEST(SettingsStorage, LooseDictionaryReadsOnlyTheAcceptedForms) {
    // Traced cases: a non-object gives an empty patch, and booleans must be JSON booleans, so 0,
    // "true" and null drop. onboardingStep takes an integer or a whole double in range: 3.0 gives
    // 3 and -0.0 gives 0, while 2147483648 and above, 3.5, true and "3" drop. Enums take only
    // short tokens such as "tr", "f20" and "auto". List elements of the wrong type are skipped. A
    // rule with a string "from" is kept, with any non-string "to" read as "". A null microphoneID
    // gives a present but empty optional, which is not the same as absent.
    const std::vector<LooseCase> cases = {
        {R"({})", {}},
        {R"([1, 2])", {}},
        {R"({"sounds": true, "pillIdle": false})", {.sounds = true, .pillIdle = false}},
        {R"({"sounds": 0, "duckMusic": 1, "onboarded": "true", "cloudConsent": null})", {}},
        {R"({"onboardingStep": 3.0})", {.onboardingStep = 3}},
        {R"({"onboardingStep": -0.0})", {.onboardingStep = 0}},
        {R"({"onboardingStep": 3.5})", {}},
        {R"({"onboardingStep": true})", {}},
        {R"({"onboardingStep": "3"})", {}},
        {R"({"onboardingStep": 9})", {.onboardingStep = 9}},
        {R"({"onboardingStep": 2147483647})", {.onboardingStep = 2147483647}},
        {R"({"onboardingStep": -2147483647.0})", {.onboardingStep = -2147483647}},
        {R"({"onboardingStep": 2147483648})", {}},
        {R"({"onboardingStep": 4294967299})", {}},
        {R"({"onboardingStep": 18446744073709551615})", {}},
        {R"({"onboardingStep": 1e300})", {}},
        {R"({"pillSpot": "bottomCenter", "holdKey": "RightOption", "theme": 1})", {}},
        {R"({"pillSpot": "tr", "holdKey": "f20", "theme": "auto", "textMode": "verbatim"})",
         {.holdKey = HoldKey::f20,
          .textMode = TextMode::verbatim,
          .theme = ThemeSetting::automatic,
          .pillSpot = PillSpot::topRight}},
        {R"({"languages": ["en", 1, null, "de"], "words": "solo"})",
         {.languages = strings({"en", "de"})}},
        {R"({"replacements": [{"from": "a"}, {"from": "b", "to": 3}, {"to": "x"}, "str",
                              {"from": 4, "to": "y"}, {"from": "c", "to": "d", "extra": 1}]})",
         {.replacements = std::vector<Replacement>{{"a", ""}, {"b", ""}, {"c", "d"}}}},
        {R"({"replacements": {"from": "a", "to": "b"}})", {}},
        {R"({"microphoneID": null})", {.microphoneID = std::optional<std::string>()}},
        {R"({"microphoneID": "usb-2"})", {.microphoneID = std::optional<std::string>("usb-2")}},
        {R"({"microphoneID": 5})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dictionary);
        EXPECT_EQ(Patch::fromDictionary(json::parse(c.dictionary)), c.expected);
    }
}

// intValue rejects NaN, infinity and out-of-range doubles. -2147483648.0 is rejected too, so the
// lowest accepted value is -2147483647, as in the dictionary case above. boolValue accepts only
// real JSON booleans, never 0.
TEST(SettingsStorage, LooseValuesNeverConvertNonFiniteOrHugeNumbers) {
    EXPECT_EQ(Patch::intValue(json(std::numeric_limits<double>::quiet_NaN())), std::nullopt);
    EXPECT_EQ(Patch::intValue(json(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(Patch::intValue(json(-1e300)), std::nullopt);
    EXPECT_EQ(Patch::intValue(json(-2147483648.0)), std::nullopt);
    EXPECT_EQ(Patch::intValue(json(7)), 7);
    EXPECT_EQ(Patch::boolValue(json(false)), false);
    EXPECT_EQ(Patch::boolValue(json(0)), std::nullopt);
}

struct JsonPatchCase {
    const char* text;
    Patch expected;
};

TEST(SettingsStorage, JsonPatchDropsWhatDoesNotReadAndKeepsTheRest) {
    // The strict reader drops onboardingStep written as 3.0 or 1e2, because it must be a JSON
    // integer. It keeps a rule only when both "from" and "to" are strings. It ignores unknown
    // keys, and it drops a bad enum token such as "Clean" while the other keys in the same object
    // still read.
    const std::vector<JsonPatchCase> cases = {
        {R"({})", {}},
        {R"({"sounds": 1, "duckMusic": null, "pillIdle": "true"})", {}},
        {R"({"sounds": false})", {.sounds = false}},
        {R"({"languages": ["en", 1, "de"]})", {.languages = strings({"en", "de"})}},
        {R"({"words": ["a", {"b": 1}, ["c"], "d"]})", {.words = strings({"a", "d"})}},
        {R"({"replacements": [{"from": "a"}, {"from": "b", "to": "c"}, {"from": 1, "to": "x"},
                              {"from": "d", "to": null}, "e"]})",
         {.replacements = std::vector<Replacement>{{"b", "c"}}}},
        {R"({"onboardingStep": 3})", {.onboardingStep = 3}},
        {R"({"onboardingStep": 3.0})", {}},
        {R"({"onboardingStep": 1e2})", {}},
        {R"({"onboardingStep": 4294967297})", {}},
        {R"({"microphoneID": null})", {.microphoneID = std::optional<std::string>()}},
        {R"({"microphoneID": "usb-2"})", {.microphoneID = std::optional<std::string>("usb-2")}},
        {R"({"microphoneID": false})", {}},
        {R"({"theme": "auto", "textMode": "Clean", "pillSpot": "bc", "unknown": [1]})",
         {.theme = ThemeSetting::automatic, .pillSpot = PillSpot::bottomCenter}},
        {R"({"holdKey": null, "languages": null, "replacements": "x"})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto patch = Wire::decoder().decode<Patch>(c.text);
        ASSERT_TRUE(patch.ok()) << patch.message();
        EXPECT_EQ(*patch, c.expected);
    }

    // Anything that is not a JSON object, including malformed or empty text, makes decoding fail
    // outright for both Patch and Settings, rather than giving an empty value.
    for (const char* notAnObject : {"[]", "[{}]", "null", "\"sounds\"", "3", "{", ""}) {
        SCOPED_TRACE(notAnObject);
        EXPECT_FALSE(Wire::decoder().decode<Patch>(notAnObject).ok());
        EXPECT_FALSE(Wire::decoder().decode<Settings>(notAnObject).ok());
    }
}

TEST(SettingsStorage, LooseAndJsonReadersDifferOnlyWhereTheStoredFormIsMoreForgiving) {
    // The same text goes through both readers: apply keeps {"um", ""} and step 3, while the
    // decoder drops both and leaves the defaults of empty replacements and step 0.
    const char* text = R"({"replacements": [{"from": "um"}], "onboardingStep": 3.0})";
    Settings stored;
    stored.apply(json::parse(text));
    EXPECT_EQ(stored.replacements, (std::vector<Replacement>{{"um", ""}}));
    EXPECT_EQ(stored.onboardingStep, 3);

    auto fromPage = Wire::decoder().decode<Settings>(text);
    ASSERT_TRUE(fromPage.ok());
    EXPECT_TRUE(fromPage->replacements.empty());
    EXPECT_EQ(fromPage->onboardingStep, 0);
}

TEST(SettingsStorage, JsonFormsAreWrittenWithEveryKeyOrOnlyThePresentOnes) {
    // A full Settings writes all 15 keys with their defaults, in the alphabetical order the
    // expected string shows, and writes an absent microphone as null.
    EXPECT_EQ(*Wire::encoder().encode(Settings{}),
              R"({"cloudConsent":false,"duckMusic":true,"holdKey":"rightOption",)"
              R"("languages":["ru","en"],"microphoneID":null,"onboarded":false,)"
              R"("onboardingStep":0,"pillIdle":true,"pillSpot":"bc","replacements":[],)"
              R"("sendContext":true,"sounds":true,"textMode":"clean","theme":"auto","words":[]})");

    EXPECT_EQ(*Wire::encoder().encode(Patch{}), "{}");
    // A microphoneID set to an empty optional counts as present and is written as null, so a
    // request to clear the microphone survives encoding.
    EXPECT_EQ(*Wire::encoder().encode(Patch{.microphoneID = std::optional<std::string>()}),
              R"({"microphoneID":null})");

    const Patch full{.holdKey = HoldKey::leftShift,
                     .languages = strings({"en"}),
                     .textMode = TextMode::verbatim,
                     .words = strings({"Foo/Bar"}),
                     .replacements = std::vector<Replacement>{{"a", "b"}},
                     .microphoneID = std::optional<std::string>("usb"),
                     .sounds = false,
                     .duckMusic = true,
                     .theme = ThemeSetting::dark,
                     .sendContext = false,
                     .onboarded = true,
                     .cloudConsent = true,
                     .pillSpot = PillSpot::middleLeft,
                     .pillIdle = false,
                     .onboardingStep = 5};
    auto text = Wire::encoder().encode(full);
    ASSERT_TRUE(text.ok());
    // The encoder writes '/' as "\/", and decoding must still give back "Foo/Bar" so that the
    // patch compares equal.
    EXPECT_NE(text->find(R"("words":["Foo\/Bar"])"), std::string::npos) << *text;
    auto back = Wire::decoder().decode<Patch>(*text);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, full);

    Settings settings;
    settings.apply(full);
    // The patch applied to default Settings must survive a text round trip as an equal full
    // record.
    auto record = Wire::decoder().decode<Settings>(*Wire::encoder().encode(settings));
    ASSERT_TRUE(record.ok());
    EXPECT_EQ(*record, settings);
}

TEST(SettingsStorage, PlistLeavesOutAnAbsentMicrophoneAndJsonCarriesNull) {
    Settings settings;
    // By default the plist form has 14 keys, because it leaves microphoneID out when it is absent;
    // the JSON form keeps the key as null, giving 15.
    EXPECT_EQ(settings.plist().size(), 14u);
    EXPECT_FALSE(settings.plist().contains("microphoneID"));
    EXPECT_EQ(settings.json().size(), 15u);
    EXPECT_TRUE(settings.json().at("microphoneID").is_null());

    settings.microphoneID = "usb-1";
    EXPECT_EQ(settings.plist().size(), 15u);
    EXPECT_EQ(settings.plist().at("microphoneID"), "usb-1");
    EXPECT_EQ(settings.plist().at("pillSpot"), "bc");
    EXPECT_EQ(settings.plist().at("replacements"), json::array());
}

TEST(SettingsStorage, LoadGivesTheBaseWhenNothingUsableIsStored) {
    Settings base;
    base.pillSpot = PillSpot::topCenter;
    // Each stored value that is not a dictionary gives back exactly the base, as does an empty
    // store.
    for (const json& stored : {json("settings"), json::array({1}), json(nullptr), json(3)}) {
        SCOPED_TRACE(stored.dump());
        DefaultsStoreMemory store;
        store.set("settings", stored);
        EXPECT_EQ(Settings::load(store, base), base);
    }
    DefaultsStoreMemory empty;
    EXPECT_EQ(Settings::load(empty, base), base);

    DefaultsStoreMemory partial;
    // sounds 0 fails the boolean type check and onboardingStep 9 breaks a limit, so only words
    // survives over the base; load drops 9 even though fromDictionary reads it.
    partial.set("settings", json{{"sounds", 0}, {"words", {"Foo"}}, {"onboardingStep", 9}});
    Settings expected = base;
    expected.words = {"Foo"};
    EXPECT_EQ(Settings::load(partial, base), expected);
}

TEST(SettingsStorage, SavedRecordsComeBackEqualThroughTheFileStore) {
    test::TempDir dir;
    const auto file = dir.configHome() / "Talverin" / "defaults.json";

    Settings withMicrophone;
    withMicrophone.apply(
        Patch{.holdKey = HoldKey::f16,
              .languages = strings({"en", "de", "ru"}),
              .words = strings({"cafe\u0301", "Zürich", "a/b"}),
              .replacements = std::vector<Replacement>{{" teh ", "the"}, {"um", ""}},
              .microphoneID = std::optional<std::string>("alsa_input.usb-1"),
              .theme = ThemeSetting::light,
              .pillSpot = PillSpot::bottomRight,
              .onboardingStep = 6});
    Settings withoutMicrophone = withMicrophone;
    withoutMicrophone.microphoneID.reset();
    withoutMicrophone.sounds = false;

    // Each saved record is written and read back once, one with a microphone and one without.
    for (const Settings& saved : {withMicrophone, withoutMicrophone}) {
        {
            // The store lives only inside this block, so the store below is a separate instance
            // that reads the file again.
            DefaultsStoreFile store(file);
            saved.save(store);
        }
        // A new store reads the file again, as the next launch does.
        DefaultsStoreFile reopened(file);
        const Settings loaded = Settings::load(reopened, Settings{});
        EXPECT_EQ(loaded, saved);
        // The words include a combining accent, a non-ASCII letter and a slash, and must come back
        // with no normalisation.
        EXPECT_EQ(loaded.words, saved.words) << "stored byte for byte";
        // The file holds the microphoneID key only when one is set.
        EXPECT_EQ(reopened.get("settings")->contains("microphoneID"),
                  saved.microphoneID.has_value());
    }
}

// A stored record that loses any value on the way in, whether it does not read or reads but
// breaks a limit, is treated like a file that does not read: its original is kept beside it
// under a name of its own, one line names what was lost, and every value that did read stays.
struct IllTypedCase {
    // Labels the parameter in test names and failure messages.
    const char* name;
    std::string settings; // the stored record, as JSON
    const char* said;     // what the log line says was dropped and kept
    // Applies the values expected to survive onto default Settings, giving the expected load
    // result.
    std::function<void(Settings&)> kept;
};

// Gives googletest the case name to print instead of a byte dump of the struct.
void PrintTo(const IllTypedCase& c, std::ostream* os) {
    *os << c.name;
}

class IllTypedRecord : public testing::TestWithParam<IllTypedCase> {
protected:
    // Creates the config directory so that writeFile can place the file in it.
    void SetUp() override { std::filesystem::create_directories(file().parent_path()); }

    std::filesystem::path file() const { return dir.configHome() / "Talverin" / "defaults.json"; }
    // The one copy name expected while the wall clock holds the fixed time set in the tests.
    std::filesystem::path copy() const {
        return dir.configHome() / "Talverin" / "defaults.corrupt-20260610T232805Z.json";
    }

    test::TempDir dir;
    // Supplies the wall clock that the store reads when it names the copy.
    VirtualWorld world;
};

// Each case pairs a stored record with the list of dropped keys the log must name and the values
// that must survive over the defaults.
const IllTypedCase illTypedCases[] = {
    {"WrongScalars", R"({"onboarded": "yes", "holdKey": 5, "sounds": false, "pillSpot": "tl"})",
     "(holdKey, onboarded); every other value is kept",
     [](Settings& s) {
         // "sounds" and "pillSpot" are well typed and survive beside the two dropped keys.
         s.sounds = false;
         s.pillSpot = PillSpot::topLeft;
     }},
    {"ListInPlaceOfTheRecord", R"([{"onboarded": true}])",
     "(the whole record: array, not a dictionary)", [](Settings&) {}},
    {"ElementsOfAList", R"({"onboarded": true, "words": ["Foo", 3, "Bar"], "languages": "en"})",
     "(languages, words); every other value is kept",
     [](Settings& s) {
         // "languages" is not a list and keeps its default; words keeps "Foo" and "Bar" and loses
         // the 3.
         s.onboarded = true;
         s.words = {"Foo", "Bar"};
     }},
    {"RuleWithAnIllTypedTarget",
     R"({"onboarded": true, "replacements": [{"from": "um", "to": 5}, {"from": "er"}]})",
     "(replacements); every other value is kept",
     [](Settings& s) {
         s.onboarded = true;
         // A rule with a non-string target is still kept with target "", yet it counts as a loss,
         // so the file is copied aside.
         s.replacements = {{"um", ""}, {"er", ""}};
     }},
    {"UnknownKeyAndStepAsText", R"({"onboarded": true, "onboardingStep": "3", "laterKey": 1})",
     "(onboardingStep, laterKey); every other value is kept",
     [](Settings& s) { s.onboarded = true; }},
    {"WellTypedButInvalid",
     R"({"onboarded": true, "languages": ["english", "ru"], "words": ["Foo", ")" +
         std::string(70, 'w') + R"("], "replacements": [{"from": "um", "to": ""}, {"from": ")" +
         std::string(201, 'a') + R"(", "to": "b"}], "onboardingStep": 9})",
     "(languages, words, replacements, onboardingStep); every other value is kept",
     [](Settings& s) {
         s.onboarded = true;
         // "english" is not a valid language, the 70-character word and the 201-character "from"
         // break length limits, and step 9 is out of range.
         s.languages = {"ru"};
         s.words = {"Foo"};
         s.replacements = {{"um", ""}};
     }},
    {"NoValidLanguageAtAll", R"({"onboarded": true, "languages": ["xx-YY", "e1"]})",
     "(languages); every other value is kept", [](Settings& s) { s.onboarded = true; }},
    {"MoreLanguagesThanKept",
     R"({"onboarded": true, "languages": ["en", "de", "fr", "es", "it", "en", "pt"]})",
     "(languages); every other value is kept",
     [](Settings& s) {
         s.onboarded = true;
         // Only the first five are kept: the repeated "en" and the later "pt" count as lost.
         s.languages = {"en", "de", "fr", "es", "it"};
     }},
    {"RuleWithNothingToFind", R"({"replacements": [{"from": "  ", "to": "dropped"}]})",
     "(replacements); every other value is kept", [](Settings&) {}},
};

TEST_P(IllTypedRecord, KeepsTheOriginalNamesTheDroppedKeysAndEveryValidValue) {
    const IllTypedCase& c = GetParam();
    // The fixed clock makes the copy name match copy().
    world.setWallClock(WallTime(std::chrono::seconds(1'781'134'085))); // 2026-06-10 23:28:05 UTC
    // The record is wrapped with an unrelated key to check that the rewrite keeps the other keys
    // of the file.
    const std::string original = R"({"other": [1, 2], "settings": )" + c.settings + "}";
    test::writeFile(file(), original);
    Settings expected;
    c.kept(expected);

    test::LogLines log;
    {
        DefaultsStoreFile store(file());
        // The store is scoped so that the file is read again fresh below.
        EXPECT_EQ(Settings::load(store, Settings{}), expected);
    }
    EXPECT_EQ(log.take(),
              std::vector<std::string>{"Defaults: dropped stored settings that do not read or "
                                       "are not valid " +
                                       std::string(c.said) +
                                       "; the original is set aside as "
                                       "defaults.corrupt-20260610T232805Z.json"});
    // The copy holds the original bytes of the whole file, including the unrelated key.
    EXPECT_EQ(test::readFile(copy()), original);

    // The record was written back as read, with the other keys of the file: the next launch
    // loads the same settings without a word and makes no second copy.
    DefaultsStoreFile reopened(file());
    EXPECT_EQ(reopened.get("other"), json({1, 2}));
    // The record written back loads the same settings with no log line.
    EXPECT_EQ(Settings::load(reopened, Settings{}), expected);
    EXPECT_TRUE(log.lines().empty());
    // The directory holds exactly two entries, the file and one copy, so the second load made no
    // further copy.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()),
                            std::filesystem::directory_iterator()),
              2);
}

INSTANTIATE_TEST_SUITE_P(All, IllTypedRecord, testing::ValuesIn(illTypedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the record only tidies (case, blanks, repeats, an empty word or microphone) loses
// nothing: the file stays as it is.
TEST_F(IllTypedRecord, AWellTypedRecordLeavesTheFileAsItIs) {
    // Only tidy-able values: a whole-valued step, an empty microphone, and padded, repeated or
    // empty words and languages.
    const std::string original =
        R"({"settings": {"onboarded": true, "onboardingStep": 3.0, "microphoneID": "", )"
        R"("words": [" Foo", "foo", ""], "languages": [" EN", "ru", "en"]}})";
    test::writeFile(file(), original);
    test::LogLines log;
    DefaultsStoreFile store(file());
    const Settings loaded = Settings::load(store, Settings{});
    EXPECT_TRUE(loaded.onboarded);
    // " Foo", "foo" and "" collapse to "Foo": blanks are trimmed, a repeat that differs only in
    // case is dropped, and the empty word is dropped.
    EXPECT_EQ(loaded.words, std::vector<std::string>{"Foo"});
    // " EN" becomes "en", and the later "en" is dropped as a repeat.
    EXPECT_EQ(loaded.languages, (std::vector<std::string>{"en", "ru"}));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(test::readFile(file()), original);
    EXPECT_FALSE(std::filesystem::exists(copy()));
}

// With every name for the copy taken, the file is all that holds the dropped values: no save
// of this run may replace it.
TEST_F(IllTypedRecord, AnOriginalThatCannotBeKeptIsNeverWrittenOver) {
    world.setWallClock(WallTime(std::chrono::seconds(1'781'134'085)));
    // The base copy name and every suffix from -2 to -1000 are taken, so no candidate name is
    // left.
    test::writeFile(copy(), "taken");
    for (int n = 2; n <= 1000; ++n)
        test::writeFile(file().parent_path() /
                            ("defaults.corrupt-20260610T232805Z-" + std::to_string(n) + ".json"),
                        "taken");
    const std::string original = R"({"settings": {"onboarded": "yes", "sounds": false}})";
    test::writeFile(file(), original);

    test::LogLines log;
    DefaultsStoreFile store(file());
    Settings loaded = Settings::load(store, Settings{});
    EXPECT_FALSE(loaded.sounds);
    loaded.apply(Settings::Patch{.onboarded = true});
    // A change and a save in the same run must still leave the file untouched, as the last clause
    // of the log line says.
    loaded.save(store);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "Defaults: dropped stored settings that do not read or are not "
                               "valid (onboarded); "
                               "every other value is kept; the original could not be kept (File "
                               "exists): changes will not be saved"});
    EXPECT_EQ(test::readFile(file()), original);
}

} // namespace
} // namespace talverin
