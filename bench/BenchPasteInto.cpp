// A dictation pasted into a real field of another process, on an X server, window manager and
// accessibility bus of the benchmark's own, with the user's clipboard held by another program:
// an editor (mousepad, a 1 KB document) and a Chromium textarea (1 KB and 1 MB). For each, the
// inserter's time from the text in hand to its answer, and to the moment the words show in the
// field as a screen reader sees it, asking for the text where they belong every few
// milliseconds on a connection of its own; and the inserter's stages until the paste keys, the
// field's read of the text after the keys, and the inserter's answer as its log line counts it.
// The release read of the field and the snapshot of the user's clipboard are made first, as in
// a dictation, and the user's clipboard is back before the next one. Each figure is the median,
// the lowest and the highest of the dictations.
//
//   build/bench/BenchPasteInto
#include "TalverinCore/CoreLog.h"
#include "TalverinInsert/AXContext.h"
#include "TalverinInsert/AXElementBox.h"
#include "TalverinInsert/Inserter.h"
#include "TalverinInsert/linux/AccessibilityAtspi.h"
#include "TalverinInsert/linux/AccessibleDesktop.h"
#include "TalverinInsert/linux/AtspiElementReads.h"
#include "TalverinInsert/linux/AtspiReader.h"
#include "TalverinInsert/linux/KeyPostingXTest.h"
#include "TalverinInsert/linux/PasteboardX11.h"
#include "TalverinInsert/linux/RealPrograms.h"
#include "TalverinInsert/linux/Xclip.h"
#include "DesktopRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <optional>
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
    bool postUndo() override { return m_keys.postUndo(); }
    TypingResult typeText(const std::string& text) override { return m_keys.typeText(text); }
    std::uint16_t pasteKey() override {
        return m_times.time("pasteKey", [&] { return m_keys.pasteKey(); });
    }

private:
    KeyPostingXTest& m_keys;
    StageTimes& m_times;
};

// A letter of plain prose lines, about `bytes` long.
std::string letter(std::size_t bytes = 1000) {
    std::string text;
    text.reserve(bytes + 100);
    while (text.size() < bytes)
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

// How long the watching client looks for the words: longer than the inserter waits for a paste
// to be read, so that a paste it gave up on still shows here if it lands at all.
constexpr double watchLimitMs = 1000 * (Inserter::restoreLimit + 5);
// The shortest pause after each of the watching client's answers before it asks again. A field
// of a megabyte takes tens of milliseconds a question, all of them on the thread that handles
// the paste: the client pauses as long as its last question took, so that it keeps the field's
// program busy at most half the time and does not itself hold back the words it waits for.
constexpr double watchPauseMs = 5;

// What the watching client saw of one dictation.
struct Sighting {
    // From the text in hand until the words were in the field; nothing when they never were.
    std::optional<double> shownMs;
    // Each question's round trip.
    std::vector<double> questionMs;
};

// Asks the field for its text from `caret`, where the words belong, as long as the words are,
// until that text is the words. The words are ASCII: as many characters as bytes.
Sighting watchForWords(AtspiBus& bus, const AtspiObject& field, std::int64_t caret,
                       const std::string& words, Clock::time_point start) {
    Sighting sighting;
    const auto from = static_cast<gint32>(caret);
    const auto to = static_cast<gint32>(caret + static_cast<std::int64_t>(words.size()));
    while (msSince(start) < watchLimitMs) {
        const auto asked = Clock::now();
        const auto reply = bus.call(field, AtspiInterface::text, "GetText",
                                    g_variant_new("(ii)", from, to), "(s)", 5000);
        const double took = msSince(asked);
        sighting.questionMs.push_back(took);
        const gchar* text = nullptr;
        if (reply.ok())
            g_variant_get(reply.value.get(), "(&s)", &text);
        if (text && words == text) {
            sighting.shownMs = msSince(start);
            break;
        }
        std::this_thread::sleep_for(
            std::chrono::duration<double, std::milli>(std::max(watchPauseMs, took)));
    }
    return sighting;
}

// The field's caret as the watching client reads it; nothing when the field does not say.
std::optional<std::int64_t> caretOf(AtspiBus& bus, const AtspiObject& field) {
    const auto reply =
        bus.call(field, AtspiInterface::properties, "Get",
                 g_variant_new("(ss)", AtspiInterface::text, "CaretOffset"), "(v)", 5000);
    if (!reply.ok())
        return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply.value.get(), "(v)", &value);
    std::optional<std::int64_t> caret;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        caret = g_variant_get_int32(value);
    if (value)
        g_variant_unref(value);
    return caret;
}

// Waits until the user's clipboard is back from under the pasted words, as another program
// reads it: it comes back a moment after the field took them. False when it did not.
bool waitForUsersClipboard(const std::string& display) {
    std::this_thread::sleep_for(std::chrono::duration<double>(Inserter::restoreDelay));
    const auto until = Clock::now() + std::chrono::duration<double>(Inserter::restoreLimit + 5);
    while (test::pasteClipboard(display, "UTF8_STRING") != "ORIGINAL") {
        if (Clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Dictations into the field that has the focus on `display`, each read at the release as the
// dictation controller reads it, then inserted by the real inserter while a screen reader's
// client watches for the words. Each dictation's words differ, so that the words of the one
// before never count as shown.
void dictate(benchmark::State& state, const std::string& display) {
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

    auto board = PasteboardX11::create(display);
    auto keys = KeyPostingXTest::create(std::make_shared<SyntheticInput>(), display);
    const auto watcher = AtspiBus::connect();
    if (!board || !keys || !watcher) {
        state.SkipWithError("no X connection or no accessibility bus");
        return;
    }
    AccessibilityAtspi accessibility([] { return true; }, display, "org.talverin.bench");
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
    std::vector<double> shown;
    std::vector<double> questions;
    int failed = 0;
    int unread = 0;
    int unseen = 0;
    int kept = 0;
    for (auto _ : state) {
        for (int i = 0; i < dictations; ++i) {
            const DictationContext context = reader.read(AXContext::defaultTimeoutMs);
            const auto* box =
                context.elementToken ? context.elementToken->as<AXElementBox>() : nullptr;
            const auto* field = box ? dynamic_cast<const AtspiHandle*>(box->element.get()) : nullptr;
            const auto caret = field ? caretOf(*watcher, field->object) : std::nullopt;
            // A release read that found no field leaves nothing to watch; it is counted.
            if (!caret) {
                ++unread;
                continue;
            }
            inserter.prepare();
            // The user speaks; the snapshot is taken meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const std::string words = "Hello there " + std::to_string(i + 1) + ". ";
            times.ms.clear();
            const auto start = Clock::now();
            taken = start;
            auto watch = std::async(std::launch::async, watchForWords, std::ref(*watcher),
                                    field->object, *caret, words, start);
            auto outcome = inserter.insert(words, context);
            while (!outcome.isReady())
                std::this_thread::yield();
            total.push_back(msSince(start));
            if (outcome.peek()->kind() != InsertOutcome::Kind::inserted)
                ++failed;
            for (const char* stage :
                 {"queue", "focus", "clipboard", "clipboardRead", "pasteKey", "key", "served"})
                stages[stage].push_back(times.ms[stage]);
            const Sighting sighting = watch.get();
            if (sighting.shownMs)
                shown.push_back(*sighting.shownMs);
            else
                ++unseen;
            questions.insert(questions.end(), sighting.questionMs.begin(),
                             sighting.questionMs.end());
            // The user's clipboard comes back before the next dictation.
            if (!waitForUsersClipboard(display))
                ++kept;
        }
    }
    const auto report = [&](const std::string& name, const std::vector<double>& values) {
        const Spread spread = spreadOf(values);
        state.counters[name + "_ms"] = spread.median;
        state.counters[name + "Min_ms"] = spread.lowest;
        state.counters[name + "Max_ms"] = spread.highest;
    };
    report("total", total);
    report("shown", shown);
    report("question", questions);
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
    state.counters["unread"] = unread;
    state.counters["unseen"] = unseen;
    state.counters["clipboardKept"] = kept;
}

// What is missing to dictate into `program` beside a window manager, with the clipboard held by
// another program; empty when nothing is.
std::string missingFor(const std::string& program, bench::BenchDesktop& session) {
    for (const std::string& needed : {program, std::string("openbox"), std::string("xclip")})
        if (!test::installed(needed))
            return needed + " is not installed";
    const char* missing = session.missing();
    return missing ? missing : "";
}

void BM_PasteIntoEditor(benchmark::State& state) {
    bench::BenchDesktop session("1280x1024x24");
    if (const auto missing = missingFor("mousepad", session); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    const test::PrivateXServer& server = session.server;
    test::AccessibleDesktop& desktop = *session.desktop;
    if (!desktop.listenForFocus()) {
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
    dictate(state, server.display());
}
BENCHMARK(BM_PasteIntoEditor)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same dictations into a Chromium textarea holding a letter of `state.range(0)` kilobytes,
// the caret at its end: a web engine's field, which takes a paste on its own time.
void BM_PasteIntoChromium(benchmark::State& state) {
    bench::BenchDesktop session("1280x1024x24");
    if (const auto missing = missingFor("chromium", session); !missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    const test::PrivateXServer& server = session.server;
    Folder folder;
    const std::string text = letter(static_cast<std::size_t>(state.range(0)) * 1024);
    bench::ChromiumTextarea browser(folder.path, text);
    {
        AccessibilityAtspi backend([] { return true; }, server.display(), "org.talverin.bench");
        if (!bench::ChromiumTextarea::waitForField(backend,
                                                   static_cast<std::int64_t>(text.size()))) {
            state.SkipWithError("chromium did not show the textarea");
            return;
        }
    }
    dictate(state, server.display());
}
BENCHMARK(BM_PasteIntoChromium)
    ->Arg(1)
    ->Arg(1024)
    ->ArgName("KB")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace talverin
