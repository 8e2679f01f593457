#include "TalverinInsert/linux/AtspiBus.h"

#include "TalverinInsert/AccessibilityBackend.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace talverin {

namespace {

// How long finding and opening the bus may take; it runs once, off the main thread.
constexpr int connectTimeoutMs = 2000;

bool isDBusError(const GError* error, const char* name) {
    GCharPtr remote(g_dbus_error_get_remote_error(error));
    return remote && std::strcmp(remote.get(), name) == 0;
}

AtspiBus::Failure failureOf(const GError* error) {
    using Failure = AtspiBus::Failure;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_DISCONNECTED) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
        return Failure::noAnswer;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
        return Failure::gone;
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NOT_SUPPORTED) ||
        isDBusError(error, "org.freedesktop.DBus.Error.UnknownMethod"))
        return Failure::unsupported;
    return Failure::other;
}

// How long the series running on this thread may still wait, in milliseconds; none when it set
// no end.
std::optional<std::int64_t> leftOfSeriesMs() {
    const auto end = AXCallDeadline::current();
    if (!end)
        return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *end - std::chrono::steady_clock::now());
    return std::max<std::int64_t>(left.count(), 0);
}

std::optional<std::string> busAddress() {
    // Set by a session that runs its accessibility bus at a fixed address.
    if (const char* fixed = g_getenv("AT_SPI_BUS_ADDRESS"); fixed && *fixed)
        return std::string(fixed);
    GErrorPtr error;
    GObjectPtr<GDBusConnection> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, ErrorOut(error)));
    if (!session)
        return std::nullopt;
    GVariantPtr reply(g_dbus_connection_call_sync(
        session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, connectTimeoutMs, nullptr, nullptr));
    if (!reply)
        return std::nullopt;
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    return std::string(address);
}

} // namespace

AtspiObject atspiObjectOf(GVariant* reference) {
    const gchar* bus = nullptr;
    const gchar* path = nullptr;
    g_variant_get(reference, "(&s&o)", &bus, &path);
    // A null reference names no application at all.
    if (!bus || !*bus || std::strcmp(path, "/org/a11y/atspi/null") == 0)
        return {};
    return {bus, path};
}

std::shared_ptr<AtspiBus> AtspiBus::connect() {
    const auto address = busAddress();
    if (!address)
        return nullptr;
    GErrorPtr error;
    GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, ErrorOut(error)));
    if (!connection)
        return nullptr;
    // A bus that goes away must not take the process with it.
    g_dbus_connection_set_exit_on_close(connection.get(), FALSE);
    return std::shared_ptr<AtspiBus>(new AtspiBus(std::move(connection)));
}

AtspiBus::AtspiBus(GObjectPtr<GDBusConnection> connection) : m_connection(std::move(connection)) {}

AtspiBus::~AtspiBus() {
    g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
}

AtspiBus::Reply AtspiBus::call(const AtspiObject& object, const char* interface,
                               const char* method, GVariant* parameters, const char* replyType,
                               int timeoutMs) {
    if (object.empty()) {
        if (parameters)
            g_variant_unref(g_variant_ref_sink(parameters));
        return {Failure::gone, nullptr};
    }
    int patience = patienceMs(object.bus, timeoutMs);
    if (const auto left = leftOfSeriesMs()) {
        if (*left <= 0) {
            if (parameters)
                g_variant_unref(g_variant_ref_sink(parameters));
            return {Failure::noAnswer, nullptr};
        }
        patience = static_cast<int>(std::min<std::int64_t>(patience, *left));
    }
    GErrorPtr error;
    GVariantPtr value(g_dbus_connection_call_sync(
        m_connection.get(), object.bus.c_str(), object.path.c_str(), interface, method, parameters,
        replyType ? G_VARIANT_TYPE(replyType) : nullptr, G_DBUS_CALL_FLAGS_NONE, patience, nullptr,
        ErrorOut(error)));
    ++m_roundTrips;
    ++m_requests;
    if (!value) {
        const Failure failure = error ? failureOf(error.get()) : Failure::other;
        // An error is an answer too: the application is there.
        if (failure != Failure::noAnswer)
            answered(object.bus);
        return {failure, nullptr};
    }
    answered(object.bus);
    m_answerBytes += g_variant_get_size(value.get());
    return {Failure::none, std::move(value)};
}

void AtspiBus::answered(const std::string& bus) {
    if (bus.empty() || bus.front() != ':')
        return;
    std::lock_guard lock(m_mutex);
    // Names of applications that left are dropped now and then; a name is never reused.
    if (m_answers.size() > 512)
        m_answers.clear();
    m_answers[bus] = g_get_monotonic_time();
}

int AtspiBus::patienceMs(const std::string& bus, int timeoutMs) {
    std::lock_guard lock(m_mutex);
    const auto last = m_answers.find(bus);
    const bool answering =
        last != m_answers.end() && g_get_monotonic_time() - last->second < gint64{aliveMs} * 1000;
    return answering ? std::max(timeoutMs, busyPatienceMs) : timeoutMs;
}

AtspiBus::Traffic AtspiBus::traffic() const {
    return {m_roundTrips.load(), m_requests.load(), m_answerBytes.load()};
}

std::vector<AtspiBus::Reply> AtspiBus::callAll(std::vector<Request> requests, int timeoutMs) {
    struct Batch {
        AtspiBus* bus;
        std::vector<Reply> replies;
        std::vector<std::string> names;
        std::size_t left = 0;
        gint64 lastAnswer = 0;
    };
    struct Pending {
        Batch* batch;
        std::size_t index;
    };
    Batch batch{this, {}, {}, 0, g_get_monotonic_time()};
    batch.replies.resize(requests.size());
    batch.names.resize(requests.size());
    // An application serves a batch one question after another, and a question that scans a
    // long text takes a while: each question's patience starts when the one before it was
    // answered, and only a silence that long means that the application stopped answering.
    // Each call's own timeout is a backstop for a batch that the silence never ends.
    const int patience = patienceMs(requests.empty() ? std::string() : requests.front().object.bus,
                                    timeoutMs);
    // The series' own end is a hard one: an application that answers one question of a long
    // batch every second would otherwise hold this thread for minutes.
    const auto left = leftOfSeriesMs();
    const gint64 hardEnd =
        left ? g_get_monotonic_time() + *left * 1000 : std::numeric_limits<gint64>::max();
    const int backstop = static_cast<int>(std::min<std::int64_t>(
        {std::int64_t{patience} * static_cast<std::int64_t>(std::max<std::size_t>(requests.size(), 1)),
         left ? std::max<std::int64_t>(*left, 1) : std::int64_t{G_MAXINT}, std::int64_t{G_MAXINT}}));
    GObjectPtr<GCancellable> silence(g_cancellable_new());
    // The answers come back on a context of this call's own, so that nothing else runs here
    // while it waits.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        Request& request = requests[i];
        if (request.object.empty()) {
            if (request.parameters)
                g_variant_unref(g_variant_ref_sink(request.parameters));
            batch.replies[i] = {Failure::gone, nullptr};
            continue;
        }
        ++batch.left;
        batch.names[i] = request.object.bus;
        g_dbus_connection_call(
            m_connection.get(), request.object.bus.c_str(), request.object.path.c_str(),
            request.interface, request.method, request.parameters,
            request.replyType ? G_VARIANT_TYPE(request.replyType) : nullptr,
            G_DBUS_CALL_FLAGS_NONE, backstop, silence.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
                Batch& batch = *pending->batch;
                GErrorPtr error;
                GVariantPtr value(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result,
                                                                ErrorOut(error)));
                Reply& reply = batch.replies[pending->index];
                reply = value ? Reply{Failure::none, std::move(value)}
                              : Reply{error ? failureOf(error.get()) : Failure::other, nullptr};
                if (reply.failure != Failure::noAnswer) {
                    batch.lastAnswer = g_get_monotonic_time();
                    batch.bus->answered(batch.names[pending->index]);
                }
                --batch.left;
            },
            new Pending{&batch, i});
    }
    while (batch.left > 0) {
        const gint64 due = std::min(batch.lastAnswer + gint64{patience} * 1000, hardEnd);
        const gint64 now = g_get_monotonic_time();
        if (now >= due && !g_cancellable_is_cancelled(silence.get())) {
            // The cancelled calls end at once, as unanswered.
            g_cancellable_cancel(silence.get());
            continue;
        }
        if (g_cancellable_is_cancelled(silence.get())) {
            g_main_context_iteration(context, TRUE);
            continue;
        }
        // Woken by the next answer, or by the silence's end.
        GSource* wake = g_timeout_source_new(static_cast<guint>((due - now + 999) / 1000));
        g_source_set_callback(wake, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(wake, context);
        g_main_context_iteration(context, TRUE);
        g_source_destroy(wake);
        g_source_unref(wake);
    }
    std::uint64_t sent = 0;
    for (std::size_t i = 0; i < requests.size(); ++i)
        if (!requests[i].object.empty()) {
            ++sent;
            if (batch.replies[i].value)
                m_answerBytes += g_variant_get_size(batch.replies[i].value.get());
        }
    if (sent > 0)
        ++m_roundTrips;
    m_requests += sent;
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return std::move(batch.replies);
}

std::int32_t AtspiBus::processOf(const std::string& bus, int timeoutMs) {
    {
        std::lock_guard lock(m_mutex);
        if (const auto found = m_processes.find(bus); found != m_processes.end())
            return found->second;
    }
    const Reply reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"},
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                             g_variant_new("(s)", bus.c_str()), "(u)", timeoutMs);
    if (!reply.ok())
        return 0;
    guint32 pid = 0;
    g_variant_get(reply.value.get(), "(u)", &pid);
    std::lock_guard lock(m_mutex);
    // Names of applications that left are dropped now and then; a name is never reused.
    if (m_processes.size() > 512)
        m_processes.clear();
    m_processes[bus] = static_cast<std::int32_t>(pid);
    return static_cast<std::int32_t>(pid);
}

std::vector<AtspiObject> AtspiBus::applications(int timeoutMs) {
    const Reply reply = call({registryName, rootPath}, "org.a11y.atspi.Accessible", "GetChildren",
                             nullptr, "(a(so))", timeoutMs);
    std::vector<AtspiObject> apps;
    if (!reply.ok())
        return apps;
    GVariantPtr list(g_variant_get_child_value(reply.value.get(), 0));
    const gsize count = g_variant_n_children(list.get());
    for (gsize i = 0; i < count; ++i) {
        GVariantPtr child(g_variant_get_child_value(list.get(), i));
        if (auto app = atspiObjectOf(child.get()); !app.empty())
            apps.push_back(std::move(app));
    }
    return apps;
}

} // namespace talverin
