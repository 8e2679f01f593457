/*
 * Runs the Null backends the way the rest of the program would and checks that each one declines
 * instead of working. A TapSession over a Null key source refuses to begin and gives the source's
 * reason, while KeyTap and KeyTappingNull never run. A PermissionsMonitor over the Null reader and
 * a PermissionWatchingNull answer restricted for every kind and never report a change. A
 * VirtualWorld supplies the virtual clock that timers and continuations run on, and LogLines
 * collects the log so lines can be counted.
 */
#include "Runtime/VirtualWorld.h"
#include "TalverinInput/KeySourceNull.h"
#include "TalverinInput/KeyTap.h"
#include "TalverinInput/KeyTappingNull.h"
#include "TalverinInput/PermissionReadingNull.h"
#include "TalverinInput/PermissionWatchingNull.h"
#include "TalverinInput/PermissionsMonitor.h"
#include "TalverinInput/TapSession.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talverin {
namespace {

using Wire::PermissionKind;
using Wire::Permissions;
using Wire::PermissionState;

// The reason handed to every Null backend here; the assertions compare reported reasons to it, so
// the session's message is expected as "unavailable: " followed by this text.
constexpr const char* noDisplay = "no display ($DISPLAY is not set)";

// The real key tap over the Null key source: a session cannot listen, says why, and the tap
// stays stopped with its usual line.
TEST(NullBackends, AKeyTapOverTheNullSourceDoesNotStartAndTheSessionSaysWhy) {
    VirtualWorld world;
    test::LogLines log;
    auto session = std::make_shared<TapSession>(
        1, HoldKeySpec::of(HoldKey::rightOption), [] { return true; },
        std::make_shared<LockedFlag>(false), std::make_unique<KeySourceNull>(noDisplay),
        [](TapSession::Message) { ADD_FAILURE() << "a Null source hears nothing"; });
    const auto started = session->begin();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), TapSession::StartError::sourceRefused);
    EXPECT_EQ(started.message(), std::string("unavailable: ") + noDisplay);
    // waitUntilEnded returning true within 30 s shows that the session's thread ended by itself
    // after the refusal, without any cancel.
    EXPECT_TRUE(session->waitUntilEnded(30));

    // The source factory yields a Null source, so start() fails, the tap never runs and capture
    // cannot begin. Exactly one not-started line is logged; beginCapture() adds no second one.
    KeyTap tap(HoldKey::rightOption,
               KeyTap::System{[] { return true; },
                              [] { return std::make_unique<KeySourceNull>(noDisplay); },
                              [](HoldKey) { return true; }, nullptr});
    EXPECT_FALSE(tap.start());
    EXPECT_FALSE(tap.isRunning());
    EXPECT_FALSE(tap.beginCapture());
    EXPECT_EQ(log.count("KeyTap: not started, the event tap could not be created"), 1);
}

TEST(NullBackends, TheNullKeyTapKeepsItsKeyButNeverRuns) {
    // setHoldKey still stores the key on a tap that can never start, and reason() returns the text
    // given to the constructor.
    KeyTappingNull tap(HoldKey::rightOption, noDisplay);
    tap.setHoldKey(HoldKey::f13);
    EXPECT_EQ(tap.holdKey(), HoldKey::f13);
    EXPECT_FALSE(tap.start());
    EXPECT_FALSE(tap.isRunning());
    EXPECT_FALSE(tap.beginCapture());
    EXPECT_FALSE(tap.isCapturing());
    EXPECT_EQ(tap.reason(), noDisplay);
}

// Whatever is asked, a system that cannot give a permission answers restricted, and nothing
// ever changes: the monitor over the Null reader and the Null watch agree.
TEST(NullBackends, EveryPermissionIsRestrictedAndAskingChangesNothing) {
    VirtualWorld world;
    test::LogLines log;
    const Permissions restricted{PermissionState::restricted, PermissionState::restricted,
                                 PermissionState::restricted};
    auto reader = std::make_shared<PermissionReadingNull>("no session bus");
    // No notification centers are given and the pane opener reports failure, so the monitor's
    // states come from the Null reader.
    PermissionsMonitor monitor(reader, PermissionsMonitor::fastPoll, PermissionsMonitor::slowPoll,
                               nullptr, nullptr, nullptr, [] { return Clock::uptime(); },
                               [](const std::string&) { return false; });
    PermissionWatchingNull watch("no session bus");
    int changes = 0;
    monitor.onChange = [&](const Permissions&, const Permissions&) { ++changes; };
    watch.onChange = [&](const Permissions&, const Permissions&) { ++changes; };
    monitor.start();
    watch.start();

    // Both are driven through the PermissionWatching interface, so the same checks of current(),
    // request() and refresh() apply to each.
    for (PermissionWatching* watching : std::vector<PermissionWatching*>{&monitor, &watch}) {
        EXPECT_EQ(watching->current(), restricted);
        for (PermissionKind kind : allCases<PermissionKind>()) {
            std::optional<PermissionState> answer;
            watching->request(kind).then([&](const PermissionState& s) { answer = s; });
            // Advancing the virtual clock by a second lets the request's continuation run before
            // its answer is checked.
            world.runUntil(Clock::uptime() + 1);
            EXPECT_EQ(answer, PermissionState::restricted) << toString(kind);
        }
        EXPECT_EQ(watching->refresh(), restricted);
    }
    // Ten more virtual seconds let any poll timer fire; the count must stay zero, and no line with
    // the monitor's change prefix may appear.
    world.runUntil(Clock::uptime() + 10);
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(log.starting("Permissions: ").empty()) << "no change to log";
}

} // namespace
} // namespace talverin
