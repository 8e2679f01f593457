/*
 * Builds the pill states whose factories need more than a kind. Each starts from a fresh state and
 * sets only its own payload fields, so the defaulted equality compares a kind with exactly its
 * payload. Float inputs that are not a number are turned to 0, so such a state still equals
 * itself.
 */
#include "TalverinCore/PillState.h"

#include <algorithm>
#include <cmath>

namespace talverin {

PillState PillState::listening(std::string liveText, float level) {
    PillState state(Kind::listening);
    state.m_text = std::move(liveText);
    // The NaN test must come first, since std::clamp compares false against both bounds and would
    // hand NaN back unchanged; for example, 1.4 becomes 1 and NaN becomes 0.
    state.m_level = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
    return state;
}

PillState PillState::inserted(std::string appName, MicStart micStart) {
    PillState state(Kind::inserted);
    state.m_text = std::move(appName);
    state.m_micStart = micStart;
    return state;
}

PillState PillState::handsFree(double elapsed, std::string liveText) {
    PillState state(Kind::handsFree);
    // Only NaN is replaced here; the elapsed time is otherwise kept as given, with no range
    // applied.
    state.m_elapsed = std::isnan(elapsed) ? 0.0 : elapsed;
    state.m_text = std::move(liveText);
    return state;
}

PillState PillState::voiceEdit(int selectionWords) {
    PillState state(Kind::voiceEdit);
    state.m_count = selectionWords;
    return state;
}

PillState PillState::learned(std::string word) {
    PillState state(Kind::learned);
    state.m_text = std::move(word);
    return state;
}

PillState PillState::refused(RefuseReason reason) {
    PillState state(Kind::refused);
    state.m_reason = reason;
    return state;
}

bool PillState::isTransient() const {
    switch (m_kind) {
    case Kind::inserted:
    case Kind::learned:
    case Kind::refused:
    case Kind::copied:
    case Kind::offline:
    case Kind::silence:
    case Kind::limit:
        return true;
    case Kind::hidden:
    case Kind::listening:
    case Kind::polishing:
    case Kind::handsFree:
    case Kind::voiceEdit:
        return false;
    }
    // Reached only when m_kind holds a value outside the listed kinds; such a state counts as
    // lasting, not transient.
    return false;
}

} // namespace talverin
