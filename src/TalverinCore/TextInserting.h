#pragma once

#include "Runtime/Future.h"
#include "TalverinCore/DictationContext.h"
#include "TalverinCore/InsertOutcome.h"

#include <cstdint>
#include <string>

namespace talverin {

// What the focused element is, asked before the words go anywhere: a password field, anything
// else, or no answer from its application within the check's patience.
enum class FieldCheck {
    secure,
    notSecure,
    unanswered,
};

// Puts dictated text into the focused application.
class TextInserting {
public:
    virtual ~TextInserting() = default;

    // Main thread, when a dictation is committed and before any text exists: the inserter
    // takes its snapshot of the clipboard while the target still has the focus.
    virtual void prepare() = 0;
    // Main thread. Inserts the text into the field the context describes and answers how it
    // went; it always answers, and a refusal is an answer, not an error.
    virtual Future<InsertOutcome> insert(std::string text, DictationContext context) = 0;
    // Main thread. How a pending insertion ended: inserted, left on the clipboard or refused,
    // never pending. It always answers, once the program has shown what it did with the words
    // or the inserter stopped following it; an unknown number answers a refusal at once.
    virtual Future<InsertOutcome> settled(std::uint64_t pendingID) = 0;
    // Main thread, before a dictation's clip leaves the machine: whether the field focused now
    // is a password field. The focus is asked each time, since it may have moved since the
    // start; an application that does not answer is asked within the check's patience. It
    // always answers.
    virtual Future<FieldCheck> checkField(DictationContext context) = 0;
};

} // namespace talverin
