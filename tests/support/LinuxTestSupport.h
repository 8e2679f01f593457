#pragma once

#include "Runtime/EventLoop.h"
#include "Runtime/ThreadQueues.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

// Declared as Xlib declares them: this header must not bring in Xlib's macros ahead of gtest.
struct _XDisplay;
extern "C" {
_XDisplay* XOpenDisplay(const char* name);
int XCloseDisplay(_XDisplay* display);
}

namespace talverin::test {

// Starts a program in a process group of its own (so that what it starts in turn, a browser's
// helpers, can be ended with it), with this process's environment changed where `changes` says
// (NAME -> value), its input from /dev/null and its output into `output` (empty: /dev/null).
// The program's pid, or -1 when it could not be started.
inline pid_t spawnInGroup(std::vector<std::string> args,
                          const std::map<std::string, std::string>& changes,
                          const std::string& output = {}) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!changes.contains(entry.substr(0, entry.find('='))))
            env.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (output.empty())
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline double monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// An event loop on real time for tests of backends: the main queue runs on the test's thread
// whenever the test pumps it, together with GLib's default context, so that D-Bus signals
// subscribed there arrive too.
class RealTimeLoop final : public EventLoop {
public:
    RealTimeLoop() : m_main(std::this_thread::get_id()), m_workers(2) {
        m_previous = Runtime::install(this);
    }
    ~RealTimeLoop() override { Runtime::install(m_previous); }
    RealTimeLoop(const RealTimeLoop&) = delete;
    RealTimeLoop& operator=(const RealTimeLoop&) = delete;

    void post(Job job) override { after(0, std::move(job)); }
    void after(double seconds, Job job) override {
        std::lock_guard lock(m_mutex);
        m_jobs.emplace(std::make_pair(uptime() + std::max(seconds, 0.0), m_sequence++),
                       std::move(job));
    }
    bool isMainThread() const override { return std::this_thread::get_id() == m_main; }
    double uptime() const override { return monotonicNow(); }
    double continuous() const override {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    WallTime now() const override { return std::chrono::system_clock::now(); }
    std::unique_ptr<SerialQueueBackend> makeSerialQueue(std::string label) override {
        return std::make_unique<ThreadSerialQueue>(std::move(label));
    }
    void runOnWorker(Job job) override { m_workers.async(std::move(job)); }

    // Runs what is due until `done` holds or `seconds` pass; answers whether it held. `done` is
    // never asked again once it has held, so it may consume what it looks at.
    bool runUntil(const std::function<bool()>& done, double seconds = 5) {
        const double deadline = uptime() + seconds;
        for (;;) {
            if (done())
                return true;
            if (uptime() >= deadline)
                return false;
            runDue();
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Pumps for a while, whatever happens.
    void runFor(double seconds) {
        runUntil([] { return false; }, seconds);
    }

private:
    void runDue() {
        for (;;) {
            Job job;
            {
                std::lock_guard lock(m_mutex);
                if (m_jobs.empty() || m_jobs.begin()->first.first > uptime())
                    return;
                job = std::move(m_jobs.begin()->second);
                m_jobs.erase(m_jobs.begin());
            }
            job();
        }
    }

    std::thread::id m_main;
    std::mutex m_mutex;
    std::map<std::pair<double, std::uint64_t>, Job> m_jobs;
    std::uint64_t m_sequence = 0;
    ThreadWorkerPool m_workers;
    EventLoop* m_previous = nullptr;
};

// For a test on its own X server: skipped on a machine without the server's program, failed
// where it ran and gave no display, so that a server that died or never answered on a busy
// machine does not pass as a skip.
#define NEED_PRIVATE_X_SERVER(server)                                                          \
    do {                                                                                       \
        if ((server).display().empty()) {                                                      \
            if ((server).ran())                                                                \
                FAIL() << "the X server ran but gave no display: it died, or did not answer "  \
                          "within 90 s";                                                       \
            GTEST_SKIP() << "no Xvfb";                                                         \
        }                                                                                      \
    } while (0)

// An Xvfb of the test's own, so that the keys it presses disturb no other test and stopping
// it loses nothing that others use. The server picks a free display number itself. It ends
// when its last client leaves; this object holds one connection for as long as it lives, so
// that a test that crashes leaves no server behind.
class PrivateXServer {
public:
    // `screen` is Xvfb's size and depth, "WIDTHxHEIGHTxDEPTH".
    explicit PrivateXServer(const char* screen = "640x480x24")
        : PrivateXServer({"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-terminate", "-screen",
                          "0", screen}) {}
    // Another server, such as Xorg: `command` is its program and arguments, which tell it to
    // write its display number to file descriptor 3.
    explicit PrivateXServer(std::vector<std::string> command) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (std::string& word : command)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        if (command.empty() ||
            posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        m_ran = m_pid > 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The display number is written once the server accepts connections; a server that
        // dies closes the pipe. The bound only ends a server that hangs, so it is generous: a
        // loaded machine can take many seconds to start one.
        std::string number;
        pollfd readable{fds[0], POLLIN, 0};
        constexpr int startLimitMs = 90'000;
        while (m_pid > 0 && ::poll(&readable, 1, startLimitMs) > 0) {
            char c = 0;
            if (::read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
        if (!m_display.empty())
            m_keeper = XOpenDisplay(m_display.c_str());
    }
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Empty when the server did not come up (not installed, say).
    const std::string& display() const { return m_display; }
    // Whether the server's program was there to run, whether or not it came up.
    bool ran() const { return m_ran; }

    void stop() {
        if (m_keeper)
            XCloseDisplay(m_keeper);
        m_keeper = nullptr;
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_ran = false;
    std::string m_display;
    _XDisplay* m_keeper = nullptr;
};

} // namespace talverin::test
