#include "TalverinPill/linux/ScreenReaderNotice.h"

#include <gtk/gtk.h>

namespace talverin {

// An empty box without a window of its own: it takes no room, draws nothing and takes no event
// wherever it is put.
ScreenReaderNotice::ScreenReaderNotice()
    : m_widget(GTK_WIDGET(g_object_ref_sink(gtk_fixed_new()))) {
    AtkObject* accessible = gtk_widget_get_accessible(m_widget);
    atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
    // A name from the start: a reader that met the object nameless would not hear the first
    // name it is given.
    atk_object_set_name(accessible, "");
    gtk_widget_show(m_widget);
}

ScreenReaderNotice::~ScreenReaderNotice() {
    g_object_unref(m_widget);
}

void ScreenReaderNotice::say(const std::string& text) {
    if (text.empty())
        return;
    AtkObject* accessible = gtk_widget_get_accessible(m_widget);
    atk_object_set_name(accessible, text.c_str());
    // The reader speaks a notification when it comes up, with the name it has then.
    atk_object_notify_state_change(accessible, ATK_STATE_SHOWING, TRUE);
}

} // namespace talverin
