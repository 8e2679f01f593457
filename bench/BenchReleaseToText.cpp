// From the key's release to the text handed to the inserter, on the application's dictation
// controller with its real streaming Opus encoder and its real cloud client, over libcurl, to the
// backend stand-in on this machine (scripts/backend-standin); the key, the microphone, the
// context, the live draft, the pill and the inserter are the tests' fakes. The microphone's fake
// is fed 10 ms blocks of speech-like audio in real time while the key is held, and answers the
// stop after the post-roll, as the real one does. The figure splits into the post-roll, the
// encoder's finish, the server's time (the client's wait for the answer, from the transport's
// log line; the stand-in's checks of the clip count as the server's) and the rest: our own
// overhead, budget 20 ms. Needs python3 and opusinfo: build/bench/BenchReleaseToText
#include "Runtime/MainQueue.h"
#include "Runtime/linux/SystemEventLoop.h"
#include "Talverin/App/OpusStream.h"
#include "TalverinCloud/Backend.h"
#include "TalverinCloud/DictateClient.h"
#include "TalverinCloud/MemorySecrets.h"
#include "TalverinCloud/OpusTestSupport.h"
#include "TalverinCloud/linux/HttpTransportCurl.h"
#include "TalverinCloud/linux/StandinServer.h"
#include "ReleaseRig.h"
#include "fakes/LiveDraftingFake.h"
#include "support/LogLines.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace talverin {
namespace {

constexpr double holdSeconds = 2.0;
constexpr std::size_t blockSize = 160; // 10 ms at 16 kHz

// The session's encoder, its finish timed where it runs.
class TimedFinish final : public ClipEncoding {
public:
    TimedFinish(std::shared_ptr<ClipEncoding> inner, std::atomic<double>& took)
        : m_inner(std::move(inner)), m_took(took) {}

    void append(const MicBuffer& buffer) override { m_inner->append(buffer); }
    std::vector<std::uint8_t> finish() override {
        const auto start = std::chrono::steady_clock::now();
        auto bytes = m_inner->finish();
        m_took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return bytes;
    }
    void cancel() override { m_inner->cancel(); }

private:
    std::shared_ptr<ClipEncoding> m_inner;
    std::atomic<double>& m_took;
};

void BM_ReleaseToInserter(benchmark::State& state) {
    SystemEventLoop loop;
    Runtime::install(&loop);
    {
        test::LogLines log;
        test::StandinServer server;
        auto backend = std::make_shared<Backend>(
            server.url(), server.key(), std::make_shared<HttpTransportCurl>(Backend::userAgent()),
            std::make_shared<MemorySecrets>(), [] { return true; });
        bench::ReleaseRig rig(std::make_shared<test::LiveDraftingFake>(),
                              std::make_shared<DictateClient>(backend, DictateClient::defaultBudget,
                                                              [] { return true; }));
        auto& [keyTap, mic, reader, inserter, services] = rig;
        reader->fallback.before = "Hello ";
        std::atomic<double> finishSeconds = 0;
        services->makeEncoder = [&finishSeconds] {
            return std::make_shared<TimedFinish>(
                std::make_shared<OpusStream>(std::make_shared<StreamingOpus>()), finishSeconds);
        };
        const int postRollMs = services->timing.postRollMs;
        auto controller = rig.startController();

        const std::vector<float> speech =
            test::speechLike(static_cast<std::size_t>((holdSeconds + postRollMs / 1000.0) * 16000));
        std::vector<double> totals, ends, finishes, servers, owns;
        bool failed = false;
        for (auto _ : state) {
            mic->endAnswers.push(
                CapturedClip(speech, true,
                             static_cast<std::int64_t>(holdSeconds * 1000 + postRollMs)),
                postRollMs / 1000.0);
            // The microphone's blocks, in real time from the press until the post-roll is
            // over; blocks outside the capture are dropped, as the real one sends none.
            std::atomic<bool> feeding = true;
            std::thread feeder([&] {
                auto next = std::chrono::steady_clock::now();
                for (std::size_t at = 0; feeding && at + blockSize <= speech.size();
                     at += blockSize) {
                    mic->deliver(
                        MicBuffer(std::vector<float>(
                                      speech.begin() + static_cast<std::ptrdiff_t>(at),
                                      speech.begin() + static_cast<std::ptrdiff_t>(at + blockSize)),
                                  0.5f, Clock::uptime()));
                    next += std::chrono::milliseconds(10);
                    std::this_thread::sleep_until(next);
                }
            });
            keyTap->sendPress();
            const std::optional<double> released = rig.holdAndRelease(loop, log, holdSeconds);
            feeding = false;
            feeder.join();
            const auto transport = log.starting("Cloud: dictate transport: ");
            if (!released || transport.empty()) {
                state.SkipWithError(
                    "no text reached the inserter: run inside scripts/desktop-session, with "
                    "python3 and opusinfo installed");
                failed = true;
                break;
            }
            const std::string line = log.starting("Dictation: ").back();
            const double total = (inserter->insertions().back().time - *released) * 1000;
            const double end = bench::millisecondsAfter(line, "end");
            const double finish = finishSeconds * 1000;
            const double server = bench::millisecondsAfter(transport.back(), "wait for response");
            state.SetIterationTime(total / 1000);
            totals.push_back(total);
            ends.push_back(end);
            finishes.push_back(finish);
            servers.push_back(server);
            owns.push_back(total - postRollMs - finish - server);
            // The result pill's hold and the next press's start are not what is measured.
            loop.runUntil([&] { return !controller->hasSession(); }, 5);
        }
        if (!failed) {
            state.counters["total_ms"] = bench::median(totals);
            state.counters["postRoll_ms"] = postRollMs;
            state.counters["end_ms"] = bench::median(ends);
            state.counters["encoderFinish_ms"] = bench::median(finishes);
            state.counters["server_ms"] = bench::median(servers);
            state.counters["own_ms"] = bench::median(owns);
            state.counters["ownMax_ms"] = *std::max_element(owns.begin(), owns.end());
            state.SetLabel("medians; own = total - post-roll - encoder finish - server");
        }
    }
    Runtime::install(nullptr);
}
BENCHMARK(BM_ReleaseToInserter)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
} // namespace talverin
