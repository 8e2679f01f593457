#include "Talverin/Dictation/DictationCompletion.h"

#include "Runtime/MainQueue.h"
#include "Runtime/Milliseconds.h"
#include "Runtime/Unicode.h"
#include "Talverin/Dictation/LiveCallbacks.h"
#include "TalverinCore/CoreLog.h"
#include "TalverinCore/Replacements.h"
#include "TalverinCore/TextJoin.h"
#include "TalverinCore/WordCount.h"

namespace talverin {
namespace {

// What a read tells of where the words go: a field, a password field, or at least an element.
bool foundTheField(const DictationContext& context) {
    return !context.partial && (context.elementToken || context.isEditable || context.isSecure);
}

// How an insertion's outcome reads in the insert-again line; a refusal's reason is written with
// its qualified name.
std::string describe(const InsertOutcome& outcome) {
    switch (outcome.kind()) {
    case InsertOutcome::Kind::inserted:
        return "inserted";
    case InsertOutcome::Kind::copiedOnly:
        return "copiedOnly";
    case InsertOutcome::Kind::pending:
        return "pending";
    case InsertOutcome::Kind::refused:
        break;
    }
    return "refused(TalverinCore.RefuseReason." +
           std::string(toString(outcome.reason().value_or(RefuseReason::empty))) + ")";
}

// Selected text makes the words an instruction for it; otherwise the user's text mode holds.
DictationMode modeFor(const DictationContext& context, const Settings& settings) {
    if (!context.selection.empty())
        return DictationMode::edit;
    return settings.textMode == TextMode::verbatim ? DictationMode::verbatim : DictationMode::clean;
}

// The words joined to the text on both sides of the caret, where the reader saw that text.
std::string joinedToField(const std::string& text, const DictationContext& context) {
    // Words that will not replace an unread selection go to the clipboard, to be pasted
    // elsewhere: they meet no text of this field.
    if (context.selectionUnread)
        return text;
    return TextJoin::joined(text, context.before,
                            context.afterKnown ? std::string_view(context.after) : std::string_view());
}

void takeTimings(DictationLog& log, const DictationRecognition::Recognized& recognized) {
    log.cloud = recognized.cloud;
    log.cloudMs = recognized.cloudMs;
    log.serverMs = recognized.serverMs;
    log.flushMs = recognized.flushMs;
    log.draftMs = recognized.draftMs;
}

} // namespace

DictationCompletion::DictationCompletion(std::shared_ptr<Services> services, DictationShell& shell,
                                         DictationPill& pill, DictationTiming timing)
    : m_services(std::move(services)), m_shell(shell), m_pill(pill), m_timing(std::move(timing)),
      m_recognition(m_services->liveDraft, m_services->dictate, m_services->languageRecognizer) {}

// The settings read when the session stopped listening, not its snapshot from the press,
// decide the ticks, the text mode, the replacement rules and what recognition gets.
Task<void> DictationCompletion::complete(Finished finished) {
    const SessionRef s = finished.session;
    const Settings& current = finished.settings;
    DictationLog log = startLog(finished);
    if (!finished.clip.speechDetected()) {
        endWithoutSpeech(finished, std::move(log));
        co_return;
    }

    if (current.sounds && s->pillShown)
        m_services->sounds->play(SoundTick::stop);
    commit(s);
    DictationContext context = co_await contextOf(s);
    if (finished.fieldAtEnd)
        context = co_await fieldAsItStands(std::move(context), *finished.fieldAtEnd);
    if (context.fieldPending) {
        showPolishing(*s, m_pill.screenOf(context));
        context = co_await pageField(std::move(context), finished.releasedAt);
    }
    const std::optional<Rect> frame = m_pill.screenOf(context);
    if (context.isSecure) {
        endAtSecureField(s, finished.end, frame, std::move(log));
        co_return;
    }
    const DictationMode mode = modeFor(context, current);
    log.mode = mode;
    showPolishing(*s, frame);

    // Words spoken into a password field never leave the machine. The field that counts is the
    // one focused now, before the clip would go: the focus may have moved since the start.
    const FieldCheck field = co_await m_services->inserter->checkField(context);
    if (field == FieldCheck::secure) {
        endAtSecureField(s, finished.end, frame, std::move(log));
        co_return;
    }
    // A field whose application does not answer may yet be a password field: its clip stays
    // here, and the on-device draft makes the text, which goes in only once the field is known.
    std::shared_ptr<ClipEncoding> encoder = s->encoder;
    if (field == FieldCheck::unanswered && encoder) {
        encoder->cancel();
        encoder.reset();
    }
    const Recognized recognized =
        co_await m_recognition.recognize(std::move(encoder), context, mode, current);
    log.releaseToTextMs = wholeMs(Clock::uptime() - finished.releasedAt);
    takeTimings(log, recognized);
    if (recognized.failure) {
        showFailure(*recognized.failure, frame, log);
        done(s, log);
        co_return;
    }

    const std::string text = Replacements::apply(
        current.replacements, Unicode::trimWhitespaceAndNewlines(recognized.text));
    if (text.empty()) {
        refuseEmpty(s, recognized, frame, std::move(log));
        co_return;
    }
    log.chars = static_cast<std::int64_t>(Unicode::graphemeCount(text));
    log.words = WordCount::of(text);
    // A voice edit replaces the selection; everything else joins the text around the caret.
    const std::string toInsert = mode == DictationMode::edit ? text : joinedToField(text, context);

    // The user opened the popover while the text was being made: give the focus back first.
    if (m_shell.popoverShown()) {
        m_shell.closePopover();
        co_await awaitTarget();
    }
    if (field == FieldCheck::unanswered &&
        !co_await knownNotSecure(s, context, finished.end, frame, log))
        co_return;
    const double insertStart = Clock::uptime();
    const InsertOutcome outcome = co_await m_services->inserter->insert(toInsert, context);
    log.insertMs = wholeMs(Clock::uptime() - insertStart);
    if (outcome.kind() == InsertOutcome::Kind::pending) {
        co_await followPending(s, outcome.pendingID(),
                               Handed{recognized, text, toInsert, context, mode, current, frame},
                               std::move(log));
        co_return;
    }
    m_pill.showResult(answerInserted(outcome, recognized, context, mode, toInsert, current, log),
                      frame);
    // What was said into a password field is kept nowhere.
    if (outcome.reason() != RefuseReason::secureField)
        m_shell.onDictated(recordOf(recognized, text, context, mode, outcome, log));
    done(s, log);
}

// The words are with a program that has yet to show them (a busy web page handles its paste key
// when it can). The dictation ends here, so the next press is taken at once; the pill says what
// it waits for, and the history keeps the words, not yet called inserted. Once the inserter
// settles it, the pill (unless another dictation has it) and the history say how it ended.
Task<void> DictationCompletion::followPending(SessionRef s, std::uint64_t pendingID, Handed handed,
                                              DictationLog log) {
    m_pill.show(PillState::pasting(handed.context.appName), handed.frame);
    const int shown = m_pill.generation();
    log.outcome = toString(DictationOutcome::pending);
    DictationRecord record = recordOf(handed.recognized, handed.text, handed.context, handed.mode,
                                      InsertOutcome::pending(pendingID), log);
    m_shell.onDictated(record);
    done(s, log);
    const double handedAt = Clock::uptime();

    const InsertOutcome outcome = co_await m_services->inserter->settled(pendingID);
    DictationLog settledLog = log;
    const PillState answer = answerInserted(outcome, handed.recognized, handed.context, handed.mode,
                                            handed.toInsert, handed.settings, settledLog);
    // A dictation under way, or one that has shown its own result since, keeps the pill.
    if (m_pill.generation() == shown || (isIdle() && !m_shell.popoverShown()))
        m_pill.showResult(answer, handed.frame);
    record.item.inserted = outcome.kind() == InsertOutcome::Kind::inserted ||
                           outcome.reason() == RefuseReason::selectionReplaced;
    m_shell.onDictated(record);
    CoreLog::write("Dictation: pending(" + std::to_string(pendingID) + ") \u2192 " +
                   settledLog.outcome + " " + std::to_string(wholeMs(Clock::uptime() - handedAt)) +
                   " ms after the hand-over");
}

DictationLog DictationCompletion::startLog(const Finished& finished) {
    const DictationSession& s = *finished.session;
    DictationLog log;
    log.holdMs = wholeMs(finished.releasedAt - s.t0);
    log.endMs = wholeMs(finished.endSeconds);
    log.clipMs = finished.clip.durationMs();
    if (finished.firstAudioTime)
        log.firstAudioMs = wholeMs(*finished.firstAudioTime - s.t0);
    log.micLateMs = finished.clip.lateStartMs();
    if (s.pillAt)
        log.pillMs = wholeMs(*s.pillAt - s.t0);
    log.contextMs = s.contextMs;
    log.handsFree = s.handsFree;
    return log;
}

// A silent hold shows the silence pill with the microphone's name, so the user can see which
// one listened. A tap, or a hold begun with secure input on, ends without a word.
void DictationCompletion::endWithoutSpeech(const Finished& finished, DictationLog log) {
    const SessionRef& s = finished.session;
    stopListeningTo(*s);
    const bool tap = finished.end == SessionEnd::tap;
    if (!tap && !s->blind) {
        if (finished.settings.sounds && s->pillShown)
            m_services->sounds->play(SoundTick::stop);
        m_services->pill->setMicrophoneName(m_services->mic->deviceName());
        // Nothing heard from a microphone that began late says nothing of the microphone.
        const auto start = finished.clip.lateStartMs() ? PillState::MicStart::late
                                                       : PillState::MicStart::onTime;
        m_pill.showResult(PillState::silence(start), m_pill.screenOf(s->context));
        log.outcome = toString(DictationOutcome::silence);
    } else {
        hideIfShown(*s);
        log.outcome = toString(tap ? DictationOutcome::tap : DictationOutcome::noSpeechSecureInput);
    }
    done(s, log);
}

// Nothing is typed into a password field; a tap leaves as quietly as it came.
void DictationCompletion::endAtSecureField(SessionRef s, SessionEnd end, std::optional<Rect> frame,
                                           DictationLog log) {
    stopListeningTo(*s);
    if (end == SessionEnd::tap) {
        hideIfShown(*s);
        log.outcome = toString(DictationOutcome::tapAtSecureField);
    } else {
        refuse(RefuseReason::secureField, frame, log);
    }
    done(s, log);
}

// The draft of a field whose application did not answer is kept nowhere until the field is
// known not to be a password field: it is asked once more. Still unanswered, nothing is typed,
// copied or kept, and the pill says why.
Task<bool> DictationCompletion::knownNotSecure(SessionRef s, const DictationContext& context,
                                               SessionEnd end, std::optional<Rect> frame,
                                               DictationLog& log) {
    // A busy program is slow, not secret: it is asked again, the words kept in memory only,
    // until it answers or has had the check's whole wait.
    const double until = Clock::uptime() + m_timing.fieldAnswerWait;
    FieldCheck field = co_await m_services->inserter->checkField(context);
    while (field == FieldCheck::unanswered && Clock::uptime() < until) {
        co_await delay(m_timing.contextRereadDelay);
        field = co_await m_services->inserter->checkField(context);
    }
    if (field == FieldCheck::notSecure)
        co_return true;
    if (field == FieldCheck::secure) {
        endAtSecureField(s, end, frame, log);
    } else {
        refuse(RefuseReason::fieldUnanswered, frame, log);
        done(s, log);
    }
    co_return false;
}

// An empty draft most often means the on-device recogniser was not allowed to run; saying so
// points the user at the permission rather than at their microphone.
void DictationCompletion::refuseEmpty(SessionRef s, const Recognized& recognized,
                                      std::optional<Rect> frame, DictationLog log) {
    const bool speechDenied =
        m_services->permissions->current().speech != Wire::PermissionState::granted;
    const RefuseReason reason = recognized.source == Recognized::Source::draft && speechDenied
                                    ? RefuseReason::noSpeechRecognition
                                    : RefuseReason::empty;
    refuse(reason, frame, log);
    done(s, log);
}

// The dictation ends with this pill instead of an insertion.
void DictationCompletion::showFailure(const PillState& state, std::optional<Rect> frame,
                                      DictationLog& log) {
    m_pill.showResult(state, frame);
    log.outcome = logName(state);
}

void DictationCompletion::refuse(RefuseReason reason, std::optional<Rect> frame,
                                 DictationLog& log) {
    showFailure(PillState::refused(reason), frame, log);
}

void DictationCompletion::showPolishing(DictationSession& s, std::optional<Rect> frame) {
    const bool wasShown = s.pillShown;
    s.pillShown = true;
    m_pill.show(PillState::polishing(), frame);
    if (!wasShown)
        m_shell.onActive(true);
}

// Neither the encoder nor the live draft has anything left to do for a dictation that inserts
// nothing.
void DictationCompletion::stopListeningTo(DictationSession& s) {
    if (s.encoder)
        s.encoder->cancel();
    m_services->liveDraft->cancel();
}

void DictationCompletion::hideIfShown(const DictationSession& s) {
    if (s.pillShown)
        m_pill.hide();
}

// The pill that answers the inserter, with the log line's outcome. A voice edit replaced the
// user's own words, so there is nothing to learn from it.
PillState DictationCompletion::answerInserted(const InsertOutcome& outcome,
                                              const Recognized& recognized,
                                              const DictationContext& context, DictationMode mode,
                                              const std::string& inserted, const Settings& settings,
                                              DictationLog& log) {
    switch (outcome.kind()) {
    case InsertOutcome::Kind::copiedOnly:
        log.outcome = toString(DictationOutcome::copied);
        return PillState::copied(outcome.pasteChord());
    case InsertOutcome::Kind::inserted:
        if (settings.sounds)
            m_services->sounds->play(SoundTick::inserted);
        log.outcome = toString(DictationOutcome::inserted);
        if (mode != DictationMode::edit)
            m_shell.onInsertedForLearning(inserted, context);
        // Words that may be missing matter more than how the rest was recognised.
        if (log.micLateMs)
            return PillState::inserted(context.appName, PillState::MicStart::late);
        return recognized.note.value_or(PillState::inserted(context.appName));
    case InsertOutcome::Kind::refused:
    case InsertOutcome::Kind::pending:
        break;
    }
    const RefuseReason reason = outcome.reason().value_or(RefuseReason::empty);
    const PillState refused = PillState::refused(reason);
    log.outcome = logName(refused);
    return refused;
}

// The history keeps the text as it was made, before it was joined to the field's text; the raw
// transcript is the text itself when recognition had none.
DictationRecord DictationCompletion::recordOf(const Recognized& recognized, const std::string& text,
                                              const DictationContext& context, DictationMode mode,
                                              const InsertOutcome& outcome,
                                              const DictationLog& log) {
    const std::string raw = recognized.raw.empty() ? text : recognized.raw;
    DictationRecord record;
    record.item.id = HistoryItem::newID();
    record.item.date = Wire::Date(Clock::now());
    record.item.appName = context.appName;
    record.item.bundleID = context.bundleID.value_or("");
    record.item.clean = text;
    record.item.raw = raw;
    record.item.inserted = outcome.kind() == InsertOutcome::Kind::inserted;
    record.item.mode = mode;
    record.tryResult.text = text;
    record.tryResult.raw = raw;
    record.tryResult.ms = log.releaseToTextMs.value_or(0);
    record.tryResult.offline = recognized.source == Recognized::Source::draft;
    record.tryResult.wordsPerMinute =
        Wire::TryDictationResult::wordsPerMinuteFor(log.words.value_or(0), log.clipMs);
    return record;
}

// Answers at once when the context is settled; otherwise waits for it, but only so long: a
// read that had not even begun gets the time the target may take to come back as well.
Future<DictationContext> DictationCompletion::contextOf(SessionRef s) {
    if (s->contextResolved)
        return Future<DictationContext>::ready(s->context.value_or(DictationContext::unknown()));
    Promise<DictationContext> waiter;
    s->waiters.push_back(waiter);
    const double wait = m_timing.contextWait + (s->contextStarted ? 0 : m_timing.activationMax);
    runAfter(m_alive, wait, [this, s] {
        // Nothing found yet, and a read still under way: an application busy while the user
        // spoke often answers it a moment later, and that field is where the words go.
        const double rest = s->readsUntil - Clock::uptime();
        if (s->contextResolved || s->partialContext || rest <= 0) {
            s->setContext(s->partialContext);
            return;
        }
        CoreLog::write("Context: nothing found yet; waiting for the read under way");
        runAfter(m_alive, rest, [s] { s->setContext(s->partialContext); });
    });
    return waiter.future();
}

// The field is read again as the user stops speaking, and the read is left to run while the
// post-roll records, so it rarely adds to the wait; it gets no more time than the read at the
// press. Two kinds of press read gain from it:
// - An application may answer at the press before it has caught up with the last keys typed
//   there (Firefox moves its caret a moment after its text), and words joined to that text
//   would stand apart from it by a space too many: the same field read again tells what they
//   join.
// - An application too busy to answer while the key was held (every read at the press ran out
//   of time) has usually answered by the end: the field found then takes the words, which
//   otherwise went to the clipboard only.
std::optional<Promise<std::optional<DictationContext>>>
DictationCompletion::readFieldAgain(const DictationSession& s) {
    // A read that had not begun waited for the application to come back to the front (the
    // popover had the focus): now it would read the popover.
    if (!s.contextStarted)
        return std::nullopt;
    const std::optional<DictationContext>& atPress = s.context;
    if (atPress && (atPress->isSecure || !atPress->selection.empty() || atPress->selectionUnread))
        return std::nullopt;
    if (atPress && foundTheField(*atPress) && !atPress->elementToken)
        return std::nullopt;
    Promise<std::optional<DictationContext>> again;
    WorkerPool::async([reader = m_services->context, timeoutMs = m_timing.contextTimeoutMs, again] {
        again.resolve(reader->read(timeoutMs));
    });
    return again;
}

Task<DictationContext> DictationCompletion::fieldAsItStands(
    DictationContext atPress, Promise<std::optional<DictationContext>> again) {
    // Where no read found the field, this read is the words' one chance of it: it has the whole
    // time a read takes.
    runAfter(m_alive, foundTheField(atPress) ? m_timing.contextWait : m_timing.contextReadMax,
             [again] { again.resolve(std::nullopt); });
    const std::optional<DictationContext> now = co_await again.future();
    if (!now || !foundTheField(*now))
        co_return atPress;
    if (!foundTheField(atPress)) {
        CoreLog::write("Context: read again as the dictation ended: the field was found then");
        co_return *now;
    }
    // Another field, a selection or a read cut short says nothing of where the words go; the
    // field check after this tells a password field from any other.
    if (now->elementToken != atPress.elementToken || now->isSecure ||
        now->isEditable != atPress.isEditable)
        co_return atPress;
    // The same field now holds a selection too long to read, which the application showed only
    // after the press (Chromium takes a second to tell of Ctrl+A in a textarea of a megabyte):
    // the paste would put the words in place of all of it.
    if (now->selectionUnread) {
        CoreLog::write(std::string("Context: read again as the dictation ended: a selection ") +
                       (now->selectionOverLimit ? "too long to read" : "not read in time") +
                       ", not replaced");
        atPress.selectionUnread = true;
        atPress.selectionOverLimit = now->selectionOverLimit;
        co_return atPress;
    }
    if (!now->selection.empty())
        co_return atPress;
    if (now->before != atPress.before)
        CoreLog::write("Context: read again as the dictation ended: before=" +
                       std::to_string(Unicode::toUtf16(now->before).size()) + " (was " +
                       std::to_string(Unicode::toUtf16(atPress.before).size()) + ")");
    atPress.before = now->before;
    atPress.after = now->after;
    atPress.afterKnown = now->afterKnown;
    atPress.elementToken = now->elementToken;
    co_return atPress;
}

// The read blocks a worker for as long as the focused application takes to answer.
Future<DictationContext> DictationCompletion::readField() {
    Promise<DictationContext> read;
    WorkerPool::async([reader = m_services->context, timeoutMs = m_timing.contextTimeoutMs, read] {
        read.resolve(reader->read(timeoutMs));
    });
    return read.future();
}

// A web page that was building its tree whenever it was read is read again until it shows the
// field, for a while after the release; until then no key may go there, since it drops them.
Task<DictationContext> DictationCompletion::pageField(DictationContext building, double releasedAt) {
    const double until = releasedAt + m_timing.pageFieldWait;
    while (Clock::uptime() < until) {
        DictationContext now = co_await readField();
        if (foundTheField(now) && !now.fieldPending) {
            CoreLog::write("Context: the page named its focused element " +
                           std::to_string(wholeMs(Clock::uptime() - releasedAt)) +
                           " ms after the release");
            co_return now;
        }
        co_await delay(m_timing.contextRereadDelay);
    }
    CoreLog::write("Context: the page showed no field within " +
                   std::to_string(wholeMs(m_timing.pageFieldWait)) + " ms of the release");
    co_return building;
}

// After the popover closed: waits until the application that had the focus is frontmost again,
// or until it had its time to come back.
Task<void> DictationCompletion::awaitTarget() {
    const double start = Clock::uptime();
    while (!m_shell.targetReady() && Clock::uptime() < start + m_timing.activationMax)
        co_await delay(m_timing.activationPoll);
}

void DictationCompletion::done(SessionRef s, const DictationLog& log) {
    onEnded(s);
    m_shell.onActive(false);
    CoreLog::write(log.text());
}

// The text was dictated and polished before: it goes in as it stands, joined to the text around
// the caret even where text is selected. The clipboard snapshot was the dictation's, so the
// inserter is not prepared again.
Task<void> DictationCompletion::insertAgain(std::string text, Promise<InsertOutcome> answer) {
    if (m_shell.closePopover())
        co_await awaitTarget();

    const DictationContext context = co_await readField();

    InsertOutcome outcome =
        co_await m_services->inserter->insert(joinedToField(text, context), context);
    if (outcome.kind() == InsertOutcome::Kind::pending) {
        m_pill.show(PillState::pasting(context.appName), m_pill.screenOf(context));
        outcome = co_await m_services->inserter->settled(outcome.pendingID());
    }

    const std::optional<Rect> frame = m_pill.screenOf(context);
    switch (outcome.kind()) {
    case InsertOutcome::Kind::copiedOnly:
        m_pill.showResult(PillState::copied(outcome.pasteChord()), frame);
        break;
    case InsertOutcome::Kind::inserted:
        if (m_shell.settings().sounds)
            m_services->sounds->play(SoundTick::inserted);
        m_pill.showResult(PillState::inserted(context.appName), frame);
        break;
    case InsertOutcome::Kind::refused:
    case InsertOutcome::Kind::pending:
        m_pill.showResult(PillState::refused(outcome.reason().value_or(RefuseReason::empty)),
                          frame);
        break;
    }
    CoreLog::write("Dictation: insert again \u2192 " + describe(outcome));
    answer.resolve(outcome);
}

} // namespace talverin
