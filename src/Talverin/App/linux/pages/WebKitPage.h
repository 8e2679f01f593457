#pragma once

#include "Talverin/App/linux/ShellWindowsGtk.h"

#include <memory>

namespace talverin {

class Bridge;
class DefaultsStore;
class UrlOpening;

// A page of the local web application in a WebKitGTK view. The program reaches it through
// the pages module (PagesModule); tests and benchmarks link it directly.
std::unique_ptr<ShellWindowsGtk::Page> makeWebKitPage(Bridge& bridge, UrlOpening& opener,
                                                      const DefaultsStore& defaults,
                                                      const ShellWindowsGtk::PageOptions& options);

// Makes pages as the program's own page maker does, without loading the module.
ShellWindowsGtk::PageMaker webKitPages(std::shared_ptr<UrlOpening> opener,
                                       const DefaultsStore& defaults);

} // namespace talverin
