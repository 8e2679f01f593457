#pragma once

// The pages as a user meets them on the X server: where the view is on the screen, the
// screen's pixels there, and real clicks and key presses through XTest.

#include "Talverin/Web/linux/PagesHarness.h"

#include <gdk/gdkx.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Xlib's macros come after gtest's headers.
#include "Talverin/App/linux/Screen.h"

namespace talverin::test {

class PagesOnScreen : public PagesHarness {
protected:
    void SetUp() override {
        PagesHarness::SetUp();
        screen = std::make_unique<Screen>(xserver.display());
        ASSERT_TRUE(screen->isOpen());
    }

    // Where the view's top left corner is on the screen.
    std::pair<int, int> origin() {
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(controller->webView())), &x, &y);
        return {x, y};
    }
    // The page's layout box of the element, in page coordinates.
    ScreenRect box(const std::string& selector) {
        return boxOf("document.querySelector(" + quoted(selector) + ")");
    }
    ScreenRect boxOf(const std::string& element) {
        const auto json = nlohmann::json::parse(
            run("const r = " + element +
                ".getBoundingClientRect(); return JSON.stringify([r.x, r.y, r.width, r.height]);"));
        return {static_cast<int>(json[0].get<double>()), static_cast<int>(json[1].get<double>()),
                static_cast<int>(json[2].get<double>()), static_cast<int>(json[3].get<double>())};
    }
    // The screen's pixels in a rectangle of the page.
    std::vector<std::uint32_t> pixels(ScreenRect rect) {
        const auto [x, y] = origin();
        if (auto whole = screen->pixels({x + rect.x, y + rect.y, rect.width, rect.height});
            !whole.empty())
            return whole;
        // Partly off the screen: pixel by pixel, those off it as black.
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
        ASSERT_TRUE(
            clickAt(xserver.display(), x + rect.x + rect.width / 2, y + rect.y + rect.height / 2))
            << element;
    }
    // The window (the page's own without one) takes the keyboard, as when the user clicks
    // into it.
    void takeKeyboard(GtkWidget* into = nullptr) {
        GtkWidget* target = into ? into : window;
        gtk_window_present(GTK_WINDOW(target));
        XSetInputFocus(screen->display(), gdk_x11_window_get_xid(gtk_widget_get_window(target)),
                       RevertToParent, CurrentTime);
        XSync(screen->display(), False);
        ASSERT_TRUE(loop.runUntil([&] { return gtk_window_is_active(GTK_WINDOW(target)); }, 60));
    }
    // A real press and release of the key (an xdotool key name: "Tab", "shift+Tab", "Right").
    void press(const char* key) {
        Program xdotool(xserver.display(), {"xdotool", "key", key});
        ASSERT_EQ(xdotool.wait(), 0) << key;
    }

    std::unique_ptr<Screen> screen;
};

} // namespace talverin::test
