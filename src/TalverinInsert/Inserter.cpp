#include "TalverinInsert/Inserter.h"

#include "Runtime/Milliseconds.h"
#include "Runtime/Unicode.h"
#include "TalverinCore/CoreLog.h"
#include "TalverinCore/TextJoin.h"
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXSession.h"
#include "TalverinInsert/ContextRules.h"
#include "TalverinInsert/TypingFallback.h"

#include <algorithm>
#include <sstream>

namespace talverin {

namespace {

std::string utf16Length(const std::string& text) {
    return std::to_string(Unicode::toUtf16(text).size());
}

InsertTarget targetOfRole(const std::optional<std::string>& role,
                          const std::optional<std::string>& subrole) {
    if (ContextRules::isSecureField(role, subrole))
        return InsertTarget::secure;
    if (ContextRules::isTerminal(role))
        return InsertTarget::terminal;
    return InsertTarget::field;
}

} // namespace

Inserter::Inserter(Services services)
    : m_services(std::move(services)), m_keeper(m_services.pasteboard, m_services.source),
      m_typing(TypingFallback::defaultBundleIDs()), m_queue("org.talverin.insert") {
    m_gate->queue = &m_queue;
    m_services.pasteboard.serveOn([gate = m_gate](std::function<void()> job) {
        std::lock_guard lock(gate->mutex);
        if (!gate->queue)
            return false;
        gate->queue->async(std::move(job));
        return true;
    });
    m_services.pasteboard.onServed = [this, gate = m_gate](std::int64_t changeCount) {
        std::lock_guard lock(gate->mutex);
        if (!gate->queue)
            return;
        // Numbered as it happens: the queue learns of it only after the job that is running.
        const std::uint64_t serve = ++m_serves;
        gate->queue->async([this, changeCount, serve] { served(changeCount, serve); });
    };
    probe = [this](const DictationContext& context) {
        InsertEnvironment env;
        env.trusted = m_services.accessibility.isProcessTrusted();
        env.secureInput = m_services.secureInput.isSecureEventInputEnabled();
        if (env.trusted && !env.secureInput) {
            std::optional<FocusCheck::Now> last;
            env.focus = verifyFocus(context, &last);
            env.target = targetOf(context, env.focus, last);
        }
        return env;
    };
}

Inserter::~Inserter() {
    std::lock_guard lock(m_gate->mutex);
    m_gate->queue = nullptr;
}

std::set<std::string> Inserter::typingBundleIDs() const {
    std::lock_guard lock(m_lock);
    return m_typing;
}

void Inserter::setTypingBundleIDs(std::set<std::string> ids) {
    std::lock_guard lock(m_lock);
    m_typing = std::move(ids);
}

void Inserter::prepare() {
    m_queue.async([this] {
        const std::int64_t generation = m_keeper.prepare();
        // A snapshot of the user's clipboard is never kept longer than ten minutes.
        m_queue.after(snapshotLifetime, [this, generation] { m_keeper.dropPrepared(generation); });
    });
}

void Inserter::quit() {
    m_queue.sync([this] {
        if (!m_following)
            m_keeper.restorePending();
        m_services.pasteboard.handOff();
    });
}

Future<InsertOutcome> Inserter::settled(std::uint64_t pendingID) {
    std::lock_guard lock(m_lock);
    if (pendingID == 0 || pendingID > m_lastPending)
        return Future<InsertOutcome>::ready(InsertOutcome::refused(RefuseReason::pasteNotSeen));
    return m_settlements[pendingID].future();
}

std::uint64_t Inserter::newPending() {
    std::lock_guard lock(m_lock);
    return ++m_lastPending;
}

void Inserter::settle(std::uint64_t pendingID, const InsertOutcome& outcome) {
    std::lock_guard lock(m_lock);
    m_settlements[pendingID].resolve(outcome);
}

Future<InsertOutcome> Inserter::insert(std::string text, DictationContext context) {
    if (const auto reason = InsertPlan::early(text, context)) {
        CoreLog::write("Inserter: refuse(" + std::string(toString(*reason)) +
                       ") len=" + utf16Length(text));
        return Future<InsertOutcome>::ready(InsertOutcome::refused(*reason));
    }
    Promise<InsertOutcome> promise;
    m_queue.async([this, promise, text = std::move(text), context = std::move(context)] {
        start(promise, text, context);
    });
    return promise.future();
}

// One insertion at a time: one that comes while a web page has yet to show the last one's words,
// which are on the clipboard until then, waits its turn, and its caller hears at once that it
// is pending, so that the dictation it ends does not hold up the next.
void Inserter::start(Promise<InsertOutcome> promise, std::string text, DictationContext context) {
    if (m_following || !m_waiting.empty()) {
        const std::uint64_t id = newPending();
        CoreLog::write("Inserter: pending(" + std::to_string(id) + ") len=" + utf16Length(text) +
                       " waits for the paste before it");
        m_waiting.push_back(Waiting{id, std::move(text), std::move(context)});
        promise.resolve(InsertOutcome::pending(id));
        return;
    }
    run(text, context, Answer{promise, std::nullopt});
}

// The insertions that waited go in, in the order they came, until one of them is followed in
// its turn.
void Inserter::runWaiting() {
    while (!m_following && !m_waiting.empty()) {
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        run(next.text, next.context, Answer{Promise<InsertOutcome>(), next.pendingID});
    }
}

void Inserter::run(const std::string& text, const DictationContext& context, Answer answer) {
    const double started = m_services.ticking.uptime();
    InsertEnvironment env = probe(context);
    InsertAction action = decide(text, context, env);
    // Reading another program's clipboard can take seconds, and the user may move to another
    // window meanwhile: a paste that has to read it first checks the focus again after it.
    const bool pastes = action.kind() == InsertAction::Kind::paste ||
                        action.kind() == InsertAction::Kind::pasteAndKeep;
    if (pastes && m_keeper.mustRead()) {
        m_keeper.checkUserClipboard();
        env = probe(context);
        action = decide(text, context, env);
    }
    std::string extra;
    // A field that shows none of its text (xterm, QTerminal, Emacs, a page its program draws
    // itself) gave no text before the caret to join to: what we put there last is the best
    // guess, so that dictations in a row are not glued together.
    const auto blind = blindPlace(context, env);
    std::string toPost = joinedToLastBlind(text, blind);
    // Words that waited behind a paste into the same field were joined to the field as it was
    // read, before that paste showed: they follow its words instead.
    if (answer.pendingID && m_lastLanded && context.elementToken)
        if (const auto* box = context.elementToken->as<AXElementBox>();
            box && box->element && box->element->sameElement(*m_lastLanded->field))
            toPost = TextJoin::joined(toPost.substr(std::min(toPost.find_first_not_of(' '),
                                                             toPost.size())),
                                      m_lastLanded->words);
    // A terminal runs a line as a command when its line break arrives: dictated line breaks
    // are typed there as spaces, so that what the user said never runs before they read it.
    if (env.target == InsertTarget::terminal)
        toPost = TypingFallback::oneLine(toPost);
    const PasteChord chord = pasteChordFor(context, env);
    // The answer and its log line, once what happened is known.
    const std::string line = " len=" + utf16Length(text) + " focus=" + std::string(toString(env.focus));
    // Shared with the answer below, which may make the insertion pending first.
    auto answering = std::make_shared<Answer>(std::move(answer));
    auto finish = [this, answering, blind, toPost, chord, started, line](InsertAction done,
                                                                         const std::string& extra) {
        const Answer& answer = *answering;
        if (blind && done.outcome().kind() == InsertOutcome::Kind::inserted)
            m_lastBlind = Inserted{*blind, toPost};
        const std::string pending =
            answer.pendingID ? "(" + std::to_string(*answer.pendingID) + ")" : "";
        CoreLog::write("Inserter: " + done.word() + pending + line + extra + " ms=" +
                       std::to_string(wholeMs(m_services.ticking.uptime() - started)));
        const InsertOutcome outcome = done.kind() == InsertAction::Kind::copyOnly && !done.reason()
                                          ? InsertOutcome::copiedOnly(chord)
                                          : done.outcome();
        if (answer.pendingID)
            settle(*answer.pendingID, outcome);
        else
            answer.promise.resolve(outcome);
    };
    action = perform(action, toPost, context, extra, answering->pendingID.has_value());
    if (m_following && !m_following->finish) {
        // The words are with the page: its caller goes on, and hears how it ended later.
        if (!answering->pendingID) {
            answering->pendingID = newPending();
            CoreLog::write("Inserter: pending(" + std::to_string(*answering->pendingID) + ")" +
                           line + extra);
            answering->promise.resolve(InsertOutcome::pending(*answering->pendingID));
        }
        m_following->finish = std::move(finish);
        m_following->action = action;
        m_following->extra = extra;
        follow();
        return;
    }
    finish(action, extra);
}

// The pill tells the keys that paste where the text was meant to go: a terminal takes Ctrl+V
// as a control character, and Emacs scrolls on it.
PasteChord Inserter::pasteChordFor(const DictationContext& context, const InsertEnvironment& env) {
    const AXElementBox* box =
        context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    const bool keysOnly = env.target == InsertTarget::terminal ||
                          (box && (box->keysOnly || ContextRules::isTerminal(box->role)));
    if (!keysOnly)
        return PasteChord::ctrlV;
    const auto app = box ? m_services.accessibility.runningApplication(box->pid)
                         : m_services.accessibility.frontmostApplication();
    return app && ContextRules::isSelfDrawingEditor(*app) ? PasteChord::ctrlY
                                                          : PasteChord::ctrlShiftV;
}

std::optional<std::int32_t> Inserter::frontPid() {
    const auto front = m_services.accessibility.frontmostApplication();
    return front ? std::optional(front->pid) : std::nullopt;
}

bool Inserter::BlindPlace::operator==(const BlindPlace& other) const {
    if (pid != other.pid || !element != !other.element)
        return false;
    return !element || element == other.element || element->sameElement(*other.element);
}

std::optional<Inserter::BlindPlace> Inserter::blindPlace(const DictationContext& context,
                                                         const InsertEnvironment& env) {
    const AXElementBox* box =
        context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    if (box)
        return box->textSeen ? std::nullopt : std::optional(BlindPlace{box->pid, box->element});
    if (env.target != InsertTarget::terminal || context.elementToken)
        return std::nullopt;
    const auto pid = frontPid();
    return pid ? std::optional(BlindPlace{*pid, nullptr}) : std::nullopt;
}

std::string Inserter::joinedToLastBlind(const std::string& text,
                                        const std::optional<BlindPlace>& place) const {
    if (!place || !m_lastBlind || !(m_lastBlind->place == *place))
        return text;
    return TextJoin::joined(text, m_lastBlind->text);
}

InsertAction Inserter::decide(const std::string& text, const DictationContext& context,
                              const InsertEnvironment& env) {
    const bool typed = context.bundleID && typingBundleIDs().contains(*context.bundleID);
    const bool own = context.bundleID && *context.bundleID == m_keeper.source();
    if (const auto reason = InsertPlan::early(text, context))
        return InsertAction::refuse(*reason);
    if (env.secureInput)
        return InsertAction::copyOnly();
    if (!env.trusted)
        return InsertAction::refuse(RefuseReason::noAccessibility);
    if (env.focus == FocusVerdict::changed)
        return InsertAction::copyOnly();
    // A terminal takes typed keys, not the paste chord; it says it takes no text, which is
    // true of its value and not of its keyboard.
    if (env.target == InsertTarget::terminal && !own)
        return InsertAction::type();
    const Editability target = InsertPlan::target(context);
    if (target != Editability::editable &&
        (target == Editability::notEditable || (own && !context.elementToken)))
        return InsertAction::copyOnly();
    const InsertAction action = typed                            ? InsertAction::type()
                                : target == Editability::unknown ? InsertAction::pasteAndKeep()
                                                                 : InsertAction::paste();
    // X11 has no secure input: the keys go out only to an element known not to be a password
    // field. One that could not be read may be one, and gets the text on the clipboard only.
    if (env.target == InsertTarget::secure)
        return InsertAction::refuse(RefuseReason::secureField);
    if (env.target == InsertTarget::unknown)
        return InsertAction::copyOnly();
    // A web page still building the tree it was asked for names a container where its field
    // will be, and drops a paste that arrives meanwhile: no keys go there.
    if (context.fieldPending)
        return InsertAction::copyOnly(RefuseReason::fieldNotFound);
    // The paste would replace a selection that was never read: a whole document, selected
    // with Ctrl+A, would be lost under a few words.
    if (context.selectionUnread)
        return InsertAction::copyOnly(context.selectionOverLimit ? RefuseReason::selectionTooLarge
                                                                 : RefuseReason::selectionNotRead);
    return action;
}

InsertTarget Inserter::targetOf(const DictationContext& context, FocusVerdict verdict,
                                const std::optional<FocusCheck::Now>& last) {
    const AXElementBox* box =
        context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    // The very element the context read, which was not a password field then.
    if (verdict == FocusVerdict::same && last && last->same && box && box->role)
        return box->keysOnly || ContextRules::isTerminal(box->role) ? InsertTarget::terminal
                                                                     : InsertTarget::field;
    if (last && last->hasElement && last->role)
        return targetOfRole(last->role, last->subrole);
    return readTarget();
}

// One reading of the focused element's kind, for a target the focus check could not name.
// `answered` tells an application that answered without naming a field from one that did not
// answer in time.
InsertTarget Inserter::readTarget(bool* answered) {
    AXSession session(m_services.accessibility, focusTimeoutMs, std::nullopt, m_services.ticking);
    const auto target = [&](InsertTarget kind) {
        if (answered)
            *answered = !session.hung();
        return kind;
    };
    const auto app = session.focusedApplication();
    if (!app) {
        // An application that is not on the accessibility bus (xterm, for one) is known only
        // by its window's class and its program.
        if (session.hung())
            return target(InsertTarget::unknown);
        const auto front = m_services.accessibility.frontmostApplication();
        return target(front && ContextRules::isTerminalProgram(*front) ? InsertTarget::terminal
                                                                       : InsertTarget::unknown);
    }
    const AXElement element = session.focusedElement(app->element);
    if (!element)
        return target(InsertTarget::unknown);
    const auto values = session.copyMany(element, {"AXRole", "AXSubrole"});
    const auto role = AXCast::string(AXCast::find(values, "AXRole"));
    if (!role || session.hung())
        return target(InsertTarget::unknown);
    return target(targetOfRole(role, AXCast::string(AXCast::find(values, "AXSubrole"))));
}

// What a dictation's words would reach is what has the focus when its clip would leave, which
// may no longer be the field the start read: the focus is asked every time.
Future<FieldCheck> Inserter::checkField(DictationContext context) {
    if (context.isSecure)
        return Future<FieldCheck>::ready(FieldCheck::secure);
    Promise<FieldCheck> promise;
    m_queue.async([this, promise, context = std::move(context)] {
        const double started = m_services.ticking.uptime();
        for (;;) {
            bool answered = false;
            const std::optional<InsertTarget> kind = kindNow(context, &answered);
            const double took = m_services.ticking.uptime() - started;
            if (!kind) {
                promise.resolve(FieldCheck::notSecure);
                return;
            }
            if (answered) {
                const bool secure = *kind == InsertTarget::secure;
                CoreLog::write(std::string("Inserter: field check ") +
                               (secure ? "secure" : "not secure") +
                               " ms=" + std::to_string(wholeMs(took)));
                promise.resolve(secure ? FieldCheck::secure : FieldCheck::notSecure);
                return;
            }
            if (took >= fieldCheckPatience) {
                CoreLog::write("Inserter: field check unanswered; the clip stays on this machine "
                               "ms=" + std::to_string(wholeMs(took)));
                promise.resolve(FieldCheck::unanswered);
                return;
            }
            m_services.ticking.sleep(focusPollInterval);
        }
    });
    return promise.future();
}

// One reading for the field check. None when the field the start named, not a password
// field then, still has the focus; otherwise the kind of the element focused now.
std::optional<InsertTarget> Inserter::kindNow(const DictationContext& context, bool* answered) {
    const AXElementBox* box =
        context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    if (box) {
        const bool named = context.isEditable || box->role;
        if (const auto now = currentFocus(*box)) {
            *answered = true;
            if (now->same && named)
                return std::nullopt;
            if (!now->hasElement)
                return InsertTarget::unknown;
            if (!now->same && now->role)
                return targetOfRole(now->role, now->subrole);
        }
    }
    return readTarget(answered);
}

InsertAction Inserter::perform(InsertAction action, const std::string& text,
                               const DictationContext& context, std::string& extra, bool waited) {
    switch (action.kind()) {
    case InsertAction::Kind::refuse:
        return action;
    case InsertAction::Kind::copyOnly: {
        // Left there, the text keeps the reason it was not put into the field.
        const InsertAction left = leaveOnClipboard(text, extra);
        return left.kind() == InsertAction::Kind::copyOnly ? action : left;
    }
    case InsertAction::Kind::pasteAndKeep:
    case InsertAction::Kind::paste:
        return pasted(action, text, context, extra, waited);
    case InsertAction::Kind::type:
        return typed(text, extra);
    }
    return action;
}

InsertAction Inserter::pasted(InsertAction action, const std::string& text,
                              const DictationContext& context, std::string& extra, bool waited) {
    const std::uint16_t key = m_services.pasteKey.pasteKey();
    // A clipboard that cannot be held in memory would be lost under the paste: the text is
    // typed instead and the clipboard never touched. A password manager's secret is meant
    // to go, so it is pasted over.
    if (const auto skip = unheld()) {
        extra = " restore=skip(" + std::string(toString(*skip)) + ")";
        return typed(text, extra);
    }
    const auto ticket = m_keeper.writeForPaste(text);
    if (!ticket) {
        dropHeldLater();
        extra = " write=failed";
        return typed(text, extra);
    }
    const auto landing = landingOf(context, text, waited);
    // A selection that appeared after the field was read (Chromium tells of Ctrl+A in a long
    // textarea up to a second late) would go under the paste just as one read at the press.
    if (const auto selected = selectionBeforePaste(context)) {
        extra += " selection=late";
        leftForPaste(*ticket, extra);
        return InsertAction::copyOnly(*selected);
    }
    const double sent = m_services.ticking.uptime();
    // The paste never happened: the text stays on the clipboard for the user to paste.
    if (!m_services.poster.postPaste(key)) {
        extra += " post=failed";
        return leftForPaste(*ticket, extra);
    }
    extra = " key=" + std::to_string(key);
    // A web page reads the clipboard as it changes hands, before it handles the key, and a busy
    // one handles the key seconds later or drops it altogether: only the words showing in its
    // field say they are in, whenever the page read them. Until they do, the user's clipboard
    // is not put back, so it can never be what the page pastes; words that never show stay on
    // the clipboard for one paste to bring them back.
    if (landing) {
        // Followed from the queue, which serves the page's reads of the clipboard meanwhile.
        m_following.emplace(Following{LandingWatch(m_services.accessibility, m_services.ticking, *landing),
                                     *ticket, sent + LandingWatch::limit, nullptr, action, {}});
        return action;
    }
    // Nothing asked for the text: nothing was pasted, whatever the keys did.
    if (!m_services.pasteboard.waitServed(ticket->changeCount, restoreLimit)) {
        extra += " served=no";
        return leftForPaste(*ticket, extra);
    }
    restoreAfterPaste(*ticket, extra);
    return action;
}

// Types the text; when it could not be typed, nothing was, and the text is left on the
// clipboard instead.
InsertAction Inserter::typed(const std::string& text, std::string& extra) {
    const TypingResult result = m_services.poster.typeText(text);
    if (result)
        return InsertAction::type();
    extra += std::string(" post=") + (result.kind == TypingResult::Kind::noKey ? "noKey" : "failed");
    return leaveOnClipboard(text, extra);
}

// Why the user's clipboard could not be held under our text, if it could not. A password
// manager's secret is meant to go, so it does not count.
std::optional<ClipboardKeeper::Skip> Inserter::unheld() {
    const auto skip = m_keeper.checkUserClipboard();
    if (skip && *skip != ClipboardKeeper::Skip::concealed)
        return skip;
    return std::nullopt;
}

// The text goes onto the clipboard for the user to paste, over their own clipboard, which is
// held and comes back once they have pasted. One that cannot be held is never given up for a
// text that the history keeps anyway, and the answer says the text is only there.
InsertAction Inserter::leaveOnClipboard(const std::string& text, std::string& extra) {
    if (const auto skip = unheld()) {
        if (extra.find(" restore=skip(") == std::string::npos)
            extra += " restore=skip(" + std::string(toString(*skip)) + ")";
        return InsertAction::refuse(RefuseReason::clipboardKept);
    }
    const auto ticket = m_keeper.writeForPaste(text);
    if (!ticket) {
        dropHeldLater();
        extra += " write=failed";
        return InsertAction::refuse(RefuseReason::clipboardKept);
    }
    return leftForPaste(*ticket, extra);
}

// Our text stays on the clipboard: the user's own comes back a moment after they have pasted
// it, unless they copy something else first. Until then it is held, however long that takes.
InsertAction Inserter::leftForPaste(const ClipboardKeeper::Ticket& ticket, std::string& extra,
                                    std::optional<Landing> unseen) {
    if (ticket.restores) {
        awaitPaste(ticket.changeCount, std::move(unseen));
        extra += " restore=afterPaste";
    }
    return InsertAction::copyOnly();
}

// The next read of the words counts as the user's paste; where they went to a web page that
// never showed them, only once they show there (or are read with another program in front).
void Inserter::awaitPaste(std::int64_t changeCount, std::optional<Landing> unseen) {
    // A read of the words before this moment was not the user's paste: a web page reads a new
    // clipboard as it changes hands, and its read reaches the queue only now.
    m_awaited = AwaitedPaste{changeCount, m_serves.load(), std::move(unseen)};
}

// What the clipboard delivered to the focused application, on the queue.
void Inserter::served(std::int64_t changeCount, std::uint64_t serve) {
    if (!m_awaited || m_awaited->changeCount != changeCount || serve <= m_awaited->after)
        return;
    if (!m_awaited->unseen) {
        m_awaited.reset();
        scheduleRestore(changeCount);
        return;
    }
    // The page that never showed the words reads them now: it may be handling the paste key
    // only now, long after it came, and read them again as it pastes. The user's clipboard
    // comes back once the words show there, never under that paste.
    if (m_awaited->confirming)
        return;
    m_awaited->confirming = true;
    confirmLanding(changeCount, m_services.ticking.uptime() + LandingWatch::limit);
}

// A snapshot read for a paste whose write failed waits for the next dictation, but no longer
// than a snapshot lives. The user's clipboard is still theirs then: dropping it loses nothing.
void Inserter::dropHeldLater() {
    if (const auto& prepared = m_keeper.prepared())
        m_queue.after(snapshotLifetime, [this, generation = prepared->generation] {
            m_keeper.dropPrepared(generation);
        });
}

// The user's clipboard comes back a moment after a paste the target took, unless it was never
// taken from them.
void Inserter::restoreAfterPaste(const ClipboardKeeper::Ticket& ticket, std::string& extra) {
    if (!ticket.restores) {
        extra += " restore=skip(" +
                 std::string(ticket.skip ? toString(*ticket.skip) : "unknown") + ")";
        return;
    }
    scheduleRestore(ticket.changeCount);
    std::ostringstream delay;
    delay << restoreDelay;
    extra += " restore=" + delay.str() + "s";
}

void Inserter::scheduleRestore(std::int64_t changeCount) {
    // Called once the target has read the pasted text. It may read it again as it handles
    // the paste (the list of targets, then a text target, sometimes twice), so the user's
    // clipboard comes back a little later.
    m_queue.after(restoreDelay, [this, changeCount] { m_keeper.restore(changeCount); });
}

FocusVerdict Inserter::verifyFocus(const DictationContext& context,
                                   std::optional<FocusCheck::Now>* last) {
    const AXElementBox* box =
        context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    if (!box)
        return FocusVerdict::unknown;
    const double started = m_services.ticking.uptime();
    for (;;) {
        const auto now = currentFocus(*box);
        if (last)
            *last = now;
        if (!now)
            return FocusVerdict::unknown;
        if (now->same)
            return FocusVerdict::same;
        if (now->pid == box->pid) {
            if (!now->hasElement)
                return FocusVerdict::unknown;
            // A field whose kind was never known, or a web page whose elements come and go
            // as it redraws, counts as the same while the role matches.
            if (box->editability == Editability::unknown)
                return FocusVerdict::same;
            if (box->webEngine && box->role && now->role && *box->role == *now->role)
                return FocusVerdict::same;
        }
        if (m_services.ticking.uptime() - started >= focusPatience)
            return FocusVerdict::changed;
        m_services.ticking.sleep(focusPollInterval);
    }
}

std::optional<FocusCheck::Now> Inserter::currentFocus(const AXElementBox& box) {
    AXSession session(m_services.accessibility, focusTimeoutMs, std::nullopt, m_services.ticking);
    // The element of the start is asked first whether it still holds the focus: one question
    // to its application, where finding the focus anew asks the desktop, then the application.
    if (box.element) {
        const auto focused = session.copy(box.element, "AXFocused");
        if (focused && std::holds_alternative<bool>(*focused) && std::get<bool>(*focused))
            return FocusCheck::Now{box.pid, true, box.role, std::nullopt, true};
        if (session.hung())
            return std::nullopt;
    }
    const auto app = session.focusedApplication();
    if (!app)
        return std::nullopt;
    const AXElement element = session.focusedElement(app->element);
    if (!element) {
        if (session.hung())
            return std::nullopt;
        return FocusCheck::Now{app->pid, false, std::nullopt, std::nullopt, false};
    }
    if (box.element && element->sameElement(*box.element))
        return FocusCheck::Now{app->pid, true, box.role, std::nullopt, true};
    const auto values = session.copyMany(element, {"AXRole", "AXSubrole"});
    if (session.hung())
        return std::nullopt;
    return FocusCheck::Now{app->pid, true, AXCast::string(AXCast::find(values, "AXRole")),
                           AXCast::string(AXCast::find(values, "AXSubrole")), false};
}

} // namespace talverin
