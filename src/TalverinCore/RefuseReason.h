#pragma once

#include "TalverinCore/EnumTable.h"

namespace talverin {

// Why a text was not inserted: the payload of a refused pill and of a refused insertion.
enum class RefuseReason {
    secureField,         // the focused field is a password field
    elementChanged,      // the focused field changed before the text could be inserted
    noAccessibility,     // without the accessibility permission nothing can be inserted
    editFailed,          // a voice edit could not be carried out
    empty,               // the text to insert is empty
    noSpeechRecognition, // empty because the draft was used without speech recognition
    clipboardKept,       // neither inserted nor copied, since the user's clipboard could not
                         // be held under it: the text is in the history only
    fieldUnanswered,     // the focused field's application never said whether it is a password
                         // field: the text went nowhere, since it may be one
    selectionTooLarge,   // the field's selection was too long to read: the text did not
                         // replace it and was left on the clipboard
    selectionNotRead,    // the field reported a selection but did not hand it over in time:
                         // the text did not replace it and was left on the clipboard
    pasteNotSeen,        // the paste was sent and never showed in the field: the text was
                         // left on the clipboard
    fieldNotFound,       // a web page never showed its field (its tree was still being built):
                         // no keys were sent and the text was left on the clipboard
    selectionReplaced,   // a web page pasted over a selection too long to replace, that it had
                         // not reported, and the text did not come back: its own undo brings
                         // it back; the text was left on the clipboard too
    stillFinishing,      // a press came while the last dictation was still being made: it was
                         // not taken
};

template <> struct EnumTable<RefuseReason> {
    static constexpr auto entries = std::to_array<EnumEntry<RefuseReason>>({
        {RefuseReason::secureField, "secureField"},
        {RefuseReason::elementChanged, "elementChanged"},
        {RefuseReason::noAccessibility, "noAccessibility"},
        {RefuseReason::editFailed, "editFailed"},
        {RefuseReason::empty, "empty"},
        {RefuseReason::noSpeechRecognition, "noSpeechRecognition"},
        {RefuseReason::clipboardKept, "clipboardKept"},
        {RefuseReason::fieldUnanswered, "fieldUnanswered"},
        {RefuseReason::selectionTooLarge, "selectionTooLarge"},
        {RefuseReason::selectionNotRead, "selectionNotRead"},
        {RefuseReason::pasteNotSeen, "pasteNotSeen"},
        {RefuseReason::fieldNotFound, "fieldNotFound"},
        {RefuseReason::selectionReplaced, "selectionReplaced"},
        {RefuseReason::stillFinishing, "stillFinishing"},
    });
};

} // namespace talverin
