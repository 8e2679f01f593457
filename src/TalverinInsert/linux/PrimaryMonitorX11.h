#pragma once

#include "TalverinCore/ScreenGeometry.h"

#include <optional>

struct _XDisplay;

namespace talverin {

// The primary monitor in root coordinates, the origin of every screen position in the program,
// taken as the toolkit takes it for our own windows: the monitor RandR marks primary, else the
// first one it lists, else the whole screen. None without a display.
std::optional<X11Rect> primaryMonitorX11(_XDisplay* display);

} // namespace talverin
