#include "TalverinInsert/Inserter.h"

#include "Runtime/Unicode.h"
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXSession.h"
#include "TalverinInsert/ContextRules.h"

// How the inserter knows that words pasted into a web page are in its field: Chromium and
// Electron read the clipboard before they handle the paste key, and a busy page handles the key
// seconds later or drops it.

namespace talverin {

namespace {

// The words as the field shows them before its caret: an editor may drop a trailing space or
// line break it has no use for.
std::string withoutTrailingWhitespace(const std::string& text) {
    std::u32string codePoints = Unicode::toUtf32(text);
    while (!codePoints.empty() && Unicode::isWhitespaceOrNewline(codePoints.back()))
        codePoints.pop_back();
    return Unicode::toUtf8(codePoints);
}

// Equal but for the kind of each space: a rich text field keeps a space at a text's edge as a
// no-break space.
bool sameBesideSpaces(const std::string& shown, const std::string& words) {
    auto plain = [](const std::string& text) {
        std::u32string codePoints = Unicode::toUtf32(text);
        for (char32_t& c : codePoints)
            if (Unicode::isBlank(c))
                c = U' ';
        return codePoints;
    };
    return plain(shown) == plain(words);
}

} // namespace

// A web page's field, from what the read found: nothing is asked of the page on the way to the
// paste key. A field whose count was not read is still watched, by the words before its caret.
// Where no read found the field (its program was too busy to answer while the user spoke), a
// web engine's program is watched all the same: its field focused now, or, when even that does
// not answer, whatever it focuses once it does.
std::optional<Inserter::Landing> Inserter::landingOf(const DictationContext& context,
                                                     const std::string& text) {
    const auto* box = context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    const std::string words = withoutTrailingWhitespace(text);
    if (box) {
        if (!box->webEngine || !box->element)
            return std::nullopt;
        return Landing{box->element, box->characterCount, words, box->pid,
                       static_cast<std::int64_t>(Unicode::codePointCount(context.selection))};
    }
    const auto front = m_services.accessibility.frontmostApplication();
    if (!front || WebEngines::classify(front->bundleID, front->bundleLocation) == WebEngine::none)
        return std::nullopt;
    Landing landing{nullptr, std::nullopt, words, front->pid};
    AXSession session(m_services.accessibility, focusTimeoutMs, focusPatience,
                      m_services.ticking);
    if (const auto app = session.focusedApplication(); app && app->pid == front->pid)
        if ((landing.element = session.focusedElement(app->element)))
            landing.countBefore =
                AXCast::number(session.copy(landing.element, "AXNumberOfCharacters"));
    return landing;
}

// Looks at the field until the words show in it or the limit passes, then answers the insertion:
// inserted, and the user's clipboard back a moment later; or not seen, the words left on the
// clipboard for the user to paste.
void Inserter::watchLanding() {
    Watch& watch = *m_landing;
    const double now = m_services.ticking.uptime();
    std::optional<std::int64_t> count;
    if (watch.undoing) {
        AXSession session(m_services.accessibility, focusTimeoutMs, focusPatience,
                          m_services.ticking);
        count = AXCast::number(session.copy(watch.landing.element, "AXNumberOfCharacters"));
        const bool restored = count && !tookTooMuch(watch.landing, *count);
        if (!restored && now < watch.until) {
            m_queue.after(landingPoll, [this] { watchLanding(); });
            return;
        }
        return finishUndo(restored);
    }
    const bool landed = landedNow(watch.landing, &count);
    if (!landed && now < watch.until) {
        m_queue.after(landingPoll, [this] { watchLanding(); });
        return;
    }
    // The page pasted over a selection that none of its reads reported: a key pressed in a long
    // textarea, the hold key among them, makes Chromium say "nothing selected" of a whole
    // document for a second or more, and longer on a busy machine. A selection that long is
    // never to be replaced, and the undo chord takes the paste back, only where the field still
    // has the focus: anywhere else it would take back something of the user's.
    if (landed && count && tookTooMuch(watch.landing, *count)) {
        watch.extra += " landing=overSelection";
        if (!holdsFocus(watch.landing)) {
            watch.extra += " undo=notFocused";
            return finishUndo(false);
        }
        if (!m_services.poster.postUndo())
            return finishUndo(false);
        watch.undoing = true;
        watch.until = now + landingLimit;
        m_queue.after(landingPoll, [this] { watchLanding(); });
        return;
    }
    Watch done = std::move(*m_landing);
    m_landing.reset();
    std::string extra = done.extra;
    if (!landed) {
        extra += " landing=unseen";
        leftForPaste(done.ticket, extra, done.landing);
        return done.finish(InsertAction::copyOnly(RefuseReason::pasteNotSeen), extra);
    }
    extra += " landing=seen";
    restoreAfterPaste(done.ticket, extra);
    done.finish(done.action, extra);
}

// The words were left out of a document that got its text back, or that did not: either way
// they wait on the clipboard, and the answer is the one a selection too long gets.
void Inserter::finishUndo(bool restored) {
    Watch done = std::move(*m_landing);
    m_landing.reset();
    std::string extra = done.extra;
    if (extra.find(" undo=") == std::string::npos)
        extra += restored ? " undo=seen" : " undo=unseen";
    leftForPaste(done.ticket, extra);
    done.finish(InsertAction::copyOnly(RefuseReason::selectionTooLarge), extra);
}

// Whether the page's field is where the desktop's keys go now.
bool Inserter::holdsFocus(const Landing& landing) {
    AXSession session(m_services.accessibility, focusTimeoutMs, focusPatience,
                      m_services.ticking);
    const auto app = session.focusedApplication();
    if (!app || app->pid != landing.pid || !landing.element)
        return false;
    const AXElement focused = session.focusedElement(app->element);
    return focused && focused->sameElement(*landing.element);
}

// Whether the field, at `count` characters, lost more to the words than a selection may hold.
bool Inserter::tookTooMuch(const Landing& landing, std::int64_t count) const {
    if (!landing.countBefore)
        return false;
    const auto words = static_cast<std::int64_t>(Unicode::codePointCount(landing.words));
    return *landing.countBefore + words - count - landing.replacing > selectionReadLimit;
}

// The field's count changed, or, where the words took the place of as many characters (a voice
// edit) or the count was not known, the words stand just before a caret with nothing selected.
bool Inserter::landedNow(const Landing& landing, std::optional<std::int64_t>* counted) {
    AXSession session(m_services.accessibility, focusTimeoutMs, focusPatience,
                      m_services.ticking);
    AXElement element = landing.element;
    if (!element) {
        const auto app = session.focusedApplication();
        if (!app || !(element = session.focusedElement(app->element)))
            return false;
    }
    const auto count = AXCast::number(session.copy(element, "AXNumberOfCharacters"));
    if (counted)
        *counted = count;
    if (count && landing.countBefore && *count != *landing.countBefore)
        return true;
    if (session.hung() || landing.words.empty())
        return false;
    const auto range = AXCast::range(session.copy(element, "AXSelectedTextRange"));
    // A web engine counts in code points.
    const auto length = static_cast<std::int64_t>(Unicode::codePointCount(landing.words));
    if (!range || range->length != 0 || range->location < length)
        return false;
    const auto before = AXCast::string(session.copy(
        element, "AXStringForRange", AXRange{range->location - length, length}));
    return before && sameBesideSpaces(*before, landing.words);
}

// The same rule as at the press, asked once more just before the paste key of a dictation that
// found nothing selected: a selection too long to read, or one not handed over, is not replaced.
// Where no read got as far as the selection (every one ran out of time) and the field does not
// answer now either, nothing says the user did not select the whole document before speaking.
std::optional<RefuseReason> Inserter::selectionBeforePaste(const DictationContext& context) {
    const auto* box = context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    if (!box || !box->element || !context.selection.empty() || box->keysOnly)
        return std::nullopt;
    AXSession session(m_services.accessibility, focusTimeoutMs, focusPatience,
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

// Looks at the page's field after it read words it had not shown: once they show, the user's
// clipboard comes back; while they do not, the words stay, and the next read is looked at in
// the same way.
void Inserter::confirmLanding(std::int64_t changeCount, Landing landing, double until) {
    const auto& pending = m_keeper.pending();
    if (!pending || pending->ours != changeCount)
        return;
    // Read while another program is in front: the user pasted the words there.
    const auto front = frontPid();
    if ((front && *front != landing.pid) || landedNow(landing)) {
        scheduleRestore(changeCount);
        return;
    }
    if (m_services.ticking.uptime() >= until) {
        awaitPaste(changeCount, std::move(landing));
        return;
    }
    m_queue.after(landingPoll, [this, changeCount, landing = std::move(landing), until]() mutable {
        confirmLanding(changeCount, std::move(landing), until);
    });
}

} // namespace talverin
