#pragma once

#include "Runtime/Future.h"
#include "TalverinCore/DictationContext.h"
#include "TalverinCore/InsertOutcome.h"

#include <string>

namespace talverin {

// What the focused element is, asked again when the context could not tell: a password field,
// anything else, or no answer from its application within the check's patience.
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
    // Main thread, before a dictation's clip leaves the machine: whether its field is a
    // password field. At once when the context read at the start names the field's kind;
    // otherwise the element focused now is asked, within the check's patience. It always
    // answers.
    virtual Future<FieldCheck> checkField(DictationContext context) = 0;
};

} // namespace talverin
