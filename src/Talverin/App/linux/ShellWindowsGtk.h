#pragma once

#include "Talverin/App/EditKey.h"
#include "Talverin/App/ShellWindows.h"
#include "Talverin/App/linux/StatusItemSni.h"
#include "TalverinCore/ScreenGeometry.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <optional>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkEventKey GdkEventKey;

namespace talverin {

class DefaultsStore;
class UrlOpening;

// The shell's windows on GTK 3 under X11: the status item on the session bus, the popover (an
// undecorated window with the main page, placed under the click point or the pointer, closed
// by a press outside it, by the focus moving to another window, or on Escape) and the
// onboarding window (a normal window with its own page). A window shows at once, in its page's
// background colour, and its page comes into it once made: the popover's when the popover
// first shows, kept from then on. Both windows run the edit shortcuts and the quit shortcut.
// Main thread.
class ShellWindowsGtk final : public ShellWindows {
public:
    // A click on the icon this soon after a close by a press outside or a focus loss was the
    // click that closed it: it does not open the popover again.
    static constexpr double reopenGuard = 0.3;
    static constexpr int popoverWidth = 400;
    static constexpr int popoverHeight = 620;
    static constexpr int onboardingWidth = 880;
    static constexpr int onboardingHeight = 620;
    static constexpr int onboardingMinWidth = 760;
    static constexpr int onboardingMinHeight = 560;

    // What a window shows: one page of the local web application.
    class Page {
    public:
        virtual ~Page() = default;
        virtual GtkWidget* view() = 0;
        virtual void setTheme(ThemeSetting theme) = 0;
        virtual void edit(EditAction action) = 0;
    };
    struct PageOptions {
        std::string route;
        Bridge::ViewRole role;
        int width;
        int height;
        ThemeSetting theme;
    };
    using PageMaker = std::function<std::unique_ptr<Page>(Bridge&, const PageOptions&)>;
    // Calls `then` on the main thread once the maker can make pages without holding up the
    // main thread (their code loaded); at once when it can.
    using PagePreparing = std::function<void(std::function<void()> then)>;
    // The pages in WebKit views, and their preparation: the pages module loaded off the main
    // thread.
    static PageMaker webPages(std::shared_ptr<UrlOpening> opener, const DefaultsStore& defaults);
    static PagePreparing webPagesPreparing();

    // `bus` is the session bus for the status item, null for none. Without `prepare`, pages
    // are made at once.
    ShellWindowsGtk(GDBusConnection* bus, PageMaker makePage, std::shared_ptr<UrlOpening> opener,
                    PagePreparing prepare = {});
    ~ShellWindowsGtk() override;

    std::optional<std::string> unavailableReason() const override { return std::nullopt; }
    void install(Bridge& bridge) override;
    bool isPopoverShown() const override;
    void showPopover() override;
    void closePopover() override;
    bool hasOnboarding() const override { return m_onboarding != nullptr; }
    bool onboardingOnScreen() const override;
    bool onboardingIsKey() const override;
    void showOnboarding(std::optional<int> step, bool takeFocus) override;
    void closeOnboarding() override;
    void setTheme(ThemeSetting theme) override;
    void setStatusIcon(const MenuBarIcon::Image& image) override;
    bool hasFocus() const override;
    void learningChanged() override;
    // The size of the status item's icon, in pixels a side.
    static constexpr int statusIconPixels = 22;
    // One frame as the status item sends it: straight alpha, in the colour of the theme.
    static StatusItemSni::Pixmap pixmapOf(const MenuBarIcon::Image& image, MenuBarIcon::Tint tint);

    // Main thread: the part of the screen, in root coordinates, that the popover keeps off when
    // it shows (the pill's, which stays above every window); none for none.
    std::function<std::optional<X11Rect>()> keepClearOf;

    StatusItemSni* statusItem() { return m_statusItem.get(); }
    GtkWidget* popoverWidget() const { return m_popover; }
    GtkWidget* onboardingWidget() const { return m_onboarding; }
    // The popover's page, once it was first shown and made.
    Page* popoverPage() const { return m_popoverPage.get(); }
    // The onboarding window's page, once made.
    Page* onboardingPage() const { return m_onboardingPage.get(); }

    struct Callbacks;

private:
    // The raw presses of the toolkit's connection.
    struct PressWatch;

    // The status item with its menu, on the session bus.
    void installStatusItem();
    void activate(int x, int y);
    void showPopoverAt(std::optional<std::pair<int, int>> point);
    // Makes the popover's page now, or once the window has drawn its first frame.
    void startPopoverPage();
    // Moves the popover under the point, or under the pointer without one.
    void placePopover(std::optional<std::pair<int, int>> point);
    // Calls `then` once pages can be made (see PagePreparing).
    void whenPagesCanBeMade(std::function<void()> then);
    void makePopoverPage();
    // `window` counts the onboarding windows: the page is for that one, if it is still open.
    void makeOnboardingPage(std::uint64_t window, std::string route);
    // Puts the page's view into the window, which shows it from then on.
    static void putPage(GtkWidget* window, Page& page);
    // Paints the window in the background colour of the pages' theme, which shows until the
    // page draws itself over it.
    void paintWindow(GtkWidget* window, ThemeSetting theme);
    // Hears the raw presses of the toolkit's connection, when the server offers XInput 2.1.
    void listenForPresses();
    void stopListeningForPresses();
    // While the popover is open: every press of a pointer button anywhere on the screen is
    // heard, without a grab, which would keep every other client (a screen locker) from
    // taking the pointer. A press outside our windows closes the popover.
    void watchPresses(bool on);
    void pressedAnywhere();
    // The focus left the popover; it closes only when another window really has it now.
    void popoverLostFocus();
    // A press outside the popover.
    void pressedOutside();
    // Which of our windows holds the X input focus now, by asking the server: null for none.
    GtkWidget* focusedWindow() const;
    // Which of our windows is the focus window or holds it; null for none.
    GtkWidget* windowOwning(unsigned long focus) const;
    // The window that took the focus, for the log: its id and the application it belongs to.
    std::string describeWindow(unsigned long window) const;
    // Answers whether the key was taken: before the window hands it to its focused widget, and
    // after, for a key no widget took.
    bool keyPressed(GtkWidget* window, GdkEventKey* event);
    bool keyLeft(GtkWidget* window, GdkEventKey* event);
    void onboardingClosed();
    void openLog();
    // Says in a window of its own that no program could open the log, and where it is.
    void showLogNotOpened(const std::string& file);

    GDBusConnection* m_bus;
    PageMaker m_makePage;
    std::shared_ptr<UrlOpening> m_opener;
    PagePreparing m_preparePages;
    bool m_pagesPrepared = false;
    bool m_preparingPages = false;
    std::vector<std::function<void()>> m_waitingForPages;
    Bridge* m_bridge = nullptr;
    std::unique_ptr<StatusItemSni> m_statusItem;
    std::unique_ptr<Page> m_popoverPage;
    // The popover's page is being made.
    bool m_popoverPageComing = false;
    GtkWidget* m_popover = nullptr;
    // The popover is open for the user: mapped, or waiting for its page to be mapped.
    bool m_popoverOpen = false;
    // The XInput opcode of the toolkit's connection, when presses are watched on it; 0 when
    // the server offers no XInput 2 (the focus alone closes the popover then).
    int m_inputOpcode = 0;
    bool m_watchingPresses = false;
    // The popover has had the focus in this showing. A focus-out before that belongs to an
    // earlier showing: the window manager takes the focus from a closed popover late, and the
    // popover may already be open again when that is reported.
    bool m_focusedInShowing = false;
    // The Escape press that ends or ended a key capture, by its event time: it closes nothing,
    // whichever of the page and the key tap heard it first.
    std::optional<std::uint32_t> m_captureEscapeAt;
    std::unique_ptr<Page> m_onboardingPage;
    GtkWidget* m_onboarding = nullptr;
    std::uint64_t m_onboardings = 0;
    bool m_onboardingIconified = false;
    // Other windows cover all of it.
    bool m_onboardingObscured = false;
    // When the popover last closed by a press outside or a focus loss (uptime).
    std::optional<double> m_focusLostAt;
    // The window that says the log could not be opened, while it is open.
    GtkWidget* m_logNotOpened = nullptr;
    // Delayed work holds this weakly: windows that are gone do nothing.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

} // namespace talverin
