#include "TalverinPill/linux/ScreenReaderNotice.h"

#include <gtk/gtk.h>

namespace talverin {

ScreenReaderNotice::ScreenReaderNotice()
    : m_label(GTK_WIDGET(g_object_ref_sink(gtk_label_new(nullptr)))) {
    AtkObject* accessible = gtk_widget_get_accessible(m_label);
    atk_object_set_role(accessible, ATK_ROLE_NOTIFICATION);
    // A name from the start: a reader that met the object nameless would not hear the first
    // name it is given.
    atk_object_set_name(accessible, "");
    gtk_widget_set_halign(m_label, GTK_ALIGN_START);
    gtk_widget_set_valign(m_label, GTK_ALIGN_START);
    gtk_widget_show(m_label);
}

ScreenReaderNotice::~ScreenReaderNotice() {
    g_object_unref(m_label);
}

void ScreenReaderNotice::say(const std::string& text) {
    if (text.empty())
        return;
    AtkObject* accessible = gtk_widget_get_accessible(m_label);
    atk_object_set_name(accessible, text.c_str());
    // The reader speaks a notification when it comes up, with the name it has then.
    atk_object_notify_state_change(accessible, ATK_STATE_SHOWING, TRUE);
}

} // namespace talverin
