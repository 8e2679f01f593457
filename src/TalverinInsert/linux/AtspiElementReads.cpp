/*
 * Answers attribute reads, settability questions and writes for one element on the accessibility
 * bus, under the AX attribute names, by turning each name into AT-SPI calls made through an
 * AtspiReader. A failed read becomes an AX error code: a missing interface becomes
 * attributeUnsupported, and any other failure takes the reader's recorded error. Climbs to a
 * window or to an editable ancestor follow at most ancestorLimit parents. Each climb checks the
 * reader's stalled state, so an application that stops answering ends the reading with a failure
 * rather than an empty answer. Text attributes and range selection are handed to the text reads.
 */
#include "TalverinInsert/linux/AtspiElementReads.h"

#include "TalverinInsert/linux/AtspiRoles.h"
#include "TalverinInsert/linux/AtspiTextReads.h"

#include <algorithm>

#include <atspi/atspi-constants.h>

namespace talverin {

namespace {

constexpr const char* accessibleInterface = AtspiInterface::accessible;
constexpr const char* editableInterface = AtspiInterface::editable;
constexpr const char* componentInterface = AtspiInterface::component;
// Parents are followed this far up at most: a tree with a loop must not hang a reading.
constexpr int ancestorLimit = 100;

using Value = AXReply<AXAttributeValue>;

Value unsupported() {
    return {AXError::attributeUnsupported, {}};
}

// The reader's recorded error becomes the reply's error. When the reader records success, the call
// still failed, so failure is returned rather than a success that has no value.
Value failed(const AtspiReader& reader) {
    const int error = atspiErrorOf(reader);
    return {error == AXError::success ? AXError::failure : error, {}};
}

// Reads the screen-coordinate extents once. Returns the corner for AXPosition and the dimensions
// for any other name, which here is AXSize. For example, extents (10, 20, 300, 40) give Point{10,
// 20} or Size{300, 40}.
Value extents(AtspiReader& reader, const AtspiObject& object, const std::string& name) {
    const auto reply = reader.call(object, componentInterface, "GetExtents",
                                   g_variant_new("(u)", ATSPI_COORD_TYPE_SCREEN), "((iiii))");
    if (!reply.ok())
        return reader.failure() == AtspiBus::Failure::unsupported ? unsupported() : failed(reader);
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    g_variant_get(reply.value.get(), "((iiii))", &x, &y, &width, &height);
    if (name == "AXPosition")
        return {AXError::success, Point{static_cast<double>(x), static_cast<double>(y)}};
    return {AXError::success, Size{static_cast<double>(width), static_cast<double>(height)}};
}

// Any failed call counts as the interface being absent. Callers check stalled() afterwards to tell
// a failure apart from a plain no.
bool hasInterface(AtspiReader& reader, const AtspiObject& object, const char* interface) {
    const auto reply = reader.call(object, accessibleInterface, "GetInterfaces", nullptr, "(as)");
    if (!reply.ok())
        return false;
    GVariantPtr list(g_variant_get_child_value(reply.value.get(), 0));
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr item(g_variant_get_child_value(list.get(), i));
        if (std::string_view(g_variant_get_string(item.get(), nullptr)) == interface)
            return true;
    }
    return false;
}

} // namespace

// The climb starts at the element itself, so a window is its own window. An unreadable role ends
// the climb empty, and so does running past ancestorLimit parents.
AtspiObject atspiWindowOf(AtspiReader& reader, const AtspiObject& object) {
    AtspiObject current = object;
    for (int depth = 0; !current.empty() && depth < ancestorLimit; ++depth) {
        const auto role = reader.role(current);
        if (!role)
            return {};
        if (atspiIsWindowRole(*role))
            return current;
        current = reader.parent(current);
    }
    return {};
}

AXReply<AXAttributeValue> atspiAttribute(AtspiReader& reader, const AtspiObject& object,
                                         const std::string& name) {
    if (name == "AXWindow") {
        const AtspiObject window = atspiWindowOf(reader, object);
        // An empty window can mean two things: a stalled reader means the climb failed, otherwise
        // the element really lies in no window.
        if (window.empty())
            return reader.stalled() ? failed(reader) : Value{AXError::noValue, {}};
        return {AXError::success, AXElement(std::make_shared<AtspiHandle>(window))};
    }
    if (name == "AXRole" || name == "AXSubrole") {
        const auto role = reader.role(object);
        if (!role)
            return failed(reader);
        // Mapping the role may ask the bus further questions, so the stalled check after it keeps
        // a half-answered mapping from being returned as a success.
        const auto mapped = atspiMappedRole(reader, object, *role);
        if (reader.stalled())
            return failed(reader);
        if (name == "AXRole")
            return {AXError::success, mapped.role};
        return mapped.subrole ? Value{AXError::success, *mapped.subrole}
                             : Value{AXError::noValue, {}};
    }
    if (name == "AXEditableAncestor") {
        // An editable region holds no window: the climb ends at the element's window (which a
        // reading of "AXWindow" has climbed to already) or at its application, and as the
        // window's climb does, after so many parents, in a tree with a loop.
        AtspiObject current = reader.parent(object);
        // The climb starts at the parent, so an editable element is never its own editable
        // ancestor.
        for (int depth = 0; !current.empty() && depth < ancestorLimit; ++depth) {
            if (reader.hasState(current, ATSPI_STATE_EDITABLE))
                return {AXError::success, AXElement(std::make_shared<AtspiHandle>(current))};
            const auto role = reader.role(current);
            if (reader.stalled())
                return failed(reader);
            // An unreadable role stops the climb as well. The stalled check above has already
            // turned a failed read into a failure, so reaching here with no role means there is no
            // value.
            if (!role || atspiIsWindowRole(*role) || *role == ATSPI_ROLE_APPLICATION ||
                current.path == AtspiBus::rootPath)
                break;
            current = reader.parent(current);
            if (reader.stalled())
                return failed(reader);
        }
        return reader.stalled() ? failed(reader) : Value{AXError::noValue, {}};
    }
    if (name == "AXPosition" || name == "AXSize")
        return extents(reader, object, name);
    if (name == "AXTitle") {
        const auto title = reader.property(object, accessibleInterface, "Name");
        if (!title.ok())
            return failed(reader);
        // A Name that is not a string is reported as no value rather than as a failure.
        if (!g_variant_is_of_type(title.value.get(), G_VARIANT_TYPE_STRING))
            return {AXError::noValue, {}};
        return {AXError::success, std::string(g_variant_get_string(title.value.get(), nullptr))};
    }
    if (name == "AXValue" || name == "AXNumberOfCharacters" || name == "AXSelectedTextRange" ||
        name == "AXSelectedText")
        return atspiTextAttribute(reader, object, name);
    return unsupported();
}

AXReply<bool> atspiIsSettable(AtspiReader& reader, const AtspiObject& object,
                              const std::string& name) {
    bool settable = false;
    // AXValue needs both the editable interface and the editable state now. A selection range
    // needs only the text interface.
    if (name == "AXValue")
        settable = hasInterface(reader, object, editableInterface) &&
                   reader.hasState(object, ATSPI_STATE_EDITABLE);
    else if (name == "AXSelectedTextRange")
        settable = hasInterface(reader, object, AtspiInterface::text);
    // A stalled reader turns the answer into cannotComplete, because a false here may only mean a
    // read failed.
    if (reader.stalled())
        return {AXError::cannotComplete, false};
    return {AXError::success, settable};
}

int atspiWrite(AtspiReader& reader, const AtspiObject& object, const std::string& name,
               const AXAttributeValue& value) {
    if (name == "AXValue") {
        const auto* string = std::get_if<std::string>(&value);
        // A value that is not a string, or an element not marked editable, is unsupported. If the
        // reader stalled while checking, the answer is cannotComplete instead.
        if (!string || !reader.hasState(object, ATSPI_STATE_EDITABLE))
            return reader.stalled() ? AXError::cannotComplete : AXError::attributeUnsupported;
        return atspiAnswerOf(reader, reader.call(object, editableInterface, "SetTextContents",
                                            g_variant_new("(s)", string->c_str()), "(b)"));
    }
    if (name == "AXSelectedTextRange") {
        const auto* range = std::get_if<AXRange>(&value);
        // Only an AXRange value can be written as the selection. Any other value type is
        // unsupported.
        return range ? atspiSelectRange(reader, object, *range) : AXError::attributeUnsupported;
    }
    return AXError::attributeUnsupported;
}

} // namespace talverin
