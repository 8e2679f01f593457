// The popover page over a long session, on a private X server, loaded as the application loads
// it: no OpenGL in this process (so WebKit composites and paints the page as it does there), the
// popover's size, and a history already full, as a long-time user's. Then 10,000 dictations
// reach the shown page as history events, one after the other, as they do while the popover
// stays open, and the resident memory of the page's web process is read every 200 events, once
// the page has rested for a moment. The page adds and drops one row per event and keeps a page
// of rows, so after a warm-up it should stay flat, moving only as its collector runs. Both take
// long here: the memory climbs by some 5 MB over the first 5,000 events before it levels off, and
// a reading moves by a few MB with the collector, so a growth of a few KB per event shows only
// over thousands of events. The growth per event is the slope of the line fitted to every
// reading after the warm-up, with its standard error, not the difference of two readings.
// Counters: the memory after loading, after 200 events, at the end of the warm-up and after the
// last, the fitted growth per event and its error, and the highest and lowest reading after the
// warm-up. About four minutes.
#include "Runtime/DefaultsStore.h"
#include "Talverin/Web/linux/WebViewController.h"
#include "TalverinCore/CoreLog.h"
#include "TalverinCore/HistoryStore.h"
#include "fakes/UrlOpeningFake.h"
#include "support/LinuxTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace talverin {
namespace {

constexpr int events = 10000;
constexpr int checkpoint = 200;
constexpr int warmUp = 5000;
// The popover's window, as the application sizes it.
constexpr int popoverWidth = 400;
constexpr int popoverHeight = 620;

// The resident memory, in MB, of every web process below this one.
double webProcessMegabytes() {
    const auto parentOf = [](const std::string& pid) -> std::optional<std::string> {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            return std::nullopt;
        // The name is in parentheses and may hold spaces: the fields after it are fixed.
        std::istringstream rest(line.substr(line.rfind(')') + 2));
        std::string state, parent;
        rest >> state >> parent;
        return parent;
    };
    const std::string self = std::to_string(getpid());
    double total = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (!std::getline(comm, name) || name.rfind("WebKitWebProces", 0) != 0)
            continue;
        bool ours = false;
        for (auto up = parentOf(pid); up && *up != "0" && *up != "1"; up = parentOf(*up))
            if (*up == self)
                ours = true;
        if (!ours)
            continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0)
                total += std::stod(line.substr(6)) / 1024;
    }
    return total;
}

// The least-squares line through (x, y): its slope, in y per x, and the standard error of
// that slope, which says how far the readings' scatter alone could move it.
struct Line {
    double slope = 0;
    double error = 0;
};

Line fittedLine(const std::vector<double>& x, const std::vector<double>& y) {
    const double n = double(x.size());
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        mx += x[i] / n;
        my += y[i] / n;
    }
    double sxy = 0, sxx = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    if (n < 3 || sxx <= 0)
        return {};
    Line line{sxy / sxx, 0};
    double residuals = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double off = y[i] - (my + line.slope * (x[i] - mx));
        residuals += off * off;
    }
    line.error = std::sqrt(residuals / (n - 2) / sxx);
    return line;
}

HistoryItem dictation(const std::string& text, std::chrono::system_clock::time_point when) {
    return {HistoryItem::newID(), Wire::Date(when), "Editor", "", text, text, true,
            DictationMode::clean};
}

// A full history, a dictation a day for as long as it holds, all before today.
bool writeFullHistory(const std::filesystem::path& file) {
    std::vector<HistoryItem> items;
    const auto today = std::chrono::system_clock::now();
    for (std::size_t day = 1; day <= HistoryStore::cap; ++day)
        items.push_back(dictation("Hello world.", today - std::chrono::days(day)));
    const auto bytes = HistoryStore::encodeFile(items);
    if (!bytes)
        return false;
    std::ofstream out(file, std::ios::binary);
    out << *bytes;
    return bool(out);
}

void BM_PageHistorySoak(benchmark::State& state) {
    test::PrivateXServer server("1024x768x24");
    if (server.display().empty()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    char folder[] = "/tmp/talverin-soak-XXXXXX";
    if (!mkdtemp(folder)) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path home(folder);
    setenv("HOME", folder, 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("DISPLAY", server.display().c_str(), 1);
    // As the application's entry does: left on, GDK would offer WebKit OpenGL in this process,
    // and WebKit would then composite the page with it in the web process (there the software
    // renderer, its compiler and its buffers), which the application's page never does.
    setenv("GDK_GL", "disable", 0);
    if (!gtk_init_check(nullptr, nullptr)) {
        state.SkipWithError("no display");
        return;
    }
    if (!writeFullHistory(home / "history.json")) {
        state.SkipWithError("no history file");
        return;
    }
    CoreLog::setSink([](const std::string&) {});
    test::RealTimeLoop loop;
    // The application's preparation of WebKit before its first page.
    WebViewController::warmUpGraphics();
    while (WebViewController::warmUp()) {
    }
    DefaultsStoreMemory defaults;
    auto history = std::make_shared<HistoryStore>(home / "history.json");
    Bridge bridge(defaults, history);
    test::UrlOpeningFake opener;
    auto controller =
        std::make_unique<WebViewController>(bridge, opener, defaults,
                                            WebViewController::Options{"popover",
                                                                       Bridge::ViewRole::main,
                                                                       popoverWidth,
                                                                       popoverHeight,
                                                                       ThemeSetting::automatic,
                                                                       {}});
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), popoverWidth, popoverHeight);
    gtk_container_add(GTK_CONTAINER(window), controller->view());
    gtk_widget_show_all(window);

    // Runs a script in the page and answers whether it said "true".
    const auto holds = [&](const std::string& expression) {
        struct Out {
            bool done = false;
            bool yes = false;
        } out;
        const std::string body = "return String(!!(" + expression + "));";
        webkit_web_view_call_async_javascript_function(
            controller->webView(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                auto* o = static_cast<Out*>(data);
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, nullptr);
                if (value) {
                    char* text = jsc_value_to_string(value);
                    o->yes = std::string(text) == "true";
                    g_free(text);
                    g_object_unref(value);
                }
                o->done = true;
            },
            &out);
        loop.runUntil([&] { return out.done; }, 60);
        return out.yes;
    };
    const auto settle = [&] {
        loop.runFor(2);
        return webProcessMegabytes();
    };

    for (auto _ : state) {
        if (!loop.runUntil(
                [&] {
                    return holds("document.body.dataset.ready === 'true' && "
                                 "document.querySelector('.item .item-text')");
                },
                120)) {
            state.SkipWithError("the page never drew itself");
            break;
        }
        std::vector<double> readings{settle()};
        for (int i = 1; i <= events; ++i) {
            const std::string text = "dictation number " + std::to_string(i);
            bridge.addHistory(dictation(text, std::chrono::system_clock::now()));
            // Dictations come one at a time: the page shows each before the next arrives.
            // Hundreds pushed at once would measure how far its collector falls behind a
            // rate no user reaches.
            const std::string shown =
                "document.querySelector('.item .item-text')?.innerText === '" + text + "'";
            loop.runUntil([&] { return holds(shown); }, 120);
            if (i % checkpoint == 0)
                readings.push_back(settle());
        }
        std::vector<double> at, warm;
        for (std::size_t i = warmUp / checkpoint; i < readings.size(); ++i) {
            at.push_back(double(i * checkpoint));
            warm.push_back(readings[i]);
        }
        state.counters["loadedMB"] = readings.front();
        state.counters["firstCheckpointMB"] = readings[1];
        state.counters["warmMB"] = warm.front();
        state.counters["afterMB"] = readings.back();
        const Line line = fittedLine(at, warm);
        state.counters["growthKBPerEvent"] = line.slope * 1024;
        state.counters["growthErrorKBPerEvent"] = line.error * 1024;
        state.counters["warmHighestMB"] = *std::max_element(warm.begin(), warm.end());
        state.counters["warmLowestMB"] = *std::min_element(warm.begin(), warm.end());
        for (std::size_t i = 0; i < readings.size(); ++i)
            state.counters["at" + std::to_string(i * checkpoint) + "MB"] = readings[i];
    }
    controller.reset();
    gtk_widget_destroy(window);
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_PageHistorySoak)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace talverin
