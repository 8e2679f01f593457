#pragma once

#include "TalverinCore/ScreenGeometry.h"

#include <optional>

namespace talverin {

// Where the popover goes on the screen, in root coordinates (y down).
namespace PopoverPlacement {

// The popover's frame: centred under `point` with its top edge there, kept inside `workArea`
// (none: the screen has not said), and off `keepClear` (the pill's window while it shows,
// which stays above every other window). A popover that lands on it moves the shortest way
// clear of it (above, below or beside it) that stays inside the work area; where no way does,
// it takes the one that leaves the least of the two over each other.
X11Rect place(X11Point point, Size size, std::optional<X11Rect> workArea,
              std::optional<X11Rect> keepClear);

} // namespace PopoverPlacement

} // namespace talverin
