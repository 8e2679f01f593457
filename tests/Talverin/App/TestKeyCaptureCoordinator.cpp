#include "Talverin/App/KeyCaptureCoordinator.h"

#include "Runtime/VirtualWorld.h"
#include "fakes/KeyTappingFake.h"
#include "support/LogLines.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace talverin {
namespace {

using Role = Bridge::ViewRole;
using Sent = std::pair<Role, KeyCaptureResult>;

struct KeyCaptureTest : ::testing::Test {
    VirtualWorld world;
    test::LogLines log;
    test::KeyTappingFake tap;
    KeyCaptureCoordinator capture{tap};
    std::vector<Sent> sent;
    bool dictating = false;

    KeyCaptureTest() {
        capture.send = [this](const Wire::Event& event, Role role) {
            ASSERT_EQ(event.kind(), Wire::Event::Kind::keyCapture);
            sent.emplace_back(role, event.capture());
        };
        capture.isDictating = [this] { return dictating; };
        capture.start();
        tap.start();
    }
};

const KeyCaptureResult cancelled = KeyCaptureResult::cancelled();

TEST_F(KeyCaptureTest, AnotherPageTakesTheCaptureOverAndOnlyTheOwnerCanTurnItOff) {
    EXPECT_EQ(capture.set(true, Role::main), KeyCaptureAnswer::on);
    EXPECT_EQ(capture.set(true, Role::onboarding), KeyCaptureAnswer::on);
    EXPECT_EQ(sent, (std::vector<Sent>{{Role::main, cancelled}}));
    EXPECT_EQ(capture.role(), Role::onboarding);

    EXPECT_EQ(capture.set(false, Role::main), KeyCaptureAnswer::off);
    EXPECT_EQ(capture.role(), Role::onboarding);
    EXPECT_TRUE(tap.isCapturing());

    ASSERT_TRUE(tap.sendCapture(KeyCaptureResult::accepted(HoldKey::f13)));
    world.runReady();
    EXPECT_EQ(sent.back(), (Sent{Role::onboarding, KeyCaptureResult::accepted(HoldKey::f13)}));
    EXPECT_FALSE(capture.role());
    EXPECT_EQ(log.starting("Key capture:"),
              (std::vector<std::string>{"Key capture: on (main)", "Key capture: on (onboarding)"}));

    // Off with nothing running changes nothing and says nothing.
    EXPECT_EQ(capture.set(false, Role::onboarding), KeyCaptureAnswer::off);
    EXPECT_EQ(tap.log.count("endCapture"), 0u);

    EXPECT_EQ(capture.set(true, Role::main), KeyCaptureAnswer::on);
    EXPECT_EQ(capture.set(false, Role::main), KeyCaptureAnswer::off);
    EXPECT_FALSE(tap.isCapturing());
    EXPECT_EQ(log.starting("Key capture:").back(), "Key capture: off (main)");
}

TEST_F(KeyCaptureTest, NoKeyInTenSecondsCancelsAndARejectedKeyGivesTheTimeAgain) {
    capture.set(true, Role::main);
    world.advance(6);
    ASSERT_TRUE(tap.sendCapture(KeyCaptureResult::rejected(KeyRejectReason::typing)));
    world.advance(9.9);
    EXPECT_EQ(sent, (std::vector<Sent>{{Role::main, KeyCaptureResult::rejected(KeyRejectReason::typing)}}));
    EXPECT_EQ(capture.role(), Role::main);

    world.advance(0.2);
    EXPECT_EQ(sent.back(), (Sent{Role::main, cancelled}));
    EXPECT_FALSE(capture.role());
    EXPECT_FALSE(tap.isCapturing());
    EXPECT_EQ(log.count("Key capture: no key in 10 s, cancelled"), 1);
    world.runUntilIdle();
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(KeyCaptureTest, EscapeGivesExactlyOneCancelAndNoTimeoutLater) {
    capture.set(true, Role::onboarding);
    world.advance(3);
    ASSERT_TRUE(tap.sendCapture(KeyCaptureResult::cancelled()));
    world.runUntilIdle();
    EXPECT_EQ(sent, (std::vector<Sent>{{Role::onboarding, cancelled}}));
    EXPECT_FALSE(capture.role());
    EXPECT_TRUE(log.starting("Key capture: no key").empty());
    // A later capture is a fresh one.
    EXPECT_EQ(capture.set(true, Role::main), KeyCaptureAnswer::on);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(KeyCaptureTest, ADictationCancelsTheCaptureAndRefusesNewOnes) {
    capture.set(true, Role::main);
    dictating = true;
    capture.dictationBegan();
    EXPECT_EQ(sent, (std::vector<Sent>{{Role::main, cancelled}}));
    EXPECT_FALSE(tap.isCapturing());
    EXPECT_EQ(log.count("Key capture: cancelled, a dictation began"), 1);

    EXPECT_EQ(capture.set(true, Role::onboarding), KeyCaptureAnswer::busy);
    EXPECT_EQ(log.count("Key capture: refused, a dictation is on"), 1);
    capture.dictationBegan(); // nothing runs: nothing to say
    world.runUntilIdle();
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(KeyCaptureTest, WithoutAKeyTapNoCaptureStartsAndTheOldOneIsCancelled) {
    capture.set(true, Role::main);
    tap.stop();
    EXPECT_EQ(capture.set(true, Role::onboarding), KeyCaptureAnswer::noKeyTap);
    EXPECT_EQ(sent, (std::vector<Sent>{{Role::main, cancelled}}));
    EXPECT_FALSE(capture.role());
    world.runUntilIdle();
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(log.starting("Key capture: no key").empty());
}

TEST_F(KeyCaptureTest, ResultsWithoutACaptureAndAfterTheCoordinatorIsGoneAreDropped) {
    auto owned = std::make_unique<KeyCaptureCoordinator>(tap);
    int delivered = 0;
    owned->send = [&](const Wire::Event&, Role) { ++delivered; };
    owned->start();
    ASSERT_TRUE(tap.beginCapture());
    ASSERT_TRUE(tap.sendCapture(KeyCaptureResult::accepted(HoldKey::f13)));
    world.runReady();
    EXPECT_EQ(delivered, 0);

    owned->set(true, Role::main);
    ASSERT_TRUE(tap.sendCapture(KeyCaptureResult::cancelled()));
    owned.reset();
    world.runUntilIdle();
    EXPECT_EQ(delivered, 0);
}

// The Escape that ends the popover's capture closes nothing, whichever of the window and the
// key tap had it first; once a capture has ended any other way, the next Escape is the
// popover's own. Each row: a capture, how it ends, and what the next two presses reaching the
// popover's window are.
TEST_F(KeyCaptureTest, OnlyThePressThatEndsThePopoversCaptureIsTheCaptures) {
    const struct {
        const char* how;
        Role page;
        std::function<void()> end;
        std::vector<bool> presses; // escapeEndsCapture() for each press after the end
    } rows[] = {
        {"the window has the Esc first", Role::main,
         [&] {
             EXPECT_TRUE(capture.escapeEndsCapture());
             ASSERT_TRUE(tap.sendCapture(cancelled));
         },
         {false, false}},
        {"the key tap has the Esc first", Role::main,
         [&] { ASSERT_TRUE(tap.sendCapture(cancelled)); }, {true, false}},
        {"the window has the Esc and the page turns the capture off", Role::main,
         [&] {
             EXPECT_TRUE(capture.escapeEndsCapture());
             capture.set(false, Role::main);
         },
         {false}},
        {"no key in time", Role::main, [&] { world.advance(10); }, {false}},
        {"a dictation began", Role::main, [&] { capture.dictationBegan(); }, {false}},
        {"a key was taken", Role::main,
         [&] { ASSERT_TRUE(tap.sendCapture(KeyCaptureResult::accepted(HoldKey::f13))); },
         {false}},
        {"the onboarding's capture ended on Esc", Role::onboarding,
         [&] { ASSERT_TRUE(tap.sendCapture(cancelled)); }, {false}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        ASSERT_EQ(capture.set(true, row.page), KeyCaptureAnswer::on);
        row.end();
        world.runReady();
        ASSERT_FALSE(capture.role());
        std::vector<bool> presses;
        for (std::size_t n = 0; n < row.presses.size(); ++n)
            presses.push_back(capture.escapeEndsCapture());
        EXPECT_EQ(presses, row.presses);
    }
}

} // namespace
} // namespace talverin
