#pragma once

#include "Runtime/linux/GioHandles.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talverin {

// One object on the accessibility bus: the unique name of the application that serves it and
// its path there.
struct AtspiObject {
    std::string bus;
    std::string path;

    bool operator==(const AtspiObject&) const = default;
    bool empty() const { return bus.empty(); }
};

// Our own connection to the desktop's accessibility bus, made with GDBus. libatspi is not used:
// it keeps process-wide state that the toolkit's own accessibility bridge also drives from the
// main thread, and entering it from a second thread corrupts it. A GDBus connection may be
// called from any thread at once; each call blocks only its caller, and only for its timeout,
// so a slow reading never queues a later one behind it.
class AtspiBus {
public:
    // The path of an application's root element and of the desktop that lists applications.
    static constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
    static constexpr const char* registryName = "org.a11y.atspi.Registry";

    // Finds the bus through the session bus and connects; nothing without one.
    static std::shared_ptr<AtspiBus> connect();
    ~AtspiBus();
    AtspiBus(const AtspiBus&) = delete;
    AtspiBus& operator=(const AtspiBus&) = delete;

    // How a call ended, in the terms the backend maps onto its error codes.
    enum class Failure {
        none,
        noAnswer,    // timed out, or the application left the bus
        gone,        // the object no longer exists
        unsupported, // the object has no such interface, method or property
        other,
    };
    struct Reply {
        Failure failure = Failure::none;
        GVariantPtr value;

        bool ok() const { return failure == Failure::none && value; }
    };

    // An application that answered one of our questions this recently is running: a question
    // it takes longer than the caller's timeout to answer (a count, a caret or a range of a
    // document of megabytes) is waited for this long before it counts as unanswered. One that
    // has not answered for longer gets the caller's timeout, so a program that stopped costs
    // a read no more than that.
    static constexpr int aliveMs = 3000;
    static constexpr int busyPatienceMs = 1000;

    // Any thread. One method call, waiting at most `timeoutMs` for the answer (see aliveMs).
    Reply call(const AtspiObject& object, const char* interface, const char* method,
               GVariant* parameters, const char* replyType, int timeoutMs);
    // One call of a batch.
    struct Request {
        AtspiObject object;
        const char* interface = nullptr;
        const char* method = nullptr;
        GVariant* parameters = nullptr; // floating or owned: the batch consumes it
        const char* replyType = nullptr;
    };
    // Any thread. Sends every request at once and waits for all the answers: an application
    // answers a batch in one wake-up, where one call after another costs a wake-up each, which
    // a busy machine makes long. It answers them one after another, so the batch ends unanswered
    // only when no answer has come for `timeoutMs` (see aliveMs). The requests go to one
    // application.
    std::vector<Reply> callAll(std::vector<Request> requests, int timeoutMs);
    // Any thread. The process behind a unique bus name, asked of the bus once per name (a
    // unique name is never given to another connection); 0 when the bus does not say.
    std::int32_t processOf(const std::string& bus, int timeoutMs);
    // Any thread. The root elements of every application registered on the desktop.
    std::vector<AtspiObject> applications(int timeoutMs);

    GDBusConnection* connection() const { return m_connection.get(); }

    // What the calls made on this connection so far have cost: the round trips (a batch is
    // one), the requests in them and the bytes of the answers. It tells what reading a field
    // costs, independent of how fast the machine is.
    struct Traffic {
        std::uint64_t roundTrips = 0;
        std::uint64_t requests = 0;
        std::uint64_t answerBytes = 0;
    };
    Traffic traffic() const;

private:
    explicit AtspiBus(GObjectPtr<GDBusConnection> connection);
    // Notes that the application behind a unique name answered just now.
    void answered(const std::string& bus);
    // How long a question to that application is waited for.
    int patienceMs(const std::string& bus, int timeoutMs);

    GObjectPtr<GDBusConnection> m_connection;
    std::mutex m_mutex;
    std::map<std::string, std::int32_t> m_processes;
    // When each application last answered, by unique name, in monotonic microseconds.
    std::map<std::string, std::int64_t> m_answers;
    std::atomic<std::uint64_t> m_roundTrips{0};
    std::atomic<std::uint64_t> m_requests{0};
    std::atomic<std::uint64_t> m_answerBytes{0};
};

// An object reference as AT-SPI sends it, "(so)".
AtspiObject atspiObjectOf(GVariant* reference);

} // namespace talverin
