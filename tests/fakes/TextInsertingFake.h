#pragma once

#include "TalverinCore/TextInserting.h"
#include "fakes/AnswerScript.h"
#include "fakes/CallLog.h"

#include <map>
#include <string>
#include <vector>

namespace talverin::test {

// An inserter driven by the test. It always answers: nothing scripted is inserted() at once.
class TextInsertingFake final : public TextInserting {
public:
    struct Insertion {
        std::string text;
        DictationContext context;
        double time = 0;
    };

    CallLog log;
    AnswerScript<InsertOutcome> answers;
    // What checkField answers: the scripted answers in order, then `field`.
    AnswerScript<FieldCheck> fieldAnswers;
    FieldCheck field = FieldCheck::notSecure;

    void prepare() override;
    Future<InsertOutcome> insert(std::string text, DictationContext context) override;
    Future<FieldCheck> checkField(DictationContext context) override;
    // What a pending insertion settles to: the promise the test resolves, made on first ask.
    Future<InsertOutcome> settled(std::uint64_t pendingID) override;
    Promise<InsertOutcome>& settlement(std::uint64_t pendingID) { return m_settlements[pendingID]; }

    const std::vector<Insertion>& insertions() const { return m_insertions; }

private:
    std::vector<Insertion> m_insertions;
    std::map<std::uint64_t, Promise<InsertOutcome>> m_settlements;
};

} // namespace talverin::test
