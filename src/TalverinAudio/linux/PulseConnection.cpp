/*
 * Owns one PulseAudio threaded mainloop and context, reconnects on a timer after failure, and lets
 * other threads run queries synchronously. perform starts an operation under the mainloop lock,
 * then waits on a condition variable until the Call is finished, the context changes or the
 * deadline passes. Each state change and finished call bumps a signal counter that wakes waiters.
 * Source and server subscription events become Events for observers, and the default source name
 * is tracked so only real changes are announced. A timeout on a live context marks it stalled and
 * sends a probe; until an answer comes, further waits fail at once.
 */
#include "TalverinAudio/linux/PulseConnection.h"

#include <pulse/pulseaudio.h>

#include <utility>
#include <vector>

namespace talverin {

// Drops this reference only; the operation is not cancelled here.
void PulseOperationRelease::operator()(pa_operation* operation) const {
    pa_operation_unref(operation);
}

// Callbacks are cleared first so none reaches an owner that is going away. Only a creating or
// ready stream is disconnected; other states are unconnected or already final.
void PulseStreamRelease::operator()(pa_stream* stream) const {
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_moved_callback(stream, nullptr, nullptr);
    auto state = pa_stream_get_state(stream);
    if (state == PA_STREAM_READY || state == PA_STREAM_CREATING)
        pa_stream_disconnect(stream);
    pa_stream_unref(stream);
}

// Callbacks are cleared before disconnecting, so the disconnect cannot reach onState or subscribe.
void PulseContextRelease::operator()(pa_context* context) const {
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

void PulseMainloopRelease::operator()(pa_threaded_mainloop* mainloop) const {
    pa_threaded_mainloop_free(mainloop);
}

namespace {

// The bound and the outcome of the calling thread's waits (see setThreadDeadline).
thread_local std::optional<PulseConnection::Deadline> t_deadline;
// Set by any wait that ends unmet; cleared only by setThreadDeadline.
thread_local bool t_ranOut = false;

// The earlier of the call's deadline and the thread's bound: a 5 s call under a 2 s thread bound
// waits 2 s.
PulseConnection::Deadline bounded(PulseConnection::Deadline deadline) {
    return t_deadline && *t_deadline < deadline ? *t_deadline : deadline;
}

} // namespace

// Static trampolines whose userdata is the connection; they run on the mainloop thread, which
// holds the mainloop lock while dispatching.
struct PulseConnection::Callbacks {
    static void state(pa_context* context, void* self) {
        static_cast<PulseConnection*>(self)->onState(context);
    }

    static void subscribe(pa_context* context, pa_subscription_event_type_t type,
                          std::uint32_t index, void* userdata) {
        auto* self = static_cast<PulseConnection*>(userdata);
        // Events from a context that has already been replaced are dropped.
        if (context != self->m_context.get())
            return;
        auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
            // NEW maps to sourceAdded, REMOVE to sourceRemoved, and any other type to
            // sourceChanged.
            Event::Kind event = kind == PA_SUBSCRIPTION_EVENT_NEW      ? Event::Kind::sourceAdded
                                : kind == PA_SUBSCRIPTION_EVENT_REMOVE ? Event::Kind::sourceRemoved
                                                                       : Event::Kind::sourceChanged;
            self->notify({event, index});
        } else if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            // The server event covers the default sink, the default source and more: only
            // a different default source is passed on.
            PulseOperation(pa_context_get_server_info(context, serverChanged, self));
        }
    }

    // The first server info after connecting records the default source without announcing it;
    // later ones from server events announce.
    static void serverFirst(pa_context* context, const pa_server_info* info, void* self) {
        serverInfo(context, info, self, false);
    }

    static void serverChanged(pa_context* context, const pa_server_info* info, void* self) {
        serverInfo(context, info, self, true);
    }

    static void serverInfo(pa_context* context, const pa_server_info* info, void* userdata,
                           bool announce) {
        auto* self = static_cast<PulseConnection*>(userdata);
        if (context != self->m_context.get() || !info)
            return;
        self->onDefaultSource(info->default_source_name, announce);
    }

    // The stall is cleared only for the current context, but waiters are signalled either way so
    // they recheck.
    static void probeAnswered(pa_context* context, const pa_server_info* /*info*/, void* userdata) {
        auto* self = static_cast<PulseConnection*>(userdata);
        if (context == self->m_context.get())
            self->clearStall();
        self->signal();
    }

    static void retry(pa_mainloop_api* /*api*/, pa_time_event* /*event*/,
                      const struct timeval* /*tv*/, void* self) {
        static_cast<PulseConnection*>(self)->retry();
    }
};

// RAII hold on the mainloop lock. perform and the calls it makes nest this lock, for example
// noteStall.
PulseConnection::Lock::Lock(const PulseConnection& connection)
    : m_mainloop(connection.m_mainloop.get()) {
    pa_threaded_mainloop_lock(m_mainloop);
}

PulseConnection::Lock::~Lock() {
    pa_threaded_mainloop_unlock(m_mainloop);
}

// For list callbacks: a negative eol finishes with the context's error, and a positive eol or null
// info finishes normally. It returns false only when info is an entry to read.
bool PulseConnection::Call::finishesAt(pa_context* context, int eol, const void* info) {
    if (eol < 0) {
        finish(pa_context_errno(context));
        return true;
    }
    if (eol > 0 || !info) {
        finish();
        return true;
    }
    return false;
}

// When the context reports no error, PA_ERR_UNKNOWN is used so that a missing answer never reads
// as success.
bool PulseConnection::Call::failsWithout(pa_context* context, const void* info) {
    if (info)
        return false;
    int error = pa_context_errno(context);
    finish(error ? error : PA_ERR_UNKNOWN);
    return true;
}

// Runs under the mainloop lock, so perform sees m_done and m_status once it takes the lock after
// waking.
void PulseConnection::Call::finish(int status) {
    m_done = true;
    m_status = status;
    m_connection.signal();
}

// Created lazily on first use; every later caller gets the same instance.
std::shared_ptr<PulseConnection> PulseConnection::shared() {
    static std::mutex mutex;
    static std::shared_ptr<PulseConnection> connection;
    std::lock_guard lock(mutex);
    if (!connection)
        connection = std::make_shared<PulseConnection>();
    return connection;
}

// The thread is started before connect, and connect runs under the lock because the thread may
// already dispatch callbacks.
PulseConnection::PulseConnection() : m_mainloop(pa_threaded_mainloop_new()) {
    pa_threaded_mainloop_set_name(m_mainloop.get(), "pulse");
    pa_threaded_mainloop_start(m_mainloop.get());
    Lock lock(*this);
    connect();
}

// Stopping first means the retry timer and probe can be freed without racing a callback.
PulseConnection::~PulseConnection() {
    // Once the thread has stopped no callback runs, and nothing needs the lock.
    pa_threaded_mainloop_stop(m_mainloop.get());
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop.get());
    if (m_retry)
        api->time_free(static_cast<pa_time_event*>(m_retry));
    clearStall();
    // The context is released, then the mainloop freed, as the members go.
}

// Any failure leaves State::down with an error and arms a retry, so the connection keeps trying
// without a caller driving it.
void PulseConnection::connect() {
    m_context.reset(pa_context_new(pa_threaded_mainloop_get_api(m_mainloop.get()), "Talverin"));
    if (!m_context) {
        m_state = State::down;
        m_error = PA_ERR_INTERNAL;
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(m_context.get(), Callbacks::state, this);
    pa_context_set_subscribe_callback(m_context.get(), Callbacks::subscribe, this);
    // Set before connecting so waitReady keeps waiting until onState reports ready or failure.
    m_state = State::connecting;
    // Never spawn a server of our own: the desktop runs one, or there is none.
    if (pa_context_connect(m_context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        m_error = pa_context_errno(m_context.get());
        m_state = State::down;
        // Wakes waitReady callers, which stop once the state is no longer connecting.
        signal();
        scheduleRetry();
    }
}

// At most one retry is armed; m_retry is non-null exactly while a timer is pending.
void PulseConnection::scheduleRetry() {
    if (m_retry)
        return;
    struct timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(retryInterval * PA_USEC_PER_SEC));
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop.get());
    m_retry = api->time_new(api, &when, Callbacks::retry, this);
}

// The timer fires once, so it is freed and cleared, letting scheduleRetry arm a new one; the old
// context is released before the new one is made.
void PulseConnection::retry() {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(m_mainloop.get());
    api->time_free(static_cast<pa_time_event*>(m_retry));
    m_retry = nullptr;
    clearStall();
    m_context.reset();
    connect();
}

void PulseConnection::onState(pa_context* context) {
    if (context != m_context.get())
        return;
    // Intermediate states such as connecting or authorizing change nothing.
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        m_state = State::ready;
        m_error = 0;
        clearStall();
        auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE |
                                                        PA_SUBSCRIPTION_MASK_SERVER);
        // Only the answers matter: our references to the operations go at once.
        PulseOperation(pa_context_subscribe(context, mask, nullptr, nullptr));
        PulseOperation(pa_context_get_server_info(context, Callbacks::serverFirst, this));
        signal();
        notify({Event::Kind::connected});
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED: {
        // disconnected is announced only when leaving ready, so a failed attempt notifies no one.
        bool wasReady = m_state == State::ready;
        m_state = State::down;
        clearStall();
        m_error = pa_context_errno(context);
        // A zero errno is replaced so a down connection always carries a non-zero error.
        if (m_error == 0)
            m_error = PA_ERR_CONNECTIONTERMINATED;
        signal();
        if (wasReady)
            notify({Event::Kind::disconnected});
        scheduleRetry();
        break;
    }
    default:
        break;
    }
}

// A null name counts as empty; a repeated name changes nothing and emits no event.
void PulseConnection::onDefaultSource(const char* name, bool announce) {
    std::string source = name ? name : "";
    if (source == m_defaultSource)
        return;
    m_defaultSource = std::move(source);
    if (announce)
        notify({Event::Kind::defaultSourceChanged});
}

void PulseConnection::notify(const Event& event) {
    // The ids are copied first because an observer may add or remove observers during the walk,
    // which would invalidate map iterators.
    std::vector<ObserverID> ids;
    for (const auto& [id, observer] : m_observers)
        ids.push_back(id);
    for (ObserverID id : ids) {
        // An observer may remove another while the list is walked.
        auto it = m_observers.find(id);
        if (it != m_observers.end())
            it->second(event);
    }
}

PulseConnection::ObserverID PulseConnection::addObserver(Observer observer) {
    Lock lock(*this);
    // Ids only increase, so a removed id is never handed out again on this connection.
    ObserverID id = m_nextObserver++;
    m_observers.emplace(id, std::move(observer));
    return id;
}

void PulseConnection::removeObserver(ObserverID id) {
    Lock lock(*this);
    m_observers.erase(id);
}

PulseConnection::ServerStatus PulseConnection::status() const {
    Lock lock(*this);
    ServerStatus status;
    status.ready = m_state == State::ready;
    // An error is reported only while not ready; unanswered is only reported while ready and
    // stalled.
    status.error = status.ready ? 0 : m_error;
    status.unanswered = status.ready && m_stalled;
    return status;
}

// The caller must hold the lock.
pa_context* PulseConnection::readyContext() const {
    return m_state == State::ready ? m_context.get() : nullptr;
}

int PulseConnection::lastError() const {
    return m_error;
}

// For example, 0.5 gives a steady-clock point 500 ms from now.
PulseConnection::Deadline PulseConnection::deadlineIn(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(
               std::chrono::duration<double>(seconds));
}

// Both ready and down end the wait; the result is read afterwards under the lock.
bool PulseConnection::waitReady(Deadline deadline) {
    waitUntil([this] { return m_state != State::connecting; }, deadline);
    Lock lock(*this);
    return m_state == State::ready;
}

// Returns 0 or a PulseAudio error code. The deadline is capped by the thread's bound before
// waitReady, the stall check and the start of the operation.
int PulseConnection::perform(Call& call, const std::function<pa_operation*(pa_context*)>& start,
                             double limit) {
    const Deadline deadline = bounded(deadlineIn(limit));
    pa_context* context = nullptr;
    PulseOperation op;
    {
        if (!waitReady(deadline)) {
            Lock lock(*this);
            return m_error ? m_error : PA_ERR_CONNECTIONREFUSED;
        }
        Lock lock(*this);
        context = readyContext();
        if (!context)
            return m_error ? m_error : PA_ERR_CONNECTIONTERMINATED;
        // A stalled server gets no new request; the call fails at once and marks the thread's wait
        // as run out.
        if (m_stalled) {
            t_ranOut = true;
            return PA_ERR_TIMEOUT;
        }
        op.reset(start(context));
        // The start function returned no operation, so the context's own error is reported.
        if (!op)
            return pa_context_errno(context);
    }
    // The operation holds its context, so a replaced context is never mistaken for this one.
    waitUntil([&] { return call.m_done || m_context.get() != context || m_state != State::ready; },
              deadline);
    Lock lock(*this);
    int status = call.m_status;
    // The Call usually lives on the caller's stack; cancelling keeps a late callback from writing
    // to it after return.
    if (!call.m_done) {
        pa_operation_cancel(op.get());
        bool lost = m_context.get() != context || m_state != State::ready;
        status = lost ? PA_ERR_CONNECTIONTERMINATED : PA_ERR_TIMEOUT;
        // Only a timeout on a context that is still ready counts as a stall; a lost connection
        // does not.
        if (!lost)
            noteStall();
    }
    // Released here, while the lock is held.
    op.reset();
    return status;
}

// Also clears the ran-out flag, so threadRanOut reports only waits made after this call.
void PulseConnection::setThreadDeadline(std::optional<Deadline> deadline) {
    t_deadline = deadline;
    t_ranOut = false;
}

bool PulseConnection::threadRanOut() {
    return t_ranOut;
}

// Only the first stall on a ready context sends a probe. If the probe cannot start, no stall is
// kept, so calls are never blocked with nothing to end the block.
void PulseConnection::noteStall() {
    Lock lock(*this);
    t_ranOut = true;
    if (m_stalled || !readyContext())
        return;
    m_stalled = true;
    // Any answer at all ends the stall; a server that was only stopped answers as soon as
    // it runs again.
    m_probe.reset(pa_context_get_server_info(m_context.get(), Callbacks::probeAnswered, this));
    if (!m_probe)
        m_stalled = false;
}

// Cancelling the probe keeps its callback from clearing a later stall.
void PulseConnection::clearStall() {
    m_stalled = false;
    if (m_probe) {
        pa_operation_cancel(m_probe.get());
        m_probe.reset();
    }
}

// The signal count is sampled before the predicate is checked, and the wait ends as soon as the
// count differs. A signal arriving between the check and the wait is therefore not lost.
bool PulseConnection::waitUntil(const std::function<bool()>& ready, Deadline deadline) {
    deadline = bounded(deadline);
    for (;;) {
        std::uint64_t seen;
        {
            std::lock_guard wait(m_waitMutex);
            seen = m_signals;
        }
        {
            Lock lock(*this);
            if (ready())
                return true;
            if (m_stalled) {
                t_ranOut = true;
                return false;
            }
        }
        std::unique_lock wait(m_waitMutex);
        // On timeout the predicate is checked once more under the lock before giving up.
        if (!m_wake.wait_until(wait, deadline, [&] { return m_signals != seen; })) {
            wait.unlock();
            Lock lock(*this);
            if (ready())
                return true;
            t_ranOut = true;
            return false;
        }
    }
}

// For example, PA_ERR_TIMEOUT maps to timedOut; any code not listed maps to failed.
CoreAudioError::Kind PulseConnection::kindOf(int status) {
    using Kind = CoreAudioError::Kind;
    switch (status) {
    case PA_ERR_NOENTITY:
        return Kind::noDevice;
    case PA_ERR_TIMEOUT:
        return Kind::timedOut;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_INVALIDSERVER:
        return Kind::unavailable;
    default:
        return Kind::failed;
    }
}

// The message text comes from pa_strerror for the same status.
CoreAudioError PulseConnection::audioError(std::string what, int status) {
    return CoreAudioError{std::move(what), status, kindOf(status), pa_strerror(status)};
}

// The counter is raised under the wait mutex, then all waiters wake and each rechecks its own
// predicate.
void PulseConnection::signal() {
    {
        std::lock_guard wait(m_waitMutex);
        ++m_signals;
    }
    m_wake.notify_all();
}

} // namespace talverin
