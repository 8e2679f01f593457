#pragma once

#include "TalverinInsert/AccessibilityBackend.h"
#include "TalverinInsert/Ticking.h"

#include <cstdint>
#include <optional>
#include <string>

namespace talverin {

// Follows words pasted into a web page until the page shows what it did with them. Chromium and
// Electron read the clipboard as it changes hands and handle the paste key when they can: a busy
// page seconds later, into whichever of its fields has the focus by then. So the watch looks at
// the field the page focuses at each look, and only the words themselves standing just before
// its caret say they are in; a change of the field's length says nothing of whose text it is.
// Runs on the inserter's queue; each look asks the page a few questions and blocks meanwhile.
class LandingWatch {
public:
    // The longest a paste key the page has not handled is followed. Seen so far: a page of three
    // megabytes on a busy machine handled it 21 s late; a page that takes longer than this has
    // most likely dropped it, and the words wait on the clipboard.
    static constexpr double limit = 60.0;
    // The shortest pause between looks, and how many times what the last look cost the page the
    // pause is at least: the questions are answered by the page's busy main thread, and asking
    // them back to back would slow the very paste being waited for.
    static constexpr double shortestPause = 0.1;
    static constexpr double pausePerCost = 3.0;
    // Each question's messaging timeout, and how long one look may take in all: a page of
    // megabytes takes a tenth of a second for each question that scans its textarea, and longer
    // while it is busy pasting; the looks are paced by what they cost, so a slow one is no burden.
    static constexpr int questionTimeoutMs = 1000;
    static constexpr double lookPatience = 3.0;

    // Where the words went, as the reads before the paste knew it.
    struct Landing {
        // The field the reads found, and its length then in its own units; none where no read
        // found it (the page's focused field is looked at instead).
        AXElement element;
        std::optional<std::int64_t> countBefore;
        // The words as they were pasted.
        std::string words;
        // The page's process.
        std::int32_t pid = 0;
        // How many characters the words were meant to take the place of: the selection a voice
        // edit rewrites, none otherwise.
        std::int64_t replacing = 0;
    };

    enum class Seen {
        nothing,     // nothing yet: look again after the pause
        words,       // the words stand before the caret of the page's field
        tookTooMuch, // the field lost far more than the words' selection
        restored,    // (while undoing) the field has its text back
        pageGone,    // the page's process is gone
    };
    struct Look {
        Seen seen = Seen::nothing;
        // How long to wait before the next look.
        double pause = shortestPause;
    };

    LandingWatch(AccessibilityBackend& accessibility, Ticking ticking, Landing landing);

    const Landing& landing() const { return m_landing; }
    // The field the last look read: the one the paste went to, as far as the page tells.
    const AXElement& field() const { return m_field; }
    // Its length at the last look that read it.
    std::optional<std::int64_t> lastCount() const { return m_lastCount; }
    bool undoing() const { return m_undoing; }
    // The undo chord went out: from now on a look answers `restored` once the text is back.
    void startUndo() { m_undoing = true; }

    // One look at the page.
    Look look();
    // Whether the field the words went to is where the desktop's keys go now.
    bool holdsFocus();

    // The words as a field shows them before its caret: an editor may drop a trailing space or
    // line break it has no use for.
    static std::string asShown(const std::string& text);

private:
    Seen seen();
    bool lostTooMuch(const AXElement& element, std::optional<std::int64_t> count) const;
    bool isLanding(const AXElement& element) const;

    AccessibilityBackend& m_accessibility;
    Ticking m_ticking;
    Landing m_landing;
    AXElement m_field;
    std::optional<std::int64_t> m_lastCount;
    bool m_undoing = false;
};

} // namespace talverin
