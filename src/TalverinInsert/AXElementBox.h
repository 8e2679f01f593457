#pragma once

#include "TalverinInsert/AccessibilityBackend.h"
#include "TalverinInsert/Editability.h"

#include <cstdint>
#include <optional>
#include <string>

namespace talverin {

// The focused element as the context reader found it, carried in an ElementToken. Two boxes
// are the same element when their elements are, whatever else was read with them.
class AXElementBox final : public ElementHandle {
public:
    AXElementBox(AXElement element, std::int32_t pid, std::optional<std::string> role,
                 Editability editability, std::optional<std::int64_t> insertionOffset,
                 bool webEngine, bool textSeen = true, bool keysOnly = false,
                 std::optional<std::int64_t> characterCount = std::nullopt)
        : element(std::move(element)), pid(pid), role(std::move(role)), editability(editability),
          insertionOffset(insertionOffset), webEngine(webEngine), textSeen(textSeen),
          keysOnly(keysOnly), characterCount(characterCount) {}

    const AXElement element;
    const std::int32_t pid;
    const std::optional<std::string> role;
    const Editability editability;
    // The caret in UTF-16 units when nothing was selected.
    const std::optional<std::int64_t> insertionOffset;
    // The owning application runs a Chromium or Electron engine.
    const bool webEngine;
    // The reader got the element's text; where it did not, nothing tells what stands before
    // the caret.
    const bool textSeen;
    // Takes typed keys and no pasted or set text: a terminal, or the element of a program that
    // draws its own text (a terminal or an editor known by its program) and shows none of it.
    const bool keysOnly;
    // The field's length in its own units when it was read: a paste into a web page shows by
    // a change of it, without a question on the way to the paste key.
    const std::optional<std::int64_t> characterCount;

    bool sameElement(const ElementHandle& other) const override {
        const auto* box = dynamic_cast<const AXElementBox*>(&other);
        if (!box)
            return false;
        if (element == box->element)
            return true;
        return element && box->element && element->sameElement(*box->element);
    }
};

} // namespace talverin
