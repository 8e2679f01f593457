#include "Talverin/App/linux/ShellWindowsGtk.h"

#include "Runtime/Paths.h"
#include "Talverin/App/L10n.h"
#include "Talverin/App/Log.h"

#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace talverin {

namespace {

// What the shell says when no program opens the log: that none could, and where the file is.
struct LogNotOpenedTexts {
    const char* title;
    const char* where;
    const char* close;
};

LogNotOpenedTexts logNotOpenedTexts() {
    if (L10n::isRussian())
        return {"Ни одна программа не смогла открыть журнал",
                "Журнал — это текстовый файл, его можно открыть любым текстовым редактором:",
                "Закрыть"};
    return {"No program could open the log",
            "The log is a text file; any text editor opens it:", "Close"};
}

} // namespace

void ShellWindowsGtk::openLog() {
    // The log is the shell's own file, not a page's link: its failure is the shell's line.
    const std::string file = (Paths::appStateDir() / "Talverin.log").string();
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, &error);
    const bool opened = uri && g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (opened)
        return;
    tlLog(std::string("Status menu: the log could not be opened (") +
          (error ? error->message : "no program for it") + ")");
    g_clear_error(&error);
    showLogNotOpened(file);
}

void ShellWindowsGtk::showLogNotOpened(const std::string& file) {
    // A second failure shows the same window again rather than another one.
    if (!m_logNotOpened) {
        const LogNotOpenedTexts texts = logNotOpenedTexts();
        m_logNotOpened = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                                texts.title);
        gtk_window_set_title(GTK_WINDOW(m_logNotOpened), "Talverin");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(m_logNotOpened), "%s\n%s",
                                                 texts.where, file.c_str());
        gtk_dialog_add_button(GTK_DIALOG(m_logNotOpened), texts.close, GTK_RESPONSE_CLOSE);
        // The path can be selected and copied, to open the file by hand.
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(m_logNotOpened));
        GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
        for (GList* label = labels; label; label = label->next)
            if (GTK_IS_LABEL(label->data))
                gtk_label_set_selectable(GTK_LABEL(label->data), TRUE);
        g_list_free(labels);
        g_signal_connect(m_logNotOpened, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        g_signal_connect(m_logNotOpened, "destroy", G_CALLBACK(gtk_widget_destroyed),
                         &m_logNotOpened);
    }
    gtk_widget_show_all(m_logNotOpened);
    GdkWindow* window = gtk_widget_get_window(m_logNotOpened);
    gtk_window_present_with_time(GTK_WINDOW(m_logNotOpened),
                                 window ? gdk_x11_get_server_time(window) : GDK_CURRENT_TIME);
}

} // namespace talverin
