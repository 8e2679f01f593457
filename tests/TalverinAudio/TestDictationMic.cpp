/*
 * Exercises the dictation microphone against a fake audio system and a virtual clock that only
 * moves when a test calls world.runUntil or runReady. The tests cover one prepared engine shared
 * by prewarm and capture; clips built from 1600-frame, 100 ms blocks plus a post-roll; audio
 * captured around a pause being dropped; late starts while the sound server stalls; and failed
 * permission, preparation or start. They also cover debounced device changes, rate-limited
 * configuration rebuilds, and teardown. Each test checks the log lines, the fake engine's counters
 * and the clip's sample count.
 */
#include "TalverinAudio/DictationMic.h"

#include "DictationMicFixture.h"
#include "Runtime/VirtualWorld.h"
#include "fakes/AudioSystemFake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talverin {
namespace {

using test::AudioSystemFake;
using test::DictationMicTest;
using test::toneBlock;
using test::usb;
using test::vmic;
using Property = AudioSystem::Property;

// The log text of the default preparation, reused by several expectations: the virtual device
// picked as system default, at 16 kHz mono.
const std::string vmicPrepared = "prepared virtual input (systemDefault), 16000 Hz, 1 ch, in 0 ms";

// lines() is called throughout to take the lines logged so far, so each later check sees only what
// the next step adds.
TEST_F(DictationMicTest, PrewarmPreparesOnceAndASecondPrewarmReusesTheEngine) {
    ASSERT_TRUE(mic->prewarm());
    EXPECT_EQ(lines(), std::vector<std::string>{"mic: prewarm: " + vmicPrepared});
    auto engine = system->latestEngine();
    EXPECT_EQ(engine.device, vmic);
    EXPECT_EQ(engine.tapFrames, 80u); // 5 ms at 16 kHz
    EXPECT_EQ(engine.tapFormat, (AudioFormat{16000, 1}));
    EXPECT_EQ(engine.prepares, 1);
    EXPECT_FALSE(engine.running);
    EXPECT_EQ(mic->deviceName(), "Virtual Microphone");
    // Two listeners are registered by the prewarm; the listener-failure test below shows they are
    // for the default input and the device list.
    EXPECT_EQ(system->listenerCount(), 2u);

    // The second prewarm must neither log nor make another engine.
    ASSERT_TRUE(mic->prewarm());
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(system->enginesMade(), 1u);
}

TEST_F(DictationMicTest, ADictationRunsOnThePreparedEngineAndPausesItAfterTheClip) {
    ASSERT_TRUE(mic->prewarm());
    lines();
    // dictate(0.5, 200): held 500 ms, then 200 ms post-roll, so 700 ms, or seven 100 ms blocks,
    // which is what the buffer count checks.
    auto clip = dictate(0.5, 200);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->durationMs(), 700);
    EXPECT_TRUE(clip->speechDetected() == false); // a steady tone is not speech
    EXPECT_EQ(buffers, 7);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "mic: begin 0 ms",
                           "mic: first block 100 ms after begin (captured at +0 ms, 1600 frames "
                           "at 16000 Hz)",
                           "mic: clip 700 ms, speech no (0 of 5 frames), 7 blocks, ended by "
                           "post-roll 200 ms after release",
                       }));
    auto engine = system->latestEngine();
    EXPECT_EQ(system->enginesMade(), 1u);
    EXPECT_EQ(engine.starts, 1);
    EXPECT_EQ(engine.pauses, 1);
    EXPECT_FALSE(engine.running);
}

TEST_F(DictationMicTest, AudioFromBeforeThePauseNeverReachesTheNextClip) {
    ASSERT_TRUE(mic->begin());
    // Three blocks, then an end with 100 ms post-roll; the one block delivered after it fills the
    // post-roll, and the engine is paused once the clip is done.
    deliver(world.uptime(), 3);
    auto first = mic->end(100);
    deliver(world.uptime(), 1);
    ASSERT_TRUE(first.peek());
    ASSERT_FALSE(system->latestEngine().running);
    const double paused = world.uptime();

    // One second of quiet between the clips, so the late blocks below are clearly older than the
    // second begin.
    world.runUntil(paused + 1);
    ASSERT_TRUE(mic->begin());
    // Blocks held back by the sound server and captured before the pause arrive late: the
    // one that ended before it is dropped, the one that runs past it is pre-roll.
    system->deliver(toneBlock(16000, 1, 1600, 0.1f), paused - 0.1);
    // This one covers paused-0.05 to paused+0.05; it crosses the pause, so it is kept as pre-roll.
    system->deliver(toneBlock(16000, 1, 1600, 0.1f), paused - 0.05);
    deliver(world.uptime(), 2);
    auto clip = mic->end(0);
    world.runReady();
    ASSERT_TRUE(clip.peek());
    // One kept late block plus the two delivered after the begin gives 3 × 1600 samples.
    EXPECT_EQ(clip.peek()->pcm16kMono().size(), 3u * 1600);
}

// The engine goes on recording until the server has taken the pause, a while after the clip
// ended: what it captured meanwhile, handed over late, belongs to no clip either.
TEST_F(DictationMicTest, AudioCapturedWhileThePauseIsTakenNeverReachesTheNextClip) {
    ASSERT_TRUE(mic->begin());
    deliver(world.uptime(), 3);
    auto first = mic->end(100);
    double ended = 0;
    // The hook records when the pause was asked for and moves the clock 50 ms on inside it, so the
    // server takes the pause late.
    system->setOnPause([&] {
        ended = world.uptime();
        world.runUntil(world.uptime() + 0.05);
    });
    deliver(world.uptime(), 1);
    ASSERT_TRUE(first.peek());
    ASSERT_GT(ended, 0);
    // Cleared so the second clip's pause is not delayed too.
    system->setOnPause(nullptr);

    world.runUntil(world.uptime() + 1);
    ASSERT_TRUE(mic->begin());
    // A 20 ms block captured 10 ms after the pause was asked for, inside the 50 ms the pause took;
    // it must be dropped, leaving only the two blocks after the begin.
    system->deliver(toneBlock(16000, 1, 320, 0.1f), ended + 0.01);
    deliver(world.uptime(), 2);
    auto clip = mic->end(0);
    world.runReady();
    ASSERT_TRUE(clip.peek());
    EXPECT_EQ(clip.peek()->pcm16kMono().size(), 2u * 1600);
}

// A server too busy to answer within the begin's budget does not lose the dictation: the begin
// answers as started without waiting longer, the capture stays open, and the engine is started
// in the background until the server answers, the capture ends or the patience runs out.
// Blocks arrive every 0.1 s from the press until after the release; the fake's engine passes
// on only those that come while it runs.
struct LateStartCase {
    std::string name;
    bool prewarmed;
    // When set, it is the seconds after the press at which the stall is lifted.
    std::optional<double> answersAt; // after the press; none: the server never answers
    // Each failure is scripted with an error code of 7, 9, 11 and so on, in order.
    int startFailures;               // start() failures once it answers
    double releaseAt;                // after the press
    // Expected.
    std::vector<std::string> lines; // after the begin's
    // How many 1600-frame blocks the ended clip holds.
    std::size_t keptBlocks;
    std::int64_t lateStartMs; // until the first block came, or the release
};

// Lets googletest print a case by its name in failure messages.
void PrintTo(const LateStartCase& c, std::ostream* os) {
    *os << c.name;
}

class DictationMicLateStart : public DictationMicTest,
                              public ::testing::WithParamInterface<LateStartCase> {};

// The server is stalled before the begin, so the begin has to return within its own budget and
// leave the start running in the background.
TEST_P(DictationMicLateStart, KeepsWhatArrivesOnceTheServerAnswersAndEndsCleanlyOtherwise) {
    const auto& c = GetParam();
    if (c.prewarmed)
        ASSERT_TRUE(mic->prewarm());
    lines();
    const std::size_t engines = system->enginesMade();
    system->setStalled(true);
    const double t0 = world.uptime();
    ASSERT_TRUE(mic->begin());
    // The fake's wait deadline shows the begin waited exactly its budget, which the log below
    // gives as 500 ms.
    EXPECT_EQ(system->waitDeadline(), t0 + DictationMic::waitBudget) << "the begin's own budget";
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "mic: begin: no answer from the sound server within 500 ms, still "
                           "starting for up to 10000 ms",
                           "mic: begin 0 ms",
                       }));
    // A stalled server must not trigger a rebuild, even for a begin without a prewarm.
    EXPECT_EQ(system->enginesMade(), engines) << "no rebuild while the server is silent";

    std::optional<Future<CapturedClip>> clip;
    bool stalled = true;
    // The block loop runs past whichever is later: the release plus the 200 ms post-roll and a
    // margin, or the answer plus a margin. For answersWhileHeld this is max(2.3, 1.73) = 2.3 s, so
    // blocks start at 0.0 through 2.2 s.
    const double last = std::max(c.releaseAt + 0.3, c.answersAt.value_or(0) + 0.5);
    // The 1e-9 keeps rounding in 0.1 * i from adding or losing a step.
    for (int i = 0; 0.1 * i < last - 1e-9; ++i) {
        const double start = t0 + 0.1 * i;
        // The server answers during the block whose window holds the answer time. For 1.23 s this
        // is the block starting at 1.2 s, since 1.3 > 1.23; the clock is run to exactly 1.23
        // before the stall is lifted.
        if (stalled && c.answersAt && start + 0.1 > t0 + *c.answersAt) {
            world.runUntil(t0 + *c.answersAt);
            for (int k = 0; k < c.startFailures; ++k)
                system->scriptStart(AudioEngineError{"pulse", 7 + 2 * k});
            system->setStalled(false);
            stalled = false;
        }
        // The release comes at the top of the first block starting at or after releaseAt, before
        // that block is delivered.
        if (!clip && start >= t0 + c.releaseAt - 1e-9)
            clip = mic->end(200);
        // Each block is handed over only once its 100 ms have passed, stamped with the time it was
        // captured, as a real engine would do.
        world.runUntil(start + 0.1);
        system->deliver(toneBlock(16000, 1, 1600, 0.1f), start);
        world.runReady();
    }
    // A spare second so the post-roll, a give-up or the patience limit has time to finish.
    world.runUntil(world.uptime() + 1);
    ASSERT_TRUE(clip && clip->peek());
    EXPECT_EQ(clip->peek()->pcm16kMono().size(), c.keptBlocks * 1600);
    EXPECT_EQ(clip->peek()->lateStartMs(), c.lateStartMs);
    // The clip's own line comes when the capture ends, the microphone's around it.
    auto fresh = lines();
    // erase_if returns how many lines it removed, so this checks there is exactly one clip line
    // and removes it.
    EXPECT_EQ(std::erase_if(fresh, [](const auto& line) { return line.starts_with("mic: clip "); }),
              1u);
    if (c.startFailures > 0)
        EXPECT_EQ(fresh.back(), "mic: after capture: " + vmicPrepared) << "the usual rebuild";
    std::erase_if(fresh, [](const auto& line) { return line.starts_with("mic: after capture"); });
    EXPECT_EQ(fresh, c.lines);
    // A start that did not come to record leaves nothing recording, nor starting at the server.
    if (c.keptBlocks == 0) {
        // engine(0) is the engine made first; when nothing was kept it must be stopped, and the
        // newest engine must not be running.
        EXPECT_TRUE(system->engine(0).stopped);
        EXPECT_FALSE(system->latestEngine().running);
    }

    // The next dictation records from its press.
    system->setStalled(false);
    // 500 ms held plus 100 ms post-roll gives 600 ms. With no stall, lateStartMs stays empty.
    auto next = dictate(0.5, 100);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->durationMs(), 600);
    EXPECT_EQ(next->lateStartMs(), std::nullopt);
}

// The server answers at 1.23 s; the log line is expected to give the start as 1250 ms.
const std::string lateStarted = "mic: started 1250 ms after begin, once the sound server answered";
// The block captured at 1.2 s is delivered at 1.3 s, which is the 1300 ms lateStartMs of the
// answering cases.
const std::string firstLateBlock =
    "mic: first block 1300 ms after begin (captured at +1200 ms, 1600 frames at 16000 Hz)";

// In the cases where nothing was kept, lateStartMs equals the release: 2000, 11000 and 1000 ms.
// answersOnlyAfterTheRelease ends its capture at 1.2 s (release 1.0 plus 200 ms post-roll), before
// the 1.53 s answer. neverAnswers holds past the 10000 ms patience.
INSTANTIATE_TEST_SUITE_P(
    Table, DictationMicLateStart,
    ::testing::Values(
        LateStartCase{"answersWhileHeld",
                      true,
                      1.23,
                      0,
                      2.0,
                      {lateStarted, firstLateBlock},
                      10, // 1.2 to 2.2 s: the release at 2.0 and its post-roll
                      1300},
        LateStartCase{"answersWhileHeldBeforeAnyPreparation",
                      false,
                      1.23,
                      0,
                      2.0,
                      {"mic: begin: " + vmicPrepared, lateStarted, firstLateBlock},
                      10,
                      1300},
        LateStartCase{"answersAndStillFailsToStart",
                      true,
                      1.23,
                      2,
                      2.0,
                      {"mic: start failed (pulse 7), rebuilding", "mic: retry: " + vmicPrepared,
                       "mic: start failed again (pulse 9)",
                       "mic: the late start ends: engine start failed (pulse 9)"},
                      0,
                      2000},
        LateStartCase{"neverAnswers",
                      true,
                      std::nullopt,
                      0,
                      11.0,
                      {"mic: the late start ends: no answer from the sound server within 10000 "
                       "ms of the begin"},
                      0,
                      11000},
        LateStartCase{"answersOnlyAfterTheRelease",
                      true,
                      1.53,
                      0,
                      1.0,
                      {"mic: the late start ends: the capture ended first"},
                      0,
                      1000}),
    [](const auto& info) { return info.param.name; });

// With no prewarm, the begin prepares the engine itself and logs it under the reason "begin".
TEST_F(DictationMicTest, BeginWithoutAnEngineRebuildsWithReasonBegin) {
    ASSERT_TRUE(mic->begin());
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"mic: begin: " + vmicPrepared, "mic: begin 0 ms"}));
}

TEST_F(DictationMicTest, WithoutPermissionNothingIsPreparedAndNothingLogged) {
    ASSERT_TRUE(mic->prewarm());
    lines();
    // Permission is withdrawn after a successful prewarm, so the next calls find an engine already
    // in place.
    authorized = false;
    auto begun = mic->begin();
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), MicError::notAuthorized());
    // The refused begin never started the prepared engine.
    EXPECT_TRUE(system->latestEngine().starts == 0);
    auto prewarmed = mic->prewarm();
    ASSERT_FALSE(prewarmed);
    EXPECT_EQ(prewarmed.error(), MicError::notAuthorized());
    // A preparation without permission tears the engine down.
    EXPECT_TRUE(system->latestEngine().stopped);
    EXPECT_EQ(mic->deviceName(), std::nullopt);
    EXPECT_TRUE(lines().empty());
}

struct FailureCase {
    std::string name;
    // Sets up the fake before the prewarm so that the preparation fails at one chosen step.
    void (*arrange)(AudioSystemFake&);
    MicError error;
    std::vector<std::string> lines;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DictationMicFailures : public DictationMicTest,
                             public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DictationMicFailures, APreparationThatFailsLeavesNoEngine) {
    const auto& c = GetParam();
    c.arrange(*system);
    auto result = mic->prewarm();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(lines(), c.lines);
    // A failed preparation leaves no active device behind.
    EXPECT_EQ(mic->activeDevice(), std::nullopt);
    // begin() tries again, with its own reason.
    auto begun = mic->begin();
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DictationMicFailures,
    ::testing::Values(FailureCase{"noDevices",
                                  [](AudioSystemFake& s) { s.setDevices({}); },
                                  MicError::noInput(),
                                  {"mic: prewarm: no input device"}},
                      FailureCase{
                          "unreadableDeviceList",
                          [](AudioSystemFake& s) {
                              s.setListError(CoreAudioError{"AudioObjectGetPropertyData(dev#)", 6});
                          },
                          MicError::noInput(),
                          {"mic: prewarm: no input device"}},
                      FailureCase{"selectionFails",
                                  [](AudioSystemFake& s) {
                                      // Scripted twice: the test expects both the prewarm and the
                                      // later begin to fail with device(5).
                                      s.scriptSelect(5);
                                      s.scriptSelect(5);
                                  },
                                  MicError::device(5),
                                  {"mic: prewarm: selecting the virtual device failed (5)"}},
                      FailureCase{"noInputFormat",
                                  [](AudioSystemFake& s) {
                                      // A zero rate and zero channels count as no input format.
                                      s.setShape(1, {0, 0});
                                  },
                                  MicError::noInput(),
                                  {"mic: prewarm: the virtual device has no input format"}},
                      FailureCase{"noEngine",
                                  [](AudioSystemFake& s) { s.setMakeEngineFails(true); },
                                  MicError::noInput(),
                                  {}}),
    [](const auto& info) { return info.param.name; });

TEST_F(DictationMicTest, TheChosenDeviceTakesEffectAtTheNextPreparation) {
    ASSERT_TRUE(mic->prewarm());
    lines();
    // Choosing a device does not rebuild by itself: five seconds later there is still one engine
    // on the old device.
    mic->setDeviceID("usb-uid");
    world.runUntil(world.uptime() + 5);
    EXPECT_EQ(system->enginesMade(), 1u);
    EXPECT_EQ(mic->deviceName(), "Virtual Microphone");

    ASSERT_TRUE(mic->prewarm());
    // An id the fake does not list falls back to the system default, and the log marks the pick as
    // missing.
    mic->setDeviceID("gone-uid");
    ASSERT_TRUE(mic->prewarm());
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "mic: prewarm: prepared usb input (requested), 48000 Hz, 2 ch, in 0 ms",
                           "mic: prewarm: prepared virtual input (systemDefault, picked device "
                           "missing), 16000 Hz, 1 ch, in 0 ms",
                       }));
}

TEST_F(DictationMicTest, DeviceChangesAreCoalescedIntoOneRebuildCheck) {
    ASSERT_TRUE(mic->prewarm());
    lines();
    // Unchanged devices: the check leaves the engine alone.
    system->announce(Property::deviceList);
    world.runUntil(world.uptime() + 1);
    EXPECT_EQ(system->enginesMade(), 1u);
    EXPECT_EQ(deviceChanges, 1);

    const double first = world.uptime();
    system->setDefaultInput(usb.id);
    system->announce(Property::defaultInput);
    world.runUntil(first + 0.1);
    // A second announcement 100 ms after the first restarts the wait, so the rebuild lands at
    // first + 0.1 + 0.25 = first + 0.35 s.
    system->announce(Property::deviceList);
    // Just before that deadline nothing has been rebuilt yet.
    world.runUntil(first + 0.3499);
    EXPECT_EQ(system->enginesMade(), 1u);
    world.runUntil(first + 1);
    EXPECT_EQ(system->log.times("makeEngine").back(), first + 0.1 + 0.25);
    EXPECT_EQ(system->enginesMade(), 2u);
    // One callback per announcement: the earlier one plus these two make three.
    EXPECT_EQ(deviceChanges, 3);
    EXPECT_EQ(lines(), std::vector<std::string>{
                           "mic: devices: prepared usb input (systemDefault), 48000 Hz, 2 ch, in "
                           "0 ms"});
}

TEST_F(DictationMicTest, ADeviceChangeDuringACaptureIsCheckedAfterIt) {
    // Run twice on the same microphone: an announcement alone must not rebuild after the capture,
    // but a changed default must.
    for (bool defaultChanges : {false, true}) {
        ASSERT_TRUE(mic->prewarm());
        ASSERT_TRUE(mic->begin());
        lines();
        std::size_t engines = system->enginesMade();
        if (defaultChanges)
            system->setDefaultInput(usb.id);
        system->announce(Property::defaultInput);
        deliver(world.uptime(), 5);
        // The announcement arrives mid-capture; no engine is made until the capture is over.
        EXPECT_EQ(system->enginesMade(), engines) << "nothing is rebuilt under a capture";
        mic->end(100);
        deliver(world.uptime(), 2);
        world.runUntil(world.uptime() + 1);
        auto fresh = lines();
        if (defaultChanges) {
            EXPECT_EQ(system->enginesMade(), engines + 1);
            EXPECT_EQ(fresh.back(),
                      "mic: after capture: prepared usb input (systemDefault), 48000 Hz, 2 ch, "
                      "in 0 ms");
        } else {
            EXPECT_EQ(system->enginesMade(), engines);
            EXPECT_TRUE(fresh.back().starts_with("mic: clip "));
        }
    }
}

TEST_F(DictationMicTest, AConfigurationChangeDuringACaptureRebuildsAfterIt) {
    ASSERT_TRUE(mic->prewarm());
    ASSERT_TRUE(mic->begin());
    deliver(world.uptime(), 3);
    lines();
    // The virtual device moves to 44100 Hz while the capture is running.
    system->setShape(vmic.id, {44100, 1});
    system->changeConfiguration();
    world.runReady();
    EXPECT_EQ(lines(),
              std::vector<std::string>{"mic: engine configuration changed during a capture"});
    // The capture keeps its engine to the end.
    deliver(world.uptime(), 2);
    auto clip = mic->end(100);
    deliver(world.uptime(), 2);
    world.runUntil(world.uptime() + 0.5);
    ASSERT_TRUE(clip.peek());
    // 3 + 2 blocks before the end, plus 100 ms post-roll, gives 600 ms, all on the old engine.
    EXPECT_EQ(clip.peek()->durationMs(), 600);
    auto fresh = lines();
    EXPECT_EQ(fresh.back(), "mic: after capture: prepared virtual input (systemDefault), 44100 "
                            "Hz, 1 ch, in 0 ms");
    EXPECT_EQ(system->enginesMade(), 2u);
}

// A change that keeps both device and shape only prepares the existing engine again and logs
// nothing.
TEST_F(DictationMicTest, AConfigurationChangeThatKeepsDeviceAndShapeOnlyPreparesAgain) {
    ASSERT_TRUE(mic->prewarm());
    lines();
    system->changeConfiguration();
    world.runUntil(world.uptime() + 1);
    EXPECT_EQ(system->enginesMade(), 1u);
    EXPECT_EQ(system->latestEngine().prepares, 2);
    EXPECT_TRUE(lines().empty());
}

struct ChangeTimesCase {
    std::string name;
    // Changes alternate between the two shapes below, so each one is a real change.
    std::vector<double> offsets; // seconds after the first change
    bool lastKeepsChanging;
};

void PrintTo(const ChangeTimesCase& c, std::ostream* os) {
    *os << c.name;
}

class DictationMicConfigurationChanges : public DictationMicTest,
                                         public ::testing::WithParamInterface<ChangeTimesCase> {};

// The fourth change is refused only if the first is less than ten seconds older: 9.9 s stops the
// rebuilds, 10 s does not.
TEST_P(DictationMicConfigurationChanges, TheFourthWithinTenSecondsStopsTheRebuilds) {
    const auto& c = GetParam();
    ASSERT_TRUE(mic->prewarm());
    lines();
    const double first = world.uptime();
    const InputShape shapes[] = {{48000, 2}, {44100, 1}};
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
        world.runUntil(first + c.offsets[i]);
        InputShape shape = shapes[i % 2];
        system->setShape(vmic.id, shape);
        system->changeConfiguration();
        world.runReady();
        auto fresh = lines();
        bool last = i + 1 == c.offsets.size();
        if (last && c.lastKeepsChanging) {
            EXPECT_EQ(fresh, std::vector<std::string>{
                                 "mic: engine configuration keeps changing: rebuilt at the next "
                                 "begin"});
        } else {
            std::string rate = std::to_string(static_cast<int>(shape.rate));
            std::string ch = std::to_string(shape.channels);
            EXPECT_EQ(fresh, std::vector<std::string>{"mic: engine configuration changed (" + rate +
                                                      " Hz, " + ch + " ch)"});
            // Each change that is accepted is rebuilt and logged within 0.3 s.
            world.runUntil(world.uptime() + 0.3);
            EXPECT_EQ(lines(),
                      std::vector<std::string>{
                          "mic: configuration: prepared virtual input (systemDefault), " + rate +
                          " Hz, " + ch + " ch, in 0 ms"})
                << "change " << i;
        }
    }
    std::size_t engines = system->enginesMade();
    world.runUntil(world.uptime() + 5);
    if (c.lastKeepsChanging) {
        EXPECT_EQ(system->enginesMade(), engines) << "no automatic rebuild";
        // After the rate limit, only the next begin prepares the engine again.
        ASSERT_TRUE(mic->begin());
        EXPECT_TRUE(lines().front().starts_with("mic: begin: prepared virtual input"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DictationMicConfigurationChanges,
    ::testing::Values(ChangeTimesCase{"fourInFourSeconds", {0, 1, 2, 3}, true},
                      ChangeTimesCase{"fourJustUnderTen", {0, 1, 2, 9.9}, true},
                      ChangeTimesCase{"firstTenSecondsOld", {0, 1, 2, 10}, false},
                      ChangeTimesCase{"three", {0, 0.5, 1}, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(DictationMicTest, TheLastDeviceUnpluggedTearsTheEngineDownAndStopsThere) {
    ASSERT_TRUE(mic->prewarm());
    lines();
    system->setDevices({});
    system->announce(Property::deviceList);
    world.runUntil(world.uptime() + 1);
    // Nothing is prepared on no device: no second "no input device" and no failed preparation.
    EXPECT_EQ(lines(), std::vector<std::string>{"mic: devices: no input device left"});
    EXPECT_TRUE(system->latestEngine().stopped);
    EXPECT_EQ(system->log.count("makeEngine"), 1u);
    EXPECT_EQ(mic->deviceName(), std::nullopt);

    auto begun = mic->begin();
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), MicError::noInput());
    // With no device, the begin logs under its own reason and fails without making an engine.
    EXPECT_EQ(lines(), std::vector<std::string>{"mic: begin: no input device"});
}

TEST_F(DictationMicTest, AnEngineThatFailsToStartTwiceFailsBeginAndIsRebuiltNextTime) {
    ASSERT_TRUE(mic->prewarm());
    lines();
    // Two scripted failures: the first start and the start after the rebuild.
    system->scriptStart(AudioEngineError{"pulse", 7});
    system->scriptStart(AudioEngineError{"pulse", 9});
    auto begun = mic->begin();
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), MicError::engine("pulse 9"));
    EXPECT_EQ(begun.error().description(), "engine start failed (pulse 9)");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "mic: start failed (pulse 7), rebuilding",
                           "mic: retry: " + vmicPrepared,
                           "mic: start failed again (pulse 9)",
                       }));
    // No capture is left open: an end answers at once with nothing.
    auto clip = mic->end(300);
    world.runReady();
    ASSERT_TRUE(clip.peek());
    EXPECT_EQ(*clip.peek(), CapturedClip::empty());

    ASSERT_TRUE(dictate());
    auto fresh = lines();
    ASSERT_GE(fresh.size(), 2u);
    // The next dictation prepares again under the reason "begin", so the engine that failed is not
    // reused.
    EXPECT_EQ(fresh[0], "mic: begin: " + vmicPrepared);
    EXPECT_EQ(fresh[1], "mic: begin 0 ms");
}

TEST_F(DictationMicTest, AnEngineThatStartsOnTheRetryCaptures) {
    ASSERT_TRUE(mic->prewarm());
    // Only one failure: the rebuilt engine starts and records, so two engines are made and the
    // first is stopped.
    system->scriptStart(AudioEngineError{"pulse", 7});
    auto clip = dictate(0.4, 100);
    ASSERT_TRUE(clip);
    // 400 ms held plus 100 ms post-roll.
    EXPECT_EQ(clip->durationMs(), 500);
    EXPECT_EQ(system->enginesMade(), 2u);
    EXPECT_TRUE(system->engine(0).stopped);
}

TEST_F(DictationMicTest, ANegativePostRollEndsAtOnce) {
    ASSERT_TRUE(mic->begin());
    deliver(world.uptime(), 3);
    // A negative post-roll ends at once: the clip holds just the three blocks, 300 ms, and is
    // logged as ended by cancelled.
    auto clip = mic->end(-50);
    world.runReady();
    ASSERT_TRUE(clip.peek());
    EXPECT_EQ(clip.peek()->durationMs(), 300);
    EXPECT_NE(log.starting("mic: clip ").back().find("ended by cancelled"), std::string::npos);
}

TEST_F(DictationMicTest, AFailedListenerIsLoggedAndTheOtherStillListens) {
    // Only the default-input listener is scripted to fail, with -3.
    system->scriptListener(Property::defaultInput, -3);
    ASSERT_TRUE(mic->prewarm());
    EXPECT_EQ(lines().front(), "mic: listener dIn  failed (-3)");
    // The device-list listener is still registered and still reacts: dropping the virtual device
    // moves the microphone to the USB one.
    EXPECT_EQ(system->listenerCount(), 1u);
    system->setDevices({usb});
    system->announce(Property::deviceList);
    world.runUntil(world.uptime() + 1);
    EXPECT_EQ(mic->activeDevice(), usb);
}

TEST_F(DictationMicTest, DestructionRemovesTheListenersAndStopsTheEngine) {
    ASSERT_TRUE(mic->prewarm());
    ASSERT_TRUE(mic->begin());
    deliver(world.uptime(), 2);
    // Destroyed mid-capture: the listeners go, the engine is stopped, and no rebuild follows.
    mic.reset();
    world.runUntil(world.uptime() + 1);
    EXPECT_EQ(system->listenerCount(), 0u);
    EXPECT_TRUE(system->latestEngine().stopped);
    EXPECT_EQ(system->enginesMade(), 1u);
}

} // namespace
} // namespace talverin
