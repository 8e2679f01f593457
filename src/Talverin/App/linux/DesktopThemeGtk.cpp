/*
 * Reads GTK's default settings and calls the theme dark when a dark variant is preferred or its
 * lower-cased name contains "dark".
 */
#include "Talverin/App/linux/DesktopThemeGtk.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <gtk/gtk.h>

namespace talverin::DesktopThemeGtk {

std::optional<bool> isDark() {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return std::nullopt;
    gboolean preferDark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name",
                 &name, nullptr);
    std::string theme = name ? name : "";
    g_free(name);
    std::transform(theme.begin(), theme.end(), theme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A theme named "Adwaita-Dark" becomes "adwaita-dark" and counts as dark even when no dark
    // variant is preferred.
    return preferDark || theme.find("dark") != std::string::npos;
}

} // namespace talverin::DesktopThemeGtk
