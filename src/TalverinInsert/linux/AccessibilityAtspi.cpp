#include "TalverinInsert/linux/AccessibilityAtspi.h"

#include "Runtime/linux/XErrorTrap.h"
#include "TalverinCore/CoreLog.h"
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXContext.h"
#include "TalverinInsert/AppIdentity.h"
#include "TalverinInsert/ContextRules.h"
#include "TalverinInsert/linux/AppCluesProc.h"
#include "TalverinInsert/linux/AtspiAppWaker.h"
#include "TalverinInsert/linux/AtspiFocusSearch.h"
#include "TalverinInsert/linux/AtspiFocusTracker.h"
#include "TalverinInsert/linux/AtspiTextReads.h"
#include "TalverinInsert/linux/DesktopEntriesXdg.h"
#include "TalverinInsert/linux/PrimaryMonitorX11.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <utility>

#include <X11/Xlib.h>
#include <atspi/atspi-constants.h>
#include <unistd.h>

namespace talverin {

namespace {

using Value = AXReply<AXAttributeValue>;

// Each question of the warm-up at launch waits at most this long; nobody waits for it.
constexpr int warmUpTimeoutMs = 1000;

const AtspiHandle* handleOf(const AXElement& element) {
    return dynamic_cast<const AtspiHandle*>(element.get());
}

AXElement wrap(AtspiObject object) {
    if (object.empty())
        return nullptr;
    return std::make_shared<AtspiHandle>(std::move(object));
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return std::nullopt;
    return line;
}

// What a reading that found nothing answers: the application's silence when it did not answer,
// else that there is no such value.
Value nothingFound(const AtspiReader& reader) {
    return reader.stalled() ? Value{AXError::cannotComplete, {}} : Value{AXError::noValue, {}};
}

} // namespace

struct AccessibilityAtspi::Connection {
    Connection(std::shared_ptr<AtspiBus> bus, AccessibilityAtspi& backend)
        : bus(std::move(bus)), tracker(this->bus),
          waker(this->bus, backend.m_displayName,
                {[&backend](std::int32_t pid) { return backend.engineToWake(pid); },
                 [this](const AtspiObject& focused) { rememberFocus(focused); },
                 [this](const AtspiObject& app) { return knownFocus(app); },
                 [this](const std::string& app) { return searches.take(app, waitForSearchMs); }}) {}

    // The focused element an earlier search found in each application, checked first by the
    // next reading: a toolkit that sends no focus event for a field focused before we
    // listened would otherwise be searched at every key-down.
    std::vector<AtspiObject> knownFocus(const AtspiObject& app) {
        std::vector<AtspiObject> known{tracker.lastFocused()};
        std::lock_guard lock(focusMutex);
        if (const auto found = focus.find(app.bus); found != focus.end())
            known.push_back(found->second);
        return known;
    }
    void rememberFocus(const AtspiObject& focused) {
        std::lock_guard lock(focusMutex);
        if (focus.size() >= windowsKept)
            focus.clear();
        focus[focused.bus] = focused;
    }

    // The window an element was last found in. Finding it climbs the tree one question per
    // level, and a user dictates into the same few fields again and again.
    std::optional<AtspiObject> knownWindow(const AtspiObject& element) {
        std::lock_guard lock(windowsMutex);
        const auto found = windows.find({element.bus, element.path});
        return found == windows.end() ? std::nullopt : std::optional(found->second);
    }
    void rememberWindow(const AtspiObject& element, const AtspiObject& window) {
        std::lock_guard lock(windowsMutex);
        if (windows.size() >= windowsKept)
            windows.clear();
        windows[{element.bus, element.path}] = window;
    }

    // A window that is gone is nobody's window any more.
    void forgetWindow(const AtspiObject& window) {
        std::lock_guard lock(windowsMutex);
        std::erase_if(windows, [&](const auto& entry) { return entry.second == window; });
    }

    static constexpr std::size_t windowsKept = 64;
    // How long the waker waits for a key-down's search of the same application; the key-down
    // waits for the waker's no longer than its own read may last.
    static constexpr int waitForSearchMs = 5000;

    std::shared_ptr<AtspiBus> bus;
    std::mutex windowsMutex;
    std::map<std::pair<std::string, std::string>, AtspiObject> windows;
    std::mutex focusMutex;
    std::map<std::string, AtspiObject> focus;
    AtspiFocusSearch::Turns searches;
    // Last, so that their threads stop before what they use goes.
    AtspiFocusTracker tracker;
    AtspiAppWaker waker;
};

AccessibilityAtspi::AccessibilityAtspi(std::function<bool()> isTrusted, std::string display,
                                       std::string ownIdentity)
    : m_isTrusted(std::move(isTrusted)), m_displayName(std::move(display)),
      m_ownIdentity(std::move(ownIdentity)) {
    XErrorTrap::initThreads();
    // Connects, and learns the processes of the applications already running and the window
    // in front, so that the first dictation's read asks only what is new.
    m_connector = std::thread([this] {
        const auto link = connection();
        frontWindow();
        // The launcher entries name the program of every dictation; their first read finds
        // each entry's program on the search path, tens of milliseconds no key press waits for.
        // It comes before the questions to the applications, of which a stuck one may take a
        // second to give up on.
        DesktopEntriesXdg::installed();
        if (!link)
            return;
        for (const AtspiObject& app : link->bus->applications(warmUpTimeoutMs))
            link->bus->processOf(app.bus, warmUpTimeoutMs);
    });
}

AccessibilityAtspi::~AccessibilityAtspi() {
    m_connector.join();
    {
        std::lock_guard lock(m_connectionMutex);
        m_connection.reset();
    }
    if (m_display) {
        XCloseDisplay(m_display);
        XErrorTrap::release(m_display);
    }
}

std::shared_ptr<AccessibilityAtspi::Connection> AccessibilityAtspi::connection() {
    std::lock_guard lock(m_connectionMutex);
    if (m_connection && !g_dbus_connection_is_closed(m_connection->bus->connection()))
        return m_connection;
    // A bus that went away (the desktop's accessibility restarted) is found again.
    m_connection.reset();
    if (auto bus = AtspiBus::connect())
        m_connection = std::make_shared<Connection>(std::move(bus), *this);
    return m_connection;
}

AtspiBus::Traffic AccessibilityAtspi::busTraffic() {
    const auto link = connection();
    return link ? link->bus->traffic() : AtspiBus::Traffic{};
}

int AccessibilityAtspi::timeoutMsOf(const AXElement& element) const {
    const auto* handle = handleOf(element);
    const float seconds = handle && handle->timeout.load() > 0 ? handle->timeout.load()
                                                               : defaultTimeout;
    return std::max(1, static_cast<int>(std::lround(seconds * 1000)));
}

std::optional<FrontWindow> AccessibilityAtspi::frontWindow() {
    std::lock_guard lock(m_displayMutex);
    if (!m_displayTried) {
        m_displayTried = true;
        m_display = XOpenDisplay(m_displayName.empty() ? nullptr : m_displayName.c_str());
        if (m_display)
            XErrorTrap::adopt(m_display, nullptr, nullptr);
    }
    return m_display ? FrontWindowX11::read(m_display) : std::nullopt;
}

bool AccessibilityAtspi::isProcessTrusted() {
    return m_isTrusted();
}

AXElement AccessibilityAtspi::systemWide() {
    static const AXElement system = std::make_shared<AtspiHandle>(AtspiObject{});
    return system;
}

AXElement AccessibilityAtspi::applicationElement(std::int32_t pid) {
    const auto link = connection();
    if (!link)
        return nullptr;
    AtspiReader reader(*link->bus, static_cast<int>(defaultTimeout * 1000));
    return wrap(AtspiFocusSearch::applicationOf(reader, pid));
}

// The application in front: the owner of the window the X server and the window manager say
// is in front. Only when no window names its process, the application whose toolkit marks one
// of its windows active.
Value AccessibilityAtspi::focusedApplication(AtspiReader& reader) {
    if (const auto front = frontWindow()) {
        if (AtspiObject app = AtspiFocusSearch::applicationOf(reader, front->pid); !app.empty())
            return {AXError::success, wrap(std::move(app))};
        return nothingFound(reader);
    }
    if (AtspiObject app = AtspiFocusSearch::activeByToolkit(reader); !app.empty())
        return {AXError::success, wrap(std::move(app))};
    return nothingFound(reader);
}

std::optional<RunningApplication> AccessibilityAtspi::frontmostApplication() {
    std::int32_t pid = 0;
    if (const auto front = frontWindow()) {
        pid = front->pid;
    } else if (const auto link = connection()) {
        AtspiReader reader(*link->bus, static_cast<int>(defaultTimeout * 1000));
        const AtspiObject app = AtspiFocusSearch::activeByToolkit(reader);
        if (!app.empty())
            pid = link->bus->processOf(app.bus, reader.timeoutMs());
    }
    if (pid <= 0)
        return std::nullopt;
    return runningApplication(pid);
}

std::optional<RunningApplication>
AccessibilityAtspi::process(std::int32_t pid, const std::optional<FrontWindow>& front) {
    const std::string proc = "/proc/" + std::to_string(pid);
    const auto name = readFile(proc + "/comm");
    if (!name)
        return std::nullopt;
    RunningApplication app;
    app.pid = pid;
    app.programName = name;
    char path[4096] = {};
    const ssize_t n = ::readlink((proc + "/exe").c_str(), path, sizeof(path) - 1);
    if (n > 0) {
        const std::string exe(path, static_cast<std::size_t>(n));
        app.bundleLocation = exe.substr(0, exe.rfind('/'));
        // The kernel keeps only the first 15 bytes of a process's name; the program's file
        // carries the whole of it.
        app.programName = exe.substr(exe.rfind('/') + 1);
    }
    if (front && front->pid == pid)
        app.windowClass = front->className;
    return app;
}

std::optional<RunningApplication> AccessibilityAtspi::runningApplication(std::int32_t pid) {
    if (pid == ::getpid()) {
        auto own = process(pid, std::nullopt);
        if (own) {
            own->localizedName = own->programName;
            own->bundleID = m_ownIdentity;
        }
        return own;
    }
    const auto front = frontWindow();
    auto app = process(pid, front);
    if (!app)
        return std::nullopt;
    const AppClues clues = AppCluesProc::read(pid, front);
    app->bundleID = AppIdentity::identify(clues);
    // What the history and the backend are told: "LibreOffice Writer", not "soffice.bin".
    app->localizedName =
        DesktopEntries::nameOf(*DesktopEntriesXdg::installed(), clues, app->programName);
    return app;
}

void AccessibilityAtspi::setMessagingTimeout(const AXElement& element, float seconds) {
    if (const auto* handle = handleOf(element))
        handle->timeout = seconds;
}

AXReply<std::int32_t> AccessibilityAtspi::pid(const AXElement& element) {
    const auto* handle = handleOf(element);
    if (!handle || handle->isSystemWide())
        return {AXError::invalidUIElement, 0};
    const auto link = connection();
    if (!link)
        return {AXError::cannotComplete, 0};
    const std::int32_t pid = link->bus->processOf(handle->object.bus, timeoutMsOf(element));
    return pid > 0 ? AXReply<std::int32_t>{AXError::success, pid}
                   : AXReply<std::int32_t>{AXError::cannotComplete, 0};
}

Value AccessibilityAtspi::attributeOf(Connection& link, AtspiReader& reader,
                                      const AtspiHandle& handle, const std::string& name) {
    if (handle.isSystemWide()) {
        // The system-wide element knows only the application in front.
        if (name != "AXFocusedApplication")
            return {AXError::attributeUnsupported, {}};
        return focusedApplication(reader);
    }
    if (name == "AXFocusedUIElement" || name == "AXFocusedWindow") {
        bool waitedOut = false;
        const auto turn = link.searches.take(
            handle.object.bus, static_cast<int>(AXContext::budget(reader.timeoutMs()) * 1000),
            &waitedOut);
        // Another search of the application (the waker's, as it met a program whose toolkit
        // must be walked) outlasted this reading's wait: a walk beside it would cost the
        // application twice and end with this reading's time anyway. What that search finds is
        // remembered, and the next reading checks it first.
        if (waitedOut)
            return {AXError::cannotComplete, {}};
        const auto known = link.knownFocus(handle.object);
        // The search prefers what takes text by the reader's rule, which knows a terminal or
        // a self-drawing editor by its program.
        const auto running =
            process(link.bus->processOf(handle.object.bus, reader.timeoutMs()), frontWindow());
        const auto program =
            running ? ContextRules::programKind(*running) : ContextRules::ProgramKind::ordinary;
        AtspiObject focused = AtspiFocusSearch::focusedIn(reader, handle.object, known, program);
        if (!focused.empty() && std::find(known.begin(), known.end(), focused) == known.end())
            link.rememberFocus(focused);
        if (name == "AXFocusedWindow" && !focused.empty())
            focused = atspiWindowOf(reader, focused);
        return focused.empty() ? nothingFound(reader) : Value{AXError::success, wrap(focused)};
    }
    if (name == "AXFocused")
        return focusedNow(link, reader, handle.object);
    if (name == "AXWindow") {
        if (auto window = link.knownWindow(handle.object))
            return {AXError::success, wrap(std::move(*window))};
    }
    Value value = atspiAttribute(reader, handle.object, name);
    if (reader.stalled())
        return {AXError::cannotComplete, {}};
    if (name == "AXWindow" && value.ok())
        if (const auto* window = handleOf(AXCast::element(value.value)))
            link.rememberWindow(handle.object, window->object);
    return value;
}

// Whether the element holds the keyboard focus now: its process owns the window in front, it
// is what the last focus event or, failing that, the last search in its application named,
// which is the element the focus search would look at first, and it holds the focus by the
// rules the search keeps for such an element (focused, on screen, in no window in the
// background). A few questions to the application, where finding its focus anew asks the
// registry for the applications first. No value where that cannot be told (no window in front names its
// process): the caller finds the focus the long way.
Value AccessibilityAtspi::focusedNow(Connection& link, AtspiReader& reader,
                                     const AtspiObject& element) {
    for (const AtspiObject& known : link.knownFocus(element)) {
        if (known.bus != element.bus)
            continue;
        if (known != element)
            return {AXError::success, false};
        break;
    }
    const auto front = frontWindow();
    if (!front)
        return {AXError::noValue, {}};
    if (link.bus->processOf(element.bus, reader.timeoutMs()) != front->pid)
        return {AXError::success, false};
    const auto focused = AtspiFocusSearch::stillFocused(reader, element);
    if (!focused)
        return nothingFound(reader);
    return {AXError::success, *focused};
}

AXReply<AXAttributeValue> AccessibilityAtspi::copy(const AXElement& element,
                                                   const std::string& name) {
    const auto* handle = handleOf(element);
    if (!handle)
        return {AXError::invalidUIElement, {}};
    const auto link = connection();
    if (!link)
        return {AXError::cannotComplete, {}};
    AtspiReader reader(*link->bus, timeoutMsOf(element));
    return attributeOf(*link, reader, *handle, name);
}

AXReply<std::optional<std::vector<AXAttributeValue>>>
AccessibilityAtspi::copyMultiple(const AXElement& element, const std::vector<std::string>& names) {
    using Many = AXReply<std::optional<std::vector<AXAttributeValue>>>;
    const auto* handle = handleOf(element);
    if (!handle)
        return {AXError::invalidUIElement, std::nullopt};
    const auto link = connection();
    if (!link)
        return {AXError::cannotComplete, std::nullopt};
    // One series for all the names: the element is asked everything they need at once, and
    // nothing twice.
    AtspiReader reader(*link->bus, timeoutMsOf(element));
    if (!handle->isSystemWide())
        reader.prefetchElement(handle->object, names);
    std::vector<AXAttributeValue> values;
    for (const auto& name : names) {
        auto one = attributeOf(*link, reader, *handle, name);
        if (one.error == AXError::invalidUIElement)
            link->forgetWindow(handle->object);
        if (one.error == AXError::cannotComplete || one.error == AXError::invalidUIElement)
            return Many{one.error, std::nullopt};
        values.push_back(one.ok() ? std::move(one.value) : AXAttributeValue(AXUnreadable{one.error}));
    }
    return Many{AXError::success, std::move(values)};
}

AXReply<AXAttributeValue> AccessibilityAtspi::copyParameterized(const AXElement& element,
                                                                const std::string& name,
                                                                const AXAttributeValue& parameter) {
    const auto* handle = handleOf(element);
    const auto* range = std::get_if<AXRange>(&parameter);
    if (!handle || handle->isSystemWide())
        return {AXError::invalidUIElement, {}};
    if (name != "AXStringForRange" || !range)
        return {AXError::attributeUnsupported, {}};
    const auto link = connection();
    if (!link)
        return {AXError::cannotComplete, {}};
    AtspiReader reader(*link->bus, timeoutMsOf(element));
    return atspiStringForRange(reader, handle->object, *range);
}

AXReply<bool> AccessibilityAtspi::isSettable(const AXElement& element, const std::string& name) {
    const auto* handle = handleOf(element);
    if (!handle || handle->isSystemWide())
        return {AXError::invalidUIElement, false};
    const auto link = connection();
    if (!link)
        return {AXError::cannotComplete, false};
    AtspiReader reader(*link->bus, timeoutMsOf(element));
    return atspiIsSettable(reader, handle->object, name);
}

int AccessibilityAtspi::set(const AXElement& element, const std::string& name,
                            const AXAttributeValue& value) {
    const auto* handle = handleOf(element);
    if (!handle || handle->isSystemWide())
        return AXError::invalidUIElement;
    if (name == "AXManualAccessibility" || name == "AXEnhancedUserInterface")
        return requestAccessibilityTree(element, name);
    const auto link = connection();
    if (!link)
        return AXError::cannotComplete;
    AtspiReader reader(*link->bus, timeoutMsOf(element));
    return atspiWrite(reader, handle->object, name, value);
}

int AccessibilityAtspi::requestAccessibilityTree(const AXElement& app, const std::string& name) {
    // One request wakes the tree; the other name asks the same of other desktops' browsers.
    if (name != "AXManualAccessibility")
        return AXError::attributeUnsupported;
    const auto link = connection();
    if (!link)
        return AXError::cannotComplete;
    // Asked already when the application was met: a second request would only cost the
    // key-down's read a round trip to a browser that may be busy building that tree.
    if (link->waker.hasWoken(handleOf(app)->object.bus))
        return AXError::success;
    switch (AtspiAppWaker::wake(*link->bus, handleOf(app)->object, timeoutMsOf(app))) {
    case AtspiBus::Failure::none:
        return AXError::success;
    case AtspiBus::Failure::noAnswer:
        return AXError::cannotComplete;
    default:
        return AXError::failure;
    }
}

std::optional<std::string> AccessibilityAtspi::engineToWake(std::int32_t pid) {
    const auto running = runningApplication(pid);
    if (!running || WebEngines::isManualAccessibilitySkipped(running->bundleID))
        return std::nullopt;
    const WebEngine engine = WebEngines::classify(running->bundleID, running->bundleLocation);
    if (engine == WebEngine::none)
        return std::nullopt;
    return std::string(toString(engine));
}

std::optional<X11Rect> AccessibilityAtspi::primaryMonitor() {
    std::lock_guard lock(m_displayMutex);
    Display* display = XOpenDisplay(m_displayName.empty() ? nullptr : m_displayName.c_str());
    if (!display)
        return std::nullopt;
    const auto primary = primaryMonitorX11(display);
    XCloseDisplay(display);
    return primary;
}

} // namespace talverin
