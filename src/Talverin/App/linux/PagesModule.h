#pragma once

#include "Talverin/App/linux/ShellWindowsGtk.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace talverin {

class Bridge;
class DefaultsStore;
class UrlOpening;

// The pages' view (WebKitGTK) is a module of its own that the program loads when it first
// shows a page: WebKit and the many libraries it brings (JavaScriptCore, GStreamer, speech
// voices, image codecs) are mapped and relocated only then, not in every idle program. The
// module finds the program's own code in the program, which exports it.
namespace PagesModule {

// The module's one entry point: a new page, owned by the caller.
using MakePage = ShellWindowsGtk::Page* (*)(Bridge& bridge, UrlOpening& opener,
                                            const DefaultsStore& defaults,
                                            const ShellWindowsGtk::PageOptions& options);
inline constexpr const char* entryPoint = "talverin_make_page";
// Its preparation for the first page: one call on any thread, then calls on the main thread,
// one short step each, until one answers false.
using WarmUpGraphics = void (*)();
using WarmUp = bool (*)();
inline constexpr const char* warmUpGraphicsPoint = "talverin_warm_up_graphics";
inline constexpr const char* warmUpPoint = "talverin_warm_up";
inline constexpr const char* fileName = "talverin-pages.so";

// The module of a program whose bundle is `bundle`: lib/talverin beside its share/talverin.
std::filesystem::path locate(const std::filesystem::path& bundle);

// Main thread. The module's entry point, loading the module on the first call, which may
// take a moment; null when it cannot be loaded, which the log says once. The module stays
// loaded for the life of the process.
MakePage load();
// Main thread. Loads the module on a thread of its own, which also does there what of the
// first page's work can be done off the main thread; then does the rest of that work on the
// main thread in short steps, each a turn of the main loop of its own, and calls `done`, where
// load() then answers at once. Calls `done` at once when the module is loaded and prepared
// (or failed) already. The main thread goes on meanwhile: it draws, and it hears the hold key.
void loadInBackground(std::function<void()> done);

} // namespace PagesModule

} // namespace talverin
