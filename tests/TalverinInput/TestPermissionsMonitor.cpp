/*
 * Checks PermissionsMonitor against a fake reader on a virtual clock that starts at 1000. The
 * monitor reads all three states at creation, but only start() makes it poll and listen to its
 * three notification centers; stop() undoes both, and start() may follow again. Polls come every
 * 0.5 s while Accessibility is not granted and every 2 s once it is, with fast polling resumed for
 * the boost window after openPane() or request(). Changes arrive once through onChange and as one
 * log line per kind. onPoll follows only the timer's reads, and the static pollInterval and
 * changes rules are checked directly.
 */
#include "TalverinInput/PermissionsMonitor.h"

#include "Runtime/Task.h"
#include "Runtime/VirtualWorld.h"
#include "TapTestSupport.h"
#include "fakes/PermissionReadingFake.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace talverin {
namespace {

using Wire::PermissionKind;
using Wire::Permissions;
using Wire::PermissionState;
using enum Wire::PermissionState;

class PermissionsMonitorTest : public ::testing::Test {
protected:
    // Permissions lists microphone, accessibility and speech in that order, so Accessibility
    // starts denied and a started monitor polls fast.
    PermissionsMonitorTest() {
        reader->states = Permissions{granted, denied, granted};
        // The monitor gets the fake reader, both poll periods, the three notification centers, the
        // virtual uptime as its clock, and an opener that records each address and reports
        // success.
        monitor = std::make_unique<PermissionsMonitor>(
            reader, PermissionsMonitor::fastPoll, PermissionsMonitor::slowPoll, accessibility, app,
            workspace, [] { return Clock::uptime(); },
            [this](const std::string& address) {
                opened.push_back(address);
                return true;
            });
        // Each change is kept as a (now, before) pair for the assertions.
        monitor->onChange = [this](const Permissions& now, const Permissions& before) {
            changes.emplace_back(now, before);
        };
    }

    // When each full read of the three states began.
    std::vector<double> reads() const {
        std::vector<double> starts;
        // The fake logs one "state" call per kind, three per full read, so every third timestamp
        // starts a read: times 1000, 1000, 1000, 1000.5, 1000.5, 1000.5 give 1000 and 1000.5.
        const auto times = reader->log.times("state");
        for (std::size_t i = 0; i < times.size(); i += 3)
            starts.push_back(times[i]);
        return starts;
    }

    std::vector<double> readsSince(double since) const {
        // Strictly later than since, so a read at exactly that time is left out.
        std::vector<double> later;
        for (double t : reads())
            if (t > since)
                later.push_back(t);
        return later;
    }

    VirtualWorld world; // uptime 1000
    test::LogLines log;
    std::shared_ptr<test::PermissionReadingFake> reader =
        std::make_shared<test::PermissionReadingFake>();
    std::shared_ptr<NotificationCenter> accessibility = std::make_shared<NotificationCenter>();
    std::shared_ptr<NotificationCenter> app = std::make_shared<NotificationCenter>();
    std::shared_ptr<NotificationCenter> workspace = std::make_shared<NotificationCenter>();
    std::vector<std::string> opened;
    std::vector<std::pair<Permissions, Permissions>> changes;
    std::unique_ptr<PermissionsMonitor> monitor;
};

// Each gap between reads is the period, within the 20 % the poll timer may be late.
void expectPeriod(const std::vector<double>& reads, double period) {
    // With period 0.5, each gap must lie between 0.5 (less a rounding tolerance) and 0.6.
    ASSERT_GE(reads.size(), 2u);
    for (std::size_t i = 1; i < reads.size(); ++i) {
        EXPECT_GE(reads[i] - reads[i - 1], period - 1e-9) << "read " << i;
        EXPECT_LE(reads[i] - reads[i - 1], period * 1.2) << "read " << i;
    }
}

TEST_F(PermissionsMonitorTest, ReadsOnceAtCreationAndWatchesNothingUntilStarted) {
    EXPECT_EQ(monitor->current(), (Permissions{granted, denied, granted}));
    EXPECT_EQ(reader->log.names(), (std::vector<std::string>{"state", "state", "state"}));
    EXPECT_EQ(reader->log.calls()[0].args, "microphone");
    EXPECT_EQ(reader->log.calls()[2].args, "speech");
    // Before start() the monitor has not subscribed, so this notice causes no read, and no timer
    // runs up to 1010; only the read at creation remains.
    accessibility->post(PermissionsMonitor::accessibilityNotification);
    world.runUntil(1010);
    EXPECT_EQ(reads().size(), 1u);
}

TEST_F(PermissionsMonitorTest,
       PollsFastWithoutAccessibilitySlowWithItAndFastAgainWhenTheUserIsAsked) {
    monitor->start();
    world.runUntil(1002);
    // The reads at creation and at start() are both at 1000.
    expectPeriod(readsSince(1000), 0.5);

    // With Accessibility granted, the next fast read at 1002.5 sees it and polling drops to 2 s;
    // readsSince(1002.4) begins at that read.
    reader->states.accessibility = granted;
    world.runUntil(1002.5);
    ASSERT_EQ(monitor->current().accessibility, granted);
    world.runUntil(1010);
    expectPeriod(readsSince(1002.4), 2.0);

    // Sending the user to grant something, or asking, polls fast again for the boost window.
    const std::vector<std::function<void()>> boosts = {
        [this] { monitor->openPane(PermissionKind::microphone); },
        [this] { (void)monitor->request(PermissionKind::microphone); },
    };
    for (const auto& boost : boosts) {
        const double boostStart = Clock::uptime();
        boost();
        world.runUntil(boostStart + 10);
        // Adding 0.01 leaves out any read taken at the moment of the boost, so only the timer's
        // gaps are measured.
        expectPeriod(readsSince(boostStart + 0.01), 0.5);
        world.runUntil(boostStart + PermissionsMonitor::boostWindow + 10);
        // The first read after the window moves the poll back to the slow period.
        expectPeriod(readsSince(boostStart + PermissionsMonitor::boostWindow), 2.0);
    }
    // Only openPane() sends the user anywhere: across both boosts, a single address is recorded.
    EXPECT_EQ(opened, std::vector<std::string>{"gnome-control-center:sound?Privacy_Microphone"});
}

TEST_F(PermissionsMonitorTest, StartTwiceRegistersOnceAndStopUndoesEverything) {
    monitor->start();
    monitor->start();
    // Each post below reads at once and exactly once without running the virtual world, which
    // shows the handlers were registered only once despite the second start().
    const std::size_t afterStart = reads().size();
    app->post(SystemNotification::didBecomeActive);
    EXPECT_EQ(reads().size(), afterStart + 1);
    workspace->post(SystemNotification::didWake);
    EXPECT_EQ(reads().size(), afterStart + 2);
    accessibility->post(PermissionsMonitor::microphoneNotification);
    EXPECT_EQ(reads().size(), afterStart + 3);

    monitor->stop();
    monitor->stop();
    app->post(SystemNotification::didBecomeActive);
    workspace->post(SystemNotification::didWake);
    accessibility->post(PermissionsMonitor::accessibilityNotification);
    accessibility->post(PermissionsMonitor::microphoneNotification);
    world.runUntil(1100);
    // Nothing reads up to 1100: after stop() no handler and no timer is left, and the second
    // stop() changes nothing.
    EXPECT_EQ(reads().size(), afterStart + 3);

    // It can be started again, with a timer of its own.
    monitor->start();
    world.runUntil(1101);
    // Accessibility is still denied, so the new start() reads at 1100 and then every 0.5 s.
    EXPECT_EQ(readsSince(1099), (std::vector<double>{1100, 1100.5, 1101}));
}

TEST_F(PermissionsMonitorTest, TheAccessibilityNoticeReadsAtOnceAndTwiceMore) {
    reader->states.accessibility = granted;
    monitor->start();
    world.runUntil(1000.9);
    accessibility->post(PermissionsMonitor::accessibilityNotification);
    world.runUntil(1002.5);
    // The slow poll fires at 1002; the notice adds 0.9, 1.15 and 1.9.
    EXPECT_EQ(readsSince(1000.5), (std::vector<double>{1000.9, 1001.15, 1001.9, 1002}));

    // After stop() the delayed reads do nothing.
    accessibility->post(PermissionsMonitor::accessibilityNotification);
    // The second notice has just read at 1002.5; its delayed reads at 1002.75 and 1003.5, and the
    // poll at 1004, never happen after stop().
    monitor->stop();
    world.runUntil(1010);
    EXPECT_EQ(readsSince(1002.4), std::vector<double>{1002.5});
}

// The poll's readings are announced, after they were taken, and only they: the checks that
// ride on the poll must not run on every notice.
TEST_F(PermissionsMonitorTest, OnPollFollowsEachReadingOfThePollAlone) {
    reader->states.accessibility = granted;
    std::vector<double> polls;
    monitor->onPoll = [&] {
        polls.push_back(Clock::uptime());
        // Each announcement checks that the newest read happened at this very moment, so onPoll
        // comes after the reading; the reads caused by the notices at 1000.9 are never announced,
        // leaving the 2 s polls.
        EXPECT_EQ(reads().back(), Clock::uptime());
    };
    monitor->start();
    world.runUntil(1000.9);
    accessibility->post(PermissionsMonitor::accessibilityNotification);
    app->post(SystemNotification::didBecomeActive);
    world.runUntil(1006.5);
    EXPECT_EQ(polls, (std::vector<double>{1002, 1004, 1006}));
}

TEST_F(PermissionsMonitorTest, ChangesAreLoggedInKindOrderAndReportedOnce) {
    monitor->start();
    EXPECT_TRUE(changes.empty());
    monitor->refresh();
    EXPECT_TRUE(changes.empty()) << "a refresh without a change says nothing";

    reader->states = Permissions{denied, granted, notDetermined};
    // refresh() returns the new states and raises one onChange for three changed kinds, new states
    // first and old second. The log has one line per changed kind, in the order microphone,
    // accessibility, speech.
    EXPECT_EQ(monitor->refresh(), (Permissions{denied, granted, notDetermined}));
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first, (Permissions{denied, granted, notDetermined}));
    EXPECT_EQ(changes[0].second, (Permissions{granted, denied, granted}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Permissions: microphone granted \u2192 denied",
                               "Permissions: accessibility denied \u2192 granted",
                               "Permissions: speech granted \u2192 notDetermined",
                           }));
}

// A coroutine that stores the request's answer once it resumes; the caller starts it and can check
// task.done().
Task<void> ask(PermissionsMonitor* monitor, PermissionKind kind, PermissionState* answer) {
    *answer = co_await monitor->request(kind);
}

TEST_F(PermissionsMonitorTest, ARequestAnswersWhatTheReaderSaidAndTheChangeComesThroughOnChange) {
    monitor->start();
    reader->holdRequests = true;
    reader->requestAnswer = denied; // as right after the prompt
    PermissionState answer = notDetermined;
    auto task = ask(monitor.get(), PermissionKind::accessibility, &answer);
    task.start();
    world.runReady();
    EXPECT_EQ(reader->log.count("request"), 1u);
    // While the fake holds the request the coroutine stays suspended, so answer keeps its initial
    // value.
    EXPECT_EQ(answer, notDetermined);

    // The grant has arrived by the time the system answers.
    reader->states.accessibility = granted;
    reader->answerRequests();
    world.runReady();
    // The request resolves to the reader's answer, denied, while the states read afterwards show
    // the grant and come through onChange exactly once.
    EXPECT_EQ(answer, denied);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].first.accessibility, granted);
    EXPECT_TRUE(task.done());
}

TEST_F(PermissionsMonitorTest, ARequestOutlivingTheMonitorStillAnswers) {
    reader->holdRequests = true;
    PermissionState answer = notDetermined;
    auto task = ask(monitor.get(), PermissionKind::speech, &answer);
    task.start();
    world.runReady();
    // The monitor is destroyed while the request is still held, yet the coroutine resumes and
    // receives granted once the reader answers.
    monitor.reset();
    reader->answerRequests();
    world.runUntilIdle();
    EXPECT_EQ(answer, granted);
}

TEST(PermissionsMonitorRules, PollIntervalAndChanges) {
    const Permissions missing{granted, denied, granted};
    const Permissions all{granted, granted, granted};
    // pollInterval picks the fast period when Accessibility is not granted or the second argument
    // is true, and the slow one otherwise.
    EXPECT_EQ(PermissionsMonitor::pollInterval(missing, false, 0.5, 2), 0.5);
    EXPECT_EQ(PermissionsMonitor::pollInterval(all, true, 0.5, 2), 0.5);
    EXPECT_EQ(PermissionsMonitor::pollInterval(all, false, 0.5, 2), 2);
    EXPECT_EQ(
        PermissionsMonitor::pollInterval(Permissions{denied, granted, restricted}, false, 0.5, 2),
        2)
        << "only Accessibility decides";

    // changes() lists only the kinds that differ, in kind order, each with its state in the first
    // argument and then in the second; equal inputs give an empty list.
    EXPECT_TRUE(PermissionsMonitor::changes(all, all).empty());
    using C = PermissionsMonitor::Change;
    EXPECT_EQ(PermissionsMonitor::changes(all, Permissions{denied, granted, restricted}),
              (std::vector<C>{{PermissionKind::microphone, granted, denied},
                              {PermissionKind::speech, granted, restricted}}));
}

} // namespace
} // namespace talverin
