#pragma once

// Xlib's macros (None, Status ...) break gtest's headers: include this after gtest.
#include "support/LinuxTestSupport.h"

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <glib.h>

namespace talverin::test {

// Whether a program is installed, by its name on the path.
inline bool installed(const std::string& program) {
    gchar* found = g_find_program_in_path(program.c_str());
    g_free(found);
    return found != nullptr;
}

// A real program of the desktop (an editor, a browser) started for a test with the test's
// display and buses, and with what it starts in turn (a browser's helpers) in a process group
// of its own, all ended with it.
class RealProgram {
public:
    // `environment` adds or replaces variables of this process's environment.
    RealProgram(std::vector<std::string> arguments, std::vector<std::string> environment = {})
        : m_pid(spawnInGroup(std::move(arguments), changesOf(environment))) {}
    ~RealProgram() { end(); }
    RealProgram(const RealProgram&) = delete;
    RealProgram& operator=(const RealProgram&) = delete;

    pid_t pid() const { return m_pid; }

    // Waits for the program to end by itself; its exit code, or -1.
    int wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Ends the program at once, as a crash or `kill -9` does.
    void end() {
        if (m_pid <= 0)
            return;
        ::kill(-m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    // "NAME=value" entries as the names and values they set.
    static std::map<std::string, std::string> changesOf(const std::vector<std::string>& entries) {
        std::map<std::string, std::string> changes;
        for (const auto& entry : entries) {
            const auto equals = entry.find('=');
            changes[entry.substr(0, equals)] =
                equals == std::string::npos ? std::string() : entry.substr(equals + 1);
        }
        return changes;
    }

    pid_t m_pid = -1;
};

// The screen as the window manager describes it on the root window: which window is active,
// whose process it is and what its title says. Waits are woken by the X server's property
// changes on the root and on the windows looked at, never by asking again and again.
class ScreenWatch {
public:
    explicit ScreenWatch(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
        if (m_display)
            XSelectInput(m_display, DefaultRootWindow(m_display), PropertyChangeMask);
    }
    ~ScreenWatch() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    bool hasWindowManager() {
        return window(DefaultRootWindow(m_display), "_NET_SUPPORTING_WM_CHECK").has_value();
    }
    std::optional<Window> activeWindow() {
        const auto active = window(DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW");
        if (active && *active != 0)
            watch(*active);
        return active && *active != 0 ? active : std::nullopt;
    }
    // The process of the active window; 0 when none is active or it names none.
    pid_t activePid() {
        const auto active = activeWindow();
        if (!active)
            return 0;
        return static_cast<pid_t>(cardinal(*active, "_NET_WM_PID", XA_CARDINAL).value_or(0));
    }
    std::string activeTitle() {
        const auto active = activeWindow();
        if (!active)
            return {};
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        const Atom name = XInternAtom(m_display, "_NET_WM_NAME", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(m_display, *active, name, 0, 1024, False, utf8, &type, &format,
                               &count, &left, &data) == Success &&
            data) {
            title.assign(reinterpret_cast<char*>(data), count);
            XFree(data);
        }
        return title;
    }

    // Waits until `done` holds, looking again whenever a watched window's property changes;
    // false when it did not within `seconds`.
    bool waitUntil(const std::function<bool()>& done, double seconds = 90) {
        const double deadline = monotonicNow() + seconds;
        for (;;) {
            if (done())
                return true;
            const double left = deadline - monotonicNow();
            if (left <= 0)
                return false;
            // A second at most, so that a change made before the window was watched is seen.
            pollfd readable{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
            }
        }
    }

private:
    void watch(Window window) {
        for (const Window known : m_watched)
            if (known == window)
                return;
        m_watched.push_back(window);
        XSelectInput(m_display, window, PropertyChangeMask);
    }
    std::optional<unsigned long> cardinal(Window window, const char* name, Atom type) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        const Atom atom = XInternAtom(m_display, name, False);
        std::optional<unsigned long> value;
        if (XGetWindowProperty(m_display, window, atom, 0, 1, False, type, &actual, &format,
                               &count, &left, &data) == Success &&
            data && actual == type && format == 32 && count == 1)
            value = reinterpret_cast<unsigned long*>(data)[0];
        if (data)
            XFree(data);
        return value;
    }
    std::optional<Window> window(Window of, const char* name) {
        return cardinal(of, name, XA_WINDOW);
    }

    Display* m_display;
    std::vector<Window> m_watched;
};

} // namespace talverin::test
