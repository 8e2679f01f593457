#pragma once

#include "TalverinCore/PasteChord.h"
#include "TalverinCore/RefuseReason.h"

#include <cstdint>
#include <optional>

namespace talverin {

// The inserter's answer: the text went into the field, it was only left on the clipboard, or
// nothing was inserted for the reason given. A refusal is an answer, not an error. A text
// handed to a program that has not shown it yet (a busy web page handles its paste key when it
// can) is pending: the inserter follows it and settles it later with one of the others.
class InsertOutcome {
public:
    enum class Kind {
        inserted,
        copiedOnly,
        refused,
        pending,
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

    // Handed over and followed; `TextInserting::settled(id)` answers how it ends.
    static InsertOutcome pending(std::uint64_t id) {
        InsertOutcome outcome(Kind::pending, std::nullopt);
        outcome.m_pendingID = id;
        return outcome;
    }

    Kind kind() const { return m_kind; }
    // The reason of a refusal; none for the other outcomes.
    std::optional<RefuseReason> reason() const { return m_reason; }
    // The keys that paste a copied text where it was meant to go.
    PasteChord pasteChord() const { return m_chord; }
    // The number a pending insertion is settled under; 0 for the other outcomes.
    std::uint64_t pendingID() const { return m_pendingID; }

    bool operator==(const InsertOutcome&) const = default;

private:
    InsertOutcome(Kind kind, std::optional<RefuseReason> reason) : m_kind(kind), m_reason(reason) {}

    Kind m_kind;
    std::optional<RefuseReason> m_reason;
    PasteChord m_chord = PasteChord::ctrlV;
    std::uint64_t m_pendingID = 0;
};

} // namespace talverin
