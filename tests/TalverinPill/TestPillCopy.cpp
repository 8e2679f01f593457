/*
 * Checks the pill's wording in English and Russian. It covers how the language is picked, every
 * fixed string, key names, the Russian plural rule, word counts, the timer, the microphone detail,
 * refusals, and the spoken announcement for each state. Most tests are row tables run in a loop,
 * with SCOPED_TRACE naming the row so that a failed expectation says which one. Expected
 * typographic characters are written as escapes, so a look-alike ASCII character in the product
 * text fails the comparison.
 */
#include "TalverinPill/PillCopy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace talverin {
namespace {

// Only the first entry decides. It gives Russian when its primary subtag is "ru" in any letter
// case, whatever region follows, so "Ru-ua" is Russian and "en-RU" is English. "uk" then "ru" is
// English because the second entry is never read. An empty list, an empty tag and a lone "r" all
// fall back to English.
TEST(PillLang, TheFirstPreferredLanguageDecidesAndOnlyRussianGivesRussian) {
    struct Row {
        std::vector<std::string> languages;
        PillLang expected;
    };
    const Row rows[] = {
        {{"ru-RU", "en"}, PillLang::ru},
        {{"en-RU", "ru"}, PillLang::en},
        {{"RU"}, PillLang::ru},
        {{"Ru-ua"}, PillLang::ru},
        {{}, PillLang::en},
        {{"r"}, PillLang::en},
        {{""}, PillLang::en},
        {{"uk", "ru"}, PillLang::en},
    };
    for (const Row& row : rows) {
        // An empty list has no front(), so the trace gets a placeholder label instead.
        SCOPED_TRACE(row.languages.empty() ? "(none)" : row.languages.front());
        EXPECT_EQ(pillLangFrom(row.languages), row.expected);
    }
    // Parsing an enum name is exact and case-sensitive, unlike pillLangFrom, so "RU" yields no
    // value. allCases lists English before Russian.
    EXPECT_EQ(fromString<PillLang>("ru"), PillLang::ru);
    EXPECT_EQ(fromString<PillLang>("RU"), std::nullopt);
    EXPECT_EQ(allCases<PillLang>(), (std::array{PillLang::en, PillLang::ru}));
}

// The language follows the environment as it is at each call, not as it was at the first.
TEST(PillLang, CurrentReadsThePreferredLanguagesOnEveryCall) {
    // The old value is copied into a string before setenv runs, because setenv may overwrite the
    // storage the getenv pointer refers to.
    const char* saved = std::getenv("LANGUAGE");
    const std::string savedValue = saved ? saved : "";
    ::setenv("LANGUAGE", "ru_RU.UTF-8:en", 1);
    EXPECT_EQ(currentPillLang(), PillLang::ru);
    ::setenv("LANGUAGE", "en_GB:ru", 1);
    EXPECT_EQ(currentPillLang(), PillLang::en);
    // The variable is put back, or removed if it was absent, so later tests see the environment
    // they started with. The EXPECTs above never return early, so this restore always runs.
    if (saved)
        ::setenv("LANGUAGE", savedValue.c_str(), 1);
    else
        ::unsetenv("LANGUAGE");
}

// Every fixed text in both languages. The typographic characters are spelled as escapes, so
// an ASCII stand-in in the product's texts cannot pass by looking the same.
TEST(PillCopy, FixedTextsInBothLanguages) {
    struct Row {
        const char* name;
        // The declared member-function-pointer type is what picks the no-argument pasteHint in the
        // table, since pasteHint also has an overload taking a chord.
        std::string_view (PillCopy::*text)() const;
        const char* en;
        const char* ru;
    };
    const Row rows[] = {
        {"listening", &PillCopy::listening, "Listening\u2026", "Слушаю\u2026"},
        {"polishing", &PillCopy::polishing, "Polishing\u2026", "Шлифую текст\u2026"},
        {"inserted", &PillCopy::inserted, "Inserted", "Вставлено"},
        {"undoHint", &PillCopy::undoHint, "Ctrl+Z \u2013 undo", "Ctrl+Z \u2013 отменить"},
        {"micStartedLate", &PillCopy::micStartedLate, "mic started late",
         "микрофон включился с опозданием"},
        {"voiceEdit", &PillCopy::voiceEdit, "What to change?", "Что изменить?"},
        {"copied", &PillCopy::copied, "Copied", "Скопировано"},
        {"pasteHint", &PillCopy::pasteHint, "Ctrl+V \u2013 paste", "Ctrl+V \u2013 вставить"},
        {"learned", &PillCopy::learned, "Added to words", "Добавлено в слова"},
        {"offline", &PillCopy::offline, "Offline", "Нет сети"},
        {"offlineDetail", &PillCopy::offlineDetail, "recognised on this computer",
         "распознано на этом компьютере"},
        {"silence", &PillCopy::silence, "Can\u2019t hear you", "Вас не слышно"},
        {"silenceNoMic", &PillCopy::silenceNoMic, "check the microphone", "проверьте микрофон"},
        {"limit", &PillCopy::limit, "Today\u2019s limit reached", "Лимит на сегодня исчерпан"},
        {"notInserted", &PillCopy::notInserted, "Not inserted", "Не вставлено"},
        {"stop", &PillCopy::stop, "Stop", "Остановить"},
        {"handsFree", &PillCopy::handsFree, "Hands-free", "Без рук"},
        {"hoverLead", &PillCopy::hoverLead, "Hold", "Держите"},
        {"micButton", &PillCopy::micButton, "Hands-free dictation", "Диктовка без рук"},
        {"menuMicrophone", &PillCopy::menuMicrophone, "Microphone", "Микрофон"},
        {"menuAutomatic", &PillCopy::menuAutomatic, "Automatic", "Авто"},
        {"menuHideForAnHour", &PillCopy::menuHideForAnHour, "Hide for an hour", "Скрыть на час"},
        {"menuResetSpot", &PillCopy::menuResetSpot, "Back to bottom centre",
         "Вернуть вниз по центру"},
        {"menuSettings", &PillCopy::menuSettings, "Settings\u2026", "Настройки\u2026"},
    };
    const PillCopy en(PillLang::en), ru(PillLang::ru);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // .* calls the row's getter on each language's instance, and the returned string_view is
        // compared with the expected C string.
        EXPECT_EQ((en.*row.text)(), row.en);
        EXPECT_EQ((ru.*row.text)(), row.ru);
    }
    // Where the text was left for a terminal or for Emacs, the keys that paste there.
    EXPECT_EQ(en.pasteHint(PasteChord::ctrlShiftV), "Ctrl+Shift+V \u2013 paste");
    EXPECT_EQ(ru.pasteHint(PasteChord::ctrlShiftV), "Ctrl+Shift+V \u2013 вставить");
    EXPECT_EQ(en.pasteHint(PasteChord::ctrlY), "C-y \u2013 paste");
    EXPECT_EQ(ru.pasteHint(PasteChord::ctrlY), "C-y \u2013 вставить");
    // A copied state carrying a chord announces that chord's hint after the title and a period,
    // just as the plain copied state does with Ctrl+V.
    EXPECT_EQ(en.announcement(PillState::copied(PasteChord::ctrlShiftV), std::nullopt),
              "Copied. Ctrl+Shift+V \u2013 paste");
}

// The hold keys by the names the settings pages give them (the pages' "Right Alt" is the
// hover's "Hold Right Alt"), side first in both languages.
TEST(PillCopy, KeyNamesAreThisDesktopsKeyNamesWithTheSideFirst) {
    struct Row {
        HoldKey key;
        const char* en;
        const char* ru;
    };
    // Keys with a side get the side word first; fn and the function keys read the same in both
    // languages.
    const Row rows[] = {
        {HoldKey::rightOption, "Right Alt", "правый Alt"},
        {HoldKey::leftOption, "Left Alt", "левый Alt"},
        {HoldKey::rightCommand, "Right Super", "правый Super"},
        {HoldKey::leftCommand, "Left Super", "левый Super"},
        {HoldKey::rightControl, "Right Ctrl", "правый Ctrl"},
        {HoldKey::leftControl, "Left Ctrl", "левый Ctrl"},
        {HoldKey::rightShift, "Right Shift", "правый Shift"},
        {HoldKey::leftShift, "Left Shift", "левый Shift"},
        {HoldKey::fn, "fn", "fn"},
        {HoldKey::f13, "F13", "F13"},
        {HoldKey::f20, "F20", "F20"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(toString(row.key));
        EXPECT_EQ(PillCopy::keyName(row.key, PillLang::en), row.en);
        EXPECT_EQ(PillCopy::keyName(row.key, PillLang::ru), row.ru);
        // The Russian hover text for a key must equal keyName for that key in Russian.
        EXPECT_EQ(PillCopy(PillLang::ru).hoverKey(row.key), row.ru);
    }
}

// Russian gives "one" for a last digit of 1, "few" for 2 to 4 and "many" otherwise, except that
// last two digits of 11 to 14 give "many". The sign is ignored. For example, 104 ends in 04 and is
// "few"; 112 ends in 12 and is "many".
TEST(PillCopy, RussianPluralReadsTheLastTwoDigitsOfAnyNumber) {
    struct Row {
        std::int64_t n;
        const char* form;
    };
    // The int64 extremes require the right form even though the minimum has no positive int64
    // counterpart: min ends in 08 (many), min+7 in 01 (one), max in 07 (many), max-5 in 02 (few).
    constexpr auto smallest = std::numeric_limits<std::int64_t>::min();
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const Row rows[] = {
        {1, "one"},
        {21, "one"},
        {101, "one"},
        {1001, "one"},
        {-1, "one"},
        {-21, "one"},
        {2, "few"},
        {3, "few"},
        {4, "few"},
        {22, "few"},
        {104, "few"},
        {-3, "few"},
        {0, "many"},
        {5, "many"},
        {11, "many"},
        {12, "many"},
        {13, "many"},
        {14, "many"},
        {25, "many"},
        {111, "many"},
        {112, "many"},
        {-11, "many"},
        {-14, "many"},
        {smallest, "many"},    // ...808
        {smallest + 7, "one"}, // ...801
        {largest, "many"},     // ...807
        {largest - 5, "few"},  // ...802
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        EXPECT_EQ(PillCopy::russianPlural(row.n, "one", "few", "many"), row.form);
    }
}

// Counts of zero or below, the int64 minimum included, give no text rather than "0 words". English
// uses the plural for everything but 1. Russian follows russianPlural, so 21 takes the singular
// and 11 the "many" form.
TEST(PillCopy, SelectedWordsNeedAtLeastOneAndAgreeWithTheCount) {
    const PillCopy en(PillLang::en), ru(PillLang::ru);
    for (std::int64_t none :
         {std::int64_t{0}, std::int64_t{-3}, std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_EQ(en.selected(none), std::nullopt);
        EXPECT_EQ(ru.selected(none), std::nullopt);
    }
    EXPECT_EQ(en.selected(1), "1 word selected");
    EXPECT_EQ(en.selected(2), "2 words selected");
    EXPECT_EQ(en.selected(21), "21 words selected");
    EXPECT_EQ(ru.selected(1), "выделено 1 слово");
    EXPECT_EQ(ru.selected(11), "выделено 11 слов");
    EXPECT_EQ(ru.selected(21), "выделено 21 слово");
    EXPECT_EQ(ru.selected(22), "выделено 22 слова");
}

// Seconds are floored and shown as m:ss below an hour and h:mm:ss from 3600 on; 36061 is 10 h 1
// min 1 s. Negative values, NaN and both infinities give 0:00. Larger finite values clamp to
// 2147483647 s = 596523 × 3600 + 847, and 847 s is 14:07.
TEST(PillCopy, TimerFloorsAndClampsEveryDouble) {
    struct Row {
        double seconds;
        const char* text;
    };
    constexpr double inf = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {0, "0:00"},
        {59.9, "0:59"},
        {60, "1:00"},
        {3599, "59:59"},
        {3599.999, "59:59"},
        {3600, "1:00:00"},
        {36061, "10:01:01"},
        {-5, "0:00"},
        {-1e300, "0:00"},
        {std::nan(""), "0:00"},
        {inf, "0:00"},
        {-inf, "0:00"},
        {1e300, "596523:14:07"},
        {2147483647.0, "596523:14:07"},
        {std::numeric_limits<double>::max(), "596523:14:07"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(PillCopy::timer(row.seconds), row.text);
    }
}

// Whitespace is trimmed from both ends of the microphone name, including the escaped non-ASCII
// characters in the third case. A name that trims to nothing is treated like nullopt.
TEST(PillCopy, SilenceDetailNamesTheTrimmedMicrophoneOrAsksToCheckIt) {
    const PillCopy en(PillLang::en), ru(PillLang::ru);
    EXPECT_EQ(en.silenceDetail(std::string(" \t Studio Mic\n")), "Studio Mic");
    EXPECT_EQ(en.silenceDetail(std::string("   ")), "check the microphone");
    EXPECT_EQ(en.silenceDetail(std::string("\u2028\u00A0")), "check the microphone");
    EXPECT_EQ(ru.silenceDetail(std::nullopt), "проверьте микрофон");
}

// Each reason maps to a title and an optional detail. empty is the only reason here without a
// detail, and several reasons have titles other than the common "not inserted" one.
TEST(PillCopy, RefusalsHaveTheirTitlesAndDetails) {
    struct Row {
        RefuseReason reason;
        PillCopy::Refusal en;
        PillCopy::Refusal ru;
    };
    const Row rows[] = {
        {RefuseReason::secureField,
         {"Not inserted", "password field"},
         {"Не вставлено", "поле пароля"}},
        {RefuseReason::elementChanged,
         {"Not inserted", "the field changed"},
         {"Не вставлено", "поле сменилось"}},
        {RefuseReason::noAccessibility,
         {"Not inserted", "allow Accessibility"},
         {"Не вставлено", "включите специальные возможности"}},
        {RefuseReason::editFailed,
         {"Couldn\u2019t change it", "selection kept"},
         {"Не удалось изменить", "выделение не тронуто"}},
        {RefuseReason::empty,
         {"Nothing to insert", std::nullopt},
         {"Нечего вставить", std::nullopt}},
        {RefuseReason::noSpeechRecognition,
         {"Not inserted", "install the on-device model"},
         {"Не вставлено", "установите локальную модель"}},
        {RefuseReason::clipboardKept,
         {"Not inserted", "it\u2019s in History"},
         {"Не вставлено", "текст в Истории"}},
        {RefuseReason::fieldUnanswered,
         {"Not inserted", "app not responding"},
         {"Не вставлено", "программа не отвечает"}},
        {RefuseReason::selectionTooLarge,
         {"Not inserted", "selection too large, copied"},
         {"Не вставлено", "выделение велико, скопировано"}},
        {RefuseReason::selectionNotRead,
         {"Not inserted", "selection not read, copied"},
         {"Не вставлено", "выделение не прочитано, скопировано"}},
        // The page may still paste: not "not inserted".
        {RefuseReason::pasteNotSeen,
         {"Paste not seen", "words copied"},
         {"Вставка не видна", "слова скопированы"}},
        {RefuseReason::fieldNotFound,
         {"Not inserted", "no field found, copied"},
         {"Не вставлено", "поле не найдено, скопировано"}},
        {RefuseReason::selectionReplaced,
         {"Selection replaced", "Ctrl+Z there brings it back"},
         {"Выделение заменено", "Ctrl+Z там вернёт его"}},
        {RefuseReason::stillFinishing,
         {"Still finishing", "press again in a moment"},
         {"Ещё заканчиваю", "нажмите чуть позже"}},
    };
    // Tying the table's length to allCases means a new RefuseReason without a row fails before any
    // row is checked.
    ASSERT_EQ(std::size(rows), allCases<RefuseReason>().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(toString(row.reason));
        EXPECT_EQ(PillCopy(PillLang::en).refused(row.reason), row.en);
        EXPECT_EQ(PillCopy(PillLang::ru).refused(row.reason), row.ru);
    }
}

// States that show live words, a timer or a word count announce nothing, and neither does hidden.
// The rest join title and detail with a spaced dash, except copied (period) and learned (colon).
// Payloads are trimmed: a blank application becomes "the page", a blank insertion target leaves
// the title alone, and the padded microphone name is spoken without its spaces.
TEST(PillCopy, EveryStateAnnouncesInBothLanguages) {
    struct Row {
        PillState state;
        std::optional<std::string> en;
        std::optional<std::string> ru;
    };
    const std::optional<std::string> none;
    const Row rows[] = {
        {PillState::hidden(), none, none},
        {PillState::listening("hello", 0.4f), none, none},
        {PillState::polishing(), "Polishing\u2026", "Шлифую текст\u2026"},
        {PillState::pasting("Chromium"), "Pasting\u2026 \u2013 waiting for Chromium",
         "Вставляю\u2026 \u2013 ждём Chromium"},
        {PillState::pasting(" "), "Pasting\u2026 \u2013 waiting for the page",
         "Вставляю\u2026 \u2013 ждём страницу"},
        {PillState::silence(PillState::MicStart::late),
         "Mic started late \u2013 please say it again",
         "Микрофон включился поздно \u2013 повторите, пожалуйста"},
        {PillState::inserted(" Notes\n"), "Inserted in Notes", "Вставлено в Notes"},
        {PillState::inserted(" \n "), "Inserted", "Вставлено"},
        {PillState::inserted("Notes", PillState::MicStart::late),
         "Inserted in Notes \u2013 mic started late",
         "Вставлено в Notes \u2013 микрофон включился с опозданием"},
        {PillState::handsFree(12, "hello"), none, none},
        {PillState::voiceEdit(3), none, none},
        {PillState::copied(), "Copied. Ctrl+V \u2013 paste", "Скопировано. Ctrl+V \u2013 вставить"},
        {PillState::learned("Talverin"), "Added to words: Talverin", "Добавлено в слова: Talverin"},
        {PillState::offline(), "Offline \u2013 recognised on this computer",
         "Нет сети \u2013 распознано на этом компьютере"},
        {PillState::silence(), "Can\u2019t hear you \u2013 Desk Mic",
         "Вас не слышно \u2013 Desk Mic"},
        {PillState::refused(RefuseReason::secureField), "Not inserted \u2013 password field",
         "Не вставлено \u2013 поле пароля"},
        {PillState::refused(RefuseReason::empty), "Nothing to insert", "Нечего вставить"},
        {PillState::limit(), "Today\u2019s limit reached", "Лимит на сегодня исчерпан"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(toString(row.state.kind()));
        // Every row passes the same padded microphone name, but only the silence row's text
        // contains it.
        EXPECT_EQ(PillCopy(PillLang::en).announcement(row.state, " Desk Mic "), row.en);
        EXPECT_EQ(PillCopy(PillLang::ru).announcement(row.state, " Desk Mic "), row.ru);
    }
    // Without a microphone name, silence falls back to the check-the-microphone detail.
    EXPECT_EQ(PillCopy(PillLang::en).announcement(PillState::silence(), std::nullopt),
              "Can\u2019t hear you \u2013 check the microphone");
}

} // namespace
} // namespace talverin
