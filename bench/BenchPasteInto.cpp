// A dictation pasted into a real editor of another process (mousepad, a 1 KB document), on
// an X server, window manager and accessibility bus of the benchmark's own, with the user's
// clipboard held by another program: the inserter's time from the text in hand to the paste
// keys, each of its stages, the editor's read of the text after the keys, and the inserter's
// answer as its log line counts it. The key-down read and the snapshot of the user's clipboard
// are made first, as at a dictation's start, and the restore of the clipboard is waited out
// between dictations. Each figure is the median, the lowest and the highest of the dictations.
//
//   build/bench/BenchPasteInto
#include "TalverinCore/CoreLog.h"
#include "TalverinInsert/AXContext.h"
#include "TalverinInsert/Inserter.h"
#include "TalverinInsert/linux/AccessibilityAtspi.h"
#include "TalverinInsert/linux/AccessibleDesktop.h"
#include "TalverinInsert/linux/KeyPostingXTest.h"
#include "TalverinInsert/linux/PasteboardX11.h"
#include "TalverinInsert/linux/RealPrograms.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace talverin {
namespace {

constexpr int dictations = 20;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The milliseconds spent in each stage of one insertion, by the stage's name.
struct StageTimes {
    std::map<std::string, double> ms;
    template <typename Call> auto time(const std::string& stage, Call call) {
        const auto start = Clock::now();
        struct Add {
            StageTimes& times;
            const std::string& stage;
            Clock::time_point start;
            ~Add() { times.ms[stage] += msSince(start); }
        } add{*this, stage, start};
        return call();
    }
};

// The clipboard as the inserter uses it, each call timed: everything before the key is taking
// and checking the clipboard; waiting until the editor has read the text is the editor's time.
class TimedPasteboard final : public PasteboardAccessing {
public:
    TimedPasteboard(PasteboardAccessing& board, StageTimes& times)
        : m_board(board), m_times(times) {
        m_board.onServed = [this](std::int64_t changeCount) {
            if (onServed)
                onServed(changeCount);
        };
    }
    std::int64_t changeCount() override {
        return m_times.time("clipboard", [&] { return m_board.changeCount(); });
    }
    Result<PasteboardTypeLists, PasteboardError> itemTypes() override {
        return m_times.time("clipboardRead", [&] { return m_board.itemTypes(); });
    }
    Result<std::vector<ClipItem>, PasteboardError> readItems(std::int64_t maxBytes) override {
        return m_times.time("clipboardRead", [&] { return m_board.readItems(maxBytes); });
    }
    Result<void, PasteboardError> write(const std::vector<ClipItem>& items) override {
        return m_times.time("clipboard", [&] { return m_board.write(items); });
    }
    bool waitServed(std::int64_t changeCount, double timeout) override {
        return m_times.time("served", [&] { return m_board.waitServed(changeCount, timeout); });
    }
    bool handOff() override { return m_board.handOff(); }
    void serveOn(std::function<bool(std::function<void()>)> post) override {
        m_board.serveOn(std::move(post));
    }

private:
    PasteboardAccessing& m_board;
    StageTimes& m_times;
};

// The keys, each timed: finding the layout's paste key, and posting the chord.
class TimedKeys final : public KeyPosting, public PasteKeyResolver {
public:
    TimedKeys(KeyPostingXTest& keys, StageTimes& times) : m_keys(keys), m_times(times) {}
    bool postPaste(std::uint16_t keyCode) override {
        return m_times.time("key", [&] { return m_keys.postPaste(keyCode); });
    }
    TypingResult typeText(const std::string& text) override { return m_keys.typeText(text); }
    std::uint16_t pasteKey() override {
        return m_times.time("pasteKey", [&] { return m_keys.pasteKey(); });
    }

private:
    KeyPostingXTest& m_keys;
    StageTimes& m_times;
};

// A 1 KB letter of plain prose lines.
std::string letter() {
    std::string text;
    while (text.size() < 1000)
        text += "The figures for the quarter are in the shared folder, with last year's beside "
                "them.\n";
    return text + "Dear team, ";
}

// The editor's document and settings, removed afterwards.
struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/talverin-bench.XXXXXX";
        path = ::mkdtemp(name) ? name : "/tmp";
    }
    ~Folder() {
        if (path != "/tmp")
            std::filesystem::remove_all(path);
    }
};

struct Spread {
    double median = 0;
    double lowest = 0;
    double highest = 0;
};

Spread spreadOf(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void BM_PasteIntoEditor(benchmark::State& state) {
    if (!test::installed("mousepad") || !test::installed("openbox") || !test::installed("xclip")) {
        state.SkipWithError("mousepad, openbox or xclip is not installed");
        return;
    }
    test::RealTimeLoop loop;
    test::PrivateXServer server{"1280x1024x24"};
    if (server.display().empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    test::AccessibleDesktop desktop(server.display());
    if (!desktop.waitForLauncher() || !desktop.enableAccessibility() || !desktop.startRegistry() ||
        !desktop.listenForFocus()) {
        state.SkipWithError("no accessibility bus");
        return;
    }
    desktop.watchRegistrations();
    test::ScreenWatch screen(server.display());
    test::RealProgram windowManager({"openbox", "--sm-disable"});
    if (!screen.waitUntil([&] { return screen.hasWindowManager(); })) {
        state.SkipWithError("openbox did not start");
        return;
    }
    Folder folder;
    std::ofstream(folder.path + "/letter.txt") << letter();
    const std::string home = folder.path + "/home";
    test::RealProgram editor({"mousepad", "--disable-server", folder.path + "/letter.txt"},
                             {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                              "GDK_BACKEND=x11", "LC_ALL=C.UTF-8"});
    const auto registered = desktop.waitForRegistration(90);
    if (!registered || !screen.waitUntil([&] { return screen.activePid() == editor.pid(); }) ||
        !desktop.waitForFieldFocus(*registered, 90)) {
        state.SkipWithError("mousepad did not show its focused field");
        return;
    }
    // The user's clipboard, held by another program.
    test::RealProgram owner({"sh", "-c", "printf ORIGINAL | xclip -selection clipboard -quiet"});

    // The inserter's line for each dictation would drown the figures; its time is kept.
    std::vector<double> logged;
    struct Quiet {
        CoreLog::Sink previous = CoreLog::sink();
        explicit Quiet(std::vector<double>& logged) {
            CoreLog::setSink([&logged](const std::string& line) {
                const auto at = line.rfind(" ms=");
                if (line.starts_with("Inserter: paste ") && at != std::string::npos)
                    logged.push_back(std::stod(line.substr(at + 4)));
            });
        }
        ~Quiet() { CoreLog::setSink(previous); }
    } quiet(logged);

    auto board = PasteboardX11::create(server.display());
    auto keys = KeyPostingXTest::create(std::make_shared<SyntheticInput>(), server.display());
    if (!board || !keys) {
        state.SkipWithError("no X connection");
        return;
    }
    AccessibilityAtspi accessibility([] { return true; }, server.display(), "org.talverin.bench");
    SecureInputNone secure;
    StageTimes times;
    TimedPasteboard timedBoard(**board, times);
    TimedKeys timedKeys(**keys, times);
    Inserter inserter(Inserter::Services{accessibility, timedBoard, timedKeys, timedKeys, secure,
                                         "org.talverin.bench"});
    const auto probe = inserter.probe;
    Clock::time_point taken;
    inserter.probe = [&](const DictationContext& context) {
        if (times.ms.find("queue") == times.ms.end())
            times.ms["queue"] = msSince(taken);
        return times.time("focus", [&] { return probe(context); });
    };
    AXContext reader(accessibility, secure);

    std::map<std::string, std::vector<double>> stages;
    std::vector<double> total;
    int failed = 0;
    for (auto _ : state) {
        for (int i = 0; i < dictations; ++i) {
            const DictationContext context = reader.read(AXContext::defaultTimeoutMs);
            inserter.prepare();
            // The user speaks; the snapshot is taken meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            times.ms.clear();
            const auto start = Clock::now();
            taken = start;
            auto outcome = inserter.insert("Hello there. ", context);
            while (!outcome.isReady())
                std::this_thread::yield();
            total.push_back(msSince(start));
            if (outcome.peek()->kind() != InsertOutcome::Kind::inserted)
                ++failed;
            for (const char* stage :
                 {"queue", "focus", "clipboard", "clipboardRead", "pasteKey", "key", "served"})
                stages[stage].push_back(times.ms[stage]);
            // The user's clipboard comes back before the next dictation.
            std::this_thread::sleep_for(
                std::chrono::duration<double>(Inserter::restoreDelay + 0.3));
        }
    }
    const auto report = [&](const std::string& name, const std::vector<double>& values) {
        const Spread spread = spreadOf(values);
        state.counters[name + "_ms"] = spread.median;
        state.counters[name + "Min_ms"] = spread.lowest;
        state.counters[name + "Max_ms"] = spread.highest;
    };
    report("total", total);
    report("logged", logged);
    for (const auto& [stage, values] : stages)
        report(stage, values);
    // The text in hand until the editor has the keys: every stage but the editor's read.
    std::vector<double> toKeys;
    for (std::size_t i = 0; i < total.size(); ++i) {
        double sum = 0;
        for (const auto& [stage, values] : stages)
            sum += stage == "served" ? 0 : values[i];
        toKeys.push_back(sum);
    }
    report("toKeys", toKeys);
    state.counters["failed"] = failed;
}
BENCHMARK(BM_PasteIntoEditor)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace talverin
