#pragma once

#include "TalverinInsert/ContextRules.h"
#include "TalverinInsert/linux/AtspiReader.h"

#include <cstdint>
#include <optional>
#include <string>

namespace talverin {

// A role under the names the context reader knows, and its subrole where it has one.
struct AtspiMappedRole {
    std::string role;
    std::optional<std::string> subrole;
};

// The role names the context reader knows, from the AT-SPI role and the states that tell a
// single-line field from a multi-line one.
AtspiMappedRole atspiMappedRole(AtspiReader& reader, const AtspiObject& object,
                                std::uint32_t role);

// Whether the element takes text, by the rule the context reader judges it by, for a program
// of kind `program`; it says nothing where its role could not be read.
ContextRules::TextTaking atspiTextTaking(AtspiReader& reader, const AtspiObject& object,
                                         ContextRules::ProgramKind program);

// A frame, a window or a dialog: where a climb from an element to its window ends.
bool atspiIsWindowRole(std::uint32_t role);

} // namespace talverin
