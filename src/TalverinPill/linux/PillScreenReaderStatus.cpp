#include "TalverinPill/linux/PillScreenReaderStatus.h"

#include <gio/gio.h>

namespace talverin {

PillScreenReaderStatus::PillScreenReaderStatus() {
    // Without a session bus there is no screen reader to speak to; asking for one would start
    // a bus of its own through X11 autolaunch.
    if (!g_getenv("DBUS_SESSION_BUS_ADDRESS"))
        return;
    m_cancel = g_cancellable_new();
    g_dbus_proxy_new_for_bus(
        G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, "org.a11y.Bus",
        "/org/a11y/bus", "org.a11y.Status", m_cancel,
        [](GObject*, GAsyncResult* result, gpointer context) {
            GError* error = nullptr;
            GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
            if (!proxy) {
                // Cancelled means the watcher is gone; any other error means no bus: off.
                g_error_free(error);
                return;
            }
            auto* self = static_cast<PillScreenReaderStatus*>(context);
            self->m_status = proxy;
            self->read();
            g_signal_connect_swapped(
                proxy, "g-properties-changed",
                G_CALLBACK(+[](PillScreenReaderStatus* status) { status->read(); }), self);
        },
        this);
}

PillScreenReaderStatus::~PillScreenReaderStatus() {
    if (m_cancel) {
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
    }
    if (m_status) {
        g_signal_handlers_disconnect_by_data(m_status, this);
        g_object_unref(m_status);
    }
}

void PillScreenReaderStatus::read() {
    GVariant* value = g_dbus_proxy_get_cached_property(m_status, "ScreenReaderEnabled");
    m_running = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                g_variant_get_boolean(value);
    if (value)
        g_variant_unref(value);
}

} // namespace talverin
