/*
 * Checks how PillFace turns a PillState, a language, an optional microphone name and a measuring
 * function into what the pill shows: mark, key, live or label text, accessibility label,
 * announcement and width. Text widths come from PillMeasureFake, whose widths table fixes chosen
 * strings and whose recorded calls show the font each measurement asked for. A width is built from
 * the mark's lead, text widths rounded up and fixed gaps. PillLayout::pillWidth then makes it even
 * and clamps it to 132..420.
 */
#include "TalverinPill/PillFace.h"

#include "TalverinPill/PillCopy.h"
#include "TalverinPill/PillLayout.h"
#include "fakes/PillMeasureFake.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talverin {
namespace {

using Mark = PillFace::Mark;
using Text = PillFace::Text;
using Tone = PillFace::Tone;
using Kind = PillState::Kind;

// One expected face per state kind. The accessibility label joins title and detail with a comma
// and a space. Only the English announcement is listed, because the Russian one is compared with
// PillCopy's output.
struct Row {
    PillState state;
    const char* key;
    Mark mark;
    Text::Kind text;
    const char* labelEn; // the accessibility label
    const char* labelRu;
    std::optional<std::string> announcementEn;
};

const std::optional<std::string> none;

// Holds one row for each kind but hidden, which has no face. The hands-free row shows 1:15 because
// 75.5 seconds are floored.
std::vector<Row> everyVisibleState() {
    return {
        {PillState::listening("hello there", 0.5f), "listening", Mark::bars(), Text::Kind::live,
         "Listening\u2026", "Слушаю\u2026", none},
        {PillState::polishing(), "polishing", Mark::dots(), Text::Kind::label, "Polishing\u2026",
         "Шлифую текст\u2026", "Polishing\u2026"},
        {PillState::inserted("Notes"), "inserted", Mark::check(), Text::Kind::label,
         "Inserted, Ctrl+Z \u2013 undo", "Вставлено, Ctrl+Z \u2013 отменить", "Inserted in Notes"},
        {PillState::handsFree(75.5, "hi"), "handsFree", Mark::recording(), Text::Kind::live,
         "Hands-free, 1:15", "Без рук, 1:15", none},
        {PillState::voiceEdit(3), "voiceEdit.3", Mark::symbol("pencil", Tone::accent),
         Text::Kind::label, "What to change?, 3 words selected", "Что изменить?, выделено 3 слова",
         none},
        {PillState::copied(), "copied", Mark::symbol("doc.on.clipboard", Tone::neutral),
         Text::Kind::label, "Copied, Ctrl+V \u2013 paste", "Скопировано, Ctrl+V \u2013 вставить",
         "Copied. Ctrl+V \u2013 paste"},
        {PillState::learned("Talverin"), "learned.Talverin", Mark::symbol("sparkles", Tone::accent),
         Text::Kind::label, "Added to words, Talverin", "Добавлено в слова, Talverin",
         "Added to words: Talverin"},
        {PillState::offline(), "offline", Mark::symbol("wifi.slash", Tone::neutral),
         Text::Kind::label, "Offline, recognised on this computer",
         "Нет сети, распознано на этом компьютере", "Offline \u2013 recognised on this computer"},
        {PillState::silence(), "silence.Desk Mic", Mark::symbol("mic.slash", Tone::warn),
         Text::Kind::label, "Can\u2019t hear you, Desk Mic", "Вас не слышно, Desk Mic",
         "Can\u2019t hear you \u2013 Desk Mic"},
        {PillState::refused(RefuseReason::secureField), "refused.secureField",
         Mark::symbol("lock", Tone::warn), Text::Kind::label, "Not inserted, password field",
         "Не вставлено, поле пароля", "Not inserted \u2013 password field"},
        {PillState::limit(), "limit", Mark::symbol("hourglass", Tone::warn), Text::Kind::label,
         "Today\u2019s limit reached", "Лимит на сегодня исчерпан", "Today\u2019s limit reached"},
    };
}

TEST(PillFace, EveryStateInBothLanguages) {
    test::PillMeasureFake fonts;
    const auto rows = everyVisibleState();
    // A Kind added without a row here breaks this count before any face is built.
    ASSERT_EQ(rows.size() + 1, allCases<Kind>().size()) << "every kind but hidden";
    for (PillLang lang : allCases<PillLang>()) {
        // A hidden state gives nullopt in each language, even with a microphone name.
        EXPECT_EQ(PillFace::make(PillState::hidden(), lang, " Desk Mic ", fonts.measure()),
                  std::nullopt);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(toString(row.state.kind())) + " " +
                         std::string(toString(lang)));
            const auto face = PillFace::make(row.state, lang, " Desk Mic ", fonts.measure());
            ASSERT_TRUE(face);
            EXPECT_EQ(face->kind, row.state.kind());
            EXPECT_EQ(face->key, row.key) << "the key does not depend on the language";
            EXPECT_EQ(face->mark, row.mark);
            EXPECT_EQ(face->text.kind(), row.text);
            EXPECT_EQ(face->accessibilityLabel, lang == PillLang::en ? row.labelEn : row.labelRu);
            // The Russian announcement must equal PillCopy's for the same state and microphone,
            // and states silent in English are silent in Russian too.
            if (lang == PillLang::en)
                EXPECT_EQ(face->announcement, row.announcementEn);
            else if (row.announcementEn)
                EXPECT_EQ(face->announcement,
                          PillCopy(lang).announcement(row.state, std::string(" Desk Mic ")));
            else
                EXPECT_EQ(face->announcement, std::nullopt);
            // fmod returns 0 only for a multiple of 2, so each width is even and lies within
            // 132..420.
            EXPECT_GE(face->width, 132);
            EXPECT_LE(face->width, 420);
            EXPECT_EQ(std::fmod(face->width, 2), 0) << face->width;
            const bool handsFree = row.state.kind() == Kind::handsFree;
            // Only hands-free faces carry a stop control and a timer, and only the learned face
            // shows its detail in the accent.
            EXPECT_EQ(face->stop(), handsFree);
            EXPECT_EQ(face->timer.has_value(), handsFree);
            EXPECT_EQ(face->text.kind() == Text::Kind::label && face->text.accentDetail(),
                      row.state.kind() == Kind::learned);
        }
    }
}

// With the fake's measurements a listening face is 340 wide and a hands-free face 380, whether the
// words are "hello", "hi" or empty. Live text holds the words plus the listening caption, and 3600
// s shows as 1:00:00.
TEST(PillFace, LiveFacesCarryTheWordsTimerAndStop) {
    test::PillMeasureFake fonts;
    const auto listening =
        PillFace::make(PillState::listening("hello", 1), PillLang::ru, none, fonts.measure());
    EXPECT_EQ(listening->text, Text::live("hello", "Слушаю\u2026"));
    EXPECT_EQ(listening->width, 340);
    const auto handsFree = PillFace::make(PillState::handsFree(3600, "hi"), PillLang::ru,
                                          std::string("Mic"), fonts.measure());
    EXPECT_EQ(handsFree->text, Text::live("hi", "Слушаю\u2026"));
    EXPECT_EQ(handsFree->timer, "1:00:00");
    EXPECT_EQ(handsFree->stopLabel, "Остановить");
    EXPECT_EQ(handsFree->width, 380);
    // A ticking timer keeps the key, so the pill updates in place.
    const auto later = PillFace::make(PillState::handsFree(3601, "hi there"), PillLang::ru,
                                      std::string("Mic"), fonts.measure());
    // The faces differ because the timer and the words changed, while the key carries neither.
    EXPECT_EQ(later->key, handsFree->key);
    EXPECT_NE(*later, *handsFree);
}

TEST(PillFace, LabelDetailsFollowTheirPayloads) {
    test::PillMeasureFake fonts;
    // The lambda dereferences the optional face unchecked, so it is only used with visible states.
    auto make = [&](const PillState& state, std::optional<std::string> microphone = none) {
        return *PillFace::make(state, PillLang::en, microphone, fonts.measure());
    };
    // A count of zero gives no detail, so the label is the title alone. The key keeps the raw
    // count, negative numbers included.
    const PillFace noWords = make(PillState::voiceEdit(0));
    EXPECT_EQ(noWords.key, "voiceEdit.0");
    EXPECT_EQ(noWords.text, Text::label("What to change?", none, false));
    EXPECT_EQ(noWords.accessibilityLabel, "What to change?");
    EXPECT_EQ(make(PillState::voiceEdit(-4)).key, "voiceEdit.-4");

    // A word that trims to nothing leaves an empty key suffix and no detail, yet the accent flag
    // stays on for learned. Escaped leading whitespace and a trailing newline are trimmed from
    // both the key and the detail.
    const PillFace blankWord = make(PillState::learned(" \n\t "));
    EXPECT_EQ(blankWord.key, "learned.");
    EXPECT_EQ(blankWord.text, Text::label("Added to words", none, true));
    EXPECT_EQ(blankWord.accessibilityLabel, "Added to words");
    const PillFace paddedWord = make(PillState::learned("\u00A0Talverin\n"));
    EXPECT_EQ(paddedWord.key, "learned.Talverin");
    EXPECT_EQ(paddedWord.text, Text::label("Added to words", "Talverin", true));

    // A blank microphone name falls back to the check-the-microphone detail, and that fallback
    // text becomes the key suffix.
    const PillFace noMic = make(PillState::silence(), std::string("   "));
    EXPECT_EQ(noMic.key, "silence.check the microphone");
    EXPECT_EQ(noMic.text, Text::label("Can\u2019t hear you", "check the microphone", false));

    // noSpeechRecognition and editFailed get the warning exclamation mark, not the lock used for
    // secureField. empty has no detail, so its label is the title alone.
    const PillFace speech = make(PillState::refused(RefuseReason::noSpeechRecognition));
    EXPECT_EQ(speech.key, "refused.noSpeechRecognition");
    EXPECT_EQ(speech.mark, Mark::symbol("exclamationmark", Tone::warn));
    const PillFace empty = make(PillState::refused(RefuseReason::empty));
    EXPECT_EQ(empty.text, Text::label("Nothing to insert", none, false));
    EXPECT_EQ(empty.accessibilityLabel, "Nothing to insert");
    EXPECT_EQ(make(PillState::refused(RefuseReason::editFailed)).mark,
              Mark::symbol("exclamationmark", Tone::warn));

    // A microphone that started late takes the undo hint's place, under a key of its own.
    const PillFace late = make(PillState::inserted("Notes", PillState::MicStart::late));
    EXPECT_EQ(late.key, "inserted.micLate");
    EXPECT_EQ(late.mark, Mark::check());
    // The late-mic phrase becomes the detail and follows the title after a comma in the label. The
    // announcement still names the application.
    EXPECT_EQ(late.text, Text::label("Inserted", "mic started late", false));
    EXPECT_EQ(late.accessibilityLabel, "Inserted, mic started late");
    EXPECT_EQ(late.announcement, "Inserted in Notes \u2013 mic started late");

    // The application's name reaches the announcement only.
    EXPECT_EQ(make(PillState::inserted("Notes")), [&] {
        // Overwriting only the Mail face's announcement and getting equality shows that key, mark,
        // text, label and width ignore the application name.
        PillFace other = make(PillState::inserted("Mail"));
        other.announcement = "Inserted in Notes";
        return other;
    }());
}

TEST(PillFace, LabelWidthRoundsEachTextUpThenToEvenWithinTheBounds) {
    test::PillMeasureFake fonts;
    // The test relies on labelWidth doing the rounding up seen in the sums itself, since the
    // fake's widths carry fractions.
    fonts.widths = {{"Inserted", 50.1}, {"Ctrl+Z \u2013 undo", 61.1}, {"wide", 380}};
    const auto measure = fonts.unrounded();
    // 48 + 51 + (62 + 8) + 18 = 187, up to 188.
    EXPECT_EQ(PillFace::labelWidth(Mark::check(), "Inserted", "Ctrl+Z \u2013 undo", measure), 188);
    // Dots with no text come to 47 + 0 + 18 = 65, and "Inserted" with an empty detail to 48 + 51 +
    // 18 = 117; both rise to the 132 minimum. A 380-wide title pushes past 420 and is capped.
    EXPECT_EQ(PillFace::labelWidth(Mark::dots(), "", none, measure), 132);
    EXPECT_EQ(PillFace::labelWidth(Mark::check(), "Inserted", std::string(), measure), 132)
        << "an empty detail adds no gap";
    EXPECT_EQ(PillFace::labelWidth(Mark::check(), "wide", "Inserted", measure), 420);

    fonts.calls.clear();
    // Title and detail are measured once each: the title at 13.5 points and weight 600, the detail
    // at weight 500, neither with tabular figures.
    PillFace::labelWidth(Mark::check(), "Title", "detail", measure);
    ASSERT_EQ(fonts.calls.size(), 2u);
    EXPECT_EQ(fonts.calls[0].size, 13.5);
    EXPECT_EQ(fonts.calls[0].weight, 600);
    EXPECT_EQ(fonts.calls[1].weight, 500);
    EXPECT_FALSE(fonts.calls[0].tabular || fonts.calls[1].tabular);

    struct MarkRow {
        Mark mark;
        double markWidth;
        double lead;
    };
    // Each lead is the mark's width plus 24, from 16 + 24 = 40 for recording to 39 + 24 = 63 for
    // bars. A symbol mark is as wide as the check.
    const MarkRow marks[] = {
        {Mark::bars(), 39, 63},
        {Mark::dots(), 23, 47},
        {Mark::check(), 24, 48},
        {Mark::recording(), 16, 40},
        {Mark::symbol("lock", Tone::warn), 24, 48},
    };
    for (const MarkRow& row : marks) {
        EXPECT_EQ(PillFace::markWidth(row.mark), row.markWidth);
        EXPECT_EQ(PillFace::leadWidth(row.mark), row.lead);
    }
    // pillWidth rounds up, then up to even, then clamps. 200.2 goes to 201 and then 202, 201 to
    // 202, 131 to the minimum 132, and 421 down to 420.
    EXPECT_EQ(PillLayout::pillWidth(131), 132);
    EXPECT_EQ(PillLayout::pillWidth(200.2), 202);
    EXPECT_EQ(PillLayout::pillWidth(201), 202);
    EXPECT_EQ(PillLayout::pillWidth(421), 420);
}

TEST(PillFace, LiveWidthIsWhatTheMarkTimerAndStopLeave) {
    test::PillMeasureFake fonts;
    fonts.widths = {{"00:00", 43.2}};
    const auto measure = fonts.unrounded();
    // The timer is measured with tabular figures at weight 600, so 43.2 rounds up to 44.
    EXPECT_EQ(PillLayout::timerWidth(measure), 44);
    ASSERT_FALSE(fonts.calls.empty());
    EXPECT_TRUE(fonts.calls.back().tabular);
    EXPECT_EQ(fonts.calls.back().weight, 600);

    const auto listening = PillFace::make(PillState::listening("", 0), PillLang::en, none, measure);
    // Live text gets what is left after the mark's lead and the trailing 18: 340 − 63 − 18 = 259
    // for listening. Hands-free also loses the timer, a 10-point gap and a further 48: 380 − 94 −
    // 48 = 238.
    EXPECT_EQ(listening->liveWidth(measure), 340 - 63 - 18);
    const auto handsFree = PillFace::make(PillState::handsFree(5, ""), PillLang::en, none, measure);
    EXPECT_EQ(handsFree->liveWidth(measure), 380 - (40 + 44 + 10) - 48);
    const auto label = PillFace::make(PillState::polishing(), PillLang::en, none, measure);
    EXPECT_EQ(label->liveWidth(measure), std::nullopt);
    // A width too small for the fixed parts gives a live width of 0, never a negative one. Label
    // faces have no live width at all.
    PillFace narrow = *handsFree;
    narrow.width = 50;
    EXPECT_EQ(narrow.liveWidth(measure), 0);
}

} // namespace
} // namespace talverin
