// labels: tsan
#include "TalverinInput/KeyTap.h"

#include "Runtime/VirtualWorld.h"
#include "TapTestSupport.h"
#include "fakes/KeySourceFake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace talverin {
namespace {

using test::FakeKeyboard;
using test::LogLines;
using Out = HoldMachine::Output;

// The key code that option() sends for right Option.
constexpr std::int64_t rightOptionCode = 61;

// Formats a time with three decimals, so 1000.4 becomes "@1000.400" and event lines compare as
// exact strings.
std::string at(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "@%.3f", t);
    return text;
}

// Reads key() only for an accepted result and reason() only for a rejected one, the kinds for
// which these tests expect them to be set.
std::string captureText(const KeyCaptureResult& result) {
    switch (result.kind()) {
    case KeyCaptureResult::Kind::accepted:
        return "capture(accepted " + std::string(toString(*result.key())) + ")";
    case KeyCaptureResult::Kind::rejected:
        return "capture(rejected " + std::string(toString(*result.reason())) + ")";
    case KeyCaptureResult::Kind::cancelled:
        return "capture(cancelled)";
    }
    return "?";
}

// A source that takes a while to let go of its connection, as an X connection may.
class SlowClosingSource final : public test::ForwardingKeySource {
public:
    using ForwardingKeySource::ForwardingKeySource;
    // The 50 ms delay means a tap that did not wait for its thread to finish would be gone before
    // close() ran. DestroyingTheTapEndsItsThreadFirst checks closes() right after reset().
    void close() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_source->close();
    }
};

class KeyTapTest : public ::testing::Test {
protected:
    // The tap gets a trust check that reads `trusted`, the fake keyboard's source factory, a
    // visibility check that refuses only fn, and the workspace notification center. Every callback
    // appends one line with its time, so each test compares the exact order of callbacks.
    KeyTapTest() {
        tap = std::make_unique<KeyTap>(
            HoldKey::rightOption,
            KeyTap::System{[this] { return trusted.load(); }, keyboard.factory(),
                           [](HoldKey key) { return key != HoldKey::fn; }, workspace});
        tap->onPress = [this](double t) { events.push_back("press" + at(t)); };
        tap->onRelease = [this](double t) { events.push_back("release" + at(t)); };
        tap->onCancel = [this](KeyCancelReason reason, double t) {
            events.push_back("cancel(" + std::string(toString(reason)) + ")" + at(t));
        };
        tap->onDoubleTap = [this](double t) { events.push_back("doubleTap" + at(t)); };
        tap->onStop = [this](double t) { events.push_back("stop" + at(t)); };
        tap->onEscape = [this](double t) { events.push_back("escape" + at(t)); };
        tap->onHoldKeyChange = [this](bool down, double t) {
            events.push_back(std::string(down ? "down" : "up") + at(t));
        };
        tap->onEscapeWatched = [this](double t) { events.push_back("escapeWatched" + at(t)); };
        tap->onCapture = [this](const KeyCaptureResult& r) { events.push_back(captureText(r)); };
    }

    // The tap goes first, so its session ends. The wait then fails the test if any fake source is
    // still live.
    ~KeyTapTest() override {
        tap.reset();
        // Every session has ended before the world that its messages are posted to goes away.
        EXPECT_TRUE(keyboard.waitUntil([this] { return keyboard.liveSources() == 0; }));
    }

    // Runs the main queue until `count` callbacks have been called.
    std::vector<std::string> waitForEvents(std::size_t count) {
        // Pumping runs the main queue, where the callbacks fill `events`. On timeout the shorter
        // list is still returned, so the comparison that follows shows what arrived.
        test::pumpUntil([&] { return events.size() >= count; }, [this] { world.runReady(); });
        return events;
    }

    // Lets every event sent so far through the tap thread and the main queue.
    void settle() {
        // The first wait only shows that the fake handed the events over, not that the tap
        // finished handling them.
        ASSERT_TRUE(keyboard.waitUntil([this] { return keyboard.pendingEvents() == 0; }));
        // A second, harmless event proves the first was handled.
        keyboard.send(FakeKeyboard::event(KeyEventKind::keyUp, 1000 + 38, 0, 1000));
        ASSERT_TRUE(keyboard.waitUntil([this] { return keyboard.pendingEvents() == 0; }));
        // The condition is never true, so the main queue is run for the full 0.05 s to deliver
        // whatever the tap posted.
        test::pumpUntil([] { return false; }, [this] { world.runReady(); }, 0.05);
    }

    // Work passed to the session and events reach the tap thread by different ways; this
    // gives the work a head start.
    static void letTheTapCatchUp() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

    // A flagsChanged event for right Option, with a nonzero flags value when down and 0 when up.
    void option(bool down, double time = 1000) {
        keyboard.send(FakeKeyboard::event(KeyEventKind::flagsChanged, rightOptionCode,
                                          down ? 0x80040 : 0, time));
    }
    void key(std::int64_t code, double time = 1000) {
        keyboard.send(FakeKeyboard::event(KeyEventKind::keyDown, code, 0, time));
    }

    // The default event time of 1000 in option() and key() matches this starting uptime.
    VirtualWorld world; // uptime 1000
    FakeKeyboard keyboard;
    LogLines log;
    // Atomic because the trust check may be called from the tap thread while the test thread
    // changes it.
    std::atomic<bool> trusted{true};
    std::shared_ptr<NotificationCenter> workspace = std::make_shared<NotificationCenter>();
    std::vector<std::string> events;
    std::unique_ptr<KeyTap> tap;
};

// The second start reports success without opening another source or logging again.
TEST_F(KeyTapTest, ASecondStartIsANoOp) {
    EXPECT_TRUE(tap->start());
    EXPECT_TRUE(tap->start());
    EXPECT_TRUE(tap->isRunning());
    EXPECT_EQ(keyboard.opens(), 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"KeyTap: started (rightOption)"});
}

// Replaces the fixture's tap with one whose sources close slowly, and passes an empty visibility
// check.
TEST_F(KeyTapTest, DestroyingTheTapEndsItsThreadFirst) {
    tap = std::make_unique<KeyTap>(HoldKey::rightOption,
                                   KeyTap::System{[this] { return trusted.load(); },
                                                  [this]() -> std::unique_ptr<KeySource> {
                                                      return std::make_unique<SlowClosingSource>(
                                                          keyboard.makeSource());
                                                  },
                                                  {},
                                                  workspace});
    ASSERT_TRUE(tap->start());
    tap.reset();
    // The thread would otherwise go on calling the trust check and posting to a main queue
    // that may be gone with the key tap, and keep its X connection open.
    EXPECT_EQ(keyboard.closes(), 1);
}

// Trust is checked before a source is opened, so only the second attempt counts in opens(). Each
// failure logs its own reason.
TEST_F(KeyTapTest, StartFailuresSayWhy) {
    trusted = false;
    EXPECT_FALSE(tap->start());
    trusted = true;
    keyboard.setOpenFailure(KeySourceError::noDisplay);
    EXPECT_FALSE(tap->start());
    EXPECT_FALSE(tap->isRunning());
    EXPECT_EQ(keyboard.opens(), 1) << "no source is opened without trust";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "KeyTap: not started, Accessibility not granted",
                               "KeyTap: not started, the event tap could not be created"}));
}

// With fn chosen, start fails without opening a source, and the line is logged once across the
// repeated attempts. Choosing fn again while running logs it a second time, but a repeat choice
// and a later failed start do not.
TEST_F(KeyTapTest, AnInvisibleHoldKeyIsReportedOncePerChoice) {
    const std::string line = "KeyTap: fn is not visible on this system; choose another hold key";
    tap->setHoldKey(HoldKey::fn);
    // The shell's restart check calls start() every few seconds.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(tap->start());
    EXPECT_EQ(keyboard.opens(), 0);
    EXPECT_EQ(log.count(line), 1);

    tap->setHoldKey(HoldKey::rightOption);
    ASSERT_TRUE(tap->start());
    // Choosing it again while the tap runs says so again, once.
    tap->setHoldKey(HoldKey::fn);
    tap->setHoldKey(HoldKey::fn);
    EXPECT_EQ(log.count(line), 2);
    tap->stop();
    EXPECT_FALSE(tap->start());
    EXPECT_EQ(log.count(line), 2);
}

// advance moves the world clock, and the callbacks carry the times from the key events themselves.
TEST_F(KeyTapTest, AHoldReachesTheCallbacksWithTheEventTimes) {
    ASSERT_TRUE(tap->start());
    option(true, 1000);
    world.advance(0.4);
    option(false, 1000.4);
    EXPECT_EQ(waitForEvents(4), (std::vector<std::string>{"down@1000.000", "press@1000.000",
                                                          "up@1000.400", "release@1000.400"}));
}

// Stale messages from the stopped session are still queued when the new session starts; running
// them must deliver nothing.
TEST_F(KeyTapTest, MessagesOfAStoppedSessionAreIgnoredAfterARestart) {
    ASSERT_TRUE(tap->start());
    option(true);
    // Both messages of the press are on the main queue, not yet delivered.
    ASSERT_TRUE(test::pumpUntil([this] { return world.pending() >= 2; }, [] {}));
    tap->stop();
    ASSERT_TRUE(tap->start());
    // Waits until the old source has closed and only the new one is live, so the next events reach
    // the new session.
    ASSERT_TRUE(keyboard.waitUntil([this] { return keyboard.liveSources() == 1; }));
    world.runReady();
    EXPECT_TRUE(events.empty());

    option(false);
    option(true);
    EXPECT_EQ(waitForEvents(2), (std::vector<std::string>{"down@1000.000", "press@1000.000"}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"KeyTap: started (rightOption)", "KeyTap: stopped",
                                        "KeyTap: started (rightOption)"}));
}

// receive is called directly with a message holding a press and then a release. Because onPress
// stops the tap, the release is never delivered.
TEST_F(KeyTapTest, ACallbackThatStopsTheTapCutsItsMessageShort) {
    ASSERT_TRUE(tap->start());
    tap->onPress = [this](double) {
        events.push_back("press");
        tap->stop();
    };
    tap->receive(TapSession::OutputsMessage{{Out{Out::Kind::press, 1}, Out{Out::Kind::release, 2}}},
                 1);
    EXPECT_EQ(events, std::vector<std::string>{"press"});
    EXPECT_FALSE(tap->isRunning());
}

// setHandsFree before start is ignored. Once on, pressing the key yields "stop" instead of "press"
// and turns hands-free off.
TEST_F(KeyTapTest, HandsFreeNeedsARunningTapAndEndsWithTheKey) {
    tap->setHandsFree(true);
    EXPECT_FALSE(tap->isHandsFree());
    ASSERT_TRUE(tap->start());
    tap->setHandsFree(true);
    EXPECT_TRUE(tap->isHandsFree());
    letTheTapCatchUp();
    option(true);
    EXPECT_EQ(waitForEvents(2), (std::vector<std::string>{"down@1000.000", "stop@1000.000"}));
    EXPECT_FALSE(tap->isHandsFree());
}

TEST_F(KeyTapTest, EscapeIsReportedToItsWatcher) {
    ASSERT_TRUE(tap->start());
    tap->setWatchesEscape(true);
    EXPECT_TRUE(tap->watchesEscape());
    letTheTapCatchUp();
    key(KeyCode::escape);
    EXPECT_EQ(waitForEvents(1), std::vector<std::string>{"escapeWatched@1000.000"});
}

// beginCapture fails and logs before start. A rejected key keeps the capture on, while an accepted
// key or Esc ends it. After endCapture, a result passed straight to receive is dropped, so
// `events` stays at three.
TEST_F(KeyTapTest, CaptureResultsAreLoggedAndEndTheCaptureUnlessRejected) {
    EXPECT_FALSE(tap->beginCapture());
    ASSERT_TRUE(tap->start());
    ASSERT_TRUE(tap->beginCapture());
    letTheTapCatchUp();
    key(1000 + 38); // "a"
    EXPECT_EQ(waitForEvents(1).back(), "capture(rejected typing)");
    EXPECT_TRUE(tap->isCapturing());
    option(true);
    option(false);
    EXPECT_EQ(waitForEvents(2).back(), "capture(accepted rightOption)");
    EXPECT_FALSE(tap->isCapturing());

    ASSERT_TRUE(tap->beginCapture());
    letTheTapCatchUp();
    key(KeyCode::escape);
    EXPECT_EQ(waitForEvents(3).back(), "capture(cancelled)");
    EXPECT_FALSE(tap->isCapturing());

    tap->endCapture(); // not capturing: nothing
    ASSERT_TRUE(tap->beginCapture());
    tap->endCapture();
    // Feeds a late capture result by hand, as if the tap thread had posted it after the capture
    // ended.
    tap->receive(TapSession::CaptureMessage{KeyCaptureResult::accepted(HoldKey::f13)}, 1);
    EXPECT_EQ(events.size(), 3u) << "a result after endCapture() is ignored";

    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "KeyTap: no key capture, the tap is not running",
                               "KeyTap: started (rightOption)",
                               "KeyTap: key capture on",
                               "KeyTap: key capture refused a key (typing)",
                               "KeyTap: key capture took rightOption",
                               "KeyTap: key capture on",
                               "KeyTap: key capture cancelled (Esc)",
                               "KeyTap: key capture on",
                               "KeyTap: key capture off",
                           }));
}

// Trust goes either with the source's connection, which the tap thread hears, or when the
// owner's poll asks the tap (checkTrust) and the answer has turned.
enum class TrustLoss { connectionLost, ownersCheck };

// Runs the trust-loss test once for each way that trust can go.
class KeyTapTrustLoss : public KeyTapTest, public ::testing::WithParamInterface<TrustLoss> {};

// The onCancel set here records whether, by the time the cancel arrives, the tap had already
// stopped and logged the removal once. The expected lines put "up" at 1000.3 before the cancel.
TEST_P(KeyTapTrustLoss, DuringAHoldTearsDownBeforeTheCancel) {
    ASSERT_TRUE(tap->start());
    option(true);
    ASSERT_EQ(waitForEvents(2).size(), 2u);
    bool stoppedFirst = false;
    tap->onCancel = [this, &stoppedFirst](KeyCancelReason reason, double t) {
        stoppedFirst =
            !tap->isRunning() && log.count("KeyTap: Accessibility lost, the tap is removed") == 1;
        events.push_back("cancel(" + std::string(toString(reason)) + ")" + at(t));
    };
    world.advance(0.3);
    // A check while trust holds changes nothing.
    tap->checkTrust();
    if (GetParam() == TrustLoss::connectionLost) {
        keyboard.send(TapEvent::notice(TapEvent::Type::connectionLost));
    } else {
        trusted = false;
        tap->checkTrust();
    }
    EXPECT_EQ(waitForEvents(4),
              (std::vector<std::string>{"down@1000.000", "press@1000.000", "up@1000.300",
                                        "cancel(trustLost)@1000.300"}));
    EXPECT_TRUE(stoppedFirst);
    EXPECT_FALSE(tap->isRunning());
    EXPECT_TRUE(keyboard.waitUntil([this] { return keyboard.closes() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyTapTrustLoss,
                         ::testing::Values(TrustLoss::connectionLost, TrustLoss::ownersCheck),
                         [](const auto& info) {
                             return info.param == TrustLoss::connectionLost ? "ConnectionLost"
                                                                            : "OwnersCheck";
                         });

// willSleep during a hold cancels it with the watchdog reason at the current time, 1000.2. After
// stop, the same notice adds nothing, so `events` stays at three.
TEST_F(KeyTapTest, TheSleepNoticeEndsAHoldUntilTheTapStops) {
    ASSERT_TRUE(tap->start());
    option(true);
    ASSERT_EQ(waitForEvents(2).size(), 2u);
    world.advance(0.2);
    workspace->post(SystemNotification::willSleep);
    EXPECT_EQ(waitForEvents(3).back(), "cancel(watchdog)@1000.200");

    tap->stop();
    workspace->post(SystemNotification::willSleep);
    world.runReady();
    EXPECT_EQ(events.size(), 3u);
}

// Choosing the same key changes nothing, and f13 reaches the running session without a second
// open. Releasing right Option then cancels the hold as another modifier. settle confirms that
// nothing else follows.
TEST_F(KeyTapTest, ANewHoldKeyReachesTheRunningSessionWithoutARestart) {
    ASSERT_TRUE(tap->start());
    option(true);
    ASSERT_EQ(waitForEvents(2).size(), 2u);
    tap->setHoldKey(HoldKey::rightOption); // the same key: nothing
    tap->setHoldKey(HoldKey::f13);
    EXPECT_EQ(tap->holdKey(), HoldKey::f13);
    letTheTapCatchUp();
    // The hold that right Alt began is still on; the key is now just another modifier.
    option(false);
    EXPECT_EQ(waitForEvents(3).back(), "cancel(otherModifier)@1000.000");
    EXPECT_EQ(keyboard.opens(), 1);
    settle();
    EXPECT_EQ(events.size(), 3u);
}

} // namespace
} // namespace talverin
