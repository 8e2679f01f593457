#include "Talverin/App/linux/ShellWindowsGtk.h"

#include "Runtime/MainQueue.h"
#include "Talverin/App/linux/DesktopThemeGtk.h"
#include "Talverin/App/linux/PagesModule.h"
#include "TalverinCore/ThemeTokens.h"

#include <cmath>
#include <string>
#include <utility>

#include <gtk/gtk.h>

namespace talverin {

namespace {

// The pages' palette for a theme setting. An automatic page is light only where the desktop
// says it prefers light, as the pages' own theme script decides.
const ThemeTokens::Colors& pagePalette(ThemeSetting theme) {
    switch (theme) {
    case ThemeSetting::light:
        return ThemeTokens::light;
    case ThemeSetting::dark:
        return ThemeTokens::dark;
    case ThemeSetting::automatic:
        break;
    }
    return DesktopThemeGtk::isDark().value_or(false) ? ThemeTokens::dark : ThemeTokens::light;
}

// Stands in for a page whose view could not be loaded: an empty window, which the user can
// close; the log says why.
class BlankPage final : public ShellWindowsGtk::Page {
public:
    BlankPage()
        : m_view(GTK_WIDGET(g_object_ref_sink(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0)))) {}
    ~BlankPage() override { g_object_unref(m_view); }
    BlankPage(const BlankPage&) = delete;
    BlankPage& operator=(const BlankPage&) = delete;
    GtkWidget* view() override { return m_view; }
    void setTheme(ThemeSetting) override {}
    void edit(EditAction) override {}

private:
    GtkWidget* m_view;
};

} // namespace

ShellWindowsGtk::PageMaker ShellWindowsGtk::webPages(std::shared_ptr<UrlOpening> opener,
                                                     const DefaultsStore& defaults) {
    return [opener, &defaults](Bridge& bridge, const PageOptions& options) -> std::unique_ptr<Page> {
        if (const PagesModule::MakePage make = PagesModule::load())
            return std::unique_ptr<Page>(make(bridge, *opener, defaults, options));
        return std::make_unique<BlankPage>();
    };
}

ShellWindowsGtk::PagePreparing ShellWindowsGtk::webPagesPreparing() {
    return [](std::function<void()> then) { PagesModule::loadInBackground(std::move(then)); };
}

void ShellWindowsGtk::whenPagesCanBeMade(std::function<void()> then) {
    if (m_pagesPrepared) {
        then();
        return;
    }
    m_waitingForPages.push_back(std::move(then));
    if (m_preparingPages)
        return;
    m_preparingPages = true;
    m_preparePages([this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.expired())
            return;
        m_pagesPrepared = true;
        m_preparingPages = false;
        for (auto& then : std::exchange(m_waitingForPages, {}))
            then();
    });
}

void ShellWindowsGtk::makePopoverPage() {
    m_popoverPage = m_makePage(*m_bridge, {"popover", Bridge::ViewRole::main, popoverWidth,
                                           popoverHeight, m_bridge->settings().theme});
    m_popoverPageComing = false;
    putPage(m_popover, *m_popoverPage);
    // A page that cannot load (no page view) takes nothing of what waited for it.
    if (!m_bridge->page(Bridge::ViewRole::main))
        m_bridge->pageReady(Bridge::ViewRole::main);
}

void ShellWindowsGtk::makeOnboardingPage(std::uint64_t window, std::string route) {
    // The window the page was for may have been closed meanwhile.
    if (window != m_onboardings || !m_onboarding || m_onboardingPage)
        return;
    m_onboardingPage =
        m_makePage(*m_bridge, {std::move(route), Bridge::ViewRole::onboarding, onboardingWidth,
                               onboardingHeight, m_bridge->settings().theme});
    putPage(m_onboarding, *m_onboardingPage);
    if (!m_bridge->page(Bridge::ViewRole::onboarding))
        m_bridge->pageReady(Bridge::ViewRole::onboarding);
}

void ShellWindowsGtk::putPage(GtkWidget* window, Page& page) {
    GtkWidget* view = page.view();
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
}

void ShellWindowsGtk::paintWindow(GtkWidget* window, ThemeSetting theme) {
    const ThemeTokens::RGBA& bg = pagePalette(theme).bg;
    auto channel = [](double value) { return static_cast<int>(std::lround(value * 255)); };
    const std::string css = "window { background-color: rgb(" + std::to_string(channel(bg.r)) +
                            "," + std::to_string(channel(bg.g)) + "," +
                            std::to_string(channel(bg.b)) + "); background-image: none; }";
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(window);
    // One colour per window: the provider of an earlier theme goes.
    if (auto* old = static_cast<GtkStyleProvider*>(g_object_get_data(G_OBJECT(window), "tlv-bg")))
        gtk_style_context_remove_provider(style, old);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(window), "tlv-bg", provider, g_object_unref);
}

} // namespace talverin
