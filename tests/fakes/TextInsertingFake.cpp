/*
 * Answers the inserter's calls for a test. Each call is logged, insertions are kept with their
 * uptime, and a queued scripted answer takes precedence over the default.
 */
#include "fakes/TextInsertingFake.h"

#include "Runtime/MainQueue.h"

namespace talverin::test {

void TextInsertingFake::prepare() {
    log.record("prepare");
}

Future<InsertOutcome> TextInsertingFake::insert(std::string text, DictationContext context) {
    log.record("insert", text);
    m_insertions.push_back({text, std::move(context), Clock::uptime()});
    if (auto answer = answers.take())
        return answer->future();
    return Future<InsertOutcome>::ready(InsertOutcome::inserted());
}

Future<FieldCheck> TextInsertingFake::checkField(DictationContext context) {
    // A secure field is answered at once, before logging, so it neither shows in the log nor uses
    // up a scripted field answer.
    if (context.isSecure)
        return Future<FieldCheck>::ready(FieldCheck::secure);
    log.record("checkField");
    if (auto answer = fieldAnswers.take())
        return answer->future();
    return Future<FieldCheck>::ready(field);
}

Future<InsertOutcome> TextInsertingFake::settled(std::uint64_t pendingID) {
    log.record("settled", std::to_string(pendingID));
    return m_settlements[pendingID].future();
}

} // namespace talverin::test
