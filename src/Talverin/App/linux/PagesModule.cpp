#include "Talverin/App/linux/PagesModule.h"

#include "Runtime/Bundle.h"
#include "Runtime/MainQueue.h"
#include "Runtime/ThreadName.h"
#include "Talverin/App/Log.h"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmodule.h>

namespace talverin {

namespace {

// What opening the module found: its entry point, or why there is none.
struct Opened {
    PagesModule::MakePage make = nullptr;
    std::string failure;
    // Either may be missing: the pages are made without it then.
    PagesModule::WarmUpGraphics warmUpGraphics = nullptr;
    PagesModule::WarmUp warmUp = nullptr;
};

// Any thread: the slow part (WebKit and the libraries it brings are mapped, relocated and
// initialised). Through GModule, not dlopen: one of those libraries' initialisers opens a module
// through GModule itself, and a thread that holds GModule's lock while it waits for the
// loader's would otherwise wait for us forever, and we for it.
Opened open(const std::filesystem::path& path) {
    // Every symbol is bound now, so that a module that does not fit the program fails here,
    // with its reason, rather than in the middle of drawing a page.
    GError* error = nullptr;
    GModule* module = g_module_open_full(path.c_str(), G_MODULE_BIND_LOCAL, &error);
    if (!module) {
        std::string why = error ? error->message : "";
        g_clear_error(&error);
        return {nullptr, why};
    }
    gpointer make = nullptr;
    if (!g_module_symbol(module, PagesModule::entryPoint, &make) || !make)
        return {nullptr, path.string() + " has no " + PagesModule::entryPoint};
    gpointer warmUpGraphics = nullptr;
    gpointer warmUp = nullptr;
    g_module_symbol(module, PagesModule::warmUpGraphicsPoint, &warmUpGraphics);
    g_module_symbol(module, PagesModule::warmUpPoint, &warmUp);
    // It stays for the life of the process.
    g_module_make_resident(module);
    return {reinterpret_cast<PagesModule::MakePage>(make),
            {},
            reinterpret_cast<PagesModule::WarmUpGraphics>(warmUpGraphics),
            reinterpret_cast<PagesModule::WarmUp>(warmUp)};
}

// Main thread, like everything below.
struct State {
    std::optional<PagesModule::MakePage> loaded;
    bool loading = false;
    std::vector<std::function<void()>> waiting;
};

State& state() {
    static State shared;
    return shared;
}

// Main thread: the module's next step of preparation, each in a turn of the main loop of its
// own, so the window is drawn and the hold key heard between them; then what waited for it.
void warmUp(PagesModule::WarmUp step) {
    if (step && step()) {
        MainQueue::post([step] { warmUp(step); });
        return;
    }
    State& shared = state();
    shared.loading = false;
    for (auto& done : std::exchange(shared.waiting, {}))
        done();
}

PagesModule::MakePage settle(const Opened& opened) {
    State& shared = state();
    if (!shared.loaded) {
        if (!opened.make)
            tlLog("Pages: the page view could not be loaded (" + opened.failure + ")");
        shared.loaded = opened.make;
    }
    return *shared.loaded;
}

} // namespace

std::filesystem::path PagesModule::locate(const std::filesystem::path& bundle) {
    return bundle.parent_path().parent_path() / "lib" / "talverin" / fileName;
}

PagesModule::MakePage PagesModule::load() {
    if (state().loaded)
        return *state().loaded;
    return settle(open(locate(Bundle::main().folder())));
}

void PagesModule::loadInBackground(std::function<void()> done) {
    State& shared = state();
    // Once loaded, a request waits for the main thread's steps of preparation still to come.
    if (shared.loaded && !shared.loading) {
        done();
        return;
    }
    shared.waiting.push_back(std::move(done));
    if (shared.loading)
        return;
    shared.loading = true;
    // A thread of its own: the worker pool may be busy for seconds (the speech model loads
    // there at launch), and the user is looking at an empty window meanwhile.
    std::thread([path = locate(Bundle::main().folder())] {
        nameCurrentThread("pages module");
        Opened opened = open(path);
        if (opened.warmUpGraphics)
            opened.warmUpGraphics();
        MainQueue::post([opened] {
            settle(opened);
            warmUp(opened.warmUp);
        });
    }).detach();
}

} // namespace talverin
