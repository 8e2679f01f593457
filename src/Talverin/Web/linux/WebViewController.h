#pragma once

#include "Talverin/Web/Bridge.h"
#include "Talverin/Web/BundleSchemeHandler.h"
#include "Talverin/Web/UrlOpening.h"
#include "TalverinCore/ThemeSetting.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace talverin {

class DefaultsStore;
class PageWebKit;
class ScreenReaderNotice;
struct MessageContext;

// Shows one page of the local web application in a WebKitGTK view: the page scheme, the
// message handler "tlv" on a user-content manager of its own (so a message tells which view
// sent it), the theme script, the link policy, the reload after the page's process ended, and
// the page's announcements, which the page posts to the handler "announce" and a notice of the
// window says (the reader's script for web views drops the page's own live regions). Main
// thread only.
class WebViewController final {
public:
    struct Options {
        std::string route;     // the part of the URL after "#"
        Bridge::ViewRole role; // the page's role with the Bridge
        int width = 400;       // the initial size of the window that shows it; the view itself
        int height = 620;      // asks for no size, so the window can be made smaller
        ThemeSetting theme = ThemeSetting::automatic;
        std::filesystem::path webRoot; // empty: the bundle's "web" folder
    };

    // A reload after the page's process ended comes at the earliest this long after the last.
    static constexpr double reloadSpacing = 10;

    // `defaults` is read once, for "TLInspectable", when the view is built.
    WebViewController(Bridge& bridge, UrlOpening& opener, const DefaultsStore& defaults,
                      Options options);
    ~WebViewController();
    WebViewController(const WebViewController&) = delete;
    WebViewController& operator=(const WebViewController&) = delete;

    // Any thread. Loads and starts the graphics driver that WebKit starts on the main thread
    // when it makes its web context: mapping and relocating it (with the compiler library
    // behind a software renderer) is the longest part of that. Once per process; it stays.
    static void warmUpGraphics();
    // Main thread. Does the next part of the once-per-process work of the first view ahead of
    // it, one short part a call, so the main loop draws and hears events between the parts;
    // answers false when nothing is left, and the next view is built without it.
    static bool warmUp();

    // The widget that shows the page, built and loading on first use: the web view, with the
    // notice beside it that says the page's announcements to a screen reader.
    GtkWidget* view();
    WebKitWebView* webView() const { return m_webView; }
    ThemeSetting theme() const { return m_options.theme; }
    const BundleSchemeHandler& schemeHandler() const { return m_scheme; }

    // Replaces the theme script; it takes effect at the page's next load, no reload here.
    void setTheme(ThemeSetting theme);
    // The page's content process ended: stop what it ran, then reload it, spaced out.
    void pageProcessEnded();
    // WebKit finished loading the page: what was pushed to it meanwhile is delivered now.
    void pageLoaded();

private:
    void loadView();
    void addThemeScript();

    Bridge& m_bridge;
    UrlOpening& m_opener;
    const DefaultsStore& m_defaults;
    Options m_options;
    BundleSchemeHandler m_scheme;
    WebKitUserContentManager* m_contentManager = nullptr;
    WebKitWebView* m_webView = nullptr;
    GtkWidget* m_frame = nullptr; // the web view and the notice
    std::unique_ptr<ScreenReaderNotice> m_notice;
    std::shared_ptr<PageWebKit> m_page;
    std::unique_ptr<MessageContext> m_messageContext;
    std::optional<double> m_lastReload;
    // Delayed reloads hold this weakly: a controller that is gone reloads nothing.
    std::shared_ptr<WebViewController*> m_alive;
};

} // namespace talverin
