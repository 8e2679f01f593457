// labels: x11 webkit atspi
// links: TalverinPagesWebKit
// timeout: 300
#include "Talverin/App/linux/ShellWindowsGtk.h"

#include "Runtime/DefaultsStore.h"
#include "Runtime/MainQueue.h"
#include "Runtime/SerialQueue.h"
#include "Talverin/App/linux/pages/WebKitPage.h"
#include "TalverinCore/HistoryStore.h"
#include "TalverinCore/ThemeTokens.h"
#include "TalverinInsert/linux/PasteboardX11.h"
#include "Talverin/Web/linux/ScreenReader.h"
#include "fakes/UrlOpeningFake.h"
#include "support/LinuxTestSupport.h"
#include "support/StderrCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

// Xlib's macros come after gtest's headers.
#include "Talverin/App/linux/Screen.h"

#include <gdk/gdkx.h>

namespace talverin {
namespace {

// The popover with its real page on an X server of the test's own, judged from the screen:
// what the server shows where the popover is, read by another client, with and without a
// window manager.
class PopoverOnScreen : public ::testing::TestWithParam<bool> {
protected:
    // GTK keeps the display it first opened for the life of the process; each test runs in a
    // process of its own. The screen is large enough for the whole popover, so that a click
    // can reach its bottom.
    static test::PrivateXServer& xserver() {
        static auto* server = new test::PrivateXServer("1024x768x24");
        return *server;
    }

    void SetUp() override {
        ASSERT_FALSE(xserver().display().empty()) << "no Xvfb";
        setenv("DISPLAY", xserver().display().c_str(), 1);
        setenv("LANGUAGE", "en", 1);
        std::filesystem::create_directories(temp.home());
        setenv("HOME", temp.home().c_str(), 1);
        screen = std::make_unique<test::Screen>(xserver().display());
        ASSERT_TRUE(screen->isOpen());
        if (withWindowManager()) {
            windowManager = std::make_unique<test::Program>(
                xserver().display(), std::initializer_list<const char*>{"openbox", "--sm-disable"});
            ASSERT_TRUE(loop.runUntil([&] { return screen->hasWindowManager(); }, 60))
                << "openbox did not start";
        }
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        history = std::make_shared<HistoryStore>(temp.path() / "history.json");
        bridge = std::make_unique<Bridge>(defaults, history);
        bridge->recordsEvents = true;
        // The pages' code is ready a turn later, as when the program loads the pages module.
        windows = std::make_unique<ShellWindowsGtk>(
            nullptr, webKitPages(opener, defaults), opener,
            [](std::function<void()> then) { MainQueue::post(std::move(then)); });
        windows->install(*bridge);
    }
    void TearDown() override {
        windows.reset();
        windowManager.reset();
    }
    bool withWindowManager() const { return GetParam(); }

    // The popover as the screen shows it; none while no such window is viewable.
    std::optional<test::ScreenRect> popoverOnScreen() {
        return screen->viewableWindow("Talverin", ShellWindowsGtk::popoverWidth);
    }
    // Waits until the screen shows the page in the popover: its text makes many colours where
    // an empty window shows one.
    bool pageDrawn(double seconds = 60) {
        return loop.runUntil(
            [&] {
                auto rect = popoverOnScreen();
                return rect && screen->colours(*rect) > drawnColours;
            },
            seconds);
    }
    bool popoverGone(double seconds = 60) {
        return loop.runUntil([&] { return !popoverOnScreen() && !windows->isPopoverShown(); },
                             seconds);
    }
    int hiddenEvents() const {
        int count = 0;
        for (const auto& event : bridge->sent)
            count += event.kind() == Wire::Event::Kind::hidden;
        return count;
    }

    // Runs an async function body in the popover's page and answers its result as a string.
    std::string run(const std::string& body) {
        // The page's view is the first part of what the window holds, its notice the second.
        GList* parts = gtk_container_get_children(
            GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(windows->popoverWidget()))));
        auto* view = WEBKIT_WEB_VIEW(parts->data);
        g_list_free(parts);
        auto answer = std::make_shared<std::optional<std::string>>();
        auto* holder = new std::shared_ptr<std::optional<std::string>>(answer);
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* out = static_cast<std::shared_ptr<std::optional<std::string>>*>(data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, &error);
                if (value) {
                    char* text = jsc_value_to_string(value);
                    **out = text;
                    g_free(text);
                    g_object_unref(value);
                } else {
                    **out = std::string("script error: ") + (error ? error->message : "");
                    g_clear_error(&error);
                }
                delete out;
            },
            holder);
        loop.runUntil([&] { return answer->has_value(); }, 60);
        return answer->value_or("(no answer)");
    }

    static constexpr int drawnColours = 30;
    // The middle of the popover's tab bar, below its header, from its top.
    static constexpr int tabBarMiddle = 64;

    test::TempDir temp;
    test::RealTimeLoop loop;
    std::unique_ptr<test::Screen> screen;
    std::unique_ptr<test::Program> windowManager;
    DefaultsStoreMemory defaults;
    std::shared_ptr<HistoryStore> history;
    std::unique_ptr<Bridge> bridge;
    std::shared_ptr<test::UrlOpeningFake> opener = std::make_shared<test::UrlOpeningFake>();
    std::unique_ptr<ShellWindowsGtk> windows;
};

// Opened, the popover shows its page at once (never its bare background) and stays, whatever
// the focus does while it is handed over; a press outside it closes it.
TEST_P(PopoverOnScreen, ShowsItsPageAndStaysUntilAPressOutside) {
    windows->showPopover();
    ASSERT_TRUE(pageDrawn()) << "the popover never showed its page";
    // A focus that comes and goes while the popover is handed the focus must not close it.
    loop.runFor(0.5);
    const auto rect = popoverOnScreen();
    ASSERT_TRUE(rect) << "the popover closed itself";
    EXPECT_TRUE(windows->isPopoverShown());
    EXPECT_EQ(hiddenEvents(), 0);

    // A press on the screen beside the popover.
    const int x = rect->x > 40 ? rect->x / 2 : rect->x + rect->width + 40;
    ASSERT_TRUE(test::clickAt(xserver().display(), x, 20));
    ASSERT_TRUE(popoverGone()) << "a press outside did not close the popover";
    EXPECT_EQ(hiddenEvents(), 1);
}

// The open popover holds no grab: another client (a screen locker) takes the pointer while it
// is open. A real press on the page leaves it open; one beside it closes it.
TEST_P(PopoverOnScreen, AnotherClientTakesThePointerWhileItIsOpen) {
    windows->showPopover();
    ASSERT_TRUE(pageDrawn());
    EXPECT_TRUE(screen->canGrabPointer()) << "the popover keeps the pointer from other clients";

    ASSERT_TRUE(loop.runUntil(
        [&] {
            return run("return String(!!document.querySelector('[data-tab=settings]'));") == "true";
        },
        60));
    const auto rect = popoverOnScreen();
    ASSERT_TRUE(rect);
    const auto tab = nlohmann::json::parse(
        run("const r = document.querySelector('[data-tab=settings]').getBoundingClientRect(); "
            "return JSON.stringify([r.x + r.width / 2, r.y + r.height / 2]);"));
    ASSERT_TRUE(test::clickAt(xserver().display(), rect->x + tab[0].get<int>(),
                              rect->y + tab[1].get<int>()));
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return run("return String(document.querySelector('[data-tab=settings]')"
                       ".classList.contains('selected'));") == "true";
        },
        60))
        << "the click on the page did not reach it";
    EXPECT_TRUE(windows->isPopoverShown()) << "a press on the page closed the popover";
    EXPECT_TRUE(screen->canGrabPointer());

    const int x = rect->x > 40 ? rect->x / 2 : rect->x + rect->width + 40;
    ASSERT_TRUE(test::clickAt(xserver().display(), x, 20));
    EXPECT_TRUE(popoverGone()) << "a press outside did not close the popover";
}

// The pill's "Settings…" shows the popover and at once asks its page for the settings, before
// the page is made: the first showing of a run opens on the settings all the same. The chosen
// tab is read from the screen: it is drawn in the accent colour.
TEST_P(PopoverOnScreen, TheFirstSettingsOfARunOpensTheSettings) {
    windows->showPopover();
    bridge->send(Wire::Event::openSettings("pill"), Bridge::ViewRole::main);
    ASSERT_TRUE(pageDrawn());
    const auto rect = popoverOnScreen();
    ASSERT_TRUE(rect);
    const auto accent = ThemeTokens::light.tabActiveBg;
    const auto chosen = static_cast<std::uint32_t>((std::lround(accent.r * 255) << 16) |
                                                   (std::lround(accent.g * 255) << 8) |
                                                   std::lround(accent.b * 255));
    // The tab bar's three tabs, each looked at just inside its left edge, halfway down.
    auto tabIsChosen = [&](int index) {
        const int x =
            rect->x + 16 + 3 + 6 + index * (ShellWindowsGtk::popoverWidth - 32 - 6 + 4) / 3;
        return screen->pixel(x, rect->y + tabBarMiddle) == chosen;
    };
    ASSERT_TRUE(
        loop.runUntil([&] { return tabIsChosen(0) || tabIsChosen(1) || tabIsChosen(2); }, 60))
        << "no tab is drawn chosen";
    EXPECT_TRUE(tabIsChosen(1)) << (tabIsChosen(0) ? "the history is open" : "the access is open");
}

// The focus taken by another application's window closes the popover.
TEST_P(PopoverOnScreen, ClosesWhenAnotherWindowTakesTheFocus) {
    test::StderrCapture log;
    windows->showPopover();
    ASSERT_TRUE(pageDrawn());
    const unsigned long other = screen->focusWindowOfAnotherClient();
    ASSERT_TRUE(popoverGone()) << "the popover stayed over the window that took the focus";
    EXPECT_EQ(hiddenEvents(), 1);
    // The log says which window took it, for a user who asks why the popover went away.
    char line[80];
    std::snprintf(line, sizeof line, "Popover: closed, the focus went to window 0x%lx\n", other);
    EXPECT_NE(log.text().find(line), std::string::npos) << log.text();
}

// Closed by the window manager's close request, the popover closes as every other way does:
// the page is told it is hidden, and it opens again with its page.
TEST_P(PopoverOnScreen, TheWindowManagersCloseIsTheOneClose) {
    int changes = 0;
    windows->onScreenChange = [&] { ++changes; };
    windows->showPopover();
    ASSERT_TRUE(pageDrawn());
    const int before = changes;
    GdkWindow* window = gtk_widget_get_window(windows->popoverWidget());
    ASSERT_TRUE(screen->askToClose(gdk_x11_window_get_xid(window)));
    ASSERT_TRUE(popoverGone());
    EXPECT_EQ(hiddenEvents(), 1);
    EXPECT_GT(changes, before) << "the microphone test was not told";

    windows->showPopover();
    EXPECT_TRUE(pageDrawn());
    windows->onScreenChange = nullptr;
}

// Closed and opened again before the focus-out of the closing is handled (a busy machine, a
// slow window manager, a quick second click), the popover stays open: that focus-out was the
// closed showing's, and the window manager holds the focus on a window of its own meanwhile.
TEST_P(PopoverOnScreen, OpenedAgainBeforeTheCloseIsReportedItStays) {
    auto active = [&] { return gtk_window_is_active(GTK_WINDOW(windows->popoverWidget())) != 0; };
    windows->showPopover();
    ASSERT_TRUE(pageDrawn());
    ASSERT_TRUE(loop.runUntil(active, 60)) << "the popover never had the focus";
    const unsigned long xid =
        gdk_x11_window_get_xid(gtk_widget_get_window(windows->popoverWidget()));
    int focusOuts = 0;
    const gulong handler = g_signal_connect_swapped(
        windows->popoverWidget(), "focus-out-event",
        G_CALLBACK(+[](int* count) -> gboolean {
            ++*count;
            return FALSE;
        }),
        &focusOuts);

    windows->closePopover();
    gdk_display_flush(gdk_display_get_default());
    // This process handles none of its events meanwhile, so the focus-out waits for it.
    ASSERT_TRUE(screen->waitForFocusToLeave(xid, 60)) << "the focus stayed on the closed popover";
    // The window manager is held until the popover has seen that focus-out.
    if (windowManager)
        windowManager->pause();
    windows->showPopover();
    const bool handled = loop.runUntil([&] { return focusOuts > 0; }, 60);
    if (windowManager)
        windowManager->resume();
    g_signal_handler_disconnect(windows->popoverWidget(), handler);
    ASSERT_TRUE(handled) << "the closing was never reported";

    EXPECT_TRUE(pageDrawn()) << "the popover closed itself";
    EXPECT_TRUE(loop.runUntil(active, 60));
    EXPECT_TRUE(windows->isPopoverShown());
    EXPECT_EQ(hiddenEvents(), 1);
}

// Opened and closed again and again, with pages pushed events between, the popover shows its
// page every time.
TEST_P(PopoverOnScreen, ReopenedManyTimesItDrawsItsPageEveryTime) {
    constexpr int openings = 8;
    for (int i = 0; i < openings; ++i) {
        SCOPED_TRACE("opening " + std::to_string(i + 1));
        windows->showPopover();
        ASSERT_TRUE(pageDrawn()) << "blank";
        bridge->addHistory(HistoryItem{HistoryItem::newID(), Wire::Date(Clock::now()), "Mousepad", "",
                                       "Words number " + std::to_string(i), "", true,
                                       DictationMode::clean});
        windows->closePopover();
        ASSERT_TRUE(popoverGone());
    }
}

// The clipboard does not depend on the window manager.
class PopoverClipboard : public PopoverOnScreen {
protected:
    // The history's copies go to the real CLIPBOARD of the test's X server, owned as the
    // application owns it; answers the queue the copies wait on.
    std::shared_ptr<SerialQueue> copyToTheClipboard() {
        auto pasteboard = PasteboardX11::create(xserver().display());
        EXPECT_TRUE(pasteboard);
        if (!pasteboard)
            return nullptr;
        clipboard = std::move(pasteboard).value();
        // The inserter's queue in the application; the owner answers requests there.
        serving = std::make_shared<SerialQueue>("clipboard owner");
        std::weak_ptr<SerialQueue> weakServing = serving;
        clipboard->serveOn([weakServing](std::function<void()> job) {
            auto queue = weakServing.lock();
            if (!queue)
                return false;
            queue->async(std::move(job));
            return true;
        });
        auto copies = std::make_shared<SerialQueue>("clipboard copies");
        bridge->copyText = Bridge::copyTo(Bridge::Clipboard{clipboard, copies});
        return copies;
    }
    void TearDown() override {
        windows.reset();
        clipboard.reset();
        PopoverOnScreen::TearDown();
    }

    std::shared_ptr<PasteboardX11> clipboard;
    std::shared_ptr<SerialQueue> serving;
};

// The clipboard's text as another X client reads it.
std::string clipboardText(const std::string& display) {
    const std::string command = "DISPLAY=" + display + " xclip -o -selection clipboard 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string read;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        read.append(buffer, n);
    pclose(pipe);
    return read;
}

// The history's Copy in the real page puts the item's text on the CLIPBOARD, where another
// X client reads it. While the copy waits behind an insertion the page says nothing; once it
// says "Copied", the text is there.
TEST_P(PopoverClipboard, TheHistorysCopyPutsTheTextOnTheClipboardBeforeItSaysCopied) {
    auto copies = copyToTheClipboard();
    ASSERT_TRUE(copies);
    history->append(HistoryItem{"a1", Wire::Date(Clock::now()), "Mousepad", "", "Meeting notes for Tuesday.",
                                "meeting notes for tuesday", true, DictationMode::clean});

    windows->showPopover();
    ASSERT_TRUE(pageDrawn());
    ASSERT_TRUE(loop.runUntil(
        [&] { return run("return String(!!document.querySelector('[data-action=copy]'));") ==
                     "true"; },
        60));
    // An insertion holds the clipboard's queue.
    std::promise<void> insertion;
    std::shared_future<void> inserted = insertion.get_future().share();
    copies->async([inserted] { inserted.wait(); });
    EXPECT_EQ(run("document.querySelector('[data-action=copy]').click(); return 'ok';"), "ok");
    // Two round trips through the page after the click: an answer given on arrival would be
    // drawn by now.
    const std::string note = "return String(document.querySelector('.item-status')?.innerText);";
    run("return 'ok';");
    EXPECT_EQ(run(note), "undefined");
    EXPECT_NE(clipboardText(xserver().display()), "Meeting notes for Tuesday.");

    insertion.set_value();
    ASSERT_TRUE(loop.runUntil([&] { return run(note) == "Copied"; }, 60));
    EXPECT_EQ(clipboardText(xserver().display()), "Meeting notes for Tuesday.");
    windows->closePopover();
}

// Copies clicked one after another as a user clicks them: the toasts of the earlier ones, kept
// on screen, lie over nothing, so each click lands on the Copy it was aimed at, and only the
// item whose text the clipboard holds says "Copied", as a screen reader reads the page.
TEST_P(PopoverClipboard, EachCopyClickedLandsAndOnlyTheItemOnTheClipboardSaysCopied) {
    ASSERT_TRUE(copyToTheClipboard());
    // Newest first on the page: the two gone items are at the top, the kept ones below, the
    // last two further down than the popover shows at first.
    const std::vector<std::string> texts = {
        "The quarterly report goes out on Friday after the review with the finance team.",
        "Remind Dana to book the meeting room for the planning session next Wednesday.",
        "Ask the landlord whether the heating can be checked before the cold weather comes.",
        "Send the photos from the trip to everyone who asked for them at dinner on Sunday.",
        "Gone before the copy: an item another window deleted.",
        "Gone too: the history was trimmed behind the page.",
    };
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ids.push_back(HistoryItem::newID());
        history->append(HistoryItem{ids.back(),
                                    Wire::Date(Clock::now() - std::chrono::minutes(10 - i)),
                                    "Editor", "", texts[i], texts[i], true, DictationMode::clean});
    }
    windows->showPopover();
    ASSERT_TRUE(pageDrawn());
    ASSERT_TRUE(loop.runUntil(
        [&] { return run("return String(document.querySelectorAll('.item').length);") == "6"; },
        60));
    test::ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    const auto popover = popoverOnScreen();
    ASSERT_TRUE(popover);
    // A real click on the Copy of the row, brought into view first as the user scrolls to it.
    auto clickCopy = [&](int row) {
        const std::string button =
            "document.querySelectorAll('.item [data-action=copy]')[" + std::to_string(row) + "]";
        const auto json = nlohmann::json::parse(
            run("const b = " + button + "; b.scrollIntoView({block: 'nearest'}); "
                "const r = b.getBoundingClientRect(); "
                "return JSON.stringify([r.x + r.width / 2, r.y + r.height / 2]);"));
        ASSERT_TRUE(test::clickAt(xserver().display(), popover->x + json[0].get<int>(),
                                  popover->y + json[1].get<int>()));
    };
    // The items that say "Copied", as the screen reader reads them.
    auto copiedItems = [&](const std::string& expected) {
        std::vector<std::string> saying;
        loop.runUntil(
            [&] {
                saying.clear();
                for (const auto& node : reader.ask("tree"))
                    if (node.value("role", "") == "article" && test::contains(node, "Copied"))
                        saying.push_back(node.value("text", ""));
                return saying.size() == 1 && saying[0].find(expected) != std::string::npos;
            },
            60);
        return saying;
    };

    // The two items at the top leave the store behind the page's back: their copies fail, and
    // the failures stay on screen until dismissed. Each click waits for the outcome of the one
    // before, as a user sees it before moving on.
    history->deleteItem(ids[5]);
    history->deleteItem(ids[4]);
    for (int row : {0, 1}) {
        clickCopy(row);
        ASSERT_TRUE(loop.runUntil(
            [&] {
                int failed = 0;
                for (const auto& node : reader.ask("tree"))
                    failed += node.value("role", "") == "article" &&
                              test::contains(node, "Not copied");
                return failed == row + 1;
            },
            60))
            << "the failure of row " << row << " is not on screen";
    }

    for (int row : {5, 4}) {
        SCOPED_TRACE(row);
        const std::string& text = texts[5 - row];
        clickCopy(row);
        EXPECT_TRUE(loop.runUntil([&] { return clipboardText(xserver().display()) == text; }, 60))
            << "the click did not reach the Copy it was aimed at";
        const auto saying = copiedItems(text);
        ASSERT_EQ(saying.size(), 1u) << testing::PrintToString(saying);
        EXPECT_NE(saying[0].find(text), std::string::npos) << saying[0];
    }
    windows->closePopover();
}

// Minimising and stacking need a window manager.
class OnboardingOnScreen : public PopoverOnScreen {};

// Opened again without focus, a minimised onboarding window comes back from the task bar and
// above the window that covered it.
TEST_P(OnboardingOnScreen, OpenedAgainItIsRestoredAndRaisedWithoutFocus) {
    windows->showOnboarding(std::nullopt, true);
    GtkWidget* onboarding = windows->onboardingWidget();
    ASSERT_NE(onboarding, nullptr);
    const auto xid = [&] { return gdk_x11_window_get_xid(gtk_widget_get_window(onboarding)); };
    ASSERT_TRUE(loop.runUntil([&] { return screen->isViewable(xid()); }, 60));

    gtk_window_iconify(GTK_WINDOW(onboarding));
    ASSERT_TRUE(loop.runUntil([&] { return !screen->isViewable(xid()); }, 60))
        << "the window manager did not minimise it";
    windows->showOnboarding(std::nullopt, false);
    EXPECT_TRUE(loop.runUntil([&] { return screen->isViewable(xid()); }, 60))
        << "still minimised";

    const unsigned long cover = screen->focusWindowOfAnotherClient(600, 400);
    ASSERT_TRUE(loop.runUntil([&] { return screen->isAbove(cover, xid()); }, 60));
    windows->showOnboarding(4, false);
    EXPECT_TRUE(loop.runUntil([&] { return screen->isAbove(xid(), cover); }, 60))
        << "not raised above the window in front";
}

INSTANTIATE_TEST_SUITE_P(WindowManager, OnboardingOnScreen, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(NoWindowManager, PopoverClipboard, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(WindowManager, PopoverOnScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "openbox" : "none"; });

} // namespace
} // namespace talverin
