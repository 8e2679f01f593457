#pragma once

#include "TalverinCore/PasteChord.h"
#include "TalverinCore/RefuseReason.h"

#include <optional>

namespace talverin {

// The inserter's answer: the text went into the field, it was only left on the clipboard, or
// nothing was inserted for the reason given. A refusal is an answer, not an error.
class InsertOutcome {
public:
    enum class Kind {
        inserted,
        copiedOnly,
        refused,
    };

    static InsertOutcome inserted() { return InsertOutcome(Kind::inserted, std::nullopt); }
    // Left on the clipboard, to be pasted with `chord` where the user is.
    static InsertOutcome copiedOnly(PasteChord chord = PasteChord::ctrlV) {
        InsertOutcome outcome(Kind::copiedOnly, std::nullopt);
        outcome.m_chord = chord;
        return outcome;
    }
    static InsertOutcome refused(RefuseReason reason) {
        return InsertOutcome(Kind::refused, reason);
    }

    Kind kind() const { return m_kind; }
    // The reason of a refusal; none for the other outcomes.
    std::optional<RefuseReason> reason() const { return m_reason; }
    // The keys that paste a copied text where it was meant to go.
    PasteChord pasteChord() const { return m_chord; }

    bool operator==(const InsertOutcome&) const = default;

private:
    InsertOutcome(Kind kind, std::optional<RefuseReason> reason) : m_kind(kind), m_reason(reason) {}

    Kind m_kind;
    std::optional<RefuseReason> m_reason;
    PasteChord m_chord = PasteChord::ctrlV;
};

} // namespace talverin
