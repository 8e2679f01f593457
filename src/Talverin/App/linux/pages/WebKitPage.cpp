/*
 * Wraps a WebViewController as a ShellWindowsGtk::Page and offers it two ways: as C++ factories,
 * and as three C entry points the pages module finds by name. makeWebKitPage builds one page;
 * webKitPages turns it into a PageMaker; talverin_make_page hands the same page out as a raw
 * pointer. The static_asserts keep each exported function's type equal to the PagesModule pointer
 * type it is loaded as.
 */
#include "Talverin/App/linux/pages/WebKitPage.h"

#include "Talverin/App/linux/PagesModule.h"
#include "Talverin/Web/linux/WebViewController.h"

#include <type_traits>

#include <webkit2/webkit2.h>

namespace talverin {

namespace {

const char* editCommand(EditAction action) {
    switch (action) {
    case EditAction::undo:
        return WEBKIT_EDITING_COMMAND_UNDO;
    case EditAction::redo:
        return WEBKIT_EDITING_COMMAND_REDO;
    case EditAction::cut:
        return WEBKIT_EDITING_COMMAND_CUT;
    case EditAction::copy:
        return WEBKIT_EDITING_COMMAND_COPY;
    case EditAction::paste:
        return WEBKIT_EDITING_COMMAND_PASTE;
    case EditAction::selectAll:
        return WEBKIT_EDITING_COMMAND_SELECT_ALL;
    }
    // Reached only for a value outside the enumerators; copy then leaves the page's text
    // unchanged.
    return WEBKIT_EDITING_COMMAND_COPY;
}

class WebKitPage final : public ShellWindowsGtk::Page {
public:
    WebKitPage(Bridge& bridge, UrlOpening& opener, const DefaultsStore& defaults,
               const ShellWindowsGtk::PageOptions& options)
        : m_controller(bridge, opener, defaults,
                       WebViewController::Options{options.route, options.role, options.width,
                                                  options.height, options.theme, {}}) {}
    GtkWidget* view() override { return m_controller.view(); }
    void setTheme(ThemeSetting theme) override { m_controller.setTheme(theme); }
    void edit(EditAction action) override {
        // With no web view yet, the action is dropped.
        if (m_controller.webView())
            webkit_web_view_execute_editing_command(m_controller.webView(), editCommand(action));
    }

private:
    WebViewController m_controller;
};

} // namespace

std::unique_ptr<ShellWindowsGtk::Page> makeWebKitPage(Bridge& bridge, UrlOpening& opener,
                                                      const DefaultsStore& defaults,
                                                      const ShellWindowsGtk::PageOptions& options) {
    return std::make_unique<WebKitPage>(bridge, opener, defaults, options);
}

ShellWindowsGtk::PageMaker webKitPages(std::shared_ptr<UrlOpening> opener,
                                       const DefaultsStore& defaults) {
    // The opener is held by a copied shared_ptr, but defaults only by reference: the DefaultsStore
    // must outlive every copy of this maker.
    return [opener, &defaults](Bridge& bridge, const ShellWindowsGtk::PageOptions& options) {
        return makeWebKitPage(bridge, *opener, defaults, options);
    };
}

} // namespace talverin

// The module's entry point (PagesModule::MakePage), looked up by name.
extern "C" __attribute__((visibility("default"))) talverin::ShellWindowsGtk::Page*
talverin_make_page(talverin::Bridge& bridge, talverin::UrlOpening& opener,
                   const talverin::DefaultsStore& defaults,
                   const talverin::ShellWindowsGtk::PageOptions& options) {
    // A signature that drifts from PagesModule::MakePage fails the build here instead of the call
    // through the looked-up pointer.
    static_assert(std::is_same_v<decltype(&talverin_make_page), talverin::PagesModule::MakePage>);
    // release gives the page to the module's caller, which owns it from then on.
    return talverin::makeWebKitPage(bridge, opener, defaults, options).release();
}

// The module's preparation (PagesModule::WarmUpGraphics, PagesModule::WarmUp), looked up by name.
extern "C" __attribute__((visibility("default"))) void talverin_warm_up_graphics() {
    static_assert(std::is_same_v<decltype(&talverin_warm_up_graphics),
                                 talverin::PagesModule::WarmUpGraphics>);
    talverin::WebViewController::warmUpGraphics();
}

extern "C" __attribute__((visibility("default"))) bool talverin_warm_up() {
    static_assert(std::is_same_v<decltype(&talverin_warm_up), talverin::PagesModule::WarmUp>);
    // Passes WebViewController::warmUp's answer through unchanged.
    return talverin::WebViewController::warmUp();
}
