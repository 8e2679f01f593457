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
    // The popover's Escape goes to its page first (keyLeft decides once the page is done).
    if (window == m_popover && event->keyval == GDK_KEY_Escape) {
        // Asked once a press: the view hands a press its page left back as the same again.
        if (m_captureEscapeAt != event->time)
            m_captureEscapeAt =
                escapeEndsCapture() ? std::optional<std::uint32_t>(event->time) : std::nullopt;
        return false;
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

bool ShellWindowsGtk::keyLeft(GtkWidget* window, GdkEventKey* event) {
    // A control of the page may take Escape (a key capture ends on it, and the popover stays).
    // The web view answers a key at once as taken and hands one its page left back to the
    // window later, as the same press again; the view must see that press itself, or it takes
    // the next key of the window for it. So the popover closes only on an Escape that went
    // through the view untaken, or that had no page to go to.
    if (window != m_popover || event->keyval != GDK_KEY_Escape)
        return false;
    if (event->time != m_captureEscapeAt)
        closePopover();
    return true;
}

} // namespace talverin
