/*
 * Fakes the key sources of tap sessions over one shared State, guarded by a single mutex and
 * condition variable. FakeKeyboard is the test's side: it queues events, sets which keys are down,
 * holds or fails open() and reads the counters. Each KeySourceFake it makes is a session's side
 * and holds the same State by shared_ptr, so a source may outlive the keyboard. Changes a waiter
 * may care about notify the condition variable, on which both a source's wait() and the test's
 * waitUntil() sleep.
 */
#include "fakes/KeySourceFake.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

namespace talverin::test {

// Every field is read and written only under `mutex`, which is mutable so that the const counters
// can lock it.
struct FakeKeyboard::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::deque<TapEvent> events;
    std::set<std::int64_t> keysDown;
    std::optional<KeySourceError> openFailure;
    bool openHeld = false;
    bool woken = false;
    int opens = 0;
    int closes = 0;
    int enables = 0;
    int waits = 0;
    int timedWaits = 0;
    int probes = 0;
    int liveSources = 0;
    std::vector<std::int64_t> masksAsked;
    std::vector<std::int64_t> masksPosted;
};

namespace {

class KeySourceFake final : public KeySource {
public:
    // Counting itself into liveSources lets a test see when a session has destroyed its source.
    explicit KeySourceFake(std::shared_ptr<FakeKeyboard::State> state) : m_state(std::move(state)) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->liveSources;
    }
    ~KeySourceFake() override {
        std::lock_guard lock(m_state->mutex);
        --m_state->liveSources;
        // The notify wakes a test waiting for liveSources to drop at once, rather than at its next
        // 2 ms poll.
        m_state->changed.notify_all();
    }

    Result<void, KeySourceError> open() override {
        std::unique_lock lock(m_state->mutex);
        // Blocks while holdOpen() is in force, until releaseOpen() notifies. The open is counted
        // even when it then fails.
        m_state->changed.wait(lock, [this] { return !m_state->openHeld; });
        ++m_state->opens;
        m_state->changed.notify_all();
        if (m_state->openFailure)
            return fail(*m_state->openFailure, "refused by the test");
        return {};
    }

    void close() override {
        std::lock_guard lock(m_state->mutex);
        ++m_state->closes;
        m_state->changed.notify_all();
    }

    // A negative timeout waits without limit; zero or more counts as timed and waits at most that
    // many seconds. It returns once woken or once an event is queued, leaving queued events for
    // drain().
    void wait(double timeout) override {
        std::unique_lock lock(m_state->mutex);
        ++m_state->waits;
        if (timeout >= 0)
            ++m_state->timedWaits;
        auto ready = [this] { return m_state->woken || !m_state->events.empty(); };
        if (timeout < 0)
            m_state->changed.wait(lock, ready);
        else
            m_state->changed.wait_for(lock, std::chrono::duration<double>(timeout), ready);
        // Clearing the flag makes one wake() end only one wait.
        m_state->woken = false;
    }

    void wake() override {
        std::lock_guard lock(m_state->mutex);
        m_state->woken = true;
        m_state->changed.notify_all();
    }

    void drain(const std::function<void(const TapEvent&)>& deliver) override {
        std::deque<TapEvent> events;
        {
            std::lock_guard lock(m_state->mutex);
            // The queue is swapped out under the lock and delivered outside it, so `deliver` can
            // call isKeyDown() or send() on the non-recursive mutex without deadlocking. Events
            // sent meanwhile go to the next drain.
            events.swap(m_state->events);
        }
        for (const auto& event : events)
            deliver(event);
    }

    bool isKeyDown(std::int64_t keyCode) override {
        std::lock_guard lock(m_state->mutex);
        ++m_state->probes;
        m_state->changed.notify_all();
        return m_state->keysDown.contains(keyCode);
    }

    void enable() override {
        std::lock_guard lock(m_state->mutex);
        ++m_state->enables;
    }

    bool maskLoneTap(std::int64_t keyCode) override {
        std::lock_guard lock(m_state->mutex);
        m_state->masksAsked.push_back(keyCode);
        const bool down = m_state->keysDown.contains(keyCode);
        if (down)
            m_state->masksPosted.push_back(keyCode);
        m_state->changed.notify_all();
        return down;
    }

private:
    std::shared_ptr<FakeKeyboard::State> m_state;
};

} // namespace

FakeKeyboard::FakeKeyboard() : m_state(std::make_shared<State>()) {}

std::unique_ptr<KeySource> FakeKeyboard::makeSource() {
    return std::make_unique<KeySourceFake>(m_state);
}

// The lambda captures the State rather than this, so sources made after the FakeKeyboard is gone
// still share it.
std::function<std::unique_ptr<KeySource>()> FakeKeyboard::factory() {
    return [state = m_state]() -> std::unique_ptr<KeySource> {
        return std::make_unique<KeySourceFake>(state);
    };
}

void FakeKeyboard::send(TapEvent event) {
    std::lock_guard lock(m_state->mutex);
    m_state->events.push_back(event);
    m_state->changed.notify_all();
}

// Does not notify: a source sees the change only at its next probe or mask.
void FakeKeyboard::setKeyDown(std::int64_t keyCode, bool down) {
    std::lock_guard lock(m_state->mutex);
    if (down)
        m_state->keysDown.insert(keyCode);
    else
        m_state->keysDown.erase(keyCode);
}

void FakeKeyboard::setOpenFailure(std::optional<KeySourceError> failure) {
    std::lock_guard lock(m_state->mutex);
    m_state->openFailure = failure;
}

void FakeKeyboard::holdOpen() {
    std::lock_guard lock(m_state->mutex);
    m_state->openHeld = true;
}

void FakeKeyboard::releaseOpen() {
    std::lock_guard lock(m_state->mutex);
    m_state->openHeld = false;
    m_state->changed.notify_all();
}

int FakeKeyboard::opens() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->opens;
}
int FakeKeyboard::closes() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->closes;
}
int FakeKeyboard::enables() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->enables;
}
int FakeKeyboard::waits() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->waits;
}
int FakeKeyboard::timedWaits() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->timedWaits;
}
int FakeKeyboard::probes() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->probes;
}
std::vector<std::int64_t> FakeKeyboard::masksAsked() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->masksAsked;
}
std::vector<std::int64_t> FakeKeyboard::masksPosted() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->masksPosted;
}
int FakeKeyboard::pendingEvents() const {
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->events.size());
}
int FakeKeyboard::liveSources() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->liveSources;
}

// Polls `done` at least every 2 ms, sleeping on the condition variable so that a notify wakes it
// sooner. Returns true as soon as `done` holds, and false once the deadline has passed with `done`
// still false.
bool FakeKeyboard::waitUntil(const std::function<bool()>& done, double seconds) const {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::duration<double>(seconds));
    // The condition may read the keyboard itself, so it is checked outside the lock.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, std::chrono::milliseconds(2));
    }
    return true;
}

// Rounds to whole milliseconds and keeps the low 32 bits, so the stamp wraps like a 32-bit clock:
// 1.5 s gives 1500, and 4294967.296 s gives 0.
std::uint32_t FakeKeyboard::serverTime(double uptime) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(std::llround(uptime * 1000)) &
                                      0xffffffffu);
}

TapEvent FakeKeyboard::event(KeyEventKind kind, std::int64_t keyCode, std::uint64_t flags,
                             double uptime) {
    TapEvent event;
    event.kind = kind;
    event.keyCode = keyCode;
    event.flags = flags;
    event.serverTime = serverTime(uptime);
    return event;
}

} // namespace talverin::test
