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
    // It stays for the life of the process.
    g_module_make_resident(module);
    return {reinterpret_cast<PagesModule::MakePage>(make), {}};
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
    if (shared.loaded) {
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
        MainQueue::post([opened = open(path)] {
            settle(opened);
            State& shared = state();
            shared.loading = false;
            for (auto& done : std::exchange(shared.waiting, {}))
                done();
        });
    }).detach();
}

} // namespace talverin
