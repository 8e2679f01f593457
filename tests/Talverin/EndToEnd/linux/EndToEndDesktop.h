#pragma once

// What the end-to-end dictation sees of the desktop from outside the application: the key it
// holds down through XTest, the windows that appear and go on the X server, and the focused
// text field as the accessibility tree shows it.

#include "support/LinuxTestSupport.h"
#include "support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <atspi/atspi.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>

namespace talverin::test {

// Presses and releases keys by their X keycode, as a keyboard would.
class Keyboard {
public:
    explicit Keyboard(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {}
    ~Keyboard() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;

    Display* display() const { return m_display; }

    void press(unsigned keycode) {
        post(keycode, true);
        XSync(m_display, False);
    }
    void release(unsigned keycode) {
        post(keycode, false);
        XSync(m_display, False);
    }
    // Presses and releases the key `times` times in one go: the server stamps the events
    // together, however slowly this program runs.
    void tap(unsigned keycode, int times = 1) {
        for (int i = 0; i < times; ++i) {
            post(keycode, true);
            post(keycode, false);
        }
        XSync(m_display, False);
    }

private:
    void post(unsigned keycode, bool down) {
        if (m_display)
            XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
    }

    Display* m_display = nullptr;
};

// Notes, on a thread of its own, each top-level window with the given title that is mapped
// and each of those unmapped again, from its start on.
class WindowWatch {
public:
    WindowWatch(const std::string& display, std::string title) : m_title(std::move(title)) {
        m_display = XOpenDisplay(display.c_str());
        if (!m_display)
            return;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
        m_thread = std::thread([this] { run(); });
    }
    ~WindowWatch() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_display)
            XCloseDisplay(m_display);
    }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    int shown() const {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }
    int hidden() const {
        std::lock_guard lock(m_mutex);
        return m_hidden;
    }

private:
    void run() {
        while (!m_stop) {
            pollfd readable{ConnectionNumber(m_display), POLLIN, 0};
            if (XPending(m_display) == 0 && ::poll(&readable, 1, 50) <= 0)
                continue;
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == MapNotify && titled(event.xmap.window)) {
                    std::lock_guard lock(m_mutex);
                    m_windows.insert(event.xmap.window);
                    ++m_shown;
                } else if (event.type == UnmapNotify) {
                    std::lock_guard lock(m_mutex);
                    if (m_windows.contains(event.xunmap.window))
                        ++m_hidden;
                }
            }
        }
    }

    bool titled(Window window) {
        char* name = nullptr;
        if (!XFetchName(m_display, window, &name) || !name)
            return false;
        const bool same = m_title == name;
        XFree(name);
        return same;
    }

    std::string m_title;
    Display* m_display = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::set<Window> m_windows;
    int m_shown = 0;
    int m_hidden = 0;
};

// The focused text of an application as a screen reader reads it.
struct FocusedText {
    std::string role;
    std::string text;
    int caret = -1;
    std::string selection;
};

// Walks the accessibility tree of every application on the desktop that `wanted` accepts by
// name, depth first to `maxDepth`, until `found` answers true for an object; whether it did.
// libatspi finds the accessibility bus through DISPLAY and the session bus of the process.
inline bool searchApplications(const std::function<bool(const std::string&)>& wanted,
                               const std::function<bool(AtspiAccessible*)>& found,
                               int maxDepth) {
    static const bool initialised = [] {
        atspi_init();
        return true;
    }();
    (void)initialised;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop)
        return false;
    auto visit = [&](auto&& self, AtspiAccessible* node, int depth) -> bool {
        if (depth > maxDepth)
            return false;
        if (found(node))
            return true;
        const gint children = atspi_accessible_get_child_count(node, nullptr);
        for (gint i = 0; i < children; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
            if (!child)
                continue;
            const bool hit = self(self, child, depth + 1);
            g_object_unref(child);
            if (hit)
                return true;
        }
        return false;
    };
    bool hit = false;
    const gint applications = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < applications && !hit; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app)
            continue;
        gchar* name = atspi_accessible_get_name(app, nullptr);
        if (name && wanted(name)) {
            // What the tree kept of an earlier read may be out of date.
            atspi_accessible_clear_cache(app);
            hit = visit(visit, app, 0);
        }
        g_free(name);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return hit;
}

// The focused element that holds text in the application named `application` (its program's
// name on the accessibility bus), found by walking its tree as a screen reader does; null when
// there is none; with `editable`, only an element the user can type into. The caller owns the
// reference. Nothing here asks an application to build a tree it has not built: no attributes
// are read.
inline AtspiAccessible* findFocusedText(const std::string& application, int maxDepth = 12,
                                        bool editable = false) {
    AtspiAccessible* found = nullptr;
    searchApplications([&](const std::string& name) { return name == application; },
                       [&](AtspiAccessible* node) {
                           AtspiStateSet* states = atspi_accessible_get_state_set(node);
                           const bool focused =
                               states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED) &&
                               (!editable ||
                                atspi_state_set_contains(states, ATSPI_STATE_EDITABLE));
                           if (states)
                               g_object_unref(states);
                           if (!focused)
                               return false;
                           AtspiText* text = atspi_accessible_get_text_iface(node);
                           if (!text)
                               return false;
                           g_object_unref(text);
                           found = ATSPI_ACCESSIBLE(g_object_ref(node));
                           return true;
                       },
                       maxDepth);
    return found;
}

// The whole text of an element that holds text; none when it no longer answers.
inline std::optional<std::string> textOf(AtspiAccessible* element) {
    AtspiText* text = atspi_accessible_get_text_iface(element);
    if (!text)
        return std::nullopt;
    GError* error = nullptr;
    gchar* all = atspi_text_get_text(text, 0, -1, &error);
    g_object_unref(text);
    if (error) {
        g_error_free(error);
        g_free(all);
        return std::nullopt;
    }
    std::string read = all ? all : "";
    g_free(all);
    return read;
}

// Reads the focused element that holds text of the application named `application`; none when
// there is no such element.
inline std::optional<FocusedText> readFocusedText(const std::string& application, int maxDepth = 12,
                                                  bool editable = false) {
    AtspiAccessible* node = findFocusedText(application, maxDepth, editable);
    if (!node)
        return std::nullopt;
    FocusedText read;
    if (gchar* role = atspi_accessible_get_role_name(node, nullptr)) {
        read.role = role;
        g_free(role);
    }
    read.text = textOf(node).value_or("");
    if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
        read.caret = atspi_text_get_caret_offset(text, nullptr);
        if (atspi_text_get_n_selections(text, nullptr) > 0) {
            AtspiRange* range = atspi_text_get_selection(text, 0, nullptr);
            if (range) {
                if (gchar* selected = atspi_text_get_text(text, range->start_offset,
                                                          range->end_offset, nullptr)) {
                    read.selection = selected;
                    g_free(selected);
                }
                g_free(range);
            }
        }
        g_object_unref(text);
    }
    g_object_unref(node);
    return read;
}

// The top-level windows of the display as its window manager lists them, their class and
// title, and the one it has made active, read by a client of the test's own.
class ManagedWindows {
public:
    explicit ManagedWindows(const std::string& display)
        : m_display(XOpenDisplay(display.c_str())) {}
    ~ManagedWindows() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    ManagedWindows(const ManagedWindows&) = delete;
    ManagedWindows& operator=(const ManagedWindows&) = delete;

    bool isOpen() const { return m_display != nullptr; }

    // A window manager runs on the display (it has named its check window on the root).
    bool hasWindowManager() { return !windows("_NET_SUPPORTING_WM_CHECK").empty(); }

    // The first window the window manager lists whose WM_CLASS name or class is `windowClass`
    // (compared without case); None when there is none.
    Window withClass(const std::string& windowClass) {
        for (Window window : windows("_NET_CLIENT_LIST")) {
            XClassHint hint{};
            if (!XGetClassHint(m_display, window, &hint))
                continue;
            const bool same =
                (hint.res_name && strcasecmp(hint.res_name, windowClass.c_str()) == 0) ||
                (hint.res_class && strcasecmp(hint.res_class, windowClass.c_str()) == 0);
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
            if (same)
                return window;
        }
        return None;
    }

    Window active() {
        const auto list = windows("_NET_ACTIVE_WINDOW");
        return list.empty() ? None : list.front();
    }

    // Whether the window manager still lists the window among its clients: it is open.
    bool lists(Window window) {
        const auto clients = windows("_NET_CLIENT_LIST");
        return std::find(clients.begin(), clients.end(), window) != clients.end();
    }

    // Whether the X server sends the keyboard's keys to the window (or to a window inside it).
    bool hasInputFocus(Window window) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(m_display, &focus, &revert);
        const Window root = DefaultRootWindow(m_display);
        while (focus != None && focus != PointerRoot && focus != root) {
            if (focus == window)
                return true;
            Window rootReturn = None, parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_display, focus, &rootReturn, &parent, &children, &count))
                return false;
            if (children)
                XFree(children);
            focus = parent;
        }
        return false;
    }

    // Asks the window manager to activate the window, as a click on it would.
    void activate(Window window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        // From a pager, which is how a user's own choice is announced.
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, DefaultRootWindow(m_display), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(m_display, False);
    }

    // The window's title as its title bar shows it.
    std::string title(Window window) {
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string read;
        if (XGetWindowProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False), 0,
                               4096, False, utf8, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 8)
            read.assign(reinterpret_cast<const char*>(data), count);
        if (data)
            XFree(data);
        return read;
    }

private:
    // The windows a property of the root window names.
    std::vector<Window> windows(const char* property) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<Window> listed;
        if (XGetWindowProperty(m_display, DefaultRootWindow(m_display),
                               XInternAtom(m_display, property, False), 0, 1024, False, XA_WINDOW,
                               &type, &format, &count, &after, &data) == Success &&
            data && format == 32) {
            const auto* ids = reinterpret_cast<const unsigned long*>(data);
            for (unsigned long i = 0; i < count; ++i)
                if (ids[i] != None)
                    listed.push_back(ids[i]);
        }
        if (data)
            XFree(data);
        return listed;
    }

    Display* m_display;
};

// A program of the test's desktop, with the test's environment changed where the caller says
// so, its output kept in a file for the failure's report. It runs in a process group of its
// own, so that the helpers a browser starts go with it.
class DesktopProgram {
public:
    DesktopProgram(std::vector<std::string> args, const std::map<std::string, std::string>& changes,
                   const std::filesystem::path& output)
        : m_pid(spawnInGroup(std::move(args), changes, output.string())), m_output(output) {}
    ~DesktopProgram() {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGTERM);
        // A program that does not end on the request is ended; a browser's helpers too.
        for (int i = 0; i < 100 && ::waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    pid_t pid() const { return m_pid; }
    // Whether the program still runs.
    bool runs() {
        if (m_pid <= 0)
            return false;
        int status = 0;
        const pid_t ended = ::waitpid(m_pid, &status, WNOHANG);
        if (ended == m_pid)
            m_pid = -1;
        return ended == 0;
    }
    // What it printed, for a failure's report: its last lines.
    std::string output(std::size_t tail = 3000) const {
        std::error_code error;
        if (!std::filesystem::exists(m_output, error))
            return {};
        const std::string all = readFile(m_output);
        return all.size() > tail ? all.substr(all.size() - tail) : all;
    }

private:
    pid_t m_pid = -1;
    std::filesystem::path m_output;
};

// A sound server of the test's own with a virtual microphone: what is played into the null
// sink `vspk` comes out of the source `vmic` at 16 kHz mono, as the shared session's does. A
// test that speaks into it hears no other test, so it needs no turn at the shared server.
// Programs find it through PULSE_SERVER, which the caller points at address().
class VirtualMicrophone {
public:
    explicit VirtualMicrophone(const std::filesystem::path& folder)
        : m_folder(folder), m_socket(folder / "native") {
        std::filesystem::create_directories(folder / "home");
        std::filesystem::create_directories(folder / "runtime");
        std::filesystem::permissions(folder / "runtime", std::filesystem::perms::owner_all);
        std::map<std::string, std::string> own = {
            {"HOME", (folder / "home").string()},
            {"XDG_RUNTIME_DIR", (folder / "runtime").string()},
            {"PULSE_RUNTIME_PATH", (folder / "runtime").string()},
            // Off every bus and display: the server would claim its name on the session bus,
            // which only one of them can hold.
            {"DBUS_SESSION_BUS_ADDRESS", ""},
            {"DISPLAY", ""},
        };
        // Audio goes through the socket rather than shared memory: on a loaded machine
        // PulseAudio 16 aborts on its own count of the blocks it imported from players that
        // came and went ("memblock.c: Assertion 'pa_atomic_load(&b->pool->stat.n_imported) >
        // 0' failed"), and the test's microphone would be gone for the rest of the test.
        m_server = std::make_unique<DesktopProgram>(
            std::vector<std::string>{
                "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no", "--log-target=stderr", "--disable-shm=yes",
                "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket.string(),
                "--load=module-null-sink sink_name=vspk rate=16000 channels=1",
                "--load=module-remap-source master=vspk.monitor source_name=vmic"},
            own, folder / "server.log");
    }
    VirtualMicrophone(const VirtualMicrophone&) = delete;
    VirtualMicrophone& operator=(const VirtualMicrophone&) = delete;

    std::string address() const { return "unix:" + m_socket.string(); }
    // What the server printed, for a failure's report.
    std::string log() const { return m_server->output(); }

    // Waits until the server answers, makes the microphone the default, and has it deliver its
    // first data soon after a recording starts: a fresh remap source is late with its first data
    // until the sink has played and one recording has come and gone, and a null sink renders in
    // blocks as long as the lowest latency asked of its monitor, so a standing low-latency
    // recording keeps it clocked like a real microphone. True once all of it is done.
    bool start(double seconds) {
        const std::string server = " -s " + address();
        const double deadline = monotonicNow() + seconds;
        while (std::system(("pactl" + server + " info >/dev/null 2>&1").c_str()) != 0) {
            if (!m_server->runs() || monotonicNow() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::string steps =
            "pactl" + server + " set-default-sink vspk && pactl" + server +
            " set-default-source vmic && head -c 3200 /dev/zero | pacat" + server +
            " --playback -d vspk --format=s16le --rate=16000 --channels=1 && { timeout 0.3 pacat" +
            server + " --record -d vmic >/dev/null; true; }";
        if (std::system(("{ " + steps + "; } >/dev/null 2>&1").c_str()) != 0)
            return false;
        m_clock = std::make_unique<DesktopProgram>(
            std::vector<std::string>{"pacat", "-s", address(), "--record", "-d", "vspk.monitor",
                                     "--latency-msec=20", "--file-format=wav", "/dev/null"},
            std::map<std::string, std::string>{}, m_folder / "clock.log");
        return true;
    }

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_socket;
    std::unique_ptr<DesktopProgram> m_server;
    std::unique_ptr<DesktopProgram> m_clock;
};

} // namespace talverin::test
