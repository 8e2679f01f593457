/*
 * Builds what the pill shows for each state: a key, a leading mark, a label or live text, a width,
 * an accessibility label and, for label states, an announcement. make switches on the state's kind
 * and hands each case to labelFace or liveFace. labelFace sizes the pill from the measured title
 * and detail. liveFace leaves the width to make, which sets it from fixed layout constants.
 * liveWidth later reports how much of that width is left for the live words once the lead, the
 * optional timer and the trailing stop or padding are taken out. A hidden state yields no face.
 */
#include "TalverinPill/PillFace.h"

#include "Runtime/Unicode.h"
#include "TalverinPill/PillCopy.h"
#include "TalverinPill/PillLayout.h"

#include <algorithm>
#include <cmath>

namespace talverin {
namespace {

using Mark = PillFace::Mark;
using Text = PillFace::Text;
using Tone = PillFace::Tone;

// Joins title and detail with a comma, for example title "A" and detail "B" give "A, B". Without a
// detail the title stands alone.
std::string withDetail(std::string_view title, const std::optional<std::string>& detail) {
    std::string label(title);
    if (detail)
        label += ", " + *detail;
    return label;
}

// A state shown as a title with an optional detail; every such state announces itself.
PillFace labelFace(const PillState& state, const PillCopy& copy,
                   const std::optional<std::string>& microphone, const PillMeasure& measure,
                   std::string key, Mark mark, std::string_view title,
                   std::optional<std::string> detail, bool accentDetail = false) {
    PillFace face;
    face.kind = state.kind();
    face.key = std::move(key);
    // labelWidth reads the mark, so it has to run before the mark is moved into the face on the
    // next line.
    face.width = PillFace::labelWidth(mark, title, detail, measure);
    face.mark = std::move(mark);
    // The spoken label uses the same detail as the width, which is read here before the detail is
    // moved into the text below.
    face.accessibilityLabel = withDetail(title, detail);
    face.text = Text::label(std::string(title), std::move(detail), accentDetail);
    // This announcement is what separates label states from live ones, which liveFace never gives
    // one.
    face.announcement = copy.announcement(state, microphone);
    return face;
}

std::string textOf(std::string_view text) {
    return std::string(text);
}

// A state that shows the live words; a screen reader is not interrupted by these.
PillFace liveFace(const PillState& state, const PillCopy& copy, std::string key, Mark mark) {
    PillFace face;
    face.kind = state.kind();
    face.key = std::move(key);
    face.mark = std::move(mark);
    // No width or accessibility label is set here; make fills both for each live state.
    face.text = Text::live(state.liveText(), textOf(copy.listening()));
    return face;
}

} // namespace

// The width of each kind of leading mark. The value after the switch covers a kind outside the
// listed cases.
double PillFace::markWidth(const Mark& mark) {
    switch (mark.kind()) {
    case Mark::Kind::bars:
        return 39;
    case Mark::Kind::dots:
        return 23;
    case Mark::Kind::check:
    case Mark::Kind::symbol:
        return 24;
    case Mark::Kind::recording:
        return 16;
    }
    return 24;
}

// Leading padding, the mark and the gap that follows it. For bars this is padLead + 39 + gap.
double PillFace::leadWidth(const Mark& mark) {
    return PillLayout::padLead + markWidth(mark) + PillLayout::gap;
}

double PillFace::labelWidth(const Mark& mark, std::string_view title,
                            const std::optional<std::string>& detail, const PillMeasure& measure) {
    using namespace PillLayout;
    double width = leadWidth(mark);
    // Each text is rounded up on its own, as it is drawn: two widths with fractions could
    // otherwise sum to a pill one point too narrow for them.
    if (!title.empty())
        width += std::ceil(measure(title, textSize, titleWeight, false));
    // An empty detail adds neither its width nor detailGap, so the pill is sized as if no detail
    // were present.
    if (detail && !detail->empty())
        width += std::ceil(measure(*detail, textSize, detailWeight, false)) + detailGap;
    // The trailing padding is added before pillWidth turns the sum into the pill's width.
    return pillWidth(width + padTrail);
}

// Only live faces have room for streaming words, so label faces give nullopt.
std::optional<double> PillFace::liveWidth(const PillMeasure& measure) const {
    if (text.kind() != Text::Kind::live)
        return std::nullopt;
    double taken = leadWidth(mark);
    if (timer)
        taken += PillLayout::timerWidth(measure) + PillLayout::gap;
    // With a stop button the trailing part is its padding, hit size and gap; without one it is
    // only the trailing padding.
    taken +=
        stop() ? PillLayout::padStop + PillLayout::stopHit + PillLayout::gap : PillLayout::padTrail;
    // A pill too narrow for its fixed parts leaves zero room rather than a negative width.
    return std::max(0.0, width - taken);
}

std::optional<PillFace> PillFace::make(const PillState& state, PillLang lang,
                                       const std::optional<std::string>& microphone,
                                       const PillMeasure& measure) {
    const PillCopy copy(lang);
    using Kind = PillState::Kind;
    // The lambda binds the state, copy, microphone and measure once, so each case below passes
    // only its key, mark and texts.
    auto label = [&](std::string key, Mark mark, std::string_view title,
                     std::optional<std::string> detail, bool accentDetail = false) {
        return labelFace(state, copy, microphone, measure, std::move(key), std::move(mark), title,
                         std::move(detail), accentDetail);
    };
    switch (state.kind()) {
    case Kind::hidden:
        return std::nullopt;
    case Kind::listening: {
        PillFace face = liveFace(state, copy, "listening", Mark::bars());
        face.width = PillLayout::listeningWidth;
        // liveFace sets no accessibility label, so listening takes the listening text as its
        // label.
        face.accessibilityLabel = textOf(copy.listening());
        return face;
    }
    case Kind::handsFree: {
        PillFace face = liveFace(state, copy, "handsFree", Mark::recording());
        face.timer = PillCopy::timer(state.elapsed());
        face.stopLabel = textOf(copy.stop());
        face.width = PillLayout::handsFreeWidth;
        // The timer text doubles as the spoken detail, so hands-free reads as its title followed
        // by the elapsed time.
        face.accessibilityLabel = withDetail(copy.handsFree(), face.timer);
        return face;
    }
    case Kind::polishing:
        // Pasting is a sub-case of polishing: it gets its own key and names the app that is being
        // waited for.
        if (state.isPasting())
            return label("pasting", Mark::dots(), copy.pasting(), copy.waitingFor(state.appName()));
        return label("polishing", Mark::dots(), copy.polishing(), std::nullopt);
    case Kind::inserted:
        // A late microphone takes the place of the undo hint: the beginning of what was said
        // may be missing, which the user cannot see in the words unless told.
        if (state.micStart() == PillState::MicStart::late)
            return label("inserted.micLate", Mark::check(), copy.inserted(),
                         textOf(copy.micStartedLate()));
        return label("inserted", Mark::check(), copy.inserted(), textOf(copy.undoHint()));
    case Kind::voiceEdit: {
        const int words = state.selectionWords();
        // The word count is part of the key, so a change in the selection size, for example from 2
        // to 3 words, gives "voiceEdit.3", a new key.
        return label("voiceEdit." + std::to_string(words), Mark::symbol("pencil", Tone::accent),
                     copy.voiceEdit(), copy.selected(words));
    }
    case Kind::copied: {
        // The common chord keeps the plain key, under which the pill's pictures are known.
        const PasteChord chord = state.pasteChord();
        const std::string key = chord == PasteChord::ctrlV
                                    ? std::string("copied")
                                    : "copied." + std::string(toString(chord));
        return label(key, Mark::symbol("doc.on.clipboard", Tone::neutral), copy.copied(),
                     textOf(copy.pasteHint(chord)));
    }
    case Kind::learned: {
        // After trimming, a word made only of whitespace gives no detail and the key "learned.".
        // Only this state asks for an accented detail.
        std::string word = Unicode::trimWhitespaceAndNewlines(state.word());
        std::optional<std::string> detail;
        if (!word.empty())
            detail = word;
        return label("learned." + word, Mark::symbol("sparkles", Tone::accent), copy.learned(),
                     std::move(detail), true);
    }
    case Kind::offline:
        return label("offline", Mark::symbol("wifi.slash", Tone::neutral), copy.offline(),
                     textOf(copy.offlineDetail()));
    case Kind::silence: {
        if (state.micStart() == PillState::MicStart::late)
            return label("silence.micLate", Mark::symbol("mic.slash", Tone::warn),
                         copy.micLateTitle(), textOf(copy.tryAgain()));
        // The detail text is part of the key, so a different microphone wording gives a different
        // key.
        std::string detail = copy.silenceDetail(microphone);
        return label("silence." + detail, Mark::symbol("mic.slash", Tone::warn), copy.silence(),
                     detail);
    }
    case Kind::refused: {
        // A refusal without a reason is treated as the empty reason. Only secureField uses the
        // lock symbol, and every other reason uses the exclamation mark.
        const RefuseReason reason = state.reason().value_or(RefuseReason::empty);
        PillCopy::Refusal refusal = copy.refused(reason);
        const char* symbol = reason == RefuseReason::secureField ? "lock" : "exclamationmark";
        return label("refused." + std::string(toString(reason)), Mark::symbol(symbol, Tone::warn),
                     refusal.title, std::move(refusal.detail));
    }
    case Kind::limit:
        return label("limit", Mark::symbol("hourglass", Tone::warn), copy.limit(), std::nullopt);
    }
    // Reached only for a kind outside the listed cases, which then shows nothing.
    return std::nullopt;
}

} // namespace talverin
