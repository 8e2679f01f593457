// The on-device recogniser: how fast its decoder runs on 10 s of espeak-ng speech (the real-time
// factor: decoding time over audio time; the live draft's backlog needs well under 1), on the
// small pages the model is loaded on and with it moved onto large pages; what the move costs
// every other thread of the process while it runs; and how much resident memory a loaded model
// adds (about 94 MB expected). Needs the en-US model, espeak-ng and sox:
// build/bench/BenchPocketsphinx
#include "Runtime/LargePages.h"
#include "TalverinAudio/WavFile.h"
#include "TalverinSpeech/linux/SpeechRecognizersPocketsphinx.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

namespace talverin {
namespace {

const std::filesystem::path modelRoot = "/usr/share/pocketsphinx/model";

// 10 s of speech at 16 kHz mono as 16-bit samples; empty when it cannot be made.
std::vector<std::int16_t> tenSecondsOfSpeech() {
    char folder[] = "/tmp/talverin-bench-XXXXXX";
    if (!mkdtemp(folder))
        return {};
    const std::string raw = std::string(folder) + "/raw.wav";
    const std::string wav = std::string(folder) + "/speech.wav";
    const std::string command =
        "espeak-ng -w '" + raw +
        "' 'Good morning. Please send the report to the team before the meeting on Friday, "
        "and call me back when you have read it.' && sox '" +
        raw + "' -r 16000 -c 1 -b 16 '" + wav + "' repeat 5 trim 0 10 >/dev/null 2>&1";
    std::vector<std::int16_t> samples;
    if (std::system(command.c_str()) == 0)
        if (auto file = WavFile::read(wav); file.ok())
            if (auto pcm =
                    DraftAudio::buffer(file->samples, {16000, 1, DraftSampleFormat::int16, false}))
                samples = std::get<std::vector<std::int16_t>>(pcm->samples);
    std::filesystem::remove_all(folder);
    return samples;
}

double residentMB() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double anonymousLargePagesMB() {
    double kilobytes = 0;
    if (FILE* rollup = std::fopen("/proc/self/smaps_rollup", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, rollup))
            if (std::sscanf(line, "AnonHugePages: %lf kB", &kilobytes) == 1)
                break;
        std::fclose(rollup);
    }
    return kilobytes / 1024;
}

enum class Pages { small, large };

// The en-US recogniser, loaded on a thread of its own as the live draft's queue loads it, so its
// memory is the thread's own; with `large`, that memory then moved onto large pages as the
// application once did. None without the model. A process loads the model once for a figure:
// a second load reuses the memory the first one freed.
std::shared_ptr<SpeechRecognizer> loaded(SpeechRecognizersPocketsphinx& recognizers, Pages pages,
                                         const std::function<void()>& duringMove = {}) {
    auto english = recognizers.recognizer("en-US");
    bool available = false;
    std::thread([&] {
        const LargePages before = LargePages::mark();
        available = english && english->isAvailable();
        if (available && pages == Pages::large) {
            if (duringMove)
                duringMove();
            before.moveNewMemory();
        }
    }).join();
    return available ? english : nullptr;
}

// Decoding on either kind of page: wall time, and the process's CPU time over the same span
// (the figure a busy machine disturbs less), each over the audio's 10 s.
void BM_DecodeTenSecondsOfSpeech(benchmark::State& state) {
    const auto pages = static_cast<Pages>(state.range(0));
    auto speech = tenSecondsOfSpeech();
    SpeechRecognizersPocketsphinx recognizers(modelRoot);
    auto english = loaded(recognizers, pages);
    if (speech.size() != 160000 || !english) {
        state.SkipWithError("needs the en-US model, espeak-ng and sox");
        return;
    }
    double decoding = 0;
    double cpu = 0;
    for (auto _ : state) {
        std::mutex mutex;
        std::condition_variable done;
        bool final = false;
        const auto began = std::chrono::steady_clock::now();
        const double cpuBegan = processCpuSeconds();
        auto channel = english->begin({}, [&](RecognitionReport report) {
            std::lock_guard lock(mutex);
            if (report.error || report.result->isFinal) {
                final = true;
                done.notify_all();
            }
        });
        for (std::size_t at = 0; at < speech.size(); at += 1600)
            channel->append(
                DraftPcmBuffer{english->nativeFormat(),
                               std::vector<std::int16_t>(
                                   speech.begin() + static_cast<std::ptrdiff_t>(at),
                                   speech.begin() + static_cast<std::ptrdiff_t>(at + 1600))});
        channel->endAudio();
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return final; });
        decoding += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        cpu += processCpuSeconds() - cpuBegan;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["real_time_factor"] = decoding / runs / 10;
    state.counters["cpu_real_time_factor"] = cpu / runs / 10;
    state.counters["large_pages_MB"] = anonymousLargePagesMB();
}
BENCHMARK(BM_DecodeTenSecondsOfSpeech)
    ->ArgName("large")
    ->Arg(static_cast<int>(Pages::small))
    ->Arg(static_cast<int>(Pages::large))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// What moving the loaded model onto large pages costs the rest of the process: meanwhile
// another thread maps, fills and unmaps 64 KB every 2 ms, as the sound server's client, a
// window's buffers and the HTTP client do. Each of those needs the address-space lock that the
// kernel's collapse holds.
void BM_LargePagesMoveStallsOtherThreads(benchmark::State& state) {
    double moveSeconds = 0;
    double worst = 0;
    double waited = 0;
    for (auto _ : state) {
        SpeechRecognizersPocketsphinx recognizers(modelRoot);
        std::atomic<bool> moving = false;
        std::atomic<bool> over = false;
        double runWorst = 0;
        double runWaited = 0;
        std::thread other([&] {
            while (!over) {
                const auto began = std::chrono::steady_clock::now();
                void* block = mmap(nullptr, 64 << 10, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (block != MAP_FAILED) {
                    std::memset(block, 1, 64 << 10);
                    munmap(block, 64 << 10);
                }
                const double took =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                if (moving) {
                    runWorst = std::max(runWorst, took);
                    // Beyond what the same work takes on an idle machine.
                    if (took > 0.005)
                        runWaited += took;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::chrono::steady_clock::time_point began;
        auto english = loaded(recognizers, Pages::large, [&] {
            began = std::chrono::steady_clock::now();
            moving = true;
        });
        moving = false;
        moveSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        over = true;
        other.join();
        if (!english) {
            state.SkipWithError("needs the en-US model");
            return;
        }
        worst = std::max(worst, runWorst);
        waited += runWaited;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["move_ms"] = moveSeconds / runs * 1e3;
    state.counters["other_thread_worst_ms"] = worst * 1e3;
    state.counters["other_thread_waited_ms"] = waited / runs * 1e3;
}
BENCHMARK(BM_LargePagesMoveStallsOtherThreads)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LoadedModelMemory(benchmark::State& state) {
    double added = 0;
    for (auto _ : state) {
        SpeechRecognizersPocketsphinx recognizers(modelRoot);
        const double before = residentMB();
        if (!loaded(recognizers, Pages::small)) {
            state.SkipWithError("needs the en-US model");
            return;
        }
        added += residentMB() - before;
    }
    state.counters["added_MB"] = added / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LoadedModelMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace talverin
