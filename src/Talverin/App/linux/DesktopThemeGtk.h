#pragma once

#include <optional>

namespace talverin {

// What the desktop's theme says, through GTK's settings. Main thread.
namespace DesktopThemeGtk {

// Whether the theme is dark (a dark variant preferred, or "dark" in its name); none without
// settings.
std::optional<bool> isDark();

} // namespace DesktopThemeGtk

} // namespace talverin
