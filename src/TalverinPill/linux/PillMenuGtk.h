#pragma once

#include "TalverinCore/PillMenuAction.h"
#include "TalverinPill/PillMenuItem.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace talverin {

// The pill's context menu on GTK 3. One menu is open at a time; it lives until it closes, and
// the action of the item chosen runs on a later turn, once the menu has let go of its grabs.
// Main thread only.
class PillMenuGtk {
public:
    // A point in a window, in its pixels (y down).
    struct WindowPoint {
        GtkWidget* window;
        int x;
        int y;
    };

    PillMenuGtk();
    ~PillMenuGtk();
    PillMenuGtk(const PillMenuGtk&) = delete;
    PillMenuGtk& operator=(const PillMenuGtk&) = delete;

    // Opens a menu of the items at the point, or at the pointer without one; a menu still
    // open closes first. `pick` gets the action of the item chosen.
    void popUp(const std::vector<PillMenuItem>& items, std::optional<WindowPoint> at,
               std::function<void(const PillMenuAction& action)> pick);
    // Closes the menu that is open; nothing when none is.
    void close();

private:
    struct Menu;
    std::unique_ptr<Menu> m_menu;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace talverin
