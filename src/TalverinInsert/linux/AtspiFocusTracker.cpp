/*
 * Keeps the element that last reported taking the focus, from AT-SPI state-change signals received
 * on a thread of its own with a GLib context of its own. The constructor starts that thread. loop
 * subscribes to the signal and asks the registry to send the event, then runs the context until
 * the destructor sets m_stopping and wakes it. Each signal body goes through focusChangeOf and is
 * stored by noteFocus under m_mutex, and lastFocused reads it from any thread under the same lock.
 */
#include "TalverinInsert/linux/AtspiFocusTracker.h"

#include "Runtime/ThreadName.h"

#include <cstring>

namespace talverin {

namespace {

constexpr const char* focusEvent = "object:state-changed:focused";
// Registering our interest is what makes applications send the event at all.
constexpr int registerTimeoutMs = 2000;

} // namespace

AtspiFocusTracker::AtspiFocusTracker(std::shared_ptr<AtspiBus> bus)
    : m_bus(std::move(bus)), m_context(g_main_context_new()) {
    // The thread starts only once the context exists, because loop makes that context its thread
    // default straight away.
    m_thread = std::thread([this] { loop(); });
}

AtspiFocusTracker::~AtspiFocusTracker() {
    {
        std::lock_guard lock(m_mutex);
        // The flag is set under the lock before the wakeup, so the loop's check after its blocking
        // iteration returns sees it.
        m_stopping = true;
    }
    // Without the wakeup, the blocking iteration would go on waiting until the next signal
    // arrived.
    g_main_context_wakeup(m_context);
    // The join comes before the unref because the loop uses the context until it pops it.
    m_thread.join();
    g_main_context_unref(m_context);
}

AtspiObject AtspiFocusTracker::lastFocused() const {
    std::lock_guard lock(m_mutex);
    return m_focused;
}

// A lost-focus report clears the stored element only when it is that same element. A loss from an
// older element that arrives after another element took the focus leaves the newer one in place.
void AtspiFocusTracker::noteFocus(AtspiObject object, bool focused) {
    std::lock_guard lock(m_mutex);
    if (focused)
        m_focused = std::move(object);
    else if (m_focused == object)
        m_focused = {};
}

std::optional<bool> AtspiFocusTracker::focusChangeOf(GVariant* body) {
    // The body must start with the detail string and two int32 numbers. Whatever children follow
    // differ by toolkit and are not read.
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) < 3)
        return std::nullopt;
    GVariantPtr detail(g_variant_get_child_value(body, 0));
    GVariantPtr set(g_variant_get_child_value(body, 1));
    GVariantPtr second(g_variant_get_child_value(body, 2));
    if (!g_variant_is_of_type(detail.get(), G_VARIANT_TYPE_STRING) ||
        !g_variant_is_of_type(set.get(), G_VARIANT_TYPE_INT32) ||
        !g_variant_is_of_type(second.get(), G_VARIANT_TYPE_INT32) ||
        std::strcmp(g_variant_get_string(detail.get(), nullptr), "focused") != 0)
        return std::nullopt;
    // The first number is 1 on a gain and 0 on a loss. Any other value gives nothing, so noteFocus
    // is not called.
    switch (g_variant_get_int32(set.get())) {
    case 1:
        return true;
    case 0:
        return false;
    default:
        return std::nullopt;
    }
}

void AtspiFocusTracker::loop() {
    nameCurrentThread("talverin-a11y");
    g_main_context_push_thread_default(m_context);
    GDBusConnection* connection = m_bus->connection();
    // The sender and path name the element; the body says whether it took or lost the focus.
    const guint subscription = g_dbus_connection_signal_subscribe(
        connection, nullptr, "org.a11y.atspi.Event.Object", "StateChanged", nullptr, "focused",
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar* path, const gchar*, const gchar*,
           GVariant* parameters, gpointer self) {
            const auto focused = focusChangeOf(parameters);
            // A body that is not a focus change, or a signal with no sender or path, is dropped.
            if (!sender || !path || !focused)
                return;
            // The sender's bus name and the object path together make the element's AtspiObject.
            static_cast<AtspiFocusTracker*>(self)->noteFocus({sender, path}, *focused);
        },
        this, nullptr);
    // The registration's reply is not checked. If it fails, no focus events arrive, and
    // lastFocused stays empty.
    m_bus->call({AtspiBus::registryName, "/org/a11y/atspi/registry"}, "org.a11y.atspi.Registry",
                "RegisterEvent", g_variant_new("(s@ass)", focusEvent, g_variant_new_strv(nullptr, 0), ""),
                nullptr, registerTimeoutMs);
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stopping)
                break;
        }
        // Blocks until a source dispatches or the destructor's wakeup, and then the flag is
        // checked again.
        g_main_context_iteration(m_context, TRUE);
    }
    g_dbus_connection_signal_unsubscribe(connection, subscription);
    // A callback already queued for the subscription is dropped with the context's sources.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_pop_thread_default(m_context);
}

} // namespace talverin
