#pragma once

#include "TalverinCore/ElementToken.h"
#include "TalverinCore/ScreenGeometry.h"

#include <optional>
#include <string>

namespace talverin {

// The focused field when a dictation starts, as the context reader found it.
struct DictationContext {
    std::string appName;                      // the focused application's name
    std::optional<std::string> bundleID;      // its identifier
    std::string before;                       // the text before the caret
    std::string after;                        // the text after the caret
    std::string selection;                    // the selected text, empty when none
    // Text is selected but was not read: longer than a selection read, or not in time. The
    // words never replace it.
    bool selectionUnread = false;
    // That selection is longer than a selection read takes; otherwise it was not read in time.
    bool selectionOverLimit = false;
    bool isSecure = false;                    // a password field
    bool isEditable = false;                  // the field takes text
    std::optional<ElementToken> elementToken; // the focused element
    std::optional<Rect> windowFrame;          // the focused window, in screen coordinates
    bool partial = false; // the read ran out of time before it had everything it asks for
    // A web page still building its accessibility tree named a container where its field will
    // be: no keys may go there until a read finds the field.
    bool fieldPending = false;
    // `after` is what follows the caret in the field itself, so the words are joined to it. Not
    // so in a terminal, whose text after the cursor is the rest of its screen.
    bool afterKnown = false;

    // What the session uses when it has no context: nothing known, nothing editable.
    static DictationContext unknown() { return {}; }

    bool operator==(const DictationContext&) const = default;
};

} // namespace talverin
