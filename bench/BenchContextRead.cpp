// The read of the focused field at key-down and the inserter's focus check, against a real
// editor of another process (mousepad: a text view behind a few hundred menu items) on an X
// server and accessibility bus of the benchmark's own. Each figure is the median and the worst
// of 20 reads, with the editor focused before the backend starts (no focus event ever names
// its field) and after, on an idle machine and with every core kept busy. A read counts as
// failed when it came back hung or expired.
//
// The key-down read of the same editor holding documents from a kilobyte to ten megabytes
// shows that a read costs the window around the caret, not the document.
//
//   build/bench/BenchContextRead
#include "Runtime/Unicode.h"
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXContext.h"
#include "TalverinInsert/AXSession.h"
#include "TalverinInsert/SecureInput.h"
#include "TalverinInsert/linux/AccessibilityAtspi.h"
#include "TalverinInsert/linux/AtspiElementReads.h"
#include "TalverinInsert/linux/AccessibleDesktop.h"
#include "support/LinuxTestSupport.h"
#include "DesktopRig.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talverin {
namespace {

constexpr int reads = 20;

// A program started with the benchmark's display and bus, ended with it.
class Child {
public:
    explicit Child(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

// Busy loops on every core while it lives.
class Load {
public:
    Load() {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < 2 * cores; ++i)
            m_loops.push_back(std::make_unique<Child>(
                std::vector<std::string>{"sh", "-c", "while :; do :; done"}));
    }

private:
    std::vector<std::unique_ptr<Child>> m_loops;
};

struct Figures {
    double median = 0;
    double worst = 0;
    int failed = 0;
};

template <typename Read> Figures measure(Read read) {
    std::vector<double> times;
    Figures figures;
    for (int i = 0; i < reads; ++i) {
        const auto started = std::chrono::steady_clock::now();
        if (!read())
            ++figures.failed;
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
    }
    std::sort(times.begin(), times.end());
    figures.median = times[times.size() / 2];
    figures.worst = times.back();
    return figures;
}

void report(benchmark::State& state, const std::string& name, const Figures& figures) {
    state.counters[name + "_median_ms"] = figures.median;
    state.counters[name + "_worst_ms"] = figures.worst;
    state.counters[name + "_failed"] = figures.failed;
}

using bench::BenchDesktop;

enum class Order { fieldFirst, backendFirst };

void BM_ContextRead(benchmark::State& state) {
    const auto order = static_cast<Order>(state.range(0));
    const bool loaded = state.range(1) != 0;
    BenchDesktop desktop;
    if (const char* missing = desktop.missing()) {
        state.SkipWithError(missing);
        return;
    }
    const test::PrivateXServer& server = desktop.server;
    const auto trusted = [] { return true; };
    std::unique_ptr<AccessibilityAtspi> backend;
    if (order == Order::backendFirst)
        backend = std::make_unique<AccessibilityAtspi>(trusted, server.display());
    ::setenv("GDK_BACKEND", "x11", 1);
    Child editor({"mousepad", "--disable-server"});
    SecureInputNone secure;
    // The editor is ready once its field can be read at all, however slowly.
    const auto ready = [&] {
        AccessibilityAtspi probe(trusted, server.display());
        AXContext reader(probe, secure);
        return reader.read(1000).elementToken.has_value();
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > until) {
            state.SkipWithError("mousepad did not show a focused field");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!backend)
        backend = std::make_unique<AccessibilityAtspi>(trusted, server.display());
    std::unique_ptr<Load> load = loaded ? std::make_unique<Load>() : nullptr;
    for (auto _ : state) {
        AXContext reader(*backend, secure);
        report(state, "keyDown", measure([&] {
                   const auto context = reader.read(AXContext::defaultTimeoutMs);
                   return context.elementToken.has_value();
               }));
        report(state, "focusCheck", measure([&] {
                   AXSession session(*backend, 100, std::nullopt);
                   const auto app = session.focusedApplication();
                   return app && session.focusedElement(app->element) && !session.hung();
               }));
    }
}

// A document of prose lines with a character outside the Basic Multilingual Plane in every
// line, `bytes` long.
std::string proseDocument(std::size_t bytes) {
    const std::string line = "Meeting notes \U0001F600 for the week, nothing urgent to report.\n";
    std::string text;
    text.reserve(bytes + line.size());
    while (text.size() < bytes)
        text += line;
    return text;
}

enum class Caret { atTheEnd, inTheMiddle };

// The key-down read of mousepad's field holding a document of `state.range(0)` kilobytes, with
// the caret at its end or in its middle: the median and the worst of 20 reads, and the bytes
// of answers one read cost on the accessibility bus.
void BM_LongDocumentRead(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    const auto caret = static_cast<Caret>(state.range(1));
    BenchDesktop desktop;
    if (const char* missing = desktop.missing()) {
        state.SkipWithError(missing);
        return;
    }
    const test::PrivateXServer& server = desktop.server;
    char folder[] = "/tmp/tlv-bench-doc.XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(folder) + "/document.txt";
    const std::string text = proseDocument(bytes);
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    ::setenv("GDK_BACKEND", "x11", 1);
    Child editor({"mousepad", "--disable-server", path});
    const auto trusted = [] { return true; };
    AccessibilityAtspi backend(trusted, server.display());
    SecureInputNone secure;
    const auto characters = static_cast<std::int64_t>(Unicode::codePointCount(text));
    // The editor is ready once its field holds the whole document.
    AXElement field;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        AXSession session(backend, 1000, std::nullopt);
        if (const auto app = session.focusedApplication())
            if ((field = session.focusedElement(app->element)))
                if (AXCast::number(session.copy(field, "AXNumberOfCharacters")) == characters)
                    break;
        if (std::chrono::steady_clock::now() > until) {
            state.SkipWithError("mousepad did not show the document");
            std::filesystem::remove_all(folder);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const std::int64_t at = caret == Caret::atTheEnd ? characters : characters / 2;
    backend.set(field, "AXSelectedTextRange", AXRange{at, 0});
    for (auto _ : state) {
        AXContext reader(backend, secure);
        const auto was = backend.busTraffic();
        reader.read(AXContext::defaultTimeoutMs);
        state.counters["answerKB"] =
            static_cast<double>(backend.busTraffic().answerBytes - was.answerBytes) / 1024;
        report(state, "keyDown", measure([&] {
                   const auto context = reader.read(AXContext::defaultTimeoutMs);
                   return context.elementToken.has_value() && !context.partial;
               }));
    }
    std::filesystem::remove_all(folder);
}

// The key-down read of a Chromium textarea holding `state.range(0)` kilobytes, the caret at its
// end, beside what a plain client of the bus pays for each question a read needs, asked one at
// a time of the same field: Chromium answers questions one after another, and those that scan
// the text take longer as the text grows.
void BM_ChromiumTextareaRead(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0)) * 1024;
    BenchDesktop desktop;
    if (const char* missing = desktop.missing()) {
        state.SkipWithError(missing);
        return;
    }
    char folder[] = "/tmp/tlv-bench-page.XXXXXX";
    if (!::mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string text = proseDocument(bytes);
    bench::ChromiumTextarea browser(folder, text);
    const auto trusted = [] { return true; };
    AccessibilityAtspi backend(trusted, desktop.server.display());
    SecureInputNone secure;
    const auto characters = static_cast<std::int64_t>(Unicode::codePointCount(text));
    const AXElement field = bench::ChromiumTextarea::waitForField(backend, characters);
    if (!field) {
        state.SkipWithError("chromium did not show the textarea");
        std::filesystem::remove_all(folder);
        return;
    }
    const auto* handle = dynamic_cast<const AtspiHandle*>(field.get());
    const auto bus = AtspiBus::connect();
    for (auto _ : state) {
        AXContext reader(backend, secure);
        report(state, "keyDown", measure([&] {
                   const auto context = reader.read(AXContext::defaultTimeoutMs);
                   return context.elementToken.has_value() && !context.partial &&
                          !context.before.empty();
               }));
        if (!handle || !bus)
            continue;
        // A plain client, one question at a time, with all the patience it needs.
        const auto ask = [&](const char* interface, const char* method, GVariant* parameters,
                             const char* type) {
            return [&, interface, method, parameters, type] {
                return bus
                    ->call(handle->object, interface, method,
                           parameters ? g_variant_ref(parameters) : nullptr, type, 30000)
                    .ok();
            };
        };
        GVariant* count =
            g_variant_ref_sink(g_variant_new("(ss)", AtspiInterface::text, "CharacterCount"));
        GVariant* caret =
            g_variant_ref_sink(g_variant_new("(ss)", AtspiInterface::text, "CaretOffset"));
        const auto end = static_cast<gint32>(characters);
        GVariant* window = g_variant_ref_sink(g_variant_new("(ii)", std::max(end - 600, 0), end));
        report(state, "plainCount", measure(ask(AtspiInterface::properties, "Get", count, "(v)")));
        report(state, "plainCaret", measure(ask(AtspiInterface::properties, "Get", caret, "(v)")));
        report(state, "plainSelections",
               measure(ask(AtspiInterface::text, "GetNSelections", nullptr, "(i)")));
        report(state, "plainWindow", measure(ask(AtspiInterface::text, "GetText", window, "(s)")));
        g_variant_unref(count);
        g_variant_unref(caret);
        g_variant_unref(window);
    }
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_ChromiumTextareaRead)
    ->Arg(1)
    ->Arg(1024)
    ->ArgName("KB")
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_LongDocumentRead)
    ->ArgsProduct({{1, 100, 1024, 10240},
                   {static_cast<long>(Caret::atTheEnd), static_cast<long>(Caret::inTheMiddle)}})
    ->ArgNames({"KB", "middle"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_ContextRead)
    ->ArgsProduct({{static_cast<long>(Order::fieldFirst), static_cast<long>(Order::backendFirst)},
                   {0, 1}})
    ->ArgNames({"backendFirst", "loaded"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace talverin
