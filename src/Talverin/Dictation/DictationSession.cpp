#include "Talverin/Dictation/DictationSession.h"

namespace talverin {

DictationContext latestGoodRead(const DictationContext& earlier, const DictationContext& later) {
    const bool sameField = earlier.elementToken && earlier.elementToken == later.elementToken;
    if (later.partial && sameField && earlier.afterKnown && !later.afterKnown)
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
