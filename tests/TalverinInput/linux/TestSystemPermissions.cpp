// labels: x11 dbus pulse
// links: TalverinAudioLinux
#include "TalverinInput/linux/SystemPermissions.h"

#include "../TapTestSupport.h"
#include "FakeBus.h"
#include "support/LinuxTestSupport.h"
#include "TalverinInput/PermissionsMonitor.h"
#include "TalverinInput/linux/AccessibilityStatusWatcher.h"
#include "TalverinInput/linux/MicrophoneAccessPulse.h"
#include "SoundServerSupport.h"
#include "Runtime/VirtualWorld.h"
#include "fakes/AccessibilityStatusReadingFake.h"
#include "fakes/MicrophoneAccessFake.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talverin {
namespace {

using Wire::PermissionKind;
using Wire::PermissionState;

// The limit of a probe that expects an answer: it returns as soon as the server answers, so the
// limit only has to outlast a busy machine.
constexpr double answerLimit = 30;

// The first probe uses the sound server that the test's environment already names, so it expects
// that server to accept the connection; the second points PULSE_SERVER at a socket path that
// cannot exist.
TEST(MicrophoneAccessPulse, GrantedWhenTheSoundServerTakesUsNotDeterminedWithoutOne) {
    EXPECT_EQ(MicrophoneAccessPulse::probe(answerLimit), PermissionState::granted);
    {
        // Nothing listens at the address: the connection is refused, which refuses no
        // permission.
        test::ScopedVariable noServer("PULSE_SERVER", "unix:/nonexistent/talverin-pulse");
        // A limit of one second is enough here because no answer is awaited. A refused connection
        // gives notDetermined, not denied.
        EXPECT_EQ(MicrophoneAccessPulse::probe(1.0), PermissionState::notDetermined);
    }
}

// Only the server refusing us is a denied microphone; a server that is stopped, gone or not
// there at all has decided nothing.
TEST(MicrophoneAccessPulse, DeniedOnlyWhenTheServerRefusesUs) {
    // This server only admits clients that present its cookie. Below, the client is handed a
    // 256-byte file of its own instead, so the server refuses it.
    test::PrivateSoundServer server(test::PrivateSoundServer::Access::cookie);
    if (!server.started())
        GTEST_SKIP() << "no pulseaudio";
    test::TempDir client;
    test::writeFile(client.path() / "wrong-cookie", std::string(256, 'x'));
    test::ScopedVariable address("PULSE_SERVER", server.address().c_str());
    test::ScopedVariable cookie("PULSE_COOKIE", (client.path() / "wrong-cookie").c_str());
    ASSERT_TRUE(server.waitUntilListening());
    // The long limit matters only if the machine is busy: the refusal is an answer, so the probe
    // returns as soon as it comes.
    EXPECT_EQ(MicrophoneAccessPulse::probe(answerLimit), PermissionState::denied);

    // While the server is paused it neither accepts nor refuses. After 0.5 s the probe gives up
    // with notDetermined, and resuming shows that the refusal comes back unchanged.
    ASSERT_TRUE(server.pause()) << "the server had ended before it was paused";
    EXPECT_EQ(MicrophoneAccessPulse::probe(0.5), PermissionState::notDetermined)
        << "a stopped server";
    server.resume();
    EXPECT_EQ(MicrophoneAccessPulse::probe(answerLimit), PermissionState::denied);

    // Once the server is stopped, nothing listens at the cookie server's address any more, which
    // again decides nothing.
    server.stop();
    EXPECT_EQ(MicrophoneAccessPulse::probe(1.0), PermissionState::notDetermined)
        << "a server that went away";
}

// This fixture uses a real private X server and a private D-Bus whose fake accessibility status
// starts switched off. It also has an empty model folder, so speech starts out restricted.
class SystemPermissionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        NEED_PRIVATE_X_SERVER(server);
        if (bus.address().empty())
            GTEST_SKIP() << "no dbus-daemon";
        status.emplace(bus.address(), false);
        auto watcher = std::make_shared<AccessibilityStatusWatcher>(
            std::make_shared<NotificationCenter>(), bus.address());
        bool read = false;
        // SystemPermissions is built only after the watcher has read the bus once. Reads in the
        // tests then find an answer already there instead of racing the first question.
        watcher->whenFirstRead([&read] { read = true; });
        ASSERT_TRUE(loop.runUntil([&read] { return read; }, 10));
        // AccessibilityTrust joins the bus watcher to the private display. The microphone gets a
        // fresh PulseConnection to whichever sound server the environment names.
        permissions.emplace(std::make_shared<AccessibilityTrust>(watcher, server.display()),
                            std::make_shared<MicrophoneAccessPulse>(
                                test::linkOf(std::make_shared<PulseConnection>())),
                            model.path());
    }

    // Pumps the real loop until the asynchronous answer arrives. If it never does, the failed
    // expectation is recorded and notDetermined is returned so the test can go on.
    PermissionState request(PermissionKind kind) {
        std::optional<PermissionState> answer;
        permissions->request(kind).then([&](const PermissionState& s) { answer = s; });
        EXPECT_TRUE(loop.runUntil([&] { return answer.has_value(); }));
        return answer.value_or(PermissionState::notDetermined);
    }

    test::RealTimeLoop loop;
    test::LogLines log;
    test::PrivateXServer server;
    test::PrivateBus bus;
    test::TempDir model;
    std::optional<test::FakeAccessibilityBus> status;
    std::optional<SystemPermissions> permissions;
};

TEST_F(SystemPermissionsTest, AskingForAccessibilitySwitchesTheBusOnOnlyWhenItIsOff) {
    EXPECT_EQ(permissions->state(PermissionKind::accessibility), PermissionState::denied);
    // The first request switches the bus on and turns denied into granted. The second finds it on:
    // the log shows only one "asking" line.
    EXPECT_EQ(request(PermissionKind::accessibility), PermissionState::granted);
    EXPECT_TRUE(status->enabled());
    EXPECT_EQ(request(PermissionKind::accessibility), PermissionState::granted);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Permissions: asking for Accessibility",
                                                     "Permissions: accessibility granted",
                                                     "Permissions: accessibility granted"}));
}

// Every poll reads the permission: once the bus has answered, a read asks it nothing and
// follows what it announces. The request's own call to the bus comes after the reads', so
// by its answer any question they had asked would have been counted.
TEST_F(SystemPermissionsTest, ReadingAccessibilityAsksTheBusNothingOnceItHasAnswered) {
    // This count is taken after the fixture's first read, so any question caused by the reads or
    // the request below would raise it.
    const int asked = status->questions();
    for (int read = 0; read < 5; ++read)
        EXPECT_EQ(permissions->state(PermissionKind::accessibility), PermissionState::denied);
    EXPECT_EQ(request(PermissionKind::accessibility), PermissionState::granted);
    EXPECT_EQ(status->questions(), asked);

    // The fake announces the change itself. The loop is pumped until a read follows it, and the
    // unchanged count shows that the reads learned it without asking.
    status->setEnabled(false);
    EXPECT_TRUE(loop.runUntil([&] {
        return permissions->state(PermissionKind::accessibility) == PermissionState::denied;
    }));
    EXPECT_EQ(status->questions(), asked);
}

TEST_F(SystemPermissionsTest, SpeechRecognitionIsTheInstalledModel) {
    // With no model files, both reading and requesting give restricted. Requesting speech asks
    // nothing, and only the request logs a line.
    EXPECT_EQ(permissions->state(PermissionKind::speech), PermissionState::restricted);
    EXPECT_EQ(request(PermissionKind::speech), PermissionState::restricted);
    // These three entries are what turns the speech state to granted. The state() read that
    // follows logs nothing.
    std::filesystem::create_directory(model.path() / "en-us");
    test::writeFile(model.path() / "en-us.lm.bin", "lm");
    test::writeFile(model.path() / "cmudict-en-us.dict", "dict");
    EXPECT_EQ(permissions->state(PermissionKind::speech), PermissionState::granted);
    // The microphone request logs no "asking" line, which fits a microphone the held connection
    // already found granted.
    EXPECT_EQ(request(PermissionKind::microphone), PermissionState::granted);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Permissions: speech restricted",
                                                     "Permissions: microphone granted"}));
}

// Asking goes to the system only when there is something to ask: the microphone while it is
// undecided, Accessibility while it is off. A refusal to switch it on is an answer, not a
// grant.
struct AskCase {
    const char* name;
    PermissionKind kind;
    // The state the fake microphone reports before any check.
    PermissionState microphone;
    // What a check of the microphone would find. It stays unused when no check is expected.
    std::optional<PermissionState> microphoneFound;
    // Makes the fake's enable request fail; nullopt leaves that request unfailed.
    std::optional<Failure<AccessibilityEnableError>> enableFailure;
    PermissionState answer;
    // How many times the microphone must be checked, and below, how many times the bus must be
    // asked to switch on.
    int checks;
    int enableRequests;
    std::vector<std::string> lines;
};

class SystemPermissionsAsking : public ::testing::TestWithParam<AskCase> {};

// VirtualWorld runs the request until idle, so no real time passes and no server is needed.
TEST_P(SystemPermissionsAsking, AsksOnlyWhenUndecidedAndAnswersTheStateAfter) {
    const auto& c = GetParam();
    VirtualWorld world;
    test::LogLines log;
    test::TempDir model;
    auto microphone = std::make_shared<test::MicrophoneAccessFake>(c.microphone);
    microphone->answerChecksWith(c.microphoneFound);
    auto status = std::make_shared<test::AccessibilityStatusReadingFake>(
        AccessibilityStatusReading::BusStatus::notEnabled);
    // The status starts notEnabled, so an Accessibility request always tries to switch it on.
    status->failEnableWith(c.enableFailure);
    // No X server answers there, so Accessibility is never granted.
    SystemPermissions permissions(std::make_shared<AccessibilityTrust>(status, ":4242"),
                                  microphone, model.path());

    std::optional<PermissionState> answer;
    permissions.request(c.kind).then([&](const PermissionState& s) { answer = s; });
    world.runUntilIdle();
    EXPECT_EQ(answer, c.answer);
    EXPECT_EQ(microphone->checks(), c.checks);
    EXPECT_EQ(status->enableRequests(), c.enableRequests);
    EXPECT_EQ(log.lines(), c.lines);
}

// A refusal from the system, with a short message as its text.
const Failure<AccessibilityEnableError> refusal{AccessibilityEnableError::refused, "no"};

// Traced: an undecided microphone is checked once and answers what the check found, granted. A
// denied one gets zero checks, even though a check would find it granted. Accessibility makes one
// enable request, is refused, and stays denied; the microphone value in that case is unused.
INSTANTIATE_TEST_SUITE_P(
    , SystemPermissionsAsking,
    ::testing::Values(
        AskCase{"UndecidedMicrophoneIsChecked",
                PermissionKind::microphone,
                PermissionState::notDetermined,
                PermissionState::granted,
                std::nullopt,
                PermissionState::granted,
                1,
                0,
                {"Permissions: asking for the microphone", "Permissions: microphone granted"}},
        AskCase{"DecidedMicrophoneIsNotAskedAgain",
                PermissionKind::microphone,
                PermissionState::denied,
                PermissionState::granted,
                std::nullopt,
                PermissionState::denied,
                0,
                0,
                {"Permissions: microphone denied"}},
        AskCase{"RefusedAccessibilityStaysDenied",
                PermissionKind::accessibility,
                PermissionState::granted,
                std::nullopt,
                refusal,
                PermissionState::denied,
                0,
                1,
                {"Permissions: asking for Accessibility", "Permissions: accessibility denied"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace talverin
