#include "TalverinInsert/linux/AtspiAppWaker.h"

#include "Runtime/ThreadName.h"
#include "Runtime/linux/XErrorTrap.h"
#include "TalverinCore/CoreLog.h"
#include "TalverinInsert/linux/AtspiFocusSearch.h"
#include "TalverinInsert/linux/FrontWindowX11.h"

#include <glib-unix.h>

#include <X11/Xlib.h>

namespace talverin {

namespace {

// Nobody waits for the waker: its questions may wait as long as a loaded machine needs.
constexpr int waitMs = 2000;
// A tree being built is searched again this often, until its focus shows, at most this many
// times: the application says nothing when it is done.
constexpr unsigned researchMs = 250;
constexpr int researches = 40;

} // namespace

// Our own X connection, told by the server whenever the window manager names another window
// active.
struct AtspiAppWaker::FrontWatch {
    Display* display = nullptr;
    Atom active = 0;
    GSource* source = nullptr;
    bool lost = false;

    ~FrontWatch() {
        if (source) {
            g_source_destroy(source);
            g_source_unref(source);
        }
        if (display) {
            XCloseDisplay(display);
            XErrorTrap::release(display);
        }
    }
};

AtspiAppWaker::AtspiAppWaker(std::shared_ptr<AtspiBus> bus, std::string display, Hooks hooks)
    : m_bus(std::move(bus)), m_displayName(std::move(display)), m_hooks(std::move(hooks)),
      m_context(g_main_context_new()) {
    m_thread = std::thread([this] { loop(); });
}

AtspiAppWaker::~AtspiAppWaker() {
    m_stopping = true;
    g_main_context_wakeup(m_context);
    m_thread.join();
    g_main_context_unref(m_context);
}

AtspiBus::Failure AtspiAppWaker::wake(AtspiBus& bus, const AtspiObject& app, int timeoutMs) {
    const auto reply = bus.call({app.bus, AtspiBus::rootPath}, "org.a11y.atspi.Accessible",
                                "GetAttributes", nullptr, "(a{ss})", timeoutMs);
    return reply.ok() ? AtspiBus::Failure::none
                      : (reply.failure == AtspiBus::Failure::none ? AtspiBus::Failure::other
                                                                  : reply.failure);
}

void AtspiAppWaker::loop() {
    nameCurrentThread("talverin-a11y-w");
    g_main_context_push_thread_default(m_context);
    watchRegistrations();
    watchFrontWindow();
    for (AtspiObject& app : m_bus->applications(waitMs))
        queue({std::move(app), 0, 1});
    frontChanged();
    while (!m_stopping) {
        while (!m_jobs.empty() && !m_stopping) {
            Job job = std::move(m_jobs.front());
            m_jobs.pop_front();
            meet(std::move(job));
        }
        if (!m_stopping)
            g_main_context_iteration(m_context, TRUE);
    }
    m_front.reset();
    g_dbus_connection_signal_unsubscribe(m_bus->connection(), m_registrations);
    // A callback already queued for the subscription is dropped with the context's sources.
    while (g_main_context_iteration(m_context, FALSE)) {
    }
    g_main_context_pop_thread_default(m_context);
}

void AtspiAppWaker::queue(Job job) {
    m_jobs.push_back(std::move(job));
}

void AtspiAppWaker::watchRegistrations() {
    // The registry announces each application that registers as a child added to the desktop.
    // Applications send the same signal for their own roots' children, which are not new
    // applications: an application's root is always at the root path of another bus name.
    m_registrations = g_dbus_connection_signal_subscribe(
        m_bus->connection(), nullptr, "org.a11y.atspi.Event.Object", "ChildrenChanged",
        AtspiBus::rootPath, "add", G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer self) {
            if (!sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(siiv(so))")))
                return;
            GVariantPtr child(g_variant_get_child_value(parameters, 3));
            GVariantPtr reference(g_variant_get_variant(child.get()));
            if (!g_variant_is_of_type(reference.get(), G_VARIANT_TYPE("(so)")))
                return;
            AtspiObject app = atspiObjectOf(reference.get());
            if (app.empty() || app.path != AtspiBus::rootPath || app.bus == sender)
                return;
            static_cast<AtspiAppWaker*>(self)->queue({std::move(app), 0, 1});
        },
        this, nullptr);
}

void AtspiAppWaker::watchFrontWindow() {
    XErrorTrap::initThreads();
    Display* display = XOpenDisplay(m_displayName.empty() ? nullptr : m_displayName.c_str());
    if (!display)
        return;
    m_front = std::make_unique<FrontWatch>();
    m_front->display = display;
    XErrorTrap::adopt(
        display, [](void* watch) { static_cast<FrontWatch*>(watch)->lost = true; },
        m_front.get());
    m_front->active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(display, DefaultRootWindow(display), PropertyChangeMask);
    XFlush(display);
    m_front->source = g_unix_fd_source_new(ConnectionNumber(display), G_IO_IN);
    g_source_set_callback(
        m_front->source,
        reinterpret_cast<GSourceFunc>(+[](gint, GIOCondition, gpointer self) -> gboolean {
            auto* waker = static_cast<AtspiAppWaker*>(self);
            FrontWatch& watch = *waker->m_front;
            bool changed = false;
            while (!watch.lost && XPending(watch.display)) {
                XEvent event;
                XNextEvent(watch.display, &event);
                changed = changed || (event.type == PropertyNotify &&
                                      event.xproperty.atom == watch.active);
            }
            if (watch.lost) {
                watch.source = nullptr;
                return G_SOURCE_REMOVE;
            }
            if (changed)
                waker->frontChanged();
            return G_SOURCE_CONTINUE;
        }),
        this, nullptr);
    g_source_attach(m_front->source, m_context);
}

void AtspiAppWaker::frontChanged() {
    if (!m_front || m_front->lost)
        return;
    const auto front = FrontWindowX11::read(m_front->display);
    if (!front || front->pid <= 0 || front->pid == m_frontPid)
        return;
    m_frontPid = front->pid;
    queue({{}, front->pid, 1});
}

bool AtspiAppWaker::hasWoken(const std::string& bus) const {
    std::lock_guard lock(m_wokenMutex);
    return m_woken.contains(bus);
}

void AtspiAppWaker::meet(Job job) {
    if (job.app.empty()) {
        AtspiReader reader(*m_bus, waitMs);
        job.app = AtspiFocusSearch::applicationOf(reader, job.pid);
        if (job.app.empty())
            return;
    }
    // Asked each time it is met until it has been woken: a browser that registers behind
    // another window may be known by its window's class only once it comes to the front.
    if (!hasWoken(job.app.bus)) {
        const std::int32_t pid = m_bus->processOf(job.app.bus, waitMs);
        const auto engine = pid > 0 && m_hooks.engineToWake ? m_hooks.engineToWake(pid)
                                                            : std::nullopt;
        if (engine && wake(*m_bus, job.app, waitMs) == AtspiBus::Failure::none) {
            {
                std::lock_guard lock(m_wokenMutex);
                m_woken.insert(job.app.bus);
            }
            CoreLog::write("Accessibility: asked " + *engine + " (pid " + std::to_string(pid) +
                           ") to build its accessibility tree");
            job.searchesLeft = researches;
        }
    }
    if (searchFocus(job.app) || --job.searchesLeft <= 0)
        return;
    // Searched again later, from the loop, so that other applications are met meanwhile.
    struct Again {
        AtspiAppWaker* waker;
        Job job;
    };
    GSource* later = g_timeout_source_new(researchMs);
    g_source_set_callback(
        later,
        [](gpointer data) {
            auto* again = static_cast<Again*>(data);
            again->waker->queue(std::move(again->job));
            return G_SOURCE_REMOVE;
        },
        new Again{this, std::move(job)}, [](gpointer data) { delete static_cast<Again*>(data); });
    g_source_attach(later, m_context);
    g_source_unref(later);
}

bool AtspiAppWaker::searchFocus(const AtspiObject& app) {
    const auto turn = m_hooks.takeTurn ? m_hooks.takeTurn(app.bus) : nullptr;
    AtspiReader reader(*m_bus, waitMs);
    const auto known = m_hooks.knownFocus ? m_hooks.knownFocus(app) : std::vector<AtspiObject>{};
    // What is woken is a browser or an Electron application, never a terminal.
    const AtspiObject focused =
        AtspiFocusSearch::focusedIn(reader, app, known, ContextRules::ProgramKind::ordinary);
    if (focused.empty())
        return false;
    if (m_hooks.foundFocus)
        m_hooks.foundFocus(focused);
    return true;
}

} // namespace talverin
