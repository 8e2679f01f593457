#pragma once

#include "TalverinCore/ElementToken.h"
#include "TalverinInsert/AccessibilityBackend.h"
#include "TalverinInsert/linux/AtspiReader.h"

#include <atomic>
#include <string>

namespace talverin {

// One element as the backend hands it out. Two handles are one element when their bus name
// and object path agree; the system-wide element has neither.
class AtspiHandle final : public ElementHandle {
public:
    explicit AtspiHandle(AtspiObject object) : object(std::move(object)) {}

    bool sameElement(const ElementHandle& other) const override {
        const auto* handle = dynamic_cast<const AtspiHandle*>(&other);
        return handle && handle->object == object;
    }
    bool isSystemWide() const { return object.empty(); }

    const AtspiObject object;
    // The messaging timeout every call on this element waits at most, in seconds.
    mutable std::atomic<float> timeout{0};
};

// The attribute an element answers under the names the context reader and the inserter use.
AXReply<AXAttributeValue> atspiAttribute(AtspiReader& reader, const AtspiObject& object,
                                         const std::string& name);
AXReply<bool> atspiIsSettable(AtspiReader& reader, const AtspiObject& object,
                              const std::string& name);
int atspiWrite(AtspiReader& reader, const AtspiObject& object, const std::string& name,
               const AXAttributeValue& value);
// The window (frame, dialog) that holds the element; empty when none.
AtspiObject atspiWindowOf(AtspiReader& reader, const AtspiObject& object);

} // namespace talverin
