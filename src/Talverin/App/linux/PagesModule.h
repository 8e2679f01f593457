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
inline constexpr const char* fileName = "talverin-pages.so";

// The module of a program whose bundle is `bundle`: lib/talverin beside its share/talverin.
std::filesystem::path locate(const std::filesystem::path& bundle);

// Main thread. The module's entry point, loading the module on the first call, which may
// take a moment; null when it cannot be loaded, which the log says once. The module stays
// loaded for the life of the process.
MakePage load();
// Main thread. Loads the module on a worker thread, then calls `done` on the main thread,
// where load() then answers at once; calls it at once when the module is loaded (or failed)
// already. The main thread goes on meanwhile: it draws, and it hears the hold key.
void loadInBackground(std::function<void()> done);

} // namespace PagesModule

} // namespace talverin
