/*
 * Exercises the fade helper, the volume clamp and the ducker, which lowers the default output
 * while a dictation runs and later gives the volume back. DuckerTest builds each ducker on a
 * virtual clock, a fake output and an in-memory defaults store. The tests then drive its scheduled
 * fade steps with runReady, stepNext and runUntil. Between steps they read the fake's writes, the
 * captured log lines and the pending record under Ducker::pendingKey, which a later ducker uses to
 * undo a volume an earlier one left lowered. In a table test, make() must follow each reset(),
 * since reset destroys the ducker.
 */
#include "TalverinAudio/Ducker.h"

#include "Runtime/DefaultsStore.h"
#include "Runtime/VirtualWorld.h"
#include "TalverinAudio/Ramp.h"
#include "TalverinCore/CoreLog.h"
#include "fakes/OutputVolumeFake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace talverin {
namespace {

using test::OutputVolumeFake;

// Each case checks values running from just after `from` to exactly `to`. A zero duration or a
// zero step gives the target alone. A duration of 0.015 s in 0.01 s steps gives two values, so a
// partial step counts as a whole one, the first lying halfway: 0.5 + (0.2 − 0.5) / 2 = 0.35.
TEST(Ramp, StepsEndExactlyAtTheTarget) {
    struct Case {
        float from, to;
        double duration, step;
        std::vector<float> expected;
    };
    for (const Case& c : std::vector<Case>{
             {1.0f, 0.0f, 0.0, 0.01, {0.0f}},
             {1.0f, 0.0f, 0.1, 0.0, {0.0f}},
             {0.0f, 1.0f, 0.04, 0.01, {0.25f, 0.5f, 0.75f, 1.0f}},
             {0.5f, 0.2f, 0.015, 0.01, {0.35f, 0.2f}},
         }) {
        auto values = Ramp::values(c.from, c.to, c.duration, c.step);
        ASSERT_EQ(values.size(), c.expected.size()) << c.duration;
        for (std::size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR(values[i], c.expected[i], 1e-6) << c.duration << " " << i;
        // Exact equality rather than nearness: the last value must be the target itself, with no
        // rounding left over from adding up the steps.
        EXPECT_EQ(values.back(), c.to);
    }
    // These match the counts the ducker tests below expect: 12 writes down from 0.8 to 0.2 and 20
    // back up, so a duck and a restore make 32 writes.
    EXPECT_EQ(Ramp::values(0.8f, 0.2f, 0.12, 0.01).size(), 12u);
    EXPECT_EQ(Ramp::values(0.2f, 0.8f, 0.2, 0.01).size(), 20u);
}

TEST(DuckerClamp, AllowsTheOriginalAboveOneButNeverAboveTheServersMaximum) {
    struct Case {
        float volume, original, expected;
    };
    for (Case c : std::vector<Case>{{1.2f, 1.2f, 1.2f},
                                    {1.1f, 0.8f, 1.0f},
                                    {-0.1f, 0.8f, 0.0f},
                                    {5.0f, 5.0f, Ducker::maxVolume},
                                    {0.5f, 0.8f, 0.5f}})
        EXPECT_FLOAT_EQ(Ducker::clampVolume(c.volume, c.original), c.expected) << c.volume;
    // Only the rough size of the ceiling is pinned, to two decimals.
    EXPECT_NEAR(Ducker::maxVolume, 1.53, 0.01);
}

// Defaults in memory that count the saves.
class CountingDefaults final : public DefaultsStore {
public:
    std::optional<nlohmann::json> get(const std::string& key) const override {
        return m_memory.get(key);
    }
    bool contains(const std::string& key) const override { return m_memory.contains(key); }
    // Only set counts. remove goes through uncounted, so a record cleared at the end of a fade
    // adds nothing to saves.
    void set(const std::string& key, nlohmann::json value) override {
        ++saves;
        m_memory.set(key, std::move(value));
    }
    void remove(const std::string& key) override { m_memory.remove(key); }

    // Read by the record test to tell how many times the whole record was written.
    int saves = 0;

private:
    DefaultsStoreMemory m_memory;
};

class DuckerTest : public ::testing::Test {
protected:
    // The id under which the fake lists the speakers and which it makes the default output.
    static constexpr OutputVolume::DeviceId speakers = 7;

    void SetUp() override {
        // The sink appends under m_logMutex, which logs() also takes, so a line logged while a
        // test reads the list never meets a half-changed vector.
        CoreLog::setSink([this](const std::string& line) {
            std::lock_guard lock(m_logMutex);
            m_logs.push_back(line);
        });
        // Every test starts from speakers at 0.8 under a uid, which the ducker stores in each
        // record.
        output->devices[speakers] = {"alsa_output.speakers", 0.8f};
        output->defaultId = speakers;
    }
    void TearDown() override {
        // The ducker is destroyed before the sink is cleared, so anything it logs on the way out
        // still reaches this fixture.
        ducker.reset();
        CoreLog::setSink({});
    }

    // A fresh output, defaults and log for one case of a table.
    void reset() {
        // Dropping the ducker first keeps the previous case's ducker from acting on the new output
        // or defaults. The virtual clock is not reset, so uptime keeps growing across cases.
        ducker.reset();
        output = std::make_shared<OutputVolumeFake>();
        defaults = std::make_shared<DefaultsStoreMemory>();
        playing = true;
        {
            std::lock_guard lock(m_logMutex);
            m_logs.clear();
        }
        output->devices[speakers] = {"alsa_output.speakers", 0.8f};
        output->defaultId = speakers;
    }

    Ducker& make() {
        // The predicate reads the fixture's flag at each call, so a test may set `playing` before
        // or after make().
        ducker = std::make_unique<Ducker>(
            output, [this] { return playing; }, defaults);
        // Runs what the new ducker schedules as ready. The recovery tests expect a leftover record
        // to be handled here.
        world.runReady();
        return *ducker;
    }
    std::vector<std::string> logs() {
        std::lock_guard lock(m_logMutex);
        return m_logs;
    }
    // Dereferences the optional volume, so it is only called where the speakers have one.
    float volume() { return *output->devices[speakers].volume; }
    std::optional<nlohmann::json> record() { return defaults->get(Ducker::pendingKey); }
    // One virtual second outlasts both fades and runs any job that falls due meanwhile.
    void finishFades() { world.runUntil(world.uptime() + 1.0); }

    VirtualWorld world;
    std::shared_ptr<OutputVolumeFake> output = std::make_shared<OutputVolumeFake>();
    std::shared_ptr<DefaultsStoreMemory> defaults = std::make_shared<DefaultsStoreMemory>();
    bool playing = true;
    std::unique_ptr<Ducker> ducker;

private:
    std::mutex m_logMutex;
    std::vector<std::string> m_logs;
};

TEST_F(DuckerTest, FadesDownInTwelveStepsAndBackInTwenty) {
    Ducker& d = make();
    d.duck();
    world.runReady();
    // The first step runs at once.
    ASSERT_EQ(output->writes.size(), 1u);
    // The first of twelve steps from 0.8 to 0.2: 0.8 − 0.6 / 12 = 0.75.
    EXPECT_NEAR(output->writes[0].volume, 0.75f, 1e-5);
    finishFades();
    auto down = output->writtenVolumes();
    ASSERT_EQ(down.size(), 12u);
    EXPECT_EQ(down.back(), 0.2f);
    EXPECT_EQ(logs(), (std::vector<std::string>{"ducker: 0.80 \u2192 0.20"}));
    // The record names the device by uid, the volume to give back and the last value written.
    EXPECT_EQ(
        *record(),
        (nlohmann::json{{"uid", "alsa_output.speakers"}, {"original", 0.8f}, {"written", 0.2f}}));

    d.restore();
    finishFades();
    // 12 writes down plus 20 up.
    ASSERT_EQ(output->writes.size(), 32u);
    // Exact equality: the fade up ends on the original itself.
    EXPECT_EQ(volume(), 0.8f);
    EXPECT_FALSE(record());
    EXPECT_EQ(d.state(), Ducker::State{Ducker::Idle{}});
}

// A crash at any moment of a fade must leave a record that the next launch recognises. The
// record is saved before the first write and after the last (a save rewrites the whole
// defaults file), so it names the fade's path, and every volume of every step lies on it.
TEST_F(DuckerTest, TheRecordIsSavedAroundEachFadeAndCoversEveryStep) {
    // A counting store replaces the fixture's, so every save of the record can be counted.
    auto counting = std::make_shared<CountingDefaults>();
    ducker = std::make_unique<Ducker>(
        output, [this] { return playing; }, counting);
    world.runReady();
    // The condition a recovery relies on is that the current volume lies between the record's
    // written value and its target. The target is taken as the written value when it is absent, as
    // it is once a fade has ended.
    auto onPath = [&] {
        auto r = counting->get(Ducker::pendingKey);
        ASSERT_TRUE(r);
        EXPECT_NEAR((*r)["original"].get<float>(), 0.8f, 1e-6);
        const float written = (*r)["written"].get<float>();
        const float target = r->value("target", written);
        EXPECT_GE(volume(), std::min(written, target) - 1e-6);
        EXPECT_LE(volume(), std::max(written, target) + 1e-6);
    };
    ducker->duck();
    world.runReady();
    EXPECT_EQ(counting->saves, 1) << "saved once before the first write";
    onPath();
    // Each job is one step of the fade, and the record must cover the volume after every one.
    while (world.pending() > 0) {
        world.stepNext();
        onPath();
    }
    EXPECT_EQ(counting->saves, 2) << "and once when the fade down has ended";
    EXPECT_FALSE(counting->get(Ducker::pendingKey)->contains("target"));
    ducker->restore();
    world.runReady();
    onPath();
    // The first of the twenty steps up ran in runReady. Eighteen more are checked one by one, and
    // the last is left to finishFades.
    for (int i = 0; i < 18; ++i) {
        world.stepNext();
        onPath();
    }
    finishFades();
    // One save starts the fade up. The record's removal at its end goes through remove and is not
    // counted.
    EXPECT_EQ(counting->saves, 3);
    EXPECT_FALSE(counting->get(Ducker::pendingKey));
    EXPECT_EQ(volume(), 0.8f);
}

// Writes that take time must not stretch a fade: its steps are timed from its start, and a
// step that is late writes the value due by then.
TEST_F(DuckerTest, SlowWritesDoNotStretchTheFade) {
    // 0.004 s is shorter than the 0.01 s step the Ramp test uses, and 0.025 s is longer, so in the
    // second round steps fall due while a write is still running.
    for (double cost : {0.004, 0.025}) {
        SCOPED_TRACE(cost);
        reset();
        Ducker& d = make();
        std::vector<double> times;
        output->onWrite = [&] {
            times.push_back(world.uptime());
            // Only the clock moves: no job of the ducker is due meanwhile.
            world.runUntil(world.uptime() + cost);
        };
        const double t0 = world.uptime();
        d.duck();
        finishFades();
        ASSERT_FALSE(times.empty());
        // The last write may start no later than the fade's length after t0, plus the cost of one
        // write.
        EXPECT_LE(times.back() - t0, Ducker::fadeDown + cost + 1e-9);
        EXPECT_EQ(volume(), 0.2f);
        // The hook captures this round's times and cost by reference; clearing it keeps any later
        // write from using them once they are gone.
        output->onWrite = nullptr;
    }
}

TEST_F(DuckerTest, ALaunchAfterACrashMidFadeRestoresTheOriginal) {
    make().duck();
    world.runReady();
    world.stepNext();
    world.stepNext(); // three of twelve steps written
    ducker.reset();   // the run dies here
    // 0.8 − 3 × 0.05 = 0.65. Destroying the ducker left the volume where its last step put it and
    // left the record in the defaults.
    ASSERT_NEAR(volume(), 0.65f, 1e-5);
    // The new ducker finds 0.65 on the recorded path and writes the original back.
    make();
    EXPECT_EQ(volume(), 0.8f);
    EXPECT_FALSE(record());
    EXPECT_EQ(logs().back(), "ducker: restored the volume a previous run left ducked");
}

TEST_F(DuckerTest, DucksNothingWhenItShouldNot) {
    struct Case {
        const char* name;
        bool playing;
        std::optional<float> volume;
        std::optional<bool> muted;
        std::vector<std::string> logs;
        // false means the microphone does not record the output, and std::nullopt means that could
        // not be told. Only the last two cases change it.
        std::optional<bool> recorded = false;
    };
    for (const Case& c : std::vector<Case>{
             {"nothing plays", false, 0.8f, false, {"ducker: nothing plays"}},
             {"volume 0.01", true, 0.01f, false, {}},
             {"muted", true, 0.8f, true, {}},
             {"no volume control",
              true,
              std::nullopt,
              false,
              {"ducker: the output has no volume control"}},
             // Lowering it would lower the user's voice in the clip.
             {"the microphone records it",
              true,
              0.8f,
              false,
              {"ducker: the output is what the microphone records: not lowered"},
              true},
             // The list of recordings could not be read: it may be.
             {"what the microphone records cannot be told",
              true,
              0.8f,
              false,
              {"ducker: what the microphone records cannot be told: not lowered"},
              std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        reset();
        playing = c.playing;
        output->devices[speakers].volume = c.volume;
        output->devices[speakers].muted = c.muted;
        output->devices[speakers].recorded = c.recorded;
        make().duck();
        finishFades();
        // No case may write the volume, leave a record or leave the ducker out of Idle. Only some
        // of them log why.
        EXPECT_TRUE(output->writes.empty());
        EXPECT_EQ(logs(), c.logs);
        EXPECT_FALSE(record());
        EXPECT_EQ(ducker->state(), Ducker::State{Ducker::Idle{}});
    }
}

TEST_F(DuckerTest, AnUnreadableMuteDoesNotStopTheDuck) {
    // Unlike an unknown recording state above, an unknown mute state does not hold back the duck.
    output->devices[speakers].muted = std::nullopt;
    make().duck();
    finishFades();
    EXPECT_EQ(volume(), 0.2f);
}

TEST_F(DuckerTest, TheUserMovingTheVolumeDuringTheFadeWins) {
    Ducker& d = make();
    d.duck();
    world.runReady();
    for (int i = 0; i < 3; ++i)
        world.stepNext();
    output->devices[speakers].volume = 0.5f; // the user's slider, between two steps
    finishFades();
    // runReady ran one step and three more followed. After the slider moves, the fade sees a
    // volume it did not write and writes nothing further.
    EXPECT_EQ(output->writes.size(), 4u);
    EXPECT_EQ(logs().back(), "ducker: the volume was changed during the fade: kept");
    EXPECT_EQ(volume(), 0.5f);
    // The record goes together with the kept volume, so no later recovery has a record to act on.
    // The restore then finds 0.5 and keeps it.
    EXPECT_FALSE(record());
    d.restore();
    finishFades();
    EXPECT_EQ(volume(), 0.5f);
}

TEST_F(DuckerTest, TheUserMovingTheVolumeWhileDuckedIsKeptAtRestore) {
    Ducker& d = make();
    d.duck();
    finishFades();
    output->devices[speakers].volume = 0.6f;
    d.restore();
    finishFades();
    EXPECT_EQ(volume(), 0.6f);
    // The restore compares the current volume with the ducked one it wrote and gives up on a
    // mismatch, dropping the record.
    EXPECT_EQ(logs().back(), "ducker: the volume was changed meanwhile: kept");
    EXPECT_FALSE(record());
}

TEST_F(DuckerTest, ADuckDuringTheFadeUpKeepsTheFirstOriginal) {
    Ducker& d = make();
    d.duck();
    finishFades();
    d.restore();
    world.runReady();
    for (int i = 0; i < 9; ++i)
        world.stepNext(); // ten of twenty steps: about 0.5
    // 0.2 + 10 × 0.6 / 20 = 0.5.
    ASSERT_NEAR(volume(), 0.5f, 1e-5);
    d.duck();
    finishFades();
    EXPECT_EQ(volume(), 0.2f);
    // The second duck starts from 0.5, yet the record keeps 0.8 as the original, so the next
    // restore returns to the volume from before the first duck.
    EXPECT_NEAR((*record())["original"].get<float>(), 0.8f, 1e-6);
    d.restore();
    finishFades();
    EXPECT_EQ(volume(), 0.8f);
}

TEST_F(DuckerTest, ASecondRestoreDuringTheFadeUpIsIgnored) {
    Ducker& d = make();
    d.duck();
    finishFades();
    d.restore();
    world.runReady();
    world.stepNext();
    d.restore();
    finishFades();
    // Still 12 + 20 writes: the second restore neither restarts nor lengthens the fade up.
    EXPECT_EQ(output->writes.size(), 32u);
    EXPECT_EQ(volume(), 0.8f);
}

TEST_F(DuckerTest, RestoreImmediatelyDuringTheFadeUpWritesTheOriginalAtOnce) {
    Ducker& d = make();
    d.duck();
    finishFades();
    d.restore();
    world.runReady();
    world.stepNext();
    // Writes the original in one step, removes the record and stops the remaining steps of the
    // fade.
    d.restoreImmediately();
    EXPECT_EQ(volume(), 0.8f);
    EXPECT_FALSE(record());
    std::size_t writes = output->writes.size();
    finishFades();
    EXPECT_EQ(output->writes.size(), writes); // the fade stopped
    d.restoreImmediately();
    // A second call finds nothing left to restore and writes nothing.
    EXPECT_EQ(output->writes.size(), writes);
}

TEST_F(DuckerTest, AnOriginalAboveOneIsRestoredAsItWas) {
    output->devices[speakers].volume = 1.2f;
    Ducker& d = make();
    d.duck();
    finishFades();
    // 0.2 is a quarter of 0.8 and 0.3 a quarter of 1.2: in both tests the ducked level follows the
    // original.
    EXPECT_NEAR(volume(), 0.3f, 1e-6);
    d.restore();
    finishFades();
    // The clamp lets 1.2 through because the original itself was above 1.
    EXPECT_EQ(volume(), 1.2f);
}

TEST_F(DuckerTest, ADeviceWithoutAUidIsDuckedWithoutARecord) {
    // Without a uid a record could not name the device, so none is kept, yet the duck still goes
    // ahead.
    output->devices[speakers].uid = std::nullopt;
    make().duck();
    finishFades();
    EXPECT_EQ(volume(), 0.2f);
    EXPECT_FALSE(record());
}

TEST_F(DuckerTest, AFailedWriteIsLoggedAndTheFadeGoesOn) {
    output->devices[speakers].failWrites = true;
    make().duck();
    finishFades();
    auto lines = logs();
    // Each of the 12 steps is tried and logs its own failure; the fade does not stop at the first.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ducker: set volume failed (-3)"), 12);
}

TEST_F(DuckerTest, RecoversOnlyWhenTheSameDeviceStillHasTheWrittenVolume) {
    struct Case {
        const char* name;
        nlohmann::json record;
        float expected;
        bool logged;
    };
    const std::string restored = "ducker: restored the volume a previous run left ducked";
    // The speakers are at 0.8 in every case. A record is acted on only when its uid is the
    // speakers', its fields have the right types, and 0.8 could be a value the dead run wrote.
    // That means near `written` (0.79 is near enough), equal to `writing`, or between `written`
    // and `target`. The original is then written, clamped, so 40 becomes maxVolume.
    for (const Case& c : std::vector<Case>{
             {"matches",
              {{"uid", "alsa_output.speakers"}, {"original", 0.9}, {"written", 0.79}},
              0.9f,
              true},
             {"above one",
              {{"uid", "alsa_output.speakers"}, {"original", 1.2}, {"written", 0.8}},
              1.2f,
              true},
             {"corrupt original",
              {{"uid", "alsa_output.speakers"}, {"original", 40.0}, {"written", 0.8}},
              Ducker::maxVolume,
              true},
             {"moved since",
              {{"uid", "alsa_output.speakers"}, {"original", 0.9}, {"written", 0.3}},
              0.8f,
              false},
             {"a step in flight",
              {{"uid", "alsa_output.speakers"},
               {"original", 0.9},
               {"written", 0.85},
               {"writing", 0.8}},
              0.9f,
              true},
             {"off the path of an older run's step",
              {{"uid", "alsa_output.speakers"},
               {"original", 0.9},
               {"written", 0.85},
               {"writing", 0.9}},
              0.8f,
              false},
             {"anywhere on the fade's path",
              {{"uid", "alsa_output.speakers"},
               {"original", 0.9},
               {"written", 0.9},
               {"target", 0.225}},
              0.9f,
              true},
             {"past the fade's target",
              {{"uid", "alsa_output.speakers"},
               {"original", 0.9},
               {"written", 0.95},
               {"target", 0.85}},
              0.8f,
              false},
             {"other device", {{"uid", "usb"}, {"original", 0.9}, {"written", 0.8}}, 0.8f, false},
             {"missing field", {{"uid", "alsa_output.speakers"}, {"original", 0.9}}, 0.8f, false},
             {"wrong type",
              {{"uid", "alsa_output.speakers"}, {"original", "0.9"}, {"written", 0.8}},
              0.8f,
              false},
         }) {
        SCOPED_TRACE(c.name);
        reset();
        defaults->set(Ducker::pendingKey, c.record);
        make();
        EXPECT_FLOAT_EQ(volume(), c.expected);
        // Whatever the outcome, the record is removed, and only a restore is logged.
        EXPECT_FALSE(record());
        EXPECT_EQ(logs(),
                  c.logged ? std::vector<std::string>{restored} : std::vector<std::string>{});
    }
}

TEST_F(DuckerTest, RecoveryWaitsForTheSoundServer) {
    defaults->set(Ducker::pendingKey,
                  {{"uid", "alsa_output.speakers"}, {"original", 0.9}, {"written", 0.8}});
    output->reachable = false;
    make();
    // Five seconds with the server down leave the record and the volume as they were.
    world.advance(5.0);
    EXPECT_TRUE(record());
    EXPECT_EQ(volume(), 0.8f);
    output->reachable = true;
    // One retry interval after the server answers is enough for the restore.
    world.advance(Ducker::recoveryRetry);
    EXPECT_FLOAT_EQ(volume(), 0.9f);
    EXPECT_FALSE(record());
}

// The sound server restarts or stops answering as the dictation ends: the other programs'
// sound is given back once the server answers again, in this run or, after a quit, the next.
TEST_F(DuckerTest, ARestoreTheServerDidNotAnswerIsDoneOnceItDoes) {
    enum class When { restore, quit, duringTheFadeUp };
    struct Case {
        const char* name;
        When when;
    };
    for (const Case& c : std::vector<Case>{{"at the restore", When::restore},
                                           {"at a quit", When::quit},
                                           {"during the fade up", When::duringTheFadeUp}}) {
        SCOPED_TRACE(c.name);
        reset();
        Ducker& d = make();
        d.duck();
        finishFades();
        ASSERT_EQ(volume(), 0.2f);
        switch (c.when) {
        case When::restore:
            // The server stops answering just as the restore is asked for.
            output->reachable = false;
            d.restore();
            break;
        case When::quit:
            output->reachable = false;
            // Here the quick restore at a quit fails, and the ducker is then destroyed with the
            // record still saved.
            d.restoreImmediately();
            ducker.reset();
            break;
        case When::duringTheFadeUp:
            d.restore();
            world.runReady();
            for (int i = 0; i < 5; ++i)
                world.stepNext();
            // The server goes away after six of the twenty steps up: one in runReady and five
            // more.
            output->reachable = false;
            break;
        }
        finishFades();
        // In every case the volume is still below the original and the record stays for a later
        // try.
        EXPECT_LT(volume(), 0.8f);
        EXPECT_TRUE(record());

        output->reachable = true;
        if (c.when == When::quit)
            make();
        world.advance(2 * Ducker::recoveryRetry);
        EXPECT_FLOAT_EQ(volume(), 0.8f);
        EXPECT_FALSE(record());
    }
}

// The server comes up and the user dictates before the recovery asks again: the volume a
// crash left low is given back first, and the duck lowers from it. The record of the new duck
// is not taken for the old one.
TEST_F(DuckerTest, ADuckBeforeTheRecoveryRetriesRecoversFirst) {
    defaults->set(Ducker::pendingKey,
                  {{"uid", "alsa_output.speakers"}, {"original", 0.8}, {"written", 0.2}});
    // The device still holds the written 0.2, so the record matches, but the server is down at
    // make() and the recovery has to wait.
    output->devices[speakers].volume = 0.2f;
    output->reachable = false;
    Ducker& d = make();
    output->reachable = true;
    // The duck first writes 0.8 back and drops the old record, then fades from 0.8, as the order
    // of the two log lines shows.
    d.duck();
    world.runReady();
    for (int i = 0; i < 11; ++i)
        world.stepNext(); // the fade down ends before the recovery's next try
    EXPECT_EQ(volume(), 0.2f);
    EXPECT_EQ(logs(),
              (std::vector<std::string>{"ducker: restored the volume a previous run left ducked",
                                        "ducker: 0.80 \u2192 0.20"}));
    world.advance(2 * Ducker::recoveryRetry);
    EXPECT_EQ(volume(), 0.2f) << "the recovery does not undo the running duck";
    ASSERT_TRUE(record());
    // The record now belongs to the new duck and still names 0.8, so the restore returns to the
    // volume from before the crash.
    EXPECT_NEAR((*record())["original"].get<float>(), 0.8f, 1e-6);
    d.restore();
    finishFades();
    EXPECT_EQ(volume(), 0.8f);
    EXPECT_FALSE(record());
}

} // namespace
} // namespace talverin
