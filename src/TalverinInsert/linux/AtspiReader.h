#pragma once

#include "TalverinInsert/linux/AtspiBus.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talverin {

// The AT-SPI interfaces that the reads ask.
namespace AtspiInterface {
inline constexpr const char* accessible = "org.a11y.atspi.Accessible";
inline constexpr const char* text = "org.a11y.atspi.Text";
inline constexpr const char* editable = "org.a11y.atspi.EditableText";
inline constexpr const char* component = "org.a11y.atspi.Component";
inline constexpr const char* properties = "org.freedesktop.DBus.Properties";
} // namespace AtspiInterface

// A series of questions to one application, each bounded by the same timeout. The first
// failure that says the application did not answer is kept, and after it nothing more is asked:
// a target that stopped costs one timeout, not one per question.
class AtspiReader {
public:
    AtspiReader(AtspiBus& bus, int timeoutMs) : m_bus(bus), m_timeoutMs(timeoutMs) {}

    bool stalled() const { return m_failure == AtspiBus::Failure::noAnswer; }
    AtspiBus::Failure failure() const { return m_failure; }
    int timeoutMs() const { return m_timeoutMs; }
    AtspiBus& bus() { return m_bus; }
    // Forgets a failure that did not stall the series, once the caller has taken its meaning.
    void forgetFailure() {
        if (!stalled())
            m_failure = AtspiBus::Failure::none;
    }

    // Whether an answer is kept for the series' later questions. A piece of a long text is
    // asked once and would only hold memory.
    enum class Memo { keep, skip };

    AtspiBus::Reply call(const AtspiObject& object, const char* interface, const char* method,
                         GVariant* parameters, const char* replyType, Memo memo = Memo::keep);
    AtspiBus::Reply property(const AtspiObject& object, const char* interface, const char* name);
    // Asks in one batch what reading the element's attributes `names` needs (role, states,
    // text counts, caret, selection, extents, parent); later questions of this series find the
    // answers here.
    void prefetchElement(const AtspiObject& object, const std::vector<std::string>& names);
    // Asks in one batch the children, or the states, of every element of `objects`.
    void prefetchChildren(const std::vector<AtspiObject>& objects);
    void prefetchStates(const std::vector<AtspiObject>& objects);
    // Both in one batch: a walk down a deep tree learns a level's states and the next level's
    // children in one round trip.
    void prefetchStatesAndChildren(const std::vector<AtspiObject>& objects);

    // The element's states as its application holds them now; nothing when it did not say.
    std::optional<std::uint64_t> states(const AtspiObject& object);
    bool hasState(const AtspiObject& object, int state);
    std::optional<std::uint32_t> role(const AtspiObject& object);
    AtspiObject parent(const AtspiObject& object);
    std::vector<AtspiObject> children(const AtspiObject& object);

private:
    struct Remembered {
        AtspiBus::Failure failure;
        GVariantPtr value;
    };
    AtspiBus::Reply note(AtspiBus::Reply reply);
    void prefetch(std::vector<AtspiBus::Request> requests);
    void remember(const std::string& key, const AtspiBus::Reply& reply);

    AtspiBus& m_bus;
    int m_timeoutMs;
    AtspiBus::Failure m_failure = AtspiBus::Failure::none;
    // The answers of this series by question: one reading sees one state of the element, and
    // asks nothing twice.
    std::map<std::string, Remembered> m_answers;
};

// The error code that a reader's failure stands for.
int atspiErrorOf(const AtspiReader& reader);
// What a request that answers whether it was done comes to: success, or why not.
int atspiAnswerOf(const AtspiReader& reader, const AtspiBus::Reply& reply);

} // namespace talverin
