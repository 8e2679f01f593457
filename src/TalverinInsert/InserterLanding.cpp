#include "TalverinInsert/Inserter.h"

#include "Runtime/Unicode.h"
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXSession.h"
#include "TalverinInsert/ContextRules.h"

// How the inserter knows that words pasted into a web page are in its field: Chromium and
// Electron read the clipboard before they handle the paste key, and a busy page handles the key
// seconds later or drops it.

namespace talverin {

// A web page's field, from what the read found: nothing is asked of the page on the way to the
// paste key. A field whose count was not read is still watched, by the words before its caret.
// Where no read found the field (its program was too busy to answer while the user spoke), a
// web engine's program is watched all the same: its field focused now, or, when even that does
// not answer, whatever it focuses once it does.
std::optional<Inserter::Landing> Inserter::landingOf(const DictationContext& context,
                                                     const std::string& text, bool waited) {
    const auto* box = context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    if (box) {
        if (!box->webEngine || !box->element)
            return std::nullopt;
        Landing landing{box->element, box->characterCount, text, box->pid,
                        static_cast<std::int64_t>(Unicode::codePointCount(context.selection))};
        // Read before the earlier words showed in the same field: its length then would take
        // those words for these, which may well be the same.
        if (waited && m_lastLanded && landing.element &&
            landing.element->sameElement(*m_lastLanded->field))
            landing.countBefore = m_lastLanded->count;
        return landing;
    }
    const auto front = m_services.accessibility.frontmostApplication();
    if (!front || WebEngines::classify(front->bundleID, front->bundleLocation) == WebEngine::none)
        return std::nullopt;
    Landing landing{nullptr, std::nullopt, text, front->pid};
    AXSession session(m_services.accessibility, focusTimeoutMs, focusPatience,
                      m_services.ticking);
    if (const auto app = session.focusedApplication(); app && app->pid == front->pid)
        if ((landing.element = session.focusedElement(app->element)))
            landing.countBefore =
                AXCast::number(session.copy(landing.element, "AXNumberOfCharacters"));
    return landing;
}

// Looks at the page until it shows what it did with the words, then answers the insertion:
// inserted, and the user's clipboard back a moment later; a selection it took undone; or, when
// the page went away or the limit passed, not seen, the words left on the clipboard for the user
// to paste.
void Inserter::follow() {
    Following& following = *m_following;
    using Seen = LandingWatch::Seen;
    const LandingWatch::Look look = following.watch.look();
    const double now = m_services.ticking.uptime();
    std::string extra;
    switch (look.seen) {
    case Seen::words:
        extra = " landing=seen";
        m_lastLanded.reset();
        if (following.watch.field() && following.watch.lastCount())
            m_lastLanded = Landed{following.watch.field(), *following.watch.lastCount(),
                                  following.watch.landing().words};
        restoreAfterPaste(following.ticket, extra);
        return endFollowing(following.action, extra);
    case Seen::restored:
        extra = " undo=seen";
        leftForPaste(following.ticket, extra);
        return endFollowing(InsertAction::copyOnly(RefuseReason::selectionTooLarge), extra);
    case Seen::tookTooMuch:
        // The page pasted over a selection that none of its reads reported: a key pressed in a
        // long textarea, the hold key among them, makes Chromium say "nothing selected" of a
        // whole document for a second or more, and longer on a busy machine. A selection that
        // long is never to be replaced, and the undo chord takes the paste back, only where the
        // field still has the focus: anywhere else it would take back something of the user's.
        extra = " landing=overSelection";
        if (!following.watch.holdsFocus())
            return endReplaced(extra + " undo=notFocused");
        if (!m_services.poster.postUndo())
            return endReplaced(extra + " undo=failed");
        following.extra += extra;
        following.watch.startUndo();
        following.until = now + LandingWatch::limit;
        break;
    case Seen::pageGone:
        extra = " landing=pageGone";
        leftForPaste(following.ticket, extra);
        return endFollowing(InsertAction::copyOnly(RefuseReason::pasteNotSeen), extra);
    case Seen::nothing:
        if (now < following.until)
            break;
        if (following.watch.undoing())
            return endReplaced(" undo=unseen");
        extra = " landing=unseen";
        leftForPaste(following.ticket, extra, following.watch.landing());
        return endFollowing(InsertAction::copyOnly(RefuseReason::pasteNotSeen), extra);
    }
    m_queue.after(look.pause, [this] { follow(); });
}

// The page's text stands replaced by the words, or emptied, and nothing here can bring it back:
// the user is told that it was and how (the page's own undo), and the words wait on the
// clipboard as well.
void Inserter::endReplaced(std::string extra) {
    leftForPaste(m_following->ticket, extra);
    endFollowing(InsertAction::copyOnly(RefuseReason::selectionReplaced), extra);
}

void Inserter::endFollowing(InsertAction action, const std::string& extra) {
    Following done = std::move(*m_following);
    m_following.reset();
    done.finish(action, done.extra + extra);
    m_queue.async([this] { runWaiting(); });
}

// The same rule as at the press, asked once more just before the paste key of a dictation that
// found nothing selected: a selection too long to read, or one not handed over, is not replaced.
// Where no read got as far as the selection (every one ran out of time) and the field does not
// answer now either, nothing says the user did not select the whole document before speaking.
std::optional<RefuseReason> Inserter::selectionBeforePaste(const DictationContext& context) {
    const auto* box = context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    if (!box || !box->element || !context.selection.empty() || box->keysOnly)
        return std::nullopt;
    // A web page may be busy with a paste of its own just now (the one this insertion waited
    // for): it is given the time a slow page's question takes, as the landing watch gives it.
    AXSession session(m_services.accessibility,
                      box->webEngine ? LandingWatch::questionTimeoutMs : focusTimeoutMs,
                      box->webEngine ? LandingWatch::lookPatience : focusPatience,
                      m_services.ticking);
    const auto range = AXCast::range(session.copy(box->element, "AXSelectedTextRange"));
    if (!range && session.hung() && context.partial)
        return RefuseReason::selectionNotRead;
    if (!range || range->length < 1)
        return std::nullopt;
    if (range->length > selectionReadLimit)
        return RefuseReason::selectionTooLarge;
    // A selection that appeared since the read and can be read is the user's to paste over.
    if (AXCast::string(session.copy(box->element, "AXSelectedText")))
        return std::nullopt;
    return RefuseReason::selectionNotRead;
}

// Looks at the page's field after it read words it had not shown: once they show, or were read
// with another program in front (the user pasted them there), the user's clipboard comes back;
// while they do not, the words stay, and a later read is looked at in the same way.
void Inserter::confirmLanding(std::int64_t changeCount, double until) {
    const auto& pending = m_keeper.pending();
    if (!m_awaited || m_awaited->changeCount != changeCount || !pending ||
        pending->ours != changeCount) {
        m_awaited.reset();
        return;
    }
    const auto front = frontPid();
    LandingWatch watch(m_services.accessibility, m_services.ticking, *m_awaited->unseen);
    if ((front && *front != watch.landing().pid) || watch.look().seen == LandingWatch::Seen::words) {
        m_awaited.reset();
        scheduleRestore(changeCount);
        return;
    }
    if (m_services.ticking.uptime() >= until) {
        m_awaited->confirming = false;
        m_awaited->after = m_serves.load();
        return;
    }
    m_queue.after(LandingWatch::shortestPause,
                  [this, changeCount, until] { confirmLanding(changeCount, until); });
}

} // namespace talverin
