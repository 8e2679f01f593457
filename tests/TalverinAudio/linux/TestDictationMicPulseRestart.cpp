// labels: pulse
// resource-lock: private-pulse-server
#include "TalverinAudio/DictationMic.h"

#include "PulseTestSupport.h"
#include "Runtime/MainQueue.h"
#include "Runtime/Milliseconds.h"
#include "TalverinAudio/linux/AudioSystemPulse.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <string>

namespace talverin {
namespace {

using test::patience;
using test::shell;
using test::waitFor;

// A sound server of the test's own, in its own runtime folder, so that the test may kill it
// without disturbing any other test.
class PrivateServer {
public:
    PrivateServer() {
        char pattern[] = "/tmp/tlvpulse.XXXXXX";
        if (char* made = mkdtemp(pattern))
            m_folder = made;
        // Everything the test runs, the microphone included, talks to this server only.
        setenv("PULSE_SERVER", ("unix:" + m_folder + "/native").c_str(), 1);
    }

    ~PrivateServer() {
        kill(SIGTERM);
        shell("rm -rf '" + m_folder + "'");
    }

    bool start() {
        std::string command = "PULSE_RUNTIME_PATH='" + m_folder +
                              "' pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit "
                              "--use-pid-file=no --disable-shm=yes --log-target=file:'" +
                              m_folder +
                              "/pa.log' "
                              "--load=module-native-protocol-unix "
                              "--load='module-null-sink sink_name=vspk rate=16000 channels=1' "
                              "--load='module-remap-source master=vspk.monitor source_name=vmic' "
                              ">/dev/null 2>&1 & echo $!";
        m_pid = std::atoi(test::shellLine(command).c_str());
        if (m_pid <= 0 || !waitFor([] { return test::serverRuns(); }, patience))
            return false;
        shell("pactl set-default-source vmic");
        // Keeps the null sink rendering in small blocks, so new recordings get data at once.
        m_keeper = std::atoi(test::shellLine("pacat --record -d vspk.monitor --latency-msec=20 "
                                             ">/dev/null 2>&1 & echo $!")
                                 .c_str());
        return true;
    }

    // Sends the server a signal and nothing else (SIGSTOP, SIGCONT).
    void signal(int signal) const {
        if (m_pid > 0)
            ::kill(m_pid, signal);
    }

    void kill(int signal) {
        if (m_keeper > 0)
            ::kill(m_keeper, SIGTERM);
        if (m_pid > 0) {
            ::kill(m_pid, signal);
            waitFor([this] { return ::kill(m_pid, 0) != 0; }, patience);
        }
        m_pid = m_keeper = 0;
    }

private:
    std::string m_folder;
    int m_pid = 0;
    int m_keeper = 0;
};

class DictationMicPulseRestart : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::haveProgram("pulseaudio") || !test::haveProgram("pactl"))
            GTEST_SKIP() << "no PulseAudio";
        mic = std::make_unique<DictationMic>(
            std::make_shared<AudioSystemPulse>(PulseConnection::shared()), [] { return true; });
        mic->setOnBuffer([this](const MicBuffer&) { ++buffers; });
    }

    void TearDown() override { mic.reset(); }

    bool hasLine(const std::string& pattern) {
        std::regex re(pattern);
        for (const auto& line : log.lines())
            if (std::regex_match(line, re))
                return true;
        return false;
    }

    void awaitLine(const std::string& pattern, double seconds) {
        if (waitFor([&] { return hasLine(pattern); }, seconds))
            return;
        std::string lines;
        for (const auto& line : log.lines())
            lines += "\n  " + line;
        ADD_FAILURE() << "no line like: " << pattern << "\nlines:" << lines;
    }

    PrivateServer server;
    test::ThreadEventLoop loop;
    test::LogLines log;
    std::atomic<int> buffers = 0;
    std::unique_ptr<DictationMic> mic;
};

TEST_F(DictationMicPulseRestart, TheMicSurvivesNoServerAndAServerThatDiesMidCapture) {
    // No server yet: the preparation fails at once, and the microphone prepares by itself
    // once a server appears.
    auto started = Clock::uptime();
    auto prewarmed = mic->prewarm();
    ASSERT_FALSE(prewarmed);
    EXPECT_EQ(prewarmed.error(), MicError::noInput());
    // Without a server nothing is waited for: far less than one wait of the server.
    EXPECT_LT(Clock::uptime() - started, PulseConnection::waitLimit);
    awaitLine("mic: prewarm: no input device", patience);
    ASSERT_TRUE(server.start());
    awaitLine("mic: devices: prepared virtual input \\(systemDefault\\), 16000 Hz, 1 ch, in "
              "\\d+ ms",
              PulseConnection::retryInterval + patience);
    log.clear();

    ASSERT_TRUE(mic->begin());
    ASSERT_TRUE(waitFor([&] { return buffers >= 5; }, patience));

    server.kill(SIGKILL);
    awaitLine("mic: engine configuration changed during a capture", patience);
    auto clip = mic->end(300);
    ASSERT_TRUE(waitFor([&] { return clip.isReady(); }, patience)) << "the clip never ended";
    EXPECT_GT(clip.peek()->durationMs(), 0);
    awaitLine("mic: clip \\d+ ms, speech no .*, ended by deadline \\d+ ms after release", patience);
    awaitLine("mic: after capture: no input device left", patience);
    // The line comes just before the engine is torn down.
    EXPECT_TRUE(waitFor([&] { return mic->deviceName() == std::nullopt; }, patience));

    // Without a server a dictation fails at once.
    started = Clock::uptime();
    auto begun = mic->begin();
    ASSERT_FALSE(begun);
    EXPECT_EQ(begun.error(), MicError::noInput());
    // Without a server nothing is waited for: far less than one wait of the server.
    EXPECT_LT(Clock::uptime() - started, PulseConnection::waitLimit);
    awaitLine("mic: begin: no input device", patience);

    // The server comes back: the connection finds it and the microphone prepares again.
    ASSERT_TRUE(server.start());
    awaitLine("mic: devices: prepared virtual input \\(systemDefault\\), 16000 Hz, 1 ch, in "
              "\\d+ ms",
              PulseConnection::retryInterval + patience);
    int before = buffers;
    ASSERT_TRUE(mic->begin());
    ASSERT_TRUE(waitFor([&] { return buffers >= before + 5; }, patience));
    auto again = mic->end(100);
    ASSERT_TRUE(waitFor([&] { return again.isReady(); }, patience));
    EXPECT_GT(again.peek()->durationMs(), 50);
    // A fresh server may deliver the post-roll late; either end is a working microphone.
    awaitLine("mic: clip \\d+ ms, .*, ended by (post-roll|deadline) \\d+ ms after release",
              patience);
}

// How many recording streams the server has on the virtual microphone, corked or not.
int streamsOnVmic() {
    return std::atoi(
        test::shellLine("s=$(pactl list short sources | awk '$2==\"vmic\"{print $1}'); "
                        "pactl list short source-outputs | awk -v s=\"$s\" '$2==s' | "
                        "wc -l")
            .c_str());
}

// A server that stops answering (stopped, not gone: its socket stays open) costs a begin one
// budget, not a wait per request, and does not lose the dictation: the begin answers as
// started, and what the microphone hears once the server runs again is in the clip, which says
// that it started late. A dictation released while the server is still stopped ends with what
// it has, and nothing records once the server runs again.
TEST_F(DictationMicPulseRestart, AStoppedServerCostsABeginOneBudgetAndWhatFollowsIsKept) {
    ASSERT_TRUE(server.start());
    // The connection finds the server at its next try.
    ASSERT_TRUE(waitFor([&] { return static_cast<bool>(mic->prewarm()); }, patience));
    ASSERT_TRUE(mic->begin());
    ASSERT_TRUE(waitFor([&] { return buffers >= 3; }, patience));
    auto clip = mic->end(100);
    ASSERT_TRUE(waitFor([&] { return clip.isReady(); }, patience));
    EXPECT_EQ(clip.peek()->lateStartMs(), std::nullopt);
    awaitLine("mic: clip .*", patience);
    // The engine keeps its stream, corked, between dictations.
    EXPECT_EQ(streamsOnVmic(), 1);

    server.signal(SIGSTOP);
    // Four waits of the server in a row, as a begin without a budget made, took 8 s; one
    // budget is far less than a single such wait.
    auto started = Clock::uptime();
    ASSERT_TRUE(mic->begin());
    EXPECT_LT(Clock::uptime() - started, PulseConnection::waitLimit);
    awaitLine("mic: begin: no answer from the sound server within 500 ms, still starting for up "
              "to 10000 ms",
              patience);
    int before = buffers;
    server.signal(SIGCONT);
    ASSERT_TRUE(waitFor([&] { return buffers >= before + 5; }, patience));
    awaitLine("mic: started \\d+ ms after begin, once the sound server answered", patience);
    auto late = mic->end(100);
    ASSERT_TRUE(waitFor([&] { return late.isReady(); }, patience));
    EXPECT_GT(late.peek()->durationMs(), 0);
    // The server was stopped for the whole budget: nothing can have come before its end.
    ASSERT_TRUE(late.peek()->lateStartMs());
    EXPECT_GE(*late.peek()->lateStartMs(), wholeMs(DictationMic::waitBudget));

    // Released before the server answers, twice: the second begin does not wait again.
    log.clear();
    server.signal(SIGSTOP);
    for (int i = 0; i < 2; ++i) {
        started = Clock::uptime();
        ASSERT_TRUE(mic->begin());
        if (i == 1)
            EXPECT_LT(Clock::uptime() - started, DictationMic::waitBudget);
        auto released = mic->end(100);
        ASSERT_TRUE(waitFor([&] { return released.isReady(); }, patience));
        EXPECT_EQ(released.peek()->durationMs(), 0);
        ASSERT_TRUE(waitFor(
            [&] {
                return log.starting("mic: the late start ends: the capture ended first").size() ==
                       static_cast<std::size_t>(i + 1);
            },
            patience));
    }
    // The engine whose start the server had not answered is released: its start, which the
    // server takes as it runs again, cannot leave it recording.
    server.signal(SIGCONT);
    EXPECT_TRUE(waitFor([] { return streamsOnVmic() == 0; }, patience));

    // Once the server answers again the microphone records again.
    ASSERT_TRUE(mic->begin());
    before = buffers;
    ASSERT_TRUE(waitFor([&] { return buffers >= before + 3; }, patience));
    auto again = mic->end(100);
    ASSERT_TRUE(waitFor([&] { return again.isReady(); }, patience));
    EXPECT_GT(again.peek()->durationMs(), 0);
}

} // namespace
} // namespace talverin
