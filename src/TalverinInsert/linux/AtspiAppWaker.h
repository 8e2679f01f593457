#pragma once

#include "TalverinInsert/linux/AtspiBus.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace talverin {

// Meets every application on the accessibility bus before the user dictates into it: those
// running when we connect, each one that registers later, and whichever comes to the front.
// Chromium and Electron build their accessibility tree only once something asks for it, and an
// application's first search for its focus is its slowest (a toolkit makes the accessible
// objects of its widgets as they are first asked for); both are done here, on a thread of our
// own, rather than inside the short read of a key-down. What a search finds is handed to the
// owner, so that the read asks one question instead of searching.
class AtspiAppWaker {
public:
    struct Hooks {
        // Whether the application of process `pid` is to be asked to build its tree, with the
        // name of its engine for the log; nothing when it is not.
        std::function<std::optional<std::string>(std::int32_t pid)> engineToWake;
        // The focused element of an application, found here.
        std::function<void(const AtspiObject& focused)> foundFocus;
        // The elements known to have held the focus in the application whose root is `app`
        // (the last focus event's, an earlier search's): one of them still focused spares the
        // search a walk of the whole tree each time the application comes to the front.
        std::function<std::vector<AtspiObject>(const AtspiObject& app)> knownFocus;
        // The turn of the application on `bus` to be searched, held while the search runs.
        std::function<std::shared_ptr<void>(const std::string& bus)> takeTurn;
    };

    // `display` names the X display whose window in front is followed (empty: $DISPLAY).
    AtspiAppWaker(std::shared_ptr<AtspiBus> bus, std::string display, Hooks hooks);
    ~AtspiAppWaker();
    AtspiAppWaker(const AtspiAppWaker&) = delete;
    AtspiAppWaker& operator=(const AtspiAppWaker&) = delete;

    // Any thread. Asks the application whose root is `app` to build its accessibility tree:
    // reading its root's attributes is what makes Chromium switch its accessibility on. How
    // the call ended.
    static AtspiBus::Failure wake(AtspiBus& bus, const AtspiObject& app, int timeoutMs);
    // Any thread. Whether the application with the unique bus name `bus` has been asked here.
    bool hasWoken(const std::string& bus) const;

private:
    struct Job {
        AtspiObject app;   // empty: the application of `pid`
        std::int32_t pid = 0;
        int searchesLeft = 1;
    };
    void loop();
    void watchRegistrations();
    void watchFrontWindow();
    void frontChanged();
    void queue(Job job);
    void meet(Job job);
    bool searchFocus(const AtspiObject& app);

    std::shared_ptr<AtspiBus> m_bus;
    std::string m_displayName;
    Hooks m_hooks;
    GMainContext* m_context;
    std::atomic<bool> m_stopping{false};
    // Touched on the waker's thread only.
    std::deque<Job> m_jobs;
    // The applications already asked to build their tree, by bus name; written on the waker's
    // thread, read by a key-down's read too.
    mutable std::mutex m_wokenMutex;
    std::set<std::string> m_woken;
    guint m_registrations = 0;
    std::int32_t m_frontPid = 0;
    struct FrontWatch;
    std::unique_ptr<FrontWatch> m_front;
    std::thread m_thread;
};

} // namespace talverin
