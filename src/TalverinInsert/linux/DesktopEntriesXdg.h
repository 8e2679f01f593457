#pragma once

#include "TalverinInsert/DesktopEntries.h"

#include <memory>
#include <vector>

namespace talverin::DesktopEntriesXdg {

// Any thread. The launcher entries of the user's and the system's application folders, in the
// desktop's order of precedence (the user's first), with names in the user's language. Read
// again when a folder has changed since the last call (a program installed or removed).
std::shared_ptr<const std::vector<DesktopEntry>> installed();

} // namespace talverin::DesktopEntriesXdg
