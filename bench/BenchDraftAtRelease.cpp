// From the key's release to the on-device draft handed to the inserter, for a user without the
// cloud: the application's dictation controller with its real live draft over the real
// pocketsphinx recogniser and its en-US model; the key, the microphone, the context, the pill
// and the inserter are the tests' fakes. The microphone's fake is fed espeak-ng's speech in
// blocks of 5 ms, in real time, as the real microphone hands them over while it records, from
// the press until the post-roll is over, and answers the stop once the block that reaches past
// the post-roll is in. The figure splits into the post-roll (until the clip is in hand), the
// draft's finish and what is left (our own hops to the inserter); the draft's finish splits
// into the recogniser's stages, from its log line: the audio still queued when the end came,
// the end of the utterance, the lattice, the best path over it with the word posteriors (the
// decoder makes both in one search), reading the words and their posteriors for the
// confidence, and the queues between the recogniser and the main thread. The goal: the text
// within the post-roll and 20 ms. Needs the en-US model, espeak-ng and sox:
// build/bench/BenchDraftAtRelease
#include "Runtime/MainQueue.h"
#include "Runtime/linux/SystemEventLoop.h"
#include "Talverin/Dictation/DictatingNull.h"
#include "TalverinAudio/WavFile.h"
#include "TalverinSpeech/LiveDraft.h"
#include "TalverinSpeech/linux/SpeechRecognizersPocketsphinx.h"
#include "ReleaseRig.h"
#include "support/LogLines.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace talverin {
namespace {

const std::filesystem::path modelRoot = "/usr/share/pocketsphinx/model";
constexpr std::size_t blockSize = 80; // 5 ms at 16 kHz, the microphone's block while recording
constexpr double leadSeconds = 0.3;   // the key is down a moment before the first word
constexpr double tailSeconds = 0.2;   // and is released a moment after the last

// The sentence as espeak-ng says it, at 16 kHz mono; empty when it cannot be made.
std::vector<float> spoken(const std::string& sentence) {
    char folder[] = "/tmp/talverin-bench-XXXXXX";
    if (!mkdtemp(folder))
        return {};
    const std::string raw = std::string(folder) + "/raw.wav";
    const std::string wav = std::string(folder) + "/speech.wav";
    const std::string command = "espeak-ng -w '" + raw + "' '" + sentence + "' && sox '" + raw +
                                "' -r 16000 -c 1 -b 16 '" + wav + "' >/dev/null 2>&1";
    std::vector<float> samples;
    if (std::system(command.c_str()) == 0)
        if (auto file = WavFile::read(wav); file.ok())
            samples = file->samples;
    std::filesystem::remove_all(folder);
    return samples;
}

// The figures of one dictation, in milliseconds.
struct Dictation {
    double total = 0;      // release -> text handed to the inserter
    double clip = 0;       // release -> clip in hand (the post-roll)
    double draft = 0;      // finish() -> draft in hand on the main thread
    double lastAudio = 0;  // the end of audio queued -> the decoder reaches it
    double endOfUtt = 0;   // the utterance's end: the last frames and the first pass's end
    double lattice = 0;    // the lattice built from the first pass's word ends
    double search = 0;     // the best path over it, with every word's posterior
    double words = 0;      // the words and their posteriors read for the confidence
    double recognizer = 0; // the end of audio queued -> the final result made
    double queues = 0;     // the rest of the draft's finish: the hops between the threads
    double own = 0;        // the rest: the clip and the draft to the inserter
};

void BM_DraftAtRelease(benchmark::State& state, const std::string& sentence) {
    const std::vector<float> words = spoken(sentence);
    if (words.empty() || SpeechRecognizersPocketsphinx::models(modelRoot).count("en-US") != 1) {
        state.SkipWithError("needs the en-US model, espeak-ng and sox");
        return;
    }
    SystemEventLoop loop;
    Runtime::install(&loop);
    {
        test::LogLines log;
        auto liveDraft =
            std::make_shared<LiveDraft>(std::make_shared<SpeechRecognizersPocketsphinx>(modelRoot));
        bench::ReleaseRig rig(liveDraft,
                              std::make_shared<DictatingNull>("no cloud: the draft is measured"));
        auto& [keyTap, mic, reader, inserter, services] = rig;
        const int postRollMs = services->timing.postRollMs;
        auto controller = rig.startController();

        // As at launch: the model is loaded before the first press.
        bool failed = false;
        liveDraft->prewarm({"en"});
        if (!loop.runUntil([&] { return !log.starting("pocketsphinx: ").empty(); }, 30) ||
            log.starting("pocketsphinx: ").back().find("does not load") != std::string::npos) {
            state.SkipWithError("the en-US model does not load");
            failed = true;
        }

        const double holdSeconds =
            leadSeconds + static_cast<double>(words.size()) / 16000 + tailSeconds;
        std::vector<float> speech(static_cast<std::size_t>(leadSeconds * 16000), 0.0f);
        speech.insert(speech.end(), words.begin(), words.end());
        speech.resize(static_cast<std::size_t>((holdSeconds + postRollMs / 1000.0) * 16000) +
                          blockSize,
                      0.0f);
        std::vector<Dictation> runs;
        std::string text;
        for (auto _ : state) {
            if (failed)
                break;
            const std::size_t finalsBefore = log.starting("pocketsphinx: final").size();
            // The clip is answered once the block that reaches past the post-roll is in.
            mic->endAnswers.push(
                CapturedClip(std::vector<float>(
                                 speech.begin(),
                                 speech.begin() + static_cast<std::ptrdiff_t>(
                                                      (holdSeconds + postRollMs / 1000.0) * 16000)),
                             true, static_cast<std::int64_t>(holdSeconds * 1000 + postRollMs)),
                (postRollMs + 5) / 1000.0);
            std::atomic<bool> feeding = true;
            keyTap->sendPress();
            std::thread feeder([&] {
                // Each block is handed over once its last sample has been captured.
                auto next = std::chrono::steady_clock::now();
                for (std::size_t at = 0; feeding && at + blockSize <= speech.size();
                     at += blockSize) {
                    next += std::chrono::microseconds(5000);
                    std::this_thread::sleep_until(next);
                    mic->deliver(
                        MicBuffer(std::vector<float>(
                                      speech.begin() + static_cast<std::ptrdiff_t>(at),
                                      speech.begin() + static_cast<std::ptrdiff_t>(at + blockSize)),
                                  0.5f, Clock::uptime() - 0.005));
                }
            });
            const std::optional<double> released = rig.holdAndRelease(loop, log, holdSeconds);
            feeding = false;
            feeder.join();
            const auto finals = log.starting("pocketsphinx: final");
            if (!released || finals.size() <= finalsBefore) {
                state.SkipWithError("no draft reached the inserter");
                failed = true;
                break;
            }
            const std::string line = log.starting("Dictation: ").back();
            const std::string& final = finals.back();
            Dictation run;
            run.total = (inserter->insertions().back().time - *released) * 1000;
            run.clip = bench::millisecondsAfter(line, "end");
            run.draft = bench::millisecondsAfter(line, "draft");
            run.recognizer = bench::millisecondsAfter(final, "final");
            run.lastAudio = bench::millisecondsAfter(final, "the last audio");
            run.endOfUtt = bench::millisecondsAfter(final, "end of utterance");
            run.lattice = bench::millisecondsAfter(final, "lattice");
            run.search = bench::millisecondsAfter(final, "best path and posteriors");
            run.words = bench::millisecondsAfter(final, "words");
            run.queues = run.draft - run.recognizer;
            run.own = run.total - run.clip - run.draft;
            runs.push_back(run);
            text = inserter->insertions().back().text;
            state.SetIterationTime(run.total / 1000);
            // The result pill's hold and the next press's start are not what is measured.
            loop.runUntil([&] { return !controller->hasSession(); }, 5);
        }
        if (!failed && !runs.empty()) {
            auto med = [&](double Dictation::*field) {
                std::vector<double> values;
                for (const auto& run : runs)
                    values.push_back(run.*field);
                return bench::median(values);
            };
            double worst = 0;
            std::vector<double> beyond;
            for (const auto& run : runs) {
                worst = std::max(worst, run.total - postRollMs);
                beyond.push_back(run.total - postRollMs);
            }
            state.counters["total_ms"] = med(&Dictation::total);
            state.counters["postRoll_ms"] = postRollMs;
            state.counters["clip_ms"] = med(&Dictation::clip);
            state.counters["draft_ms"] = med(&Dictation::draft);
            state.counters["recognizer_ms"] = med(&Dictation::recognizer);
            state.counters["lastAudio_ms"] = med(&Dictation::lastAudio);
            state.counters["endOfUtterance_ms"] = med(&Dictation::endOfUtt);
            state.counters["lattice_ms"] = med(&Dictation::lattice);
            state.counters["search_ms"] = med(&Dictation::search);
            state.counters["words_ms"] = med(&Dictation::words);
            state.counters["queues_ms"] = med(&Dictation::queues);
            state.counters["own_ms"] = med(&Dictation::own);
            state.counters["beyondPostRoll_ms"] = bench::median(beyond);
            state.counters["beyondPostRollMax_ms"] = worst;
            state.SetLabel("medians; the draft: \"" + text + "\"");
        }
    }
    Runtime::install(nullptr);
}
// The final search grows with the dictation: a short one and one of about three seconds.
BENCHMARK_CAPTURE(BM_DraftAtRelease, helloWorld, std::string("Hello world."))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK_CAPTURE(BM_DraftAtRelease, threeSeconds,
                  std::string("Hello world, this is a test of the dictation system."))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

} // namespace
} // namespace talverin
