#include "Talverin/App/linux/ShellWindowsGtk.h"

#include <cstdint>
#include <optional>
#include <string>

#include <gtk/gtk.h>

namespace talverin {

namespace {

std::uint32_t modifiersOf(guint state) {
    std::uint32_t bits = 0;
    if (state & GDK_SHIFT_MASK)
        bits |= EditKey::shift;
    if (state & GDK_CONTROL_MASK)
        bits |= EditKey::control;
    if (state & GDK_MOD1_MASK)
        bits |= EditKey::alt;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        bits |= EditKey::super;
    return bits;
}

// What the key types without modifiers in the active layout group.
std::optional<std::string> charactersOf(GdkEventKey* event) {
    guint keyval = 0;
    if (!gdk_keymap_translate_keyboard_state(gdk_keymap_get_for_display(gdk_display_get_default()),
                                             event->hardware_keycode, GdkModifierType(0),
                                             event->group, &keyval, nullptr, nullptr, nullptr))
        return std::nullopt;
    const gunichar c = gdk_keyval_to_unicode(keyval);
    if (c == 0)
        return std::nullopt;
    char utf8[8] = {};
    g_unichar_to_utf8(c, utf8);
    return std::string(utf8);
}

} // namespace

bool ShellWindowsGtk::keyPressed(GtkWidget* window, GdkEventKey* event) {
    if (window == m_popover && event->keyval == GDK_KEY_Escape) {
        // The page has Escape first, as a control of it may take it: a key capture ends on it
        // and the popover stays. The web view hands a key its page left back to this window,
        // the same press again, and the popover closes then.
        GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
        const bool pageHasFocus = m_popoverPage && focus &&
                                  (focus == m_popoverPage->view() ||
                                   gtk_widget_is_ancestor(focus, m_popoverPage->view()));
        if (pageHasFocus && m_escapeHandedAt != event->time) {
            m_escapeHandedAt = event->time;
            return false;
        }
        m_escapeHandedAt = 0;
        closePopover();
        return true;
    }
    const auto answer = EditKey::of(charactersOf(event), event->hardware_keycode,
                                    modifiersOf(event->state));
    if (answer.passThrough)
        return false;
    if (answer.quits()) {
        if (onQuit)
            onQuit();
        return true;
    }
    Page* page = window == m_popover ? m_popoverPage.get() : m_onboardingPage.get();
    if (page)
        page->edit(*answer.action);
    return true;
}

} // namespace talverin
