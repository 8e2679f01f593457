// How often the pill's window redraws, on a private X server: while the polishing dots pulse
// (budget 30 a second) and while the pill rests with nothing moving (budget none at all), each
// counted over two seconds of wall-clock time once the pill has reached that state. The pointer
// wanders over the desktop meanwhile, as a user's does, since its motion reaches the pill too.
// Then what its frames cost while a hands-free dictation runs, at window scale 1 and 2: the
// timer and the live words change as the controller changes them, and the page faults of the
// thread that draws and the CPU time of this process are counted per frame drawn.
#include "TalverinPill/PillFonts.h"
#include "TalverinPill/PillModel.h"
#include "TalverinPill/PillPanel.h"
#include "TalverinPill/PillSnapshot.h"
#include "TalverinPill/linux/PillWindowDriverGtk.h"
#include "support/LinuxTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <sys/resource.h>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace talverin {
namespace {

constexpr double window = 2;           // seconds counted
constexpr double handsFreeWindow = 20; // seconds of a hands-free dictation counted

// One X server and GTK for the whole program: GTK opens its display once.
bool openDisplay() {
    static test::PrivateXServer* server = nullptr;
    if (!gdk_display_get_default()) {
        // The application pins the allocator's threshold for mapping a block of its own (and
        // so its whole process); the pill's frames cost what they cost under that rule.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        server = new test::PrivateXServer;
        if (server->display().empty())
            return false;
        setenv("DISPLAY", server->display().c_str(), 1);
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        PillSnapshot::prepareFonts();
    }
    return gdk_display_get_default() != nullptr;
}

// The pill as the product makes it: the model, the GTK window driver and the panel, which
// measures its texts in the pill's own fonts. The panel goes before the window.
struct Pill {
    std::shared_ptr<PillModel> model;
    std::shared_ptr<PillWindowDriverGtk> driver;
    std::unique_ptr<PillPanel> panel;
};

// A pill on the program's display; none, and the benchmark skipped, when it cannot be made.
std::optional<Pill> makePill(benchmark::State& state) {
    if (!openDisplay()) {
        state.SkipWithError("no Xvfb");
        return std::nullopt;
    }
    auto model = std::make_shared<PillModel>();
    auto made = PillWindowDriverGtk::create(model);
    if (!made.ok()) {
        state.SkipWithError("no pill window");
        return std::nullopt;
    }
    auto panel = std::make_unique<PillPanel>(
        model, made.value(), PillLang::en,
        [](std::string_view text, double size, double weight, bool tabular) {
            return PillFonts::width(text, size, weight, tabular);
        });
    return Pill{model, made.value(), std::move(panel)};
}

void measure(benchmark::State& state, const std::function<void(PillPanel&)>& bring) {
    test::RealTimeLoop loop;
    auto pill = makePill(state);
    if (!pill)
        return;
    const auto& model = pill->model;
    const auto& driver = pill->driver;
    bring(*pill->panel);
    // The state has arrived once its steps have run and nothing but the dots still moves.
    const double shown = test::monotonicNow();
    loop.runUntil(
        [&] {
            return test::monotonicNow() - shown > 1 && driver->isVisible() &&
                   model->shape().opacity == 1 && driver->framesDrawn() > 0;
        },
        30);
    loop.runFor(0.5);
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    double perSecond = 0;
    for (auto _ : state) {
        const auto before = driver->framesDrawn();
        const double start = test::monotonicNow();
        int step = 0;
        while (test::monotonicNow() - start < window) {
            // The pointer goes round a circle in the screen's top half, away from the pill.
            const double angle = step++ * 0.3;
            XTestFakeMotionEvent(x, -1, int(320 + 100 * std::cos(angle)),
                                 int(120 + 60 * std::sin(angle)), 0);
            XFlush(x);
            loop.runFor(0.02);
        }
        const double took = test::monotonicNow() - start;
        perSecond = double(driver->framesDrawn() - before) / took;
        state.SetIterationTime(took);
    }
    state.counters["redraws_per_s"] = perSecond;
}

void BM_PillRedrawsPolishing(benchmark::State& state) {
    measure(state, [](PillPanel& panel) { panel.show(PillState::polishing(), std::nullopt); });
    state.SetLabel("budget 30 a second");
}

void BM_PillRedrawsIdleBar(benchmark::State& state) {
    measure(state, [](PillPanel& panel) { panel.setShowsIdleBar(true); });
    state.SetLabel("budget 0 a second");
}

void BM_PillRedrawsInserted(benchmark::State& state) {
    measure(state,
            [](PillPanel& panel) { panel.show(PillState::inserted("Notes"), std::nullopt); });
    state.SetLabel("budget 0 a second");
}

// The drawing thread's minor page faults, and this process's CPU seconds, so far.
struct Usage {
    long faults = 0;
    double cpu = 0;

    static Usage now() {
        // The faults of the thread that draws the pill (this one): the others (the toolkit's
        // workers, the X connection's) have their own and say nothing of a frame's cost.
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        timespec cpu{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
        return {usage.ru_minflt, double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9};
    }
};

// A hands-free dictation as the controller shows it: the live words as the recogniser's
// partial results bring them, one for each block of audio (64 ms), the timer in between.
void BM_PillFramesHandsFree(benchmark::State& state) {
    const int scale = int(state.range(0));
    if (!openDisplay()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    GdkDisplay* display = gdk_display_get_default();
    gdk_x11_display_set_window_scale(display, scale);
    test::RealTimeLoop loop;
    auto pill = makePill(state);
    if (!pill)
        return;
    const auto& driver = pill->driver;
    PillPanel& panel = *pill->panel;
    std::vector<std::string> words;
    std::istringstream sentence("hello world this is a long test of the dictation system "
                                "spoken without a pause so the words keep coming");
    for (std::string word; sentence >> word;)
        words.push_back(word);
    const double start = test::monotonicNow();
    std::size_t heard = 0;
    // The live words as the pill gets them: the last six of what was heard so far.
    const auto update = [&] {
        ++heard;
        std::string text;
        for (std::size_t i = heard > 6 ? heard - 6 : 0; i < heard; ++i)
            text += (text.empty() ? "" : " ") + words[i % words.size()];
        panel.show(PillState::handsFree(test::monotonicNow() - start, text), std::nullopt);
    };
    update();
    loop.runUntil([&] { return driver->isVisible() && driver->framesDrawn() > 0; }, 30);
    loop.runFor(1);
    double framesPerSecond = 0, faultsPerFrame = 0, cpuPerFrame = 0, cpuShare = 0;
    for (auto _ : state) {
        const auto frames = driver->framesDrawn();
        const Usage before = Usage::now();
        const double began = test::monotonicNow();
        while (test::monotonicNow() - began < handsFreeWindow) {
            update();
            loop.runFor(0.064);
        }
        const double took = test::monotonicNow() - began;
        const Usage after = Usage::now();
        const double drawn = double(driver->framesDrawn() - frames);
        framesPerSecond = drawn / took;
        faultsPerFrame = drawn > 0 ? double(after.faults - before.faults) / drawn : 0;
        cpuPerFrame = drawn > 0 ? (after.cpu - before.cpu) * 1000 / drawn : 0;
        cpuShare = (after.cpu - before.cpu) * 100 / took;
        state.SetIterationTime(took);
    }
    state.counters["frames_per_s"] = framesPerSecond;
    state.counters["faults_per_frame"] = faultsPerFrame;
    state.counters["cpu_ms_per_frame"] = cpuPerFrame;
    state.counters["cpu_percent"] = cpuShare;
    const Rect frame = driver->frame();
    state.SetLabel("window " + std::to_string(int(frame.size.width)) + "x" +
                   std::to_string(int(frame.size.height)) + " at scale " + std::to_string(scale));
    panel.hide();
    loop.runFor(0.5);
    gdk_x11_display_set_window_scale(display, 1);
}

BENCHMARK(BM_PillRedrawsPolishing)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PillRedrawsIdleBar)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PillRedrawsInserted)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_PillFramesHandsFree)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace
} // namespace talverin
