// labels: tsan
#include "TalverinInput/TapSession.h"

#include "Runtime/VirtualWorld.h"
#include "TapTestSupport.h"
#include "fakes/KeySourceFake.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace talverin {
namespace {

using test::FakeKeyboard;
using test::LogLines;
using OK = HoldMachine::Output::Kind;

// Key code and flags of the right Option key as the fake keyboard delivers them; sendOption sends
// these flags for a press and 0 for a release.
constexpr std::int64_t rightOptionCode = 61;
constexpr std::uint64_t rightOptionDown = 0x80040;

// Three decimals keep the expected strings exact: 1000.5 becomes "1000.500".
std::string timeText(double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", t);
    return text;
}

std::string outputText(const HoldMachine::Output& output) {
    // Indexed by the numeric value of Output::Kind, so this list must follow the enum's order.
    static const char* names[] = {"press", "release", "cancel", "doubleTap", "stop", "escape"};
    std::string text = names[static_cast<int>(output.kind)];
    // Only a cancel carries its reason, giving text such as "cancel(watchdog)@1601.100".
    if (output.kind == OK::cancel)
        text += "(" + std::string(toString(output.reason)) + ")";
    return text + "@" + timeText(output.t);
}

std::string outputsText(const std::vector<HoldMachine::Output>& outputs) {
    std::string text;
    for (const auto& output : outputs)
        text += (text.empty() ? "" : ",") + outputText(output);
    return text;
}

// A message as text, so that a failing sequence reads well.
std::string describe(const TapSession::Message& message) {
    // Tries each message alternative in turn; what is left is read as a CaptureMessage, and
    // std::get throws if the variant holds anything else.
    if (auto* m = std::get_if<TapSession::HoldKeyMessage>(&message))
        return std::string("holdKey(") + (m->down ? "down" : "up") + ")@" + timeText(m->at);
    if (auto* m = std::get_if<TapSession::OutputsMessage>(&message))
        return outputsText(m->outputs);
    if (auto* m = std::get_if<TapSession::EscapeWatchedMessage>(&message))
        return "escapeWatched@" + timeText(m->t);
    if (auto* m = std::get_if<TapSession::TrustLostMessage>(&message))
        return "trustLost[" + outputsText(m->outputs) + "]";
    const auto& result = std::get<TapSession::CaptureMessage>(message).result;
    switch (result.kind()) {
    case KeyCaptureResult::Kind::accepted:
        return "capture(accepted " + std::string(toString(*result.key())) + ")";
    case KeyCaptureResult::Kind::rejected:
        return "capture(rejected " + std::string(toString(*result.reason())) + ")";
    case KeyCaptureResult::Kind::cancelled:
        return "capture(cancelled)";
    }
    // Reached only for a kind value outside the three cases.
    return "?";
}

// Runs a real TapSession over a fake keyboard source and collects every message it sends as text
// through describe().
class TapSessionTest : public ::testing::Test {
protected:
    // The session's callbacks capture this, so the tap thread must be cancelled and awaited before
    // the fixture's members go away.
    ~TapSessionTest() override {
        if (session) {
            session->cancel();
            EXPECT_TRUE(session->waitUntilEnded(5));
        }
    }

    std::shared_ptr<TapSession> make(HoldKey key = HoldKey::rightOption) {
        // Session id 1; trust is read from the atomic flag each time it is asked, the Escape flag
        // is shared, and the fake keyboard makes the source.
        session = std::make_shared<TapSession>(
            1, HoldKeySpec::of(key), [this] { return trusted.load(); }, escapeWatch,
            keyboard.makeSource(),
            [this](TapSession::Message message) {
                // The callback can run on the tap thread, so it appends under the mutex that
                // received() and waitFor() take on the test thread, then wakes any waiter.
                std::lock_guard lock(mutex);
                messages.push_back(describe(message));
                arrived.notify_all();
            });
        return session;
    }

    bool start(HoldKey key = HoldKey::rightOption) { return make(key)->begin().ok(); }

    std::vector<std::string> received() {
        std::lock_guard lock(mutex);
        return messages;
    }

    // Waits until `count` messages arrived and answers them all.
    std::vector<std::string> waitFor(std::size_t count, double seconds = 5) {
        std::unique_lock lock(mutex);
        // If fewer than count messages arrive within the timeout, it still returns what came, so
        // the caller's comparison shows the shortfall.
        arrived.wait_for(lock, std::chrono::duration<double>(seconds),
                         [&] { return messages.size() >= count; });
        return messages;
    }

    // Returns once the tap thread has handled every event sent so far.
    void settle() {
        // No pending events shows only that the source handed them over; the perform() round trip
        // below shows they were also handled.
        ASSERT_TRUE(keyboard.waitUntil([this] { return keyboard.pendingEvents() == 0; }));
        // The queued work runs at the start of the loop's next round, after the drain that
        // took the last events has finished.
        std::promise<void> done;
        session->perform([&done](TapSession&) { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }

    // Returns once the work queued through perform() so far has run.
    void sync() {
        std::promise<void> done;
        session->perform([&done](TapSession&) { done.set_value(); });
        ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    }

    // Moves the virtual clock on and returns once the tap loop has fired the timers due by
    // then: the first round that runs after the move fires them after its queued work, and the
    // second round's work runs after that.
    void elapse(double seconds) {
        world.advance(seconds);
        sync();
        sync();
    }

    void sendOption(bool down, double at) {
        keyboard.send(FakeKeyboard::event(KeyEventKind::flagsChanged, rightOptionCode,
                                          down ? rightOptionDown : 0, at));
    }

    VirtualWorld world; // uptime 1000
    FakeKeyboard keyboard;
    LogLines log;
    // Shared with the session; the Escape cases set it to decide whether Escape is watched.
    std::shared_ptr<LockedFlag> escapeWatch = std::make_shared<LockedFlag>(false);
    // Atomic because the trust callback reads it on the tap thread while tests change it.
    std::atomic<bool> trusted{true};
    std::shared_ptr<TapSession> session;
    // mutex guards messages, and arrived is signalled on each new message for waitFor().
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> messages;
};

TEST_F(TapSessionTest, AHoldReachesTheMachineAndComesBackAsMessages) {
    ASSERT_TRUE(start());
    sendOption(true, 1000);
    // The clock must reach 1000.5 first: an event stamped ahead of the clock is dated at the
    // clock, so without the advance the release would read 1000.000.
    world.advance(0.5);
    sendOption(false, 1000.5);
    EXPECT_EQ(waitFor(4), (std::vector<std::string>{"holdKey(down)@1000.000", "press@1000.000",
                                                    "holdKey(up)@1000.500", "release@1000.500"}));
}

TEST_F(TapSessionTest, TheProgramsOwnEventsAreNeverHeard) {
    ASSERT_TRUE(start());
    auto own =
        FakeKeyboard::event(KeyEventKind::flagsChanged, rightOptionCode, rightOptionDown, 1000);
    own.isOwn = true;
    keyboard.send(own);
    // settle() makes sure the tap thread has taken the event before the check that no message came
    // of it.
    settle();
    EXPECT_TRUE(received().empty());
}

TEST_F(TapSessionTest, ACancelBeforeTheHandshakeEndsTheThreadWithoutRunningItsLoop) {
    // The fake keeps the source's open from finishing, so begin() waits for the tap thread's
    // answer, gives up and logs the 2 s timeout.
    keyboard.holdOpen();
    EXPECT_FALSE(start());
    EXPECT_EQ(log.count("KeyTap: the tap thread did not answer in 2 s"), 1);

    // Once released, the thread finishes opening and closes the source again without ever waiting
    // for events.
    keyboard.releaseOpen();
    ASSERT_TRUE(session->waitUntilEnded(5));
    EXPECT_EQ(keyboard.opens(), 1);
    EXPECT_EQ(keyboard.closes(), 1) << "installed, then uninstalled";
    EXPECT_EQ(keyboard.waits(), 0) << "the loop never ran";
}

TEST_F(TapSessionTest, WorkAfterCancelIsDropped) {
    ASSERT_TRUE(start());
    std::promise<void> before;
    // A first piece of work runs, showing the thread is alive before the cancel.
    session->perform([&before](TapSession&) { before.set_value(); });
    ASSERT_EQ(before.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

    session->cancel();
    std::atomic<bool> ranAfter{false};
    // Work queued after cancel(), a capture request and a second cancel() have no effect: the
    // function never runs and the source is closed only once.
    session->perform([&ranAfter](TapSession&) { ranAfter = true; });
    session->setCapturing(TapSession::Capturing::on);
    session->cancel();
    ASSERT_TRUE(session->waitUntilEnded(5));
    EXPECT_FALSE(ranAfter);
    EXPECT_EQ(keyboard.closes(), 1);
}

TEST_F(TapSessionTest, ARefusedSourceEndsTheThreadAtOnce) {
    // The fake refuses to open, so begin() fails at once with the source's own reason, and because
    // nothing was opened nothing is closed.
    keyboard.setOpenFailure(KeySourceError::noDisplay);
    const auto started = make()->begin();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), TapSession::StartError::sourceRefused);
    EXPECT_EQ(started.message(), "noDisplay: refused by the test") << "the source's own reason";
    ASSERT_TRUE(session->waitUntilEnded(5));
    EXPECT_EQ(keyboard.closes(), 0);
    std::atomic<bool> ran{false};
    // Once the thread has ended, perform() does not run the work; ran is checked at once, with no
    // wait.
    session->perform([&ran](TapSession&) { ran = true; });
    EXPECT_FALSE(ran);
}

// One Escape scenario; when holding is set, a hold starts first and its two messages,
// holdKey(down) and press, are skipped before the comparison.
struct EscapeCase {
    std::string name;
    bool handsFree;
    bool watch;
    bool holding;
    std::vector<std::string> expected; // after the hold's own messages
};

class TapSessionEscape : public TapSessionTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(TapSessionEscape, EscapeIsWatchedOnlyOutsideHandsFree) {
    const auto& c = GetParam();
    escapeWatch->set(c.watch);
    ASSERT_TRUE(start());
    std::size_t before = 0;
    if (c.holding) {
        sendOption(true, 1000);
        before = 2;
    }
    if (c.handsFree)
        session->setHandsFree(true);
    // Makes sure the hands-free setting has reached the tap thread before Escape is sent.
    sync();
    keyboard.send(FakeKeyboard::event(KeyEventKind::keyDown, KeyCode::escape, 0, 1000));
    settle();
    auto all = received();
    ASSERT_GE(all.size(), before);
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        c.expected);
}

// Outside hands-free, Escape gives escapeWatched only when the flag is set; in hands-free, the
// machine's own escape output comes instead; during a hold, Escape also cancels the hold as
// another key.
INSTANTIATE_TEST_SUITE_P(
    Cases, TapSessionEscape,
    ::testing::Values(EscapeCase{"Watched", false, true, false, {"escapeWatched@1000.000"}},
                      EscapeCase{"NotWatched", false, false, false, {}},
                      EscapeCase{"HandsFree", true, true, false, {"escape@1000.000"}},
                      EscapeCase{"DuringAHoldAlsoCancels",
                                 false,
                                 true,
                                 true,
                                 {"cancel(otherKey)@1000.000", "escapeWatched@1000.000"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(TapSessionTest, AKeyUpLostWhileDisabledIsRecoveredByTheProbe) {
    ASSERT_TRUE(start());
    // The fake's key-state probe will read the key as down.
    keyboard.setKeyDown(rightOptionCode, true);
    sendOption(true, 1000);
    ASSERT_EQ(waitFor(2).size(), 2u);

    // The source goes off; it is re-enabled at once and the probe reads the key again.
    const int probes = keyboard.probes();
    // A timeout notice disables the source; the session re-enables it once and probes the key
    // again.
    keyboard.send(TapEvent::notice(TapEvent::Type::disabledByTimeout));
    ASSERT_TRUE(keyboard.waitUntil([this] { return keyboard.enables() == 1; }));
    ASSERT_TRUE(keyboard.waitUntil([&] { return keyboard.probes() > probes; }));

    // The key-up passes unheard. The release is dated at the first up reading, the key-up
    // itself at the second one.
    keyboard.setKeyDown(rightOptionCode, false);
    // From 1000, the two probe intervals end at 1000.1 and 1000.2, which is where the expected
    // release and holdKey(up) are dated.
    elapse(HoldMachine::probeInterval);
    elapse(HoldMachine::probeInterval);

    EXPECT_EQ(waitFor(4), (std::vector<std::string>{"holdKey(down)@1000.000", "press@1000.000",
                                                    "holdKey(up)@1000.200", "release@1000.100"}));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "KeyTap: re-enabled after a timeout (1)",
                  "KeyTap: a missed key-up was recovered by the key-state probe (1)"}));
}

TEST_F(TapSessionTest, ReenablesAreLoggedFiveTimesThenEveryFiftieth) {
    ASSERT_TRUE(start());
    // Even i sends a user-input notice and odd i a timeout, so counts 1, 3 and 5 are user input
    // and 2, 4, 50 and 100 are timeouts; after five lines only multiples of 50 are logged, though
    // every notice re-enables.
    for (int i = 0; i < 100; ++i)
        keyboard.send(TapEvent::notice(i % 2 == 0 ? TapEvent::Type::disabledByUserInput
                                                  : TapEvent::Type::disabledByTimeout));
    settle();
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "KeyTap: re-enabled after user input (1)",
                               "KeyTap: re-enabled after a timeout (2)",
                               "KeyTap: re-enabled after user input (3)",
                               "KeyTap: re-enabled after a timeout (4)",
                               "KeyTap: re-enabled after user input (5)",
                               "KeyTap: re-enabled after a timeout (50)",
                               "KeyTap: re-enabled after a timeout (100)",
                           }));
    EXPECT_EQ(keyboard.enables(), 100);
}

// The three ways trust ends in these cases: the owner's own check, a disabled notice while
// untrusted, and a lost connection.
enum class Loss { ownersCheck, disabledUntrusted, connection };

struct LossCase {
    std::string name;
    Loss loss;
    bool holding;
    std::vector<std::string> expected;
};

class TapSessionTrustLoss : public TapSessionTest,
                            public ::testing::WithParamInterface<LossCase> {};

TEST_P(TapSessionTrustLoss, EndsTheSessionAndCancelsOnlyARunningHold) {
    const auto& c = GetParam();
    ASSERT_TRUE(start());
    std::vector<std::string> expected;
    if (c.holding) {
        keyboard.setKeyDown(rightOptionCode, true);
        sendOption(true, 1000);
        ASSERT_EQ(waitFor(2).size(), 2u);
        expected = {"holdKey(down)@1000.000", "press@1000.000"};
    }
    // Moving the clock 0.25 s dates the end of a running hold at 1000.250.
    world.advance(0.25);
    switch (c.loss) {
    case Loss::ownersCheck:
        trusted = false;
        session->endForLostTrust();
        break;
    case Loss::disabledUntrusted:
        trusted = false;
        keyboard.send(TapEvent::notice(TapEvent::Type::disabledByUserInput));
        break;
    case Loss::connection:
        keyboard.send(TapEvent::notice(TapEvent::Type::connectionLost));
        break;
    }
    ASSERT_TRUE(session->waitUntilEnded(5));
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(received(), expected);
    // Every loss closes the source once and never re-enables it, not even after the disabled
    // notice.
    EXPECT_EQ(keyboard.closes(), 1);
    EXPECT_EQ(keyboard.enables(), 0);
}

// An idle session reports trustLost with no outputs; a running hold first gets holdKey(up), then
// trustLost carrying the hold's cancel.
INSTANTIATE_TEST_SUITE_P(
    Cases, TapSessionTrustLoss,
    ::testing::Values(LossCase{"IdleByTheOwnersCheck", Loss::ownersCheck, false, {"trustLost[]"}},
                      LossCase{"HoldByTheOwnersCheck",
                               Loss::ownersCheck,
                               true,
                               {"holdKey(up)@1000.250", "trustLost[cancel(trustLost)@1000.250]"}},
                      LossCase{
                          "IdleWhenReenabling", Loss::disabledUntrusted, false, {"trustLost[]"}},
                      LossCase{"HoldWhenReenabling",
                               Loss::disabledUntrusted,
                               true,
                               {"holdKey(up)@1000.250", "trustLost[cancel(trustLost)@1000.250]"}},
                      LossCase{"IdleConnectionLost", Loss::connection, false, {"trustLost[]"}},
                      LossCase{"HoldConnectionLost",
                               Loss::connection,
                               true,
                               {"holdKey(up)@1000.250", "trustLost[cancel(trustLost)@1000.250]"}}),
    [](const auto& info) { return info.param.name; });

// Between holds nothing is due on the tap thread: it sleeps until an event or a request comes,
// so the idle program is not woken by it. Trust is asked by the owner's poll instead.
TEST_F(TapSessionTest, AnIdleSessionWaitsWithoutATimer) {
    ASSERT_TRUE(start());
    // Trust stays false for ten virtual seconds, yet the session neither waits with a timeout nor
    // reports or closes anything.
    trusted = false;
    for (int second = 0; second < 10; ++second)
        elapse(1);
    EXPECT_EQ(keyboard.timedWaits(), 0) << "a timer woke the idle tap thread";
    EXPECT_EQ(received(), std::vector<std::string>{}) << "the session judged trust by itself";
    EXPECT_EQ(keyboard.closes(), 0);
}

TEST_F(TapSessionTest, CaptureTakesKeyEventsButTheSleepNoticeStillReachesTheMachine) {
    ASSERT_TRUE(start());
    keyboard.setKeyDown(rightOptionCode, true);
    sendOption(true, 1000);
    ASSERT_EQ(waitFor(2).size(), 2u);

    session->setCapturing(TapSession::Capturing::on);
    // Makes sure capture is on before the next events arrive.
    sync();
    // The old hold key goes up and down again: capture hears it, the machine does not.
    sendOption(false, 1000);
    sendOption(true, 1000);
    keyboard.send(FakeKeyboard::event(KeyEventKind::keyDown, 1000 + 38, 0, 1000));
    settle();
    session->systemWillSleep(1000.2);
    // Capture gives one rejection for what it heard, and the sleep notice still cancels the hold
    // begun before capture, with the watchdog reason, at 1000.2.
    EXPECT_EQ(waitFor(4),
              (std::vector<std::string>{"holdKey(down)@1000.000", "press@1000.000",
                                        "capture(rejected combo)", "cancel(watchdog)@1000.200"}));
    EXPECT_EQ(log.count("KeyTap: the hold was ended by the watchdog or a system sleep"), 1);
}

TEST_F(TapSessionTest, CaptureLeavesByItselfAfterAnAcceptedKeyButNotAfterARejection) {
    ASSERT_TRUE(start());
    session->setCapturing(TapSession::Capturing::on);
    sync();
    keyboard.send(FakeKeyboard::event(KeyEventKind::keyDown, 1000 + 38, 0, 1000)); // "a"
    sendOption(true, 1000);
    sendOption(false, 1000);
    // Capture is over: the hold key drives the machine again.
    sendOption(true, 1000);
    // The typed key is rejected and capture stays on; the Option press and release give one
    // accepted result and end capture, so the next press starts a hold.
    EXPECT_EQ(waitFor(4),
              (std::vector<std::string>{"capture(rejected typing)", "capture(accepted rightOption)",
                                        "holdKey(down)@1000.000", "press@1000.000"}));
}

TEST_F(TapSessionTest, AHoldThatTheProbeNeverSeesLogsTheBlindProbeOncePerSession) {
    // setKeyDown is never called here, so every probe reads the key as up.
    ASSERT_TRUE(start());
    // The probe reads the key as up throughout; key events alone end each hold.
    for (int hold = 0; hold < 2; ++hold) {
        // Holds begin at 1000 and 1010, and each is released by its own key event 1.5 s later.
        const double at = 1000 + hold * 10;
        sendOption(true, at);
        settle();
        elapse(HoldMachine::probeInterval);
        elapse(HoldMachine::probeInterval);
        // At least two probes have run for each hold so far, so the probe did run and never saw
        // the key down.
        ASSERT_GE(keyboard.probes(), 2 * (hold + 1));
        world.runUntil(at + 1.5);
        sendOption(false, at + 1.5);
        ASSERT_EQ(waitFor(4 * (hold + 1)).size(), 4u * (hold + 1));
        world.runUntil(at + 10);
    }
    // The first hold ends at its key-up, 1001.5, not at the watchdog.
    EXPECT_EQ(received()[3], "release@1001.500");
    // Two blind holds in one session log the line only once.
    EXPECT_EQ(log.count("KeyTap: the key-state probe never saw the key down (missed key-ups end "
                        "only at the watchdog)"),
              1);
}

TEST_F(TapSessionTest, TheProbeRunsOnlyWhileTheKeyIsDownAndEndsAHoldAtTheWatchdog) {
    ASSERT_TRUE(start());
    elapse(1.0);
    // After a second with the key up, the probe has not run at all.
    EXPECT_EQ(keyboard.probes(), 0) << "parked while the key is up";

    keyboard.setKeyDown(rightOptionCode, true);
    sendOption(true, 1001);
    settle();
    elapse(HoldMachine::probeInterval);
    EXPECT_GE(keyboard.probes(), 1);
    // Passing the watchdog ends the hold; its cancel is dated at 1000 plus 1 s, the probe interval
    // and the watchdog, shown as 1601.100.
    world.advance(HoldMachine::watchdog);
    EXPECT_EQ(waitFor(3), (std::vector<std::string>{"holdKey(down)@1001.000", "press@1001.000",
                                                    "cancel(watchdog)@1601.100"}));
    EXPECT_EQ(log.count("KeyTap: the hold was ended by the watchdog or a system sleep"), 1);
}

TEST_F(TapSessionTest, ANewHoldKeyTakesEffectWithoutResettingTheHold) {
    ASSERT_TRUE(start());
    sendOption(true, 1000);
    ASSERT_EQ(waitFor(2).size(), 2u);
    // The hold begun with right Option stays pressed across the change; sync() makes sure the new
    // key is in place before the release arrives.
    session->setHoldKey(HoldKey::f13);
    sync();
    // Right Alt is now just another modifier, and the hold it began is still pressed.
    sendOption(false, 1000);
    EXPECT_EQ(waitFor(3).back(), "cancel(otherModifier)@1000.000");
}

// The key that keeps a held modifier from reaching the focused program as a lone tap. A
// script of the user's key, the clock and hands-free; after each `expect` step, how many
// masks the session has asked the source for so far.
struct MaskStep {
    // value holds seconds for wait, nonzero for hands-free on, and the expected mask count for
    // expect; down, up and otherKey ignore it.
    enum Kind { down, up, otherKey, wait, handsFree, expect } kind;
    double value = 0;
};

struct MaskCase {
    std::string name;
    HoldKey key;
    std::vector<MaskStep> steps;
};

// gtest prints a parameter through PrintTo; the name keeps failure output short.
void PrintTo(const MaskCase& c, std::ostream* out) { *out << c.name; }

class TapSessionMask : public TapSessionTest, public ::testing::WithParamInterface<MaskCase> {
protected:
    void sendKey(const HoldKeySpec& hold, bool down) {
        const double now = world.uptime();
        // The probe's key state is set before the event, so the probe and the event agree.
        keyboard.setKeyDown(hold.keyCode, down);
        // A modifier is sent as a flags change carrying its mask and device bit when down and no
        // flags when up; any other key is sent as key-down or key-up.
        if (hold.kind == HoldKeyKind::modifier)
            keyboard.send(FakeKeyboard::event(KeyEventKind::flagsChanged, hold.keyCode,
                                              down ? hold.modifierMask | hold.deviceBit : 0, now));
        else
            keyboard.send(FakeKeyboard::event(down ? KeyEventKind::keyDown : KeyEventKind::keyUp,
                                              hold.keyCode, 0, now));
        settle();
    }
};

TEST_P(TapSessionMask, AHeldModifierIsMaskedOnceWhenItStopsBeingATap) {
    const auto& c = GetParam();
    const HoldKeySpec hold = HoldKeySpec::of(c.key);
    ASSERT_TRUE(start(c.key));
    int step = 0;
    for (const auto& s : c.steps) {
        // Steps are counted from 1, so a failing expect names its place in the script.
        ++step;
        switch (s.kind) {
        case MaskStep::down:
        case MaskStep::up:
            sendKey(hold, s.kind == MaskStep::down);
            break;
        case MaskStep::otherKey:
            // A key-down with code 0 is the script's other key; sent while the hold key is down,
            // it turns the hold into a chord.
            keyboard.send(FakeKeyboard::event(KeyEventKind::keyDown, 0, 0, world.uptime()));
            settle();
            break;
        case MaskStep::wait:
            elapse(s.value);
            break;
        case MaskStep::handsFree:
            session->setHandsFree(s.value != 0);
            sync();
            break;
        case MaskStep::expect:
            EXPECT_EQ(keyboard.masksAsked().size(), static_cast<std::size_t>(s.value))
                << "at step " << step;
            break;
        }
    }
    // However many masks were asked for, each was for the hold key's own code.
    for (const auto code : keyboard.masksAsked())
        EXPECT_EQ(code, hold.keyCode);
}

// 0.02 s short of the tap limit, so the first case sees no mask just before the limit and one
// right at it.
constexpr double justBeforeTheLimit = HoldMachine::tapMax - 0.02;

// Each hold past the limit gets its own mask, so two holds give two; right Shift is masked like
// the other modifiers, and F13 never is, not even when it stops hands-free.
INSTANTIATE_TEST_SUITE_P(
    Cases, TapSessionMask,
    ::testing::Values(
        // Held past the tap limit: masked there, once, however long the hold goes on.
        MaskCase{"RightAltHeld",
                 HoldKey::rightOption,
                 {{MaskStep::down},
                  {MaskStep::wait, justBeforeTheLimit},
                  {MaskStep::expect, 0},
                  {MaskStep::wait, 0.02},
                  {MaskStep::expect, 1},
                  {MaskStep::wait, 2},
                  {MaskStep::up},
                  {MaskStep::wait, 1},
                  {MaskStep::expect, 1}}},
        MaskCase{"EveryHoldOfItsOwn",
                 HoldKey::rightCommand,
                 {{MaskStep::down},
                  {MaskStep::wait, 1},
                  {MaskStep::up},
                  {MaskStep::wait, 1},
                  {MaskStep::down},
                  {MaskStep::wait, 1},
                  {MaskStep::up},
                  {MaskStep::expect, 2}}},
        MaskCase{"RightShiftAndControlToo",
                 HoldKey::rightShift,
                 {{MaskStep::down}, {MaskStep::wait, 1}, {MaskStep::expect, 1}}},
        // A tap is the user's own key for the program; so is a hold that became a chord.
        MaskCase{"ATapIsLeftAlone",
                 HoldKey::rightOption,
                 {{MaskStep::down},
                  {MaskStep::wait, 0.1},
                  {MaskStep::up},
                  {MaskStep::wait, 2},
                  {MaskStep::expect, 0}}},
        MaskCase{
            "AChordIsLeftAlone",
            HoldKey::rightOption,
            {{MaskStep::down}, {MaskStep::otherKey}, {MaskStep::wait, 2}, {MaskStep::expect, 0}}},
        // Each tap of a double tap reaches the program; the second undoes the first.
        MaskCase{"ADoubleTapIsLeftAlone",
                 HoldKey::rightOption,
                 {{MaskStep::down},
                  {MaskStep::wait, 0.05},
                  {MaskStep::up},
                  {MaskStep::wait, 0.1},
                  {MaskStep::down},
                  {MaskStep::handsFree, 1},
                  {MaskStep::wait, 2},
                  {MaskStep::up},
                  {MaskStep::expect, 0}}},
        // The press that stops hands-free is the program's at once, short as it is.
        MaskCase{"TheStopOfHandsFree",
                 HoldKey::leftOption,
                 {{MaskStep::handsFree, 1},
                  {MaskStep::down},
                  {MaskStep::expect, 1},
                  {MaskStep::wait, 0.05},
                  {MaskStep::up},
                  {MaskStep::wait, 1},
                  {MaskStep::expect, 1}}},
        // An ordinary key has no lone tap to hide.
        MaskCase{"F13Held",
                 HoldKey::f13,
                 {{MaskStep::down}, {MaskStep::wait, 2}, {MaskStep::up}, {MaskStep::expect, 0}}},
        MaskCase{"F13StopsHandsFree",
                 HoldKey::f13,
                 {{MaskStep::handsFree, 1},
                  {MaskStep::down},
                  {MaskStep::wait, 1},
                  {MaskStep::expect, 0}}}),
    [](const auto& info) { return info.param.name; });

// How one tap event is read for the hold machine and for capture.
TEST(TapSessionReading, EventsForTheMachineAndForCapture) {
    const auto spec = HoldKeySpec::of(HoldKey::f13);
    const double now = 2000;
    auto f13 = FakeKeyboard::event(KeyEventKind::keyDown, 105, 0, 1999.5);
    // With the spec set to F13, a key-down with this code becomes a keyDown input dated at its own
    // stamp, 1999.5.
    EXPECT_EQ(TapSession::input(f13, spec, now),
              (HoldMachine::Input{HoldMachine::Input::Kind::keyDown, 1999.5}));

    auto repeat = f13;
    repeat.isRepeat = true;
    // A key repeat is dropped for the machine but reaches capture with its repeat flag set.
    EXPECT_EQ(TapSession::input(repeat, spec, now), std::nullopt);
    EXPECT_EQ(TapSession::captureEvent(repeat), KeyCapture::Event::keyDown(105, 0, true));

    auto stampedNow = f13;
    stampedNow.serverTime = 0; // the server's "current time"
    // A zero server time and a stamp later than now are both dated at now.
    EXPECT_EQ(TapSession::input(stampedNow, spec, now)->t, now);
    auto future = FakeKeyboard::event(KeyEventKind::keyDown, 105, 0, now + 0.5);
    EXPECT_EQ(TapSession::input(future, spec, now)->t, now) << "never dated in the future";

    auto own = f13;
    own.isOwn = true;
    // The program's own events reach neither the machine nor capture.
    EXPECT_EQ(TapSession::input(own, spec, now), std::nullopt);
    EXPECT_EQ(TapSession::captureEvent(own), std::nullopt);

    TapEvent media;
    media.isMediaKeyDown = true;
    // A media key's press is a capture event; its release and tap notices are not.
    EXPECT_EQ(TapSession::captureEvent(media), KeyCapture::Event::mediaKey());
    media.isMediaKeyDown = false;
    EXPECT_EQ(TapSession::captureEvent(media), std::nullopt) << "a media key's release";
    EXPECT_EQ(TapSession::captureEvent(TapEvent::notice(TapEvent::Type::disabledByTimeout)),
              std::nullopt);
}

} // namespace
} // namespace talverin
