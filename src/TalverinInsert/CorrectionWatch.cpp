#include "TalverinInsert/CorrectionWatch.h"

#include "TalverinCore/CoreLog.h"
#include "TalverinCore/WordCorrections.h"
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXElementBox.h"
#include "TalverinInsert/AXSession.h"
#include "TalverinInsert/FieldUnits.h"
#include "Runtime/MainQueue.h"
#include "Runtime/Unicode.h"

#include <algorithm>
#include <map>
#include <utility>

#include <unicode/uchar.h>

namespace talverin {

struct CorrectionWatch::Sampler {
    AccessibilityBackend& backend;
    SecureInput& secureInput;
    std::function<bool()> isTrusted;
    Ticking ticking;
};

struct CorrectionWatch::Loop {
    std::uint64_t generation = 0;
    std::string inserted;
    Reader read;
    ChangeCallback onChange;
    std::optional<Replacement> latest;
    std::optional<Replacement> reported;
    // How many readings in a row have shown `latest`: a half-typed word shows up once.
    int agreeing = 0;
    std::optional<std::string> lastText;
    double start = 0;
    double lastChange = 0;
    double deadline = 0;
    std::optional<CorrectionSample> first;
    // Decided once, by the first reading whose text told it, and held to after that.
    std::optional<FieldUnit> unit;
};

namespace {

// Why a reading shows no words, as the log says it when the watch ends on one.
constexpr const char* left = "the field was left";
constexpr const char* unreadable = "the field could not be read";
constexpr const char* caretAway = "the caret moved away from the words";

bool sameElement(const AXElement& a, const AXElement& b) {
    return a == b || (a && b && a->sameElement(*b));
}

// The user went on typing after the corrected text rather than editing inside it.
bool continuesAfter(const std::string& text, const std::string& lastText) {
    if (!text.starts_with(lastText) || text.size() == lastText.size())
        return false;
    const std::u16string rest = Unicode::toUtf16(std::string_view(text).substr(lastText.size()));
    const UChar32 c = rest.empty() ? 0 : rest.front();
    return u_isUWhiteSpace(c) || u_ispunct(c);
}

} // namespace

CorrectionWatch::CorrectionWatch(AccessibilityBackend& backend, SecureInput& secureInput,
                                 std::function<bool()> isTrusted, std::int32_t ownPid,
                                 Ticking ticking)
    : m_sampler(std::make_shared<Sampler>(
          Sampler{backend, secureInput, std::move(isTrusted), std::move(ticking)})),
      m_ownPid(ownPid) {}

CorrectionWatch::~CorrectionWatch() {
    m_alive.end();
}

void CorrectionWatch::watch(const std::string& text, const DictationContext& context,
                            ChangeCallback onChange) {
    const auto* box = context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
    const auto length = static_cast<std::int64_t>(Unicode::codePointCount(text));
    if (context.isSecure || !context.isEditable || !context.selection.empty() || !box ||
        box->pid == m_ownPid || !box->insertionOffset || length < 1 || length > maxInserted) {
        stop();
        return;
    }
    Reader read = [sampler = m_sampler, token = context.elementToken, start = *box->insertionOffset,
                   inserted = Unicode::toUtf16(text)](Followed followed, SampleDone done) {
        WorkerPool::async([sampler, token, start, inserted, followed, done = std::move(done)] {
            auto reading = CorrectionWatch::sampleWith(*sampler, token, start, inserted, followed);
            MainQueue::post([done, reading = std::move(reading)] { done(reading); });
        });
    };
    track(text, std::move(read), std::move(onChange));
}

void CorrectionWatch::stop() {
    ++m_generation;
    if (m_flush) {
        auto flushing = std::move(m_flush);
        m_flush = nullptr;
        flushing();
    }
}

void CorrectionWatch::flush(Loop& loop) {
    // A word that has not stood unchanged for a while may be half typed ("Thu" on the way to
    // "Thursday"): a new press or a focus change must not make it a permanent rule. Taking a
    // report back needs no confirmation.
    if (loop.latest && (loop.agreeing < 2 || Clock::continuous() < loop.lastChange + settle))
        return;
    if (loop.latest == loop.reported)
        return;
    loop.reported = loop.latest;
    if (loop.onChange)
        loop.onChange(loop.latest);
}

void CorrectionWatch::track(const std::string& text, Reader read, ChangeCallback onChange) {
    stop();
    auto loop = std::make_shared<Loop>();
    loop->generation = m_generation;
    loop->inserted = text;
    loop->read = std::move(read);
    loop->onChange = std::move(onChange);
    loop->start = Clock::continuous();
    loop->lastChange = loop->start;
    loop->deadline = loop->start + lifetime;
    m_flush = [loop] { flush(*loop); };
    next(loop);
}

void CorrectionWatch::next(const std::shared_ptr<Loop>& loop) {
    if (Clock::continuous() >= loop->deadline) {
        end(loop, "a minute has passed");
        return;
    }
    MainQueue::after(loop->first ? interval : firstInterval, [this, alive = m_alive.token(), loop] {
        if (!alive || loop->generation != m_generation)
            return;
        Followed followed{.unit = loop->unit};
        if (loop->first)
            followed.tail = loop->first->tailLength;
        loop->read(followed, [this, alive, loop](Reading reading) {
            if (!alive || loop->generation != m_generation)
                return;
            step(loop, std::move(reading));
        });
    });
}

void CorrectionWatch::step(const std::shared_ptr<Loop>& loop, Reading reading) {
    Loop& l = *loop;
    const double now = Clock::continuous();
    const auto& s = reading.sample;
    // An application too slow to answer has not shown that the user left the field, nor that
    // the paste did not land: ending here would lose a correction seen once and not yet
    // confirmed, or the whole watch on a busy machine. The lifetime still bounds a field that
    // never answers again.
    if (reading.unanswered)
        return next(loop);
    if (s && !l.unit)
        l.unit = s->unit;
    // Before the words are seen, a reading the user's typing tore counts as one that showed
    // nothing: a field that never reads steadily gets no more time than one that cannot be read.
    if (!l.first) {
        if (s && s->text == l.inserted)
            l.first = s;
        else if (now - l.start >= firstWait)
            return end(loop, s || reading.why == caretAway
                                 ? "the field never showed the words as put in"
                                 : reading.why ? reading.why
                                               : unreadable);
        return next(loop);
    }
    // The user typed between the questions of one reading: the next reading tells.
    if (reading.unsteady)
        return next(loop);
    if (!s || s->prefix != l.first->prefix || s->suffix != l.first->suffix)
        return end(loop, s ? "the text around the words changed" : reading.why ? reading.why : left);
    const auto r = WordCorrections::replacement(l.inserted, s->text);
    if (r && r == l.latest) {
        ++l.agreeing;
        l.lastText = s->text;
        if (now >= l.lastChange + settle)
            flush(l);
    } else if (r) {
        l.latest = r;
        l.agreeing = 1;
        l.lastChange = now;
        l.lastText = s->text;
    } else {
        if (l.lastText && continuesAfter(s->text, *l.lastText))
            return end(loop, "the user typed on after the words");
        if (!l.latest) {
            l.lastText.reset();
            if (now >= l.lastChange + settle)
                flush(l);
        } else {
            l.latest.reset();
            l.agreeing = 0;
            l.lastChange = now;
            l.lastText.reset();
        }
    }
    next(loop);
}

void CorrectionWatch::end(const std::shared_ptr<Loop>& loop, const char* why) {
    if (loop->generation != m_generation)
        return;
    if (why)
        CoreLog::write(std::string("Corrections: no longer followed: ") + why);
    stop();
}

std::optional<CorrectionWatch::CorrectionSample>
CorrectionWatch::sample(const std::optional<ElementToken>& token, std::int64_t start,
                        const std::string& inserted, Followed followed) {
    return sampleWith(*m_sampler, token, start, Unicode::toUtf16(inserted), followed).sample;
}

CorrectionWatch::Reading CorrectionWatch::sampleWith(Sampler& sampler,
                                                     const std::optional<ElementToken>& token,
                                                     std::int64_t start,
                                                     const std::u16string& inserted,
                                                     const Followed& followed) {
    const auto* box = token ? token->as<AXElementBox>() : nullptr;
    if (!sampler.isTrusted() || sampler.secureInput.isSecureEventInputEnabled() || !box)
        return {};
    AXSession session(sampler.backend, sampleTimeoutMs, sampleBudget, sampler.ticking);
    auto reading = readSpan(sampler, session, *box, start, inserted, followed);
    reading.unanswered = !reading.sample && session.hung();
    return reading;
}

CorrectionWatch::Reading CorrectionWatch::readSpan(Sampler& sampler, AXSession& session,
                                                   const AXElementBox& box, std::int64_t start,
                                                   const std::u16string& inserted,
                                                   const Followed& followed) {
    const auto& tail = followed.tail;
    const auto app = session.focusedApplication();
    if (!app || app->pid != box.pid)
        return {.why = app ? left : unreadable};
    const AXElement focused = session.focusedElement(app->element);
    if (!focused || !sameElement(focused, box.element))
        return {.why = focused ? left : unreadable};

    const auto values = session.copyMany(
        focused, {"AXRole", "AXSubrole", "AXNumberOfCharacters", "AXSelectedTextRange"});
    const auto role = AXCast::string(AXCast::find(values, "AXRole"));
    const auto subrole = AXCast::string(AXCast::find(values, "AXSubrole"));
    if (values.empty() || !role)
        return {.why = unreadable};
    if (*role == "AXSecureTextField" || subrole == "AXSecureTextField")
        return {.why = "the field became a password field"};
    const auto n = AXCast::number(AXCast::find(values, "AXNumberOfCharacters"));
    const auto selection = AXCast::range(AXCast::find(values, "AXSelectedTextRange"));
    if (!n || !selection)
        return {.why = unreadable};
    if (start > *n)
        return {.why = "the text before the words was cut"};
    if (selection->location < start)
        return {.why = caretAway};

    // At first the caret stands just after the inserted text, which the field counts in its
    // own units: code points, or UTF-16 units in Qt.
    if (!tail && (selection->length != 0 ||
                  !FieldUnits::unitOf(inserted, selection->location - start, followed.unit)))
        return {.why = caretAway};
    const std::int64_t span = tail ? *n - start - *tail : selection->location - start;
    if (span < 1 || span > *n - start || span > maxSpan)
        return {.why = "the words were deleted or grew too long to follow"};
    const std::int64_t end = start + span;
    if (selection->location > end || selection->length < 0 ||
        selection->location + selection->length > end)
        return {.why = caretAway};

    const std::int64_t p = std::min(start, aroundLength);
    const std::int64_t q = std::min(*n - end, aroundLength);
    if (sampler.secureInput.isSecureEventInputEnabled())
        return {.why = unreadable};
    auto read =
        AXCast::string(session.copy(focused, "AXStringForRange", AXRange{start - p, p + span + q}));
    if (!read && start == 0 && span == *n)
        read = AXCast::string(session.copy(focused, "AXValue"));
    if (!read)
        return {.why = unreadable};
    const std::u16string units = Unicode::toUtf16(*read);
    // The count and the text are separate questions: a text of another length than the count
    // promised was changed in between.
    const auto unit = FieldUnits::unitOf(units, p + span + q, followed.unit);
    if (!unit)
        return {.unsteady = true};
    const auto spanStart = FieldUnits::utf16Offset(units, p, *unit);
    const auto spanEnd = FieldUnits::utf16Offset(units, p + span, *unit);
    const auto part = [&](std::int64_t from, std::int64_t to) {
        return Unicode::toUtf8(std::u16string_view(units).substr(
            static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    };
    return {CorrectionSample{part(spanStart, spanEnd), part(0, spanStart),
                             part(spanEnd, static_cast<std::int64_t>(units.size())), *n - end,
                             FieldUnits::tellsUnit(units) ? unit : followed.unit}};
}

} // namespace talverin
