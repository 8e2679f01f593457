#pragma once

#include "TalverinInsert/linux/AtspiReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace talverin {

// A role under the names the context reader knows, and its subrole where it has one.
using AtspiMappedRole = std::pair<std::string, std::optional<std::string>>;

// The role names the context reader knows, from the AT-SPI role and the states that tell a
// single-line field from a multi-line one.
AtspiMappedRole atspiMappedRole(AtspiReader& reader, const AtspiObject& object,
                                std::uint32_t role);

// A frame, a window or a dialog: where a climb from an element to its window ends.
bool atspiIsWindowRole(std::uint32_t role);

} // namespace talverin
