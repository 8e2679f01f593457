// labels: webkit x11
// links: TalverinPagesWebKit
// timeout: 300
// The popover's page stays where it is drawn whatever the user clicks or tabs to, judged from
// the pixels the X server shows, with real clicks and key presses.
#include "Talverin/Web/linux/PagesHarness.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// Xlib's macros come after gtest's headers.
#include "Talverin/App/linux/Screen.h"

namespace talverin {
namespace {

class PagesStayInPlace : public test::PagesHarness {
protected:
    void SetUp() override {
        PagesHarness::SetUp();
        screen = std::make_unique<test::Screen>(xserver.display());
        ASSERT_TRUE(screen->isOpen());
    }

    // Where the view's top left corner is on the screen.
    std::pair<int, int> origin() {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(controller->webView())), &x, &y);
        return {x, y};
    }
    // The page's layout box of the element, in page coordinates.
    test::ScreenRect box(const std::string& selector) {
        return boxOf("document.querySelector(" + quoted(selector) + ")");
    }
    test::ScreenRect boxOf(const std::string& element) {
        const auto json = nlohmann::json::parse(
            run("const r = " + element +
                ".getBoundingClientRect(); return JSON.stringify([r.x, r.y, r.width, r.height]);"));
        return {static_cast<int>(json[0].get<double>()), static_cast<int>(json[1].get<double>()),
                static_cast<int>(json[2].get<double>()), static_cast<int>(json[3].get<double>())};
    }
    // The screen's pixels in a rectangle of the page.
    std::vector<std::uint32_t> pixels(test::ScreenRect rect) {
        const auto [x, y] = origin();
        std::vector<std::uint32_t> out;
        for (int row = 0; row < rect.height; ++row)
            for (int column = 0; column < rect.width; ++column)
                out.push_back(screen->pixel(x + rect.x + column, y + rect.y + row));
        return out;
    }
    // A real click of the first button on the middle of the element.
    void clickOn(const std::string& selector) {
        clickOnElement("document.querySelector(" + quoted(selector) + ")");
    }
    void clickOnElement(const std::string& element) {
        const auto rect = boxOf(element);
        const auto [x, y] = origin();
        ASSERT_TRUE(test::clickAt(xserver.display(), x + rect.x + rect.width / 2,
                                  y + rect.y + rect.height / 2))
            << element;
    }
    void press(const char* key) {
        test::Program xdotool(xserver.display(), {"xdotool", "key", key});
        ASSERT_EQ(xdotool.wait(), 0) << key;
    }

    // Waits until the screen has drawn a change made after everything before it: one more
    // dictation changes the count of today's words at the top. Whatever the page drew before
    // is on the screen by then.
    void waitForAFrame() {
        const auto before = pixels(wordsBox);
        bridge->addHistory({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", "word",
                            "word", true, DictationMode::clean});
        ASSERT_TRUE(loop.runUntil([&] { return pixels(wordsBox) != before; }, 60))
            << "the count of today's words was never drawn anew";
    }

    // How many pixels of the brand, which no scrolling of the tabs' content
    // moves, the screen shows otherwise than in `reference`.
    long movedPixels(const std::vector<std::uint32_t>& reference) {
        const auto now = pixels(topBox);
        long differ = 0;
        for (std::size_t i = 0; i < now.size() && i < reference.size(); ++i)
            differ += now[i] != reference[i];
        return differ;
    }

    std::unique_ptr<test::Screen> screen;
    test::ScreenRect wordsBox;
    test::ScreenRect topBox;
};

TEST_F(PagesStayInPlace, EverySwitchClickedAndEveryTabStopLeaveThePageWhereItWas) {
    makeBridge().cloudConfigured = true;
    show("popover");
    ASSERT_TRUE(waitFor("document.fonts.status === 'loaded'"));
    wordsBox = box("#words-today");
    // The words' box is as wide as its text; the count grows, so take the row's right part.
    wordsBox.width = std::max(wordsBox.width, 120);
    wordsBox.x = std::min(wordsBox.x, 400 - 16 - wordsBox.width);
    // The brand, above the tabs: the tab bar itself is left out, since on a loaded machine
    // WebKit may leave the last step of a tab's fade unpainted until something else is drawn
    // there, which is no move of the page.
    const auto brand = box(".brand");
    topBox = {0, 0, brand.x + brand.width, brand.y + brand.height};

    int clicked = 0;
    for (const char* tab : {"history", "settings", "access"}) {
        SCOPED_TRACE(tab);
        clickOn(std::string("[data-tab=") + tab + "]");
        ASSERT_TRUE(waitFor(std::string("document.querySelector('[data-tab=") + tab +
                            "]').classList.contains('selected')"));
        waitForAFrame();
        const auto reference = pixels(topBox);
        const int switches =
            std::stoi(run("return String(document.querySelectorAll('#content .toggle-row')"
                          ".length);"));
        for (int i = 0; i < switches; ++i) {
            const std::string input = "document.querySelectorAll('#content .toggle-row input')[" +
                                      std::to_string(i) + "]";
            const std::string name = run("return " + input + ".dataset.setting;");
            SCOPED_TRACE(name);
            // Brought into view as the user scrolls to it: the tab's content moves, the page
            // does not.
            run("const c = document.getElementById('content'); const r = " + input +
                ".closest('.toggle-row'); c.scrollTop = r.offsetTop - c.offsetTop - 120; "
                "return 'ok';");
            const bool was = run("return String(" + input + ".checked);") == "true";
            clickOnElement(input + ".closest('.toggle-row').querySelector('.switch')");
            ASSERT_TRUE(waitForNative([&] {
                const auto now = stored();
                return now.contains(name) && now[name] == !was;
            })) << "the click did not reach the switch; the page is scrolled by "
                << run("return String(document.scrollingElement.scrollTop);");
            waitForAFrame();
            EXPECT_EQ(movedPixels(reference), 0) << "the page moved after a click on the switch";
            ++clicked;
        }
    }
    EXPECT_EQ(clicked, 5) << "the switches this test meant to click are not all there";

    // Every stop of the keyboard's focus, through the settings and round again.
    clickOn("[data-tab=settings]");
    ASSERT_TRUE(
        waitFor("document.querySelector('[data-tab=settings]').classList.contains('selected')"));
    waitForAFrame();
    const auto reference = pixels(topBox);
    const int stops =
        std::stoi(run("return String(document.querySelectorAll('button, input, select').length);"));
    for (int i = 0; i < stops + 4; ++i)
        press("Tab");
    // The focus ring of a tab is no move: a click on a title takes the focus off the tabs.
    clickOn("#section-key .section-title");
    waitForAFrame();
    EXPECT_EQ(movedPixels(reference), 0) << "the page moved while the focus went through it";
}

} // namespace
} // namespace talverin
