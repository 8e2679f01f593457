/*
 * Helpers shared by the key tap tests. pumpUntil polls a condition while running a step, and
 * ForwardingKeySource wraps another KeySource so a subclass can override one call and pass the
 * rest through.
 */
#pragma once

#include "TalverinCore/CoreLog.h"
#include "TalverinInput/KeySource.h"
#include "support/LogLines.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talverin::test {

// Calls `step` until `done` holds or `seconds` of real time pass.
inline bool pumpUntil(const std::function<bool()>& done, const std::function<void()>& step,
                      double seconds = 5) {
    // The deadline is fixed once on the steady clock; the seconds are cut to whole milliseconds,
    // so 0.05 becomes 50 ms.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    for (;;) {
        // The step runs before the first check, so it runs at least once even if `done` already
        // holds or `seconds` is zero.
        step();
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A key source that hands every call to another one; tests override what they observe.
class ForwardingKeySource : public KeySource {
public:
    // Takes ownership of the wrapped source, and every override below calls straight through to
    // it.
    explicit ForwardingKeySource(std::unique_ptr<KeySource> source) : m_source(std::move(source)) {}
    Result<void, KeySourceError> open() override { return m_source->open(); }
    void close() override { m_source->close(); }
    void wait(double timeout) override { m_source->wait(timeout); }
    void wake() override { m_source->wake(); }
    void drain(const std::function<void(const TapEvent&)>& deliver) override {
        m_source->drain(deliver);
    }
    bool isKeyDown(std::int64_t keyCode) override { return m_source->isKeyDown(keyCode); }
    void enable() override { m_source->enable(); }
    bool maskLoneTap(std::int64_t keyCode) override { return m_source->maskLoneTap(keyCode); }

protected:
    // Protected so a subclass can delay or observe a call and then pass it on.
    std::unique_ptr<KeySource> m_source;
};

} // namespace talverin::test
