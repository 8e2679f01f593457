#include "TalverinPill/linux/PillMenuGtk.h"

#include "Runtime/MainQueue.h"

#include <gtk/gtk.h>

namespace talverin {

// The open menu and the actions its items stand for, by index.
struct PillMenuGtk::Menu {
    GtkWidget* widget = nullptr;
    std::vector<PillMenuAction> actions;
    std::function<void(const PillMenuAction&)> pick;

    ~Menu() {
        if (widget) {
            gtk_widget_destroy(widget);
            g_object_unref(widget);
        }
    }

    GtkWidget* build(const std::vector<PillMenuItem>& items) {
        GtkWidget* menu = gtk_menu_new();
        for (const PillMenuItem& item : items) {
            if (item.isSeparator) {
                gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
                continue;
            }
            // A checked item shows its mark; an unchecked one is plain, with no empty box.
            GtkWidget* entry = item.checked ? gtk_check_menu_item_new_with_label(item.title.c_str())
                                            : gtk_menu_item_new_with_label(item.title.c_str());
            // Setting the check emits "activate": it goes before the handler is connected.
            if (item.checked)
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry), TRUE);
            if (!item.children.empty()) {
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(entry), build(item.children));
            } else if (item.action) {
                actions.push_back(*item.action);
                g_object_set_data(G_OBJECT(entry), "talverin-tag",
                                  GINT_TO_POINTER(int(actions.size()) - 1));
                g_signal_connect(entry, "activate", G_CALLBACK(&Menu::choose), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        }
        gtk_widget_show_all(menu);
        return menu;
    }

    static void choose(GtkMenuItem* item, void* context) {
        auto* self = static_cast<Menu*>(context);
        const int tag = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "talverin-tag"));
        if (tag < 0 || std::size_t(tag) >= self->actions.size() || !self->pick)
            return;
        // The pick runs on a later turn, after the menu has closed and let go of its grabs.
        MainQueue::post(
            [pick = self->pick, action = self->actions[std::size_t(tag)]] { pick(action); });
    }
};

PillMenuGtk::PillMenuGtk() = default;

PillMenuGtk::~PillMenuGtk() {
    *m_alive = false;
}

void PillMenuGtk::close() {
    m_menu.reset();
}

void PillMenuGtk::popUp(const std::vector<PillMenuItem>& items, std::optional<WindowPoint> at,
                        std::function<void(const PillMenuAction&)> pick) {
    m_menu.reset();
    m_menu = std::make_unique<Menu>();
    m_menu->pick = std::move(pick);
    m_menu->widget = m_menu->build(items);
    g_object_ref_sink(m_menu->widget);
    // The menu goes on a later turn, as an item's "activate" comes after the menu's
    // "deactivate".
    g_signal_connect(m_menu->widget, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer c) {
                         auto* self = static_cast<PillMenuGtk*>(c);
                         MainQueue::post([alive = std::weak_ptr<bool>(self->m_alive), self, shell] {
                             if (auto a = alive.lock(); a && *a && self->m_menu &&
                                                        self->m_menu->widget == GTK_WIDGET(shell))
                                 self->m_menu.reset();
                         });
                     }),
                     this);
    GdkWindow* window = at ? gtk_widget_get_window(at->window) : nullptr;
    if (window) {
        GdkRectangle rect{at->x, at->y, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(m_menu->widget), window, &rect, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(m_menu->widget), nullptr);
    }
}

} // namespace talverin
