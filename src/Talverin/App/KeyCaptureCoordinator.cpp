/*
 * Tracks which page owns the one running hold-key capture, passes the key tap's results to that
 * page and times each capture out. A counter bumped on every start, end and re-arm lets a late
 * timeout see that it is stale.
 */
#include "Talverin/App/KeyCaptureCoordinator.h"

#include "Runtime/MainQueue.h"
#include "Talverin/App/Log.h"

#include <cmath>
#include <string>
#include <utility>

namespace talverin {

namespace {

std::string nameOf(Bridge::ViewRole role) { return std::string(toString(role)); }

} // namespace

KeyCaptureCoordinator::KeyCaptureCoordinator(KeyTapping& keyTap, double timeout)
    : m_keyTap(keyTap), m_timeout(timeout) {}

KeyCaptureCoordinator::~KeyCaptureCoordinator() { m_alive.end(); }

void KeyCaptureCoordinator::start() {
    // The liveness token keeps a result that arrives after destruction from reaching this object.
    m_keyTap.onCapture = [this, alive = m_alive.token()](const KeyCaptureResult& result) {
        if (alive)
            received(result);
    };
}

KeyCaptureAnswer KeyCaptureCoordinator::set(bool on, Role role) {
    if (!on) {
        // Only the owning page can turn its capture off; an off from any other page changes
        // nothing.
        if (!m_role || *m_role != role)
            return KeyCaptureAnswer::off;
        // The token bump makes the pending timeout stale, so it cannot cancel a later capture.
        ++m_token;
        m_role.reset();
        m_keyTap.endCapture();
        tlLog("Key capture: off (" + nameOf(role) + ")");
        return KeyCaptureAnswer::off;
    }
    if (isDictating()) {
        tlLog("Key capture: refused, a dictation is on");
        return KeyCaptureAnswer::busy;
    }
    // A capture running for a different page is taken over, and that page hears it was cancelled.
    if (m_role && *m_role != role)
        send(Wire::Event::keyCapture(KeyCaptureResult::cancelled()), *m_role);
    // On failure no page owns a capture, and the token bump voids the old timeout.
    if (!m_keyTap.beginCapture()) {
        m_role.reset();
        ++m_token;
        return KeyCaptureAnswer::noKeyTap;
    }
    m_role = role;
    m_escapeSeen = false;
    m_escapeOwed = false;
    tlLog("Key capture: on (" + nameOf(role) + ")");
    arm();
    return KeyCaptureAnswer::on;
}

void KeyCaptureCoordinator::arm() {
    // The timer acts only if nothing started, ended or re-armed since, and a capture still runs.
    const std::uint64_t token = ++m_token;
    MainQueue::after(m_timeout, [this, alive = m_alive.token(), token] {
        if (!alive || token != m_token || !m_role)
            return;
        // Rounded for the log only: a 10.0 timeout reads "no key in 10 s".
        const long seconds = std::lround(m_timeout);
        cancel(("Key capture: no key in " + std::to_string(seconds) + " s, cancelled").c_str());
    });
}

void KeyCaptureCoordinator::received(const KeyCaptureResult& result) {
    if (!m_role)
        return;
    const Role owner = *m_role;
    if (result.kind() == KeyCaptureResult::Kind::rejected) {
        // A refused key restarts the full timeout rather than keeping what was left.
        arm();
    } else {
        // The key tap has left capture on an accepted key and on Escape alike; keeping the
        // capture here would later cancel it a second time and log a timeout for it.
        m_role.reset();
        ++m_token;
    }
    // The key tap cancels on Escape only.
    if (result.kind() == KeyCaptureResult::Kind::cancelled)
        m_escapeOwed = owner == Role::main && !m_escapeSeen;
    send(Wire::Event::keyCapture(result), owner);
}

bool KeyCaptureCoordinator::escapeEndsCapture() {
    // While the popover's capture runs, every Escape is its own; afterwards at most one owed
    // Escape answers true.
    if (m_role == Role::main) {
        m_escapeSeen = true;
        return true;
    }
    return std::exchange(m_escapeOwed, false);
}

void KeyCaptureCoordinator::dictationBegan() {
    if (m_role)
        cancel("Key capture: cancelled, a dictation began");
}

void KeyCaptureCoordinator::cancel(const char* why) {
    // Callers check that a capture runs first; the owner is read before the reset.
    const Role owner = *m_role;
    ++m_token;
    m_role.reset();
    m_keyTap.endCapture();
    tlLog(why);
    send(Wire::Event::keyCapture(KeyCaptureResult::cancelled()), owner);
}

} // namespace talverin
