#include "Talverin/Dictation/DictationController.h"

#include "DictationRig.h"
#include "fakes/FakeElement.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace talverin::test {
namespace {

using Kind = DictationPhase::Kind;
using Lines = std::vector<std::string>;
constexpr double T0 = DictationRig::T0;

const Wire::Permissions kAllGranted{Wire::PermissionState::granted, Wire::PermissionState::granted,
                                    Wire::PermissionState::granted};

CapturedClip clip(bool speech, std::int64_t ms = 1000,
                  std::optional<std::int64_t> lateStartMs = std::nullopt) {
    return CapturedClip(std::vector<float>(1600, speech ? 0.3f : 0.0f), speech, ms, lateStartMs);
}

DictationContext field(const std::string& before = "Hello", const std::string& selection = "") {
    DictationContext context;
    context.appName = "Notes";
    context.before = before;
    context.selection = selection;
    context.isEditable = true;
    return context;
}

// --- Every way a dictation can end ---

struct OutcomeCase {
    const char* name;
    double release; // when the key goes up, after the press at T0
    bool speech;
    DictationContext context;
    double contextLatency = 0; // from the key-down read
    bool blind = false;        // secure input was on at key-down
    bool popover = false;      // the popover was open at key-down: the pill waits 0.45 s
    std::string draft = "hello world";
    std::vector<Replacement> rules = {};
    bool speechGranted = true;
    std::optional<DictateReply> cloud = std::nullopt;
    std::optional<InsertOutcome> insertAnswer = std::nullopt;
    // The microphone began this long after the press, once the sound server answered.
    std::optional<std::int64_t> micLateMs = std::nullopt;
    // Expected.
    const char* outcome = "";
    PillState pill = PillState(); // on screen once the dictation has ended
    std::optional<std::string> inserted = std::nullopt;
    std::optional<bool> recordInserted = std::nullopt; // none: no onDictated
    Lines ticks = {};
    Lines learned = {};
};

void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

const DictationContext kSecure = DictationRig::secureContext();

OutcomeCase row(const char* name, double release, bool speech, const char* outcome,
                PillState pill) {
    OutcomeCase c{name, release, speech, field()};
    c.outcome = outcome;
    c.pill = std::move(pill);
    return c;
}

std::vector<OutcomeCase> outcomeCases() {
    std::vector<OutcomeCase> cases;
    // No speech.
    auto c = row("silence", 1.0, false, "silence", PillState::silence());
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    c = row("silenceBeforeThePill", 0.3, false, "silence", PillState::silence());
    c.popover = true;
    cases.push_back(c); // no pill was shown: no stop tick
    c = row("tap", 0.1, false, "tap", PillState::hidden());
    c.ticks = {"play start"};
    cases.push_back(c);
    c = row("secureInput", 1.0, false, "no speech (secure input)", PillState::hidden());
    c.blind = true;
    c.ticks = {"play start"};
    cases.push_back(c);
    // A secure field found while finishing.
    c = row("secureField", 1.0, true, "refused(secureField)",
            PillState::refused(RefuseReason::secureField));
    c.context = kSecure;
    c.contextLatency = 1.1;
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    c = row("secureFieldTap", 0.1, true, "tap (secureField)", PillState::hidden());
    c.context = kSecure;
    c.contextLatency = 0.6;
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    // Nothing left after the text rules.
    c = row("emptyAfterRules", 1.0, true, "refused(empty)",
            PillState::refused(RefuseReason::empty));
    c.draft = "um";
    c.rules = {{"um", ""}};
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    c = row("emptyWithoutSpeechRecognition", 1.0, true, "refused(noSpeechRecognition)",
            PillState::refused(RefuseReason::noSpeechRecognition));
    c.draft = " \n ";
    c.speechGranted = false;
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    // The inserter's answers: each is recorded.
    c = row("inserted", 1.0, true, "inserted", PillState::inserted("Notes"));
    c.inserted = " hello world";
    c.recordInserted = true;
    c.ticks = {"play start", "play stop", "play inserted"};
    c.learned = {" hello world"};
    cases.push_back(c);
    c = row("insertedWithoutThePill", 0.3, true, "inserted", PillState::inserted("Notes"));
    c.popover = true;
    c.inserted = " hello world";
    c.recordInserted = true;
    c.ticks = {"play inserted"};
    c.learned = {" hello world"};
    cases.push_back(c);
    c = row("copied", 1.0, true, "copied", PillState::copied());
    c.insertAnswer = InsertOutcome::copiedOnly();
    c.inserted = " hello world";
    c.recordInserted = false;
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    c = row("refusedByTheInserter", 1.0, true, "refused(elementChanged)",
            PillState::refused(RefuseReason::elementChanged));
    c.insertAnswer = InsertOutcome::refused(RefuseReason::elementChanged);
    c.inserted = " hello world";
    c.recordInserted = false;
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    // The words join the field's text after the caret too, but not a terminal's screen.
    c = row("insertedBeforeText", 1.0, true, "inserted", PillState::inserted("Notes"));
    c.context.after = "see you";
    c.context.afterKnown = true;
    c.inserted = " hello world ";
    c.recordInserted = true;
    c.ticks = {"play start", "play stop", "play inserted"};
    c.learned = {" hello world "};
    cases.push_back(c);
    c.name = "insertedBeforeTextNotKnownToBeTheFields";
    c.context.afterKnown = false;
    c.inserted = " hello world";
    c.learned = {" hello world"};
    cases.push_back(c);
    // A selection that was not read is never replaced: the inserter leaves the words on the
    // clipboard, as spoken, not joined to the field's text, and says why; the history keeps
    // them.
    c = row("selectionUnread", 1.0, true, "refused(selectionTooLarge)",
            PillState::refused(RefuseReason::selectionTooLarge));
    c.context.selectionUnread = true;
    c.insertAnswer = InsertOutcome::refused(RefuseReason::selectionTooLarge);
    c.inserted = "hello world";
    c.recordInserted = false;
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    // A microphone that started late may have missed the first words: inserted words say so;
    // silence and words left on the clipboard keep their own pills.
    c = row("insertedAfterALateMicStart", 1.0, true, "inserted",
            PillState::inserted("Notes", PillState::MicStart::late));
    c.micLateMs = 700;
    c.inserted = " hello world";
    c.recordInserted = true;
    c.ticks = {"play start", "play stop", "play inserted"};
    c.learned = {" hello world"};
    cases.push_back(c);
    // Nothing heard from a microphone that began late says nothing of the microphone.
    c = row("silenceAfterALateMicStart", 1.0, false, "silence",
            PillState::silence(PillState::MicStart::late));
    c.micLateMs = 1000;
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    c = row("copiedAfterALateMicStart", 1.0, true, "copied", PillState::copied());
    c.micLateMs = 700;
    c.insertAnswer = InsertOutcome::copiedOnly();
    c.inserted = " hello world";
    c.recordInserted = false;
    c.ticks = {"play start", "play stop"};
    cases.push_back(c);
    // A voice edit replaces the selection: neither joined nor learned from.
    c = row("voiceEdit", 1.0, true, "inserted", PillState::inserted("Notes"));
    c.context = field("Hello", "old words");
    c.cloud = DictateResult{"New words", "new words", 90, "en"};
    c.inserted = "New words";
    c.recordInserted = true;
    c.ticks = {"play start", "play stop", "play inserted"};
    cases.push_back(c);
    return cases;
}

class Completion : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(Completion, EndsEachWayWithItsPillItsRecordsItsTicksAndItsLine) {
    const OutcomeCase& c = GetParam();
    DictationRig rig([&c](Services& services) { services.secureInput = [&c] { return c.blind; }; });
    rig.popoverOpen = c.popover;
    rig.settings.replacements = c.rules;
    rig.permissions->set(c.speechGranted ? kAllGranted : Wire::Permissions{});
    rig.reader->answers.push(c.context, c.contextLatency);
    rig.mic->endAnswers.push(clip(c.speech, 1000, c.micLateMs));
    rig.liveDraft->finishAnswers.push(c.draft);
    if (c.cloud) {
        rig.cloud->configured = true;
        rig.cloud->answers.push(*c.cloud);
    }
    if (c.insertAnswer)
        rig.inserter->answers.push(*c.insertAnswer);
    rig.pressAt(T0);
    rig.releaseAt(T0 + c.release);
    // Every ending is over by T0 + 1.2, and no result pill has reached its hold time yet.
    rig.runTo(T0 + 1.2);

    EXPECT_EQ(rig.phase(), Kind::idle);
    Lines lines = rig.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Dictation: " + std::string(c.outcome) + ", ", 0), 0u)
        << lines.back();
    EXPECT_EQ(lines.back().find(", mic late "),
              c.micLateMs
                  ? lines.back().find(", mic late " + std::to_string(*c.micLateMs) + " ms, ")
                  : std::string::npos)
        << lines.back();
    EXPECT_EQ(rig.pill->current(), c.pill);
    if (c.pill == PillState::silence())
        EXPECT_EQ(rig.pill->microphoneName(), "Fake Microphone");
    Lines inserted;
    for (const auto& insertion : rig.inserter->insertions())
        inserted.push_back(insertion.text);
    EXPECT_EQ(inserted, c.inserted ? Lines{*c.inserted} : Lines{});
    if (c.recordInserted) {
        ASSERT_EQ(rig.dictated.size(), 1u);
        EXPECT_EQ(rig.dictated[0].item.inserted, *c.recordInserted);
        EXPECT_EQ(rig.dictated[0].item.mode,
                  c.context.selection.empty() ? DictationMode::clean : DictationMode::edit);
    } else {
        EXPECT_TRUE(rig.dictated.empty());
    }
    EXPECT_EQ(DictationRig::callsIn(rig.sounds->log, 0, T0 + 10), c.ticks);
    Lines learned;
    for (const auto& call : rig.shell.calls())
        if (call.name == "onInsertedForLearning")
            learned.push_back(call.args);
    EXPECT_EQ(learned, c.learned);
    EXPECT_EQ(DictationRig::callsIn(rig.shell, 0, T0 + 10).back(), "onActive false");
}

INSTANTIATE_TEST_SUITE_P(Outcomes, Completion, ::testing::ValuesIn(outcomeCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The field that has the focus when the clip would leave ---

// Words spoken into a password field never leave the machine and are kept nowhere: the field
// focused when the clip would go is asked first, whatever the start read, since the focus may
// have moved into a password field meanwhile. A clip whose field does not answer stays on the
// machine, and its draft goes in only once the field is known not to be a password field;
// still unknown, it goes nowhere and the pill says so.
TEST(Completion, TheFieldFocusedWhenTheClipWouldLeaveIsAskedFirst) {
    const struct {
        const char* name;
        DictationContext context;
        std::vector<FieldCheck> checks;
        std::optional<InsertOutcome> insertAnswer;
        // Expected.
        std::size_t cloudRequests;
        Lines inserted;
        bool recorded;
        std::string outcome;
        PillState pill;
    } cases[] = {
        {"unread, a password field", DictationContext::unknown(), {FieldCheck::secure},
         std::nullopt, 0, {}, false, "refused(secureField)",
         PillState::refused(RefuseReason::secureField)},
        {"a field read at the start, the focus now in a password field", field(),
         {FieldCheck::secure}, std::nullopt, 0, {}, false, "refused(secureField)",
         PillState::refused(RefuseReason::secureField)},
        {"another field: the cloud", field(), {FieldCheck::notSecure}, std::nullopt, 1,
         {" Cloud words"}, true, "inserted", PillState::inserted("Notes")},
        {"no answer, then a plain field: the draft", DictationContext::unknown(),
         {FieldCheck::unanswered, FieldCheck::notSecure}, std::nullopt, 0, {"hello world"}, true,
         "inserted", PillState::inserted("")},
        {"no answer, then a password field", DictationContext::unknown(),
         {FieldCheck::unanswered, FieldCheck::secure}, std::nullopt, 0, {}, false,
         "refused(secureField)", PillState::refused(RefuseReason::secureField)},
        // A busy page is slow, not secret: it is asked again while it does not answer.
        {"no answer three times, then a plain field: the draft", field(),
         {FieldCheck::unanswered, FieldCheck::unanswered, FieldCheck::unanswered,
          FieldCheck::notSecure},
         std::nullopt, 0, {" hello world"}, true, "inserted", PillState::inserted("Notes")},
        {"no answer for the whole wait: nothing typed, copied or kept", field(),
         {FieldCheck::unanswered}, std::nullopt, 0, {}, false, "refused(fieldUnanswered)",
         PillState::refused(RefuseReason::fieldUnanswered)},
        {"no answer, then the inserter finds a password field", DictationContext::unknown(),
         {FieldCheck::unanswered, FieldCheck::notSecure},
         InsertOutcome::refused(RefuseReason::secureField), 0, {"hello world"}, false,
         "refused(secureField)", PillState::refused(RefuseReason::secureField)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        rig.cloud->configured = true;
        rig.cloud->answers.push(DictateResult{"Cloud words", "cloud words", 90, "en"});
        rig.reader->answers.push(c.context);
        rig.mic->endAnswers.push(clip(true));
        rig.liveDraft->finishAnswers.push("hello world");
        for (const FieldCheck check : c.checks)
            rig.inserter->fieldAnswers.push(check);
        rig.inserter->field = FieldCheck::unanswered; // no check beyond those scripted
        if (c.insertAnswer)
            rig.inserter->answers.push(*c.insertAnswer);
        rig.pressAt(T0);
        rig.releaseAt(T0 + 1);
        // Every ending is over by then, the field's whole wait too.
        rig.runTo(T0 + 1.5 + rig.services->timing.fieldAnswerWait);

        EXPECT_EQ(rig.phase(), Kind::idle);
        EXPECT_TRUE(rig.inserter->fieldAnswers.empty());
        EXPECT_EQ(rig.cloud->requests().size(), c.cloudRequests);
        Lines inserted;
        for (const auto& insertion : rig.inserter->insertions())
            inserted.push_back(insertion.text);
        EXPECT_EQ(inserted, c.inserted);
        EXPECT_EQ(rig.dictated.size(), c.recorded ? 1u : 0u);
        ASSERT_FALSE(rig.pill->shown().empty());
        EXPECT_EQ(rig.pill->shown().back().state, c.pill);
        const Lines lines = rig.logLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("Dictation: " + c.outcome + ", ", 0), 0u) << lines.back();
    }
}

// A page that has the words but has yet to show them holds up nothing: the dictation ends at the
// hand-over, the pill says what it waits for, and the history keeps the words; a press then is a
// new dictation. Once the page has done with them, the history says how it went, and the pill
// too, unless a dictation under way has it.
TEST(Completion, APendingInsertionEndsTheDictationAndIsPutRightOnceSettled) {
    const struct {
        const char* name;
        InsertOutcome settled;
        bool recordInserted;
        const char* outcome;
    } cases[] = {
        {"the words show", InsertOutcome::inserted(), true, "inserted"},
        {"the page took a whole document and kept it replaced",
         InsertOutcome::refused(RefuseReason::selectionReplaced), true,
         "refused(selectionReplaced)"},
        {"the page never showed them", InsertOutcome::refused(RefuseReason::pasteNotSeen), false,
         "refused(pasteNotSeen)"},
    };
    for (const auto& c : cases) {
        for (const bool dictating : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (dictating ? ", while the user dictates" : ""));
            DictationRig rig;
            rig.reader->answers.push(field());
            rig.mic->endAnswers.push(clip(true));
            rig.liveDraft->finishAnswers.push("hello world");
            rig.inserter->answers.push(InsertOutcome::pending(7));
            rig.pressAt(T0);
            rig.releaseAt(T0 + 1);
            rig.runTo(T0 + 1.5);
            EXPECT_EQ(rig.phase(), Kind::idle);
            EXPECT_EQ(rig.pill->current(), PillState::pasting("Notes"));
            ASSERT_EQ(rig.dictated.size(), 1u);
            EXPECT_FALSE(rig.dictated[0].item.inserted);
            if (dictating) {
                rig.reader->answers.push(field());
                rig.pressAt(T0 + 2);
                rig.runTo(T0 + 2.5);
                EXPECT_EQ(rig.phase(), Kind::holding);
            }
            const PillState before = rig.pill->current();
            rig.inserter->settlement(7).resolve(c.settled);
            rig.runTo(rig.world.uptime() + 0.05);

            ASSERT_EQ(rig.dictated.size(), 2u);
            EXPECT_EQ(rig.dictated[1].item.id, rig.dictated[0].item.id);
            EXPECT_EQ(rig.dictated[1].item.inserted, c.recordInserted);
            if (dictating)
                EXPECT_EQ(rig.pill->current(), before);
            else
                EXPECT_EQ(rig.pill->current(),
                          c.settled.kind() == InsertOutcome::Kind::inserted
                              ? PillState::inserted("Notes")
                              : PillState::refused(*c.settled.reason()));
            const Lines lines = rig.logLines();
            EXPECT_EQ(lines.back().rfind("Dictation: pending(7) \u2192 " + std::string(c.outcome), 0),
                      0u)
                << lines.back();
        }
    }
}

// --- The records handed to the shell ---

TEST(Completion, RecordsTheTextBeforeJoiningWithItsRawTextAndItsTimings) {
    DictationRig rig;
    std::vector<WallTime> recordedAt;
    rig.controller->onDictated = [&rig, &recordedAt](const DictationController::Dictated& d) {
        rig.dictated.push_back(d);
        recordedAt.push_back(Clock::now());
    };
    rig.settings.textMode = TextMode::verbatim;
    rig.settings.replacements = {{"world", "World"}};
    DictationContext context = field("Hello");
    context.bundleID = "org.gnome.TextEditor";
    rig.reader->answers.push(context);
    rig.mic->endAnswers.push(clip(true, 2400));
    rig.cloud->configured = true;
    // An empty raw transcript: the history keeps the text instead.
    rig.cloud->answers.push(DictateResult{"  one two three four five six World \n", "", 80, {}},
                            0.3);
    rig.pressAt(T0);
    rig.releaseAt(T0 + 2);
    rig.runTo(T0 + 3);

    ASSERT_EQ(rig.dictated.size(), 1u);
    const auto& record = rig.dictated[0];
    EXPECT_EQ(record.item.id.size(), 36u);
    EXPECT_EQ(record.item.id, Unicode::lower(record.item.id));
    EXPECT_EQ(record.item.date, Wire::Date(recordedAt[0]));
    EXPECT_EQ(record.item.appName, "Notes");
    EXPECT_EQ(record.item.bundleID, "org.gnome.TextEditor");
    EXPECT_EQ(record.item.clean, "one two three four five six World");
    EXPECT_EQ(record.item.raw, "one two three four five six World");
    EXPECT_TRUE(record.item.inserted);
    EXPECT_EQ(record.item.mode, DictationMode::verbatim);
    EXPECT_EQ(record.tryResult,
              (Wire::TryDictationResult{"one two three four five six World",
                                        "one two three four five six World", 300, false, 175}));
    EXPECT_EQ(rig.inserter->insertions().at(0).text, " one two three four five six World");

    // A field that names no application identifier is recorded with an empty one; a short
    // clip has no rate, and the draft's text marks the record offline.
    rig.reader->answers.push(field(""));
    rig.mic->endAnswers.push(clip(true, 900));
    rig.cloud->configured = false;
    rig.liveDraft->finishAnswers.push("draft text");
    rig.pressAt(T0 + 4);
    rig.releaseAt(T0 + 5);
    rig.runTo(T0 + 6);
    ASSERT_EQ(rig.dictated.size(), 2u);
    EXPECT_EQ(rig.dictated[1].item.bundleID, "");
    EXPECT_EQ(rig.dictated[1].item.raw, "draft text");
    EXPECT_TRUE(rig.dictated[1].tryResult.offline);
    EXPECT_EQ(rig.dictated[1].tryResult.wordsPerMinute, std::nullopt);
}

// --- Waiting for the context ---

struct ContextCase {
    const char* name;
    bool popover; // open at key-down; the target never comes back, so the read starts late
    double release;
    double readLatency;
    bool known;      // the insertion has the field, not the unknown context
    double insertAt; // from the press
};

void PrintTo(const ContextCase& c, std::ostream* out) {
    *out << c.name;
}

class ContextWait : public ::testing::TestWithParam<ContextCase> {};

// Once the clip is in, the context is waited for 0.6 s; when its read had not even begun (the
// popover was open and the target is slow to come back), 1.1 s. Where nothing was found by then,
// a read still under way is waited for until it answers, but no longer than a read takes.
TEST_P(ContextWait, GivesUpAfterItsTimeAndGoesOnWithoutTheField) {
    const ContextCase& c = GetParam();
    DictationRig rig;
    rig.popoverOpen = c.popover;
    rig.targetIsReady = !c.popover;
    rig.reader->answers.push(field(), c.readLatency);
    rig.mic->endAnswers.push(clip(true));
    rig.liveDraft->finishAnswers.push("hello world");
    rig.pressAt(T0);
    rig.releaseAt(T0 + c.release);
    rig.runTo(T0 + 5);

    ASSERT_EQ(rig.inserter->insertions().size(), 1u);
    const auto& insertion = rig.inserter->insertions()[0];
    // The target's polls may end one period later than the exact sum of their steps.
    EXPECT_NEAR(insertion.time - T0, c.insertAt, 0.021);
    EXPECT_EQ(insertion.context, c.known ? field() : DictationContext::unknown());
    // Without the field nothing is known of the text before the caret: no space in front.
    EXPECT_EQ(insertion.text, c.known ? " hello world" : "hello world");
}

const ContextCase kContexts[] = {
    {"readInTime", false, 1.0, 1.5, true, 1.5},
    {"readUnderWay", false, 1.0, 2.0, true, 2.0},
    {"readNeverEnds", false, 1.0, 3.0, false, 2.5},
    // Released at 0.3 s, before the cautious pill: the completion closes the popover, waits
    // 0.5 s for the target in vain, and reads from 0.8 s.
    {"lateReadInTime", true, 0.3, 0.5, true, 1.3},
    {"lateReadUnderWay", true, 0.3, 0.7, true, 1.5},
    {"lateReadNeverEnds", true, 0.3, 3.0, false, 3.3},
};

INSTANTIATE_TEST_SUITE_P(Reads, ContextWait, ::testing::ValuesIn(kContexts),
                         [](const auto& info) { return std::string(info.param.name); });

// A read that found no element (the application was busy, or still building its tree), or ran
// out of time before it had the field's text, is made again while the user speaks, a few times
// at most. The first whole answer stands; failing that, what a read that ran out of time found.
TEST(ContextRead, IsMadeAgainWhileTheKeyIsHeldUntilItHasTheField) {
    DictationContext partial = field("");
    partial.partial = true;
    // The most reads while the key is held: the press's, and each one made again.
    const std::size_t mostReads = static_cast<std::size_t>(DictationTiming{}.contextRereads) + 1;
    const struct {
        const char* name;
        double release;
        int unknownReads; // before the partial ones
        int partialReads; // after those
        int unknownAfter; // after those, before the field answers whole
        // Expected: the reads while the key is held, and one more as it goes up where those
        // did not find the field whole.
        std::size_t reads;
        const char* text;
        bool editable;
    } cases[] = {
        {"found at once", 2.0, 0, 0, 0, 1, " hello world", true},
        {"found on the third read", 2.0, 2, 0, 0, 3, " hello world", true},
        {"never found, a long hold", 3.0, 10, 0, 0, mostReads + 1, "hello world", false},
        {"never found, released soon", 0.5, 10, 0, 0, 3 + 1, "hello world", false},
        {"whole on the second read", 2.0, 0, 1, 0, 2, " hello world", true},
        {"never whole, a long hold", 3.0, 0, 10, 0, mostReads + 1, "hello world", true},
        {"never whole, released soon", 0.5, 0, 10, 0, 3 + 1, "hello world", true},
        {"partial, then nothing found", 3.0, 0, 1, 10, mostReads + 1, "hello world", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig([](Services& services) {
            services.timing.contextRereads = DictationTiming{}.contextRereads;
        });
        for (int i = 0; i < c.unknownReads; ++i)
            rig.reader->answers.push(DictationContext::unknown(), 0.05);
        for (int i = 0; i < c.partialReads; ++i)
            rig.reader->answers.push(partial, 0.05);
        for (int i = 0; i < c.unknownAfter; ++i)
            rig.reader->answers.push(DictationContext::unknown(), 0.05);
        rig.reader->answers.push(field(), 0.05);
        rig.mic->endAnswers.push(clip(true));
        rig.liveDraft->finishAnswers.push("hello world");
        rig.pressAt(T0);
        rig.releaseAt(T0 + c.release);
        rig.runTo(T0 + c.release + 2);

        EXPECT_EQ(rig.reader->log.count("read"), c.reads);
        ASSERT_EQ(rig.inserter->insertions().size(), 1u);
        EXPECT_EQ(rig.inserter->insertions()[0].text, c.text);
        EXPECT_EQ(rig.inserter->insertions()[0].context.isEditable, c.editable);
    }
}

// The field read at the press may lag behind the last keys typed there: the caret one place
// short of the space just typed. Read again as the user stops speaking, the same field with
// nothing selected tells what the words join; anything else leaves the press's reading. A
// press whose reads found no field whole takes the field found at the end.
TEST(ContextRead, IsMadeAgainAtTheEndAndTheSameFieldTellsWhatTheWordsJoin) {
    const auto editor = [](const std::string& before, const std::string& after,
                           const std::string& name = "editor") {
        DictationContext context = field(before);
        context.after = after;
        context.elementToken = FakeElement::token(name);
        return context;
    };
    DictationContext cutShort = editor("Dear team, ", "");
    cutShort.partial = true;
    DictationContext withoutElement = field("Dear team,");
    withoutElement.after = " ";
    // Ctrl+A in a long document, told by its application only after the press.
    DictationContext allSelected = editor("", "Dear team, ");
    allSelected.selectionUnread = true;
    const struct {
        const char* name;
        DictationContext atPress;
        std::optional<DictationContext> atEnd; // none: no second read is made
        double endLatency = 0.05;
        // Expected.
        const char* text;
        const char* before;
        bool selectionUnread = false; // the words must not replace what the field holds selected
    } cases[] = {
        {"the caret caught up", editor("Dear team,", " "), editor("Dear team, ", ""), 0.05,
         "hello world", "Dear team, "},
        {"the same text", editor("Dear team, ", ""), editor("Dear team, ", ""), 0.05,
         "hello world", "Dear team, "},
        {"the focus in another field", editor("Dear team,", " "),
         editor("Dear team, ", "", "search"), 0.05, " hello world", "Dear team,"},
        {"text selected since", editor("Dear team,", " "), field("Dear", "team"), 0.05,
         " hello world", "Dear team,"},
        {"the read cut short", editor("Dear team,", " "), cutShort, 0.05, " hello world",
         "Dear team,"},
        {"a selection too long to read since", editor("Dear team,", " "), allSelected, 0.05,
         "hello world", "Dear team,", true},
        {"the read too slow", editor("Dear team,", " "), editor("Dear team, ", ""), 5.0,
         " hello world", "Dear team,"},
        {"a field with no element at the press", withoutElement, std::nullopt, 0.05,
         " hello world", "Dear team,"},
        // Every read at the press ran out of time or found nothing.
        {"nothing found at the press", DictationContext::unknown(), editor("Dear team, ", ""),
         0.05, "hello world", "Dear team, "},
        {"only part found at the press", cutShort, editor("Dear team,", " ", "search"), 0.05,
         " hello world", "Dear team,"},
        {"nothing found at the end either", DictationContext::unknown(),
         DictationContext::unknown(), 0.05, "hello world", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        rig.reader->answers.push(c.atPress, 0.05);
        if (c.atEnd)
            rig.reader->answers.push(*c.atEnd, c.endLatency);
        rig.mic->endAnswers.push(clip(true));
        rig.liveDraft->finishAnswers.push("hello world");
        rig.pressAt(T0);
        rig.releaseAt(T0 + 1);
        rig.runTo(T0 + 8);

        EXPECT_EQ(rig.reader->log.count("read"), c.atEnd ? 2u : 1u);
        ASSERT_EQ(rig.inserter->insertions().size(), 1u);
        const auto& insertion = rig.inserter->insertions()[0];
        EXPECT_EQ(insertion.text, c.text);
        EXPECT_EQ(insertion.context.before, c.before);
        EXPECT_EQ(insertion.context.selectionUnread, c.selectionUnread);
        // However slow the second read, the words wait for it no longer than for the first.
        EXPECT_LT(insertion.time - T0, 1 + 0.6 + 0.3);
    }
}

// A busy application answers one read of its field in time and not the next: a read that ran
// out of time before the text of the same field does not undo what the earlier read found, or
// the words go in glued to the text before them.
TEST(ContextRead, AReadThatRanOutOfTimeKeepsWhatAnEarlierReadOfTheFieldFound) {
    const auto read = [](const std::string& before, bool textRead, const std::string& name) {
        DictationContext context = field(before);
        context.partial = true;
        context.afterKnown = textRead;
        context.elementToken = FakeElement::token(name);
        return context;
    };
    DictationContext selected = read("", false, "editor");
    selected.selectionUnread = true;
    const struct {
        const char* name;
        std::vector<DictationContext> reads; // while the key is held, then as it goes up
        const char* text;
        const char* before;
        bool selectionUnread = false;
    } cases[] = {
        {"the text read on the second of six",
         {read("", false, "editor"), read("Dear team,", true, "editor"), read("", false, "editor"),
          read("", false, "editor"), read("", false, "editor"), read("", false, "editor")},
         " hello world", "Dear team,"},
        {"a later read of another field stands",
         {read("Dear team,", true, "editor"), read("", false, "search"), read("", false, "search"),
          read("", false, "search"), read("", false, "search"), read("", false, "search")},
         "hello world", ""},
        // Ctrl+A after the press: the read that saw it was cut short, and so were those after.
        {"a later read that saw a selection stands",
         {read("Dear team,", true, "editor"), selected, read("", false, "editor"),
          read("", false, "editor"), read("", false, "editor"), read("", false, "editor")},
         "hello world", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig([](Services& services) {
            services.timing.contextRereads = DictationTiming{}.contextRereads;
        });
        for (const auto& r : c.reads)
            rig.reader->answers.push(r, 0.05);
        rig.mic->endAnswers.push(clip(true));
        rig.liveDraft->finishAnswers.push("hello world");
        rig.pressAt(T0);
        rig.releaseAt(T0 + 3);
        rig.runTo(T0 + 8);

        ASSERT_EQ(rig.inserter->insertions().size(), 1u);
        EXPECT_EQ(rig.inserter->insertions()[0].text, c.text);
        EXPECT_EQ(rig.inserter->insertions()[0].context.before, c.before);
        EXPECT_EQ(rig.inserter->insertions()[0].context.selectionUnread, c.selectionUnread);
    }
}

// A program too busy to answer at the press (Chromium with a textarea of a megabyte) answers a
// read made while the key was held only after the usual wait for the context is over: where
// nothing was found by then, that read is waited for, or the words go in without their field,
// glued to the text before them.
TEST(ContextRead, AReadUnderWayWhenNothingWasFoundIsWaitedFor) {
    DictationContext letter = field("Dear team,");
    letter.elementToken = FakeElement::token("textarea");
    const struct {
        const char* name;
        DictationContext underWay; // what the read made while the key was held finds
        const char* text;
        const char* before;
    } cases[] = {
        {"it finds the field", letter, " hello world", "Dear team,"},
        {"it finds nothing either", DictationContext::unknown(), "hello world", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        // The press read runs out of time; the one made again 0.2 s later answers 1.4 s after
        // it, 0.9 s after the release; the read at the release answers later still.
        rig.reader->answers.push(DictationContext::unknown(), 1.3);
        rig.reader->answers.push(c.underWay, 1.4);
        rig.reader->answers.push(letter, 1.6);
        rig.mic->endAnswers.push(clip(true));
        rig.liveDraft->finishAnswers.push("hello world");
        rig.pressAt(T0);
        rig.releaseAt(T0 + 2);
        rig.runTo(T0 + 8);

        ASSERT_EQ(rig.inserter->insertions().size(), 1u);
        const auto& insertion = rig.inserter->insertions()[0];
        EXPECT_EQ(insertion.text, c.text);
        EXPECT_EQ(insertion.context.before, c.before);
        // No longer than the read takes.
        EXPECT_LT(insertion.time, T0 + 1.5 + DictationTiming{}.contextReadMax + 0.3);
    }
}

// A web page asked for its tree builds it for seconds, naming a container where its field will
// be, and drops a paste that arrives meanwhile. It is read again for as long as the key is held
// and a while after: the field found then takes the words; a page that never shows it gets no
// keys (the context still says so to the inserter).
TEST(ContextRead, APageBuildingItsTreeIsWaitedForUntilItShowsTheField) {
    DictationContext building;
    building.appName = "Chromium";
    building.partial = true;
    building.fieldPending = true;
    building.elementToken = FakeElement::token("web area");
    DictationContext textarea = field("Dear team,");
    textarea.elementToken = FakeElement::token("textarea");
    const struct {
        const char* name;
        double shownAfterRelease; // when the page first answers with the field; 99: never
        bool found;
    } cases[] = {
        {"the field a second after the release", 1.0, true},
        {"never", 99, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictationRig rig;
        const double release = T0 + 2;
        rig.reader->fallback = building;
        rig.reader->onRead = [&] {
            if (Clock::uptime() >= release + c.shownAfterRelease)
                rig.reader->fallback = textarea;
        };
        rig.mic->endAnswers.push(clip(true));
        rig.liveDraft->finishAnswers.push("hello world");
        rig.pressAt(T0);
        rig.releaseAt(release);
        rig.runTo(release + 8);

        // Read all along the hold, not only the first few times.
        EXPECT_GT(rig.reader->log.count("read"), 8u);
        ASSERT_EQ(rig.inserter->insertions().size(), 1u);
        const auto& insertion = rig.inserter->insertions()[0];
        EXPECT_EQ(insertion.context.fieldPending, !c.found);
        EXPECT_EQ(insertion.text, c.found ? " hello world" : "hello world");
        if (c.found)
            EXPECT_LT(insertion.time, release + c.shownAfterRelease + 0.5);
        else
            EXPECT_GE(insertion.time, release + DictationTiming{}.pageFieldWait);
    }
}

TEST(Session, SettlesItsContextOnceAndResumesItsWaitersInOrder) {
    VirtualWorld world;
    DictationSession session(1, T0, Settings());
    Lines order;
    for (const char* name : {"first", "second", "third"}) {
        Promise<DictationContext> waiter;
        session.waiters.push_back(waiter);
        waiter.future().then([&order, name](const DictationContext& context) {
            order.push_back(std::string(name) + " " + context.appName);
        });
    }
    session.setContext(field());
    session.setContext(std::nullopt); // too late: the answer stands
    world.runUntilIdle();
    EXPECT_EQ(order, (Lines{"first Notes", "second Notes", "third Notes"}));
    EXPECT_TRUE(session.waiters.empty());
    EXPECT_EQ(session.context, field());
}

// --- The target after the popover was opened during the finish ---

struct TargetCase {
    const char* name;
    bool openPopover;                 // the user opens the popover while the text is made
    std::optional<double> targetBack; // when the target is frontmost again
    double insertAt;
};

void PrintTo(const TargetCase& c, std::ostream* out) {
    *out << c.name;
}

class TargetWait : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetWait, TheInsertionWaitsForTheTargetAtMostHalfASecond) {
    const TargetCase& c = GetParam();
    DictationRig rig;
    rig.reader->answers.push(field());
    rig.mic->endAnswers.push(clip(true));
    rig.cloud->configured = true;
    rig.cloud->answers.push(DictateResult{"Hello there", "hello there", 200, "en"}, 0.4);
    if (c.openPopover) {
        rig.at(T0 + 1.2, [&rig] {
            rig.popoverOpen = true;
            rig.targetIsReady = false;
        });
    }
    if (c.targetBack)
        rig.at(T0 + *c.targetBack, [&rig] { rig.targetIsReady = true; });
    rig.pressAt(T0);
    rig.releaseAt(T0 + 1);
    rig.runTo(T0 + 3);

    ASSERT_EQ(rig.inserter->insertions().size(), 1u);
    // The polls come every 0.02 s from the answer at T0 + 1.4; the last may come one period
    // later than the exact sum of their steps.
    EXPECT_NEAR(rig.inserter->insertions()[0].time - T0, c.insertAt, 0.021);
    EXPECT_EQ(rig.shell.count("closePopover"), c.openPopover ? 1u : 0u);
}

const TargetCase kTargets[] = {
    {"popoverStaysClosed", false, std::nullopt, 1.4},
    {"targetComesBack", true, 1.55, 1.56},
    {"targetNeverComesBack", true, std::nullopt, 1.9},
};

INSTANTIATE_TEST_SUITE_P(Targets, TargetWait, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The result pill ---

TEST(ResultPill, OutlivesItsDictationUntilItsHoldUnlessANewerStateCame) {
    DictationRig rig;
    for (int k = 0; k < 2; ++k) {
        rig.reader->answers.push(field());
        rig.mic->endAnswers.push(clip(true));
        rig.liveDraft->finishAnswers.push("hello world");
    }
    rig.pressAt(T0);
    rig.releaseAt(T0 + 1);
    rig.runTo(T0 + 2.09);
    EXPECT_EQ(rig.pill->current(), PillState::inserted("Notes"));
    rig.runTo(T0 + 2.11);
    EXPECT_EQ(rig.pill->current(), PillState::hidden()) << "inserted stays 1.1 s";

    // A press while the next result shows: its listening pill replaces the result, and the
    // result's hide does nothing to it.
    rig.pressAt(T0 + 4);
    rig.releaseAt(T0 + 5);
    rig.pressAt(T0 + 5.5);
    rig.runTo(T0 + 7);
    EXPECT_EQ(rig.pill->current().kind(), PillState::Kind::listening);
    EXPECT_EQ(rig.pill->log.count("hide"), 1u);
}

// --- The log line of a simulated dictation ---

// The same shapes as the known lines, with the timings the world implies.
TEST(DictationLine, ASimulatedTapAndHoldGiveTheTimingsOfTheirClock) {
    DictationRig rig;
    DictationContext context = field("");
    rig.reader->answers.push(context, 0.035);
    rig.mic->endAnswers.push(clip(false, 500), 0.006);
    rig.mic->deliverAfter(0.04, DictationRig::block(T0 + 0.04));
    rig.pressAt(T0);
    rig.releaseAt(T0 + 0.12); // a tap: it finishes when the double-tap wait ends, at 0.5 s
    rig.runTo(T0 + 1);
    EXPECT_EQ(rig.logLines().back(), "Dictation: tap, hold 500 ms, first audio 40 ms, pill 130 ms, "
                                     "context 35 ms, clip 500 ms, end 6 ms");

    const double t = T0 + 10;
    rig.cloud->configured = true;
    rig.flushLatency = 0.014;
    rig.reader->answers.push(context, 0.038);
    rig.mic->endAnswers.push(clip(true, 1990), 0.162);
    rig.mic->deliverAfter(t + 0.042 - Clock::uptime(), DictationRig::block(t + 0.042));
    rig.cloud->answers.push(
        DictateResult{"The quick brown fox jumped over the lazy dogs sleeping on grass.", "", 610,
                      "en"},
        0.82);
    rig.inserter->answers.push(InsertOutcome::inserted(), 0.071);
    rig.pressAt(t);
    rig.releaseAt(t + 1.84);
    rig.runTo(t + 5);
    EXPECT_EQ(rig.logLines().back(),
              "Dictation: inserted, mode clean, hold 1840 ms, first audio 42 ms, pill 130 ms, "
              "context 38 ms, clip 1990 ms, end 162 ms, cloud ok 820 ms (server 610 ms), "
              "flush 14 ms, release\u2192text 996 ms, insert 71 ms, 12 words, 64 chars");
}

// --- Inserting again ---

struct AgainCase {
    const char* name;
    InsertOutcome outcome;
    PillState pill;
    const char* line;
    Lines ticks;
};

void PrintTo(const AgainCase& c, std::ostream* out) {
    *out << c.name;
}

class InsertAgain : public ::testing::TestWithParam<AgainCase> {};

// The text goes in as it stands, joined to the text before the caret even where text is
// selected; the dictation's machinery is left alone.
TEST_P(InsertAgain, InsertsTheTextAsItStandsAndSaysHowItWent) {
    const AgainCase& c = GetParam();
    DictationRig rig;
    rig.settings.replacements = {{"again", "AGAIN"}};
    rig.reader->answers.push(field("Hello", "selected"), 0.05);
    rig.inserter->answers.push(c.outcome, 0.1);
    std::optional<Future<InsertOutcome>> answer;
    rig.at(T0, [&rig, &answer] { answer = rig.dictation().insertAgain("text again"); });
    rig.runTo(T0 + 1);

    ASSERT_TRUE(answer && answer->isReady());
    EXPECT_EQ(*answer->peek(), c.outcome);
    EXPECT_EQ(rig.logLines(), Lines{c.line});
    ASSERT_EQ(rig.inserter->insertions().size(), 1u);
    EXPECT_EQ(rig.inserter->insertions()[0].text, " text again");
    EXPECT_EQ(rig.inserter->log.count("prepare"), 0u);
    EXPECT_EQ(rig.shownKinds(), Lines{std::string(toString(c.pill.kind()))});
    EXPECT_EQ(rig.pill->current(), c.pill);
    EXPECT_EQ(DictationRig::callsIn(rig.sounds->log, 0, T0 + 10), c.ticks);
    EXPECT_EQ(rig.phase(), Kind::idle);
    EXPECT_EQ(rig.shell.calls().size(),
              rig.shell.count("targetReady") + rig.shell.count("closePopover"))
        << "no busy, no record, no learning";
}

const AgainCase kAgain[] = {
    {"inserted",
     InsertOutcome::inserted(),
     PillState::inserted("Notes"),
     "Dictation: insert again \u2192 inserted",
     {"play inserted"}},
    {"copiedOnly",
     InsertOutcome::copiedOnly(),
     PillState::copied(),
     "Dictation: insert again \u2192 copiedOnly",
     {}},
    {"refused",
     InsertOutcome::refused(RefuseReason::elementChanged),
     PillState::refused(RefuseReason::elementChanged),
     "Dictation: insert again \u2192 refused(TalverinCore.RefuseReason.elementChanged)",
     {}},
    {"refusedNoAccessibility",
     InsertOutcome::refused(RefuseReason::noAccessibility),
     PillState::refused(RefuseReason::noAccessibility),
     "Dictation: insert again \u2192 refused(TalverinCore.RefuseReason.noAccessibility)",
     {}},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, InsertAgain, ::testing::ValuesIn(kAgain),
                         [](const auto& info) { return std::string(info.param.name); });

// With the popover open, the text waits until the target is back before its field is read.
TEST(InsertAgain, ClosesThePopoverAndReadsTheFieldOnceTheTargetIsBack) {
    DictationRig rig;
    rig.popoverOpen = true;
    rig.targetIsReady = false;
    rig.reader->answers.push(field());
    rig.at(T0 + 0.09, [&rig] { rig.targetIsReady = true; }); // seen by the poll at 0.1 s
    rig.at(T0, [&rig] { (void)rig.dictation().insertAgain("text"); });
    rig.runTo(T0 + 1);
    EXPECT_EQ(rig.shell.count("closePopover"), 1u);
    ASSERT_EQ(rig.reader->log.count("read"), 1u);
    EXPECT_NEAR(rig.reader->log.times("read")[0] - T0, 0.1, 1e-6);
    EXPECT_EQ(rig.inserter->insertions().at(0).text, " text");
}

} // namespace
} // namespace talverin::test
