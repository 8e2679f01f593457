/*
 * Keeps a cached copy of the permission states from a PermissionReading and reads them again on
 * system notices, after accessibility list changes and on a repeating main-queue timer. start()
 * registers the observers and the timer, and stop() removes them. refresh() is where a new reading
 * replaces m_current, logs each changed kind and calls onChange. The poll uses the fast period
 * while accessibility is not granted or while the boost window set by request() or openPane()
 * lasts, and the slow period otherwise. Queued callbacks hold the alive token and a raw this, and
 * a generation number retires older timer chains.
 */
#include "TalverinInput/PermissionsMonitor.h"

#include "Runtime/MainQueue.h"
#include "TalverinCore/CoreLog.h"

#include <string>

namespace talverin {

using Wire::PermissionKind;
using Wire::PermissionState;

PermissionsMonitor::PermissionsMonitor(std::shared_ptr<PermissionReading> reader, double fastPoll,
                                       double slowPoll,
                                       std::shared_ptr<NotificationCenter> accessibilityCenter,
                                       std::shared_ptr<NotificationCenter> appCenter,
                                       std::shared_ptr<NotificationCenter> workspaceCenter,
                                       std::function<double()> clock, SettingsOpener openSettings)
    : m_current(reader->current()), m_reader(std::move(reader)), m_fast(fastPoll), m_slow(slowPoll),
      m_accessibilityCenter(std::move(accessibilityCenter)), m_appCenter(std::move(appCenter)),
      m_workspaceCenter(std::move(workspaceCenter)), m_clock(std::move(clock)),
      m_openSettings(std::move(openSettings)) {}

// Ending the token first makes every callback still queued return without touching the monitor.
PermissionsMonitor::~PermissionsMonitor() {
    m_alive.end();
    stop();
}

// A null center leaves that notice unobserved. The token is stored with its center so stop()
// removes it from the same center.
void PermissionsMonitor::observe(const std::shared_ptr<NotificationCenter>& center,
                                 std::string_view name, void (PermissionsMonitor::*action)()) {
    if (!center)
        return;
    auto token =
        center->addObserver(name, [alive = m_alive.token(), self = this, action] {
            if (alive)
                (self->*action)();
        });
    m_bag.observers.emplace_back(token, center);
}

void PermissionsMonitor::start() {
    // Repeated calls do nothing, so observers are never registered twice.
    if (m_isWatching)
        return;
    m_isWatching = true;
    observe(m_accessibilityCenter, accessibilityNotification,
            &PermissionsMonitor::accessibilityListChanged);
    observe(m_accessibilityCenter, microphoneNotification, &PermissionsMonitor::refreshFromNotice);
    observe(m_appCenter, SystemNotification::didBecomeActive,
            &PermissionsMonitor::refreshFromNotice);
    observe(m_workspaceCenter, SystemNotification::didWake, &PermissionsMonitor::refreshFromNotice);
    // m_isWatching is already true, so refresh() schedules the timer itself. The next call then
    // returns early because the interval is unchanged.
    refresh();
    schedulePoll();
}

void PermissionsMonitor::stop() {
    if (!m_isWatching)
        return;
    m_isWatching = false;
    for (auto& [token, center] : m_bag.observers)
        center->removeObserver(token);
    m_bag.observers.clear();
    // A pending tick whose generation no longer matches m_bag.timer returns, which ends its chain.
    m_bag.timer = 0;
    // A later start() schedules a timer again.
    m_pollInterval = 0;
}

void PermissionsMonitor::accessibilityListChanged() {
    refresh();
    // Reads again after each listed delay, but only while still watching.
    for (double delay : notificationDelays) {
        MainQueue::after(delay, [alive = m_alive.token(), self = this] {
            if (alive && self->m_isWatching)
                self->refresh();
        });
    }
}

Wire::Permissions PermissionsMonitor::refresh() {
    const Wire::Permissions fresh = m_reader->current();
    // An equal reading neither logs nor calls onChange, but the poll is still rescheduled, so the
    // end of a boost is picked up here.
    if (fresh != m_current) {
        const Wire::Permissions old = m_current;
        m_current = fresh;
        for (const Change& change : changes(old, fresh))
            CoreLog::write("Permissions: " + std::string(toString(change.kind)) + " " +
                           std::string(toString(change.from)) + " \u2192 " +
                           std::string(toString(change.to)));
        // Receives the new states first and then the old ones.
        if (onChange)
            onChange(fresh, old);
    }
    if (m_isWatching)
        schedulePoll();
    return fresh;
}

// Accessibility not granted gives fast, and so does granted while boosted; granted and not boosted
// gives slow.
double PermissionsMonitor::pollInterval(const Wire::Permissions& permissions, bool boosted,
                                        double fast, double slow) {
    if (permissions.accessibility != PermissionState::granted || boosted)
        return fast;
    return slow;
}

std::vector<PermissionsMonitor::Change> PermissionsMonitor::changes(const Wire::Permissions& from,
                                                                    const Wire::Permissions& to) {
    std::vector<Change> list;
    // Yields one Change per kind whose state differs, in allCases order.
    for (PermissionKind kind : allCases<PermissionKind>())
        if (from[kind] != to[kind])
            list.push_back(Change{kind, from[kind], to[kind]});
    return list;
}

void PermissionsMonitor::schedulePoll() {
    // The boost uses the injected clock, while the timers use Clock::uptime.
    const bool boosted = m_clock() < m_boostUntil;
    const double interval = pollInterval(m_current, boosted, m_fast, m_slow);
    // The running timer stays when its period is still right.
    if (interval == m_pollInterval)
        return;
    m_pollInterval = interval;
    // The previous timer's chain ends at its next firing, which finds a newer generation.
    m_bag.timer = ++m_timerGenerations;
    scheduleTick(m_bag.timer, Clock::uptime() + interval);
}

// A repeating timer on the main queue. Each firing is due one period after the previous due
// time, not after the firing itself, so a late firing does not shift the ones after it. The poll
// may be up to 20 % late; the main queue has no such tolerance and simply fires on time.
void PermissionsMonitor::scheduleTick(std::uint64_t generation, double due) {
    MainQueue::after(due - Clock::uptime(),
                     [alive = m_alive.token(), self = this, generation, due] {
                         if (!alive || self->m_bag.timer != generation)
                             return;
                         // With a period of 5 and due at 10, a firing at 11 schedules 15. A firing
                         // at 16 finds 15 already past and schedules 21.
                         double next = due + self->m_pollInterval;
                         const double now = Clock::uptime();
                         if (next <= now)
                             next = now + self->m_pollInterval;
                         // The next tick is scheduled before refresh(), because refresh() may
                         // start a newer generation that must make this tick stale.
                         self->scheduleTick(generation, next);
                         self->refresh();
                         // onPoll runs after the read and is skipped once the monitor has ended.
                         if (alive && self->onPoll)
                             self->onPoll();
                     });
}

Future<PermissionState> PermissionsMonitor::request(PermissionKind kind) {
    // Switches to fast polling at once so the user's answer is seen soon.
    m_boostUntil = m_clock() + boostWindow;
    if (m_isWatching)
        schedulePoll();
    Promise<PermissionState> answer;
    Permissions::request(kind, *m_reader)
        .then([alive = m_alive.token(), self = this,
               answer](const PermissionState& state) {
            // The answer is the reader's, even when the states read now say otherwise.
            if (alive)
                self->refresh();
            // The caller's future resolves even when the monitor has gone.
            answer.resolve(state);
        });
    return answer.future();
}

void PermissionsMonitor::openPane(PermissionKind kind) {
    m_boostUntil = m_clock() + boostWindow;
    if (m_isWatching)
        schedulePoll();
    Permissions::openPane(kind, m_openSettings);
}

} // namespace talverin
