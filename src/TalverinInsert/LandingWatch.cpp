#include "TalverinInsert/LandingWatch.h"

#include "Runtime/Unicode.h"
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXSession.h"

#include <algorithm>
#include <vector>

namespace talverin {

namespace {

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

LandingWatch::LandingWatch(AccessibilityBackend& accessibility, Ticking ticking, Landing landing)
    : m_accessibility(accessibility), m_ticking(std::move(ticking)), m_landing(std::move(landing)),
      m_field(m_landing.element) {}

std::string LandingWatch::asShown(const std::string& text) {
    std::u32string codePoints = Unicode::toUtf32(text);
    while (!codePoints.empty() && Unicode::isWhitespaceOrNewline(codePoints.back()))
        codePoints.pop_back();
    return Unicode::toUtf8(codePoints);
}

LandingWatch::Look LandingWatch::look() {
    const double started = m_ticking.uptime();
    const Seen found = seen();
    const double cost = m_ticking.uptime() - started;
    return Look{found, std::max(shortestPause, pausePerCost * cost)};
}

// The field is the one the page focuses now, where its keys go; once the page is no longer
// in front, the one it focused last. The words count only standing just before a caret with
// nothing selected; in the field the reads found, its length must have moved too, so that words
// that stood there before the paste do not count.
LandingWatch::Seen LandingWatch::seen() {
    if (!m_accessibility.runningApplication(m_landing.pid))
        return Seen::pageGone;
    AXSession session(m_accessibility, questionTimeoutMs, lookPatience, m_ticking);
    // An undo went to the field that lost its text, and that field is the one to get it back.
    if (!m_undoing)
        if (const auto app = session.focusedApplication(); app && app->pid == m_landing.pid)
            if (AXElement focused = session.focusedElement(app->element))
                m_field = std::move(focused);
    if (!m_field)
        return Seen::nothing;
    const auto count = AXCast::number(session.copy(m_field, "AXNumberOfCharacters"));
    m_lastCount = count;
    const bool lost = lostTooMuch(m_field, count);
    if (m_undoing)
        return count && !lost ? Seen::restored : Seen::nothing;
    if (lost)
        return Seen::tookTooMuch;
    if (session.hung() || m_landing.words.empty())
        return Seen::nothing;
    if (isLanding(m_field) && count && m_landing.countBefore && *count == *m_landing.countBefore &&
        m_landing.replacing == 0)
        return Seen::nothing;
    const auto range = AXCast::range(session.copy(m_field, "AXSelectedTextRange"));
    if (!range || range->length != 0)
        return Seen::nothing;
    // As pasted, and without the space or line break after them, which an editor may drop at
    // the end of its text.
    std::vector<std::string> forms{m_landing.words};
    if (std::string trimmed = asShown(m_landing.words); trimmed != m_landing.words)
        forms.push_back(std::move(trimmed));
    for (const std::string& words : forms) {
        // A web engine counts in code points.
        const auto length = static_cast<std::int64_t>(Unicode::codePointCount(words));
        if (words.empty() || range->location < length)
            continue;
        const auto before = AXCast::string(
            session.copy(m_field, "AXStringForRange", AXRange{range->location - length, length}));
        if (before && sameBesideSpaces(*before, words))
            return Seen::words;
    }
    return Seen::nothing;
}

bool LandingWatch::holdsFocus() {
    AXSession session(m_accessibility, questionTimeoutMs, lookPatience, m_ticking);
    const auto app = session.focusedApplication();
    if (!app || app->pid != m_landing.pid || !m_field)
        return false;
    const AXElement focused = session.focusedElement(app->element);
    return focused && focused->sameElement(*m_field);
}

bool LandingWatch::isLanding(const AXElement& element) const {
    return m_landing.element && element &&
           (element == m_landing.element || element->sameElement(*m_landing.element));
}

// Whether the field the reads found, at `count` characters, lost more to the words than a
// selection may hold.
bool LandingWatch::lostTooMuch(const AXElement& element, std::optional<std::int64_t> count) const {
    if (!count || !m_landing.countBefore || !isLanding(element))
        return false;
    const auto words = static_cast<std::int64_t>(Unicode::codePointCount(m_landing.words));
    return *m_landing.countBefore + words - *count - m_landing.replacing > selectionReadLimit;
}

} // namespace talverin
