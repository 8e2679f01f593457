#include "Talverin/Dictation/DictationSession.h"

namespace talverin {

DictationContext latestGoodRead(const DictationContext& earlier, const DictationContext& later) {
    const bool sameField = earlier.elementToken && earlier.elementToken == later.elementToken;
    // A selection a read saw stands until a read of the field tells otherwise: a read cut short
    // says nothing of it, and the text around a caret would have the paste replace it unawares.
    const auto sawSelection = [](const DictationContext& read) {
        return !read.selection.empty() || read.selectionUnread;
    };
    if (later.partial && sameField && (earlier.afterKnown || sawSelection(earlier)) &&
        !later.afterKnown && !sawSelection(later))
        return earlier;
    return later;
}

void DictationSession::setContext(std::optional<DictationContext> value) {
    if (contextResolved)
        return;
    contextResolved = true;
    context = std::move(value);
    auto waiting = std::exchange(waiters, {});
    const DictationContext answer = context.value_or(DictationContext::unknown());
    for (const auto& waiter : waiting)
        waiter.resolve(answer);
}

} // namespace talverin
