#include "Talverin/App/linux/PagesModule.h"

#include "Runtime/Bundle.h"
#include "Talverin/App/Log.h"

#include <string>

#include <dlfcn.h>

namespace talverin {

std::filesystem::path PagesModule::locate(const std::filesystem::path& bundle) {
    return bundle.parent_path().parent_path() / "lib" / "talverin" / fileName;
}

PagesModule::MakePage PagesModule::load() {
    static std::optional<MakePage> loaded;
    if (loaded)
        return *loaded;
    loaded = nullptr;
    const std::filesystem::path path = locate(Bundle::main().folder());
    // Every symbol is bound now, so that a module that does not fit the program fails here,
    // with its reason, rather than in the middle of drawing a page.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        tlLog("Pages: the page view could not be loaded (" + std::string(why ? why : "") + ")");
        return nullptr;
    }
    auto* make = reinterpret_cast<MakePage>(dlsym(module, entryPoint));
    if (!make) {
        tlLog("Pages: the page view could not be loaded (" + path.string() + " has no " +
              entryPoint + ")");
        return nullptr;
    }
    loaded = make;
    return make;
}

} // namespace talverin
