#include "Talverin/App/PopoverPlacement.h"

#include <gtest/gtest.h>

#include <optional>

namespace talverin {
namespace {

constexpr Size popover{400, 620};
const X11Rect screen{0, 0, 1024, 768};
// The pill's room at the bottom centre and at the top centre of that screen.
const X11Rect pillBottom{302, 672, 420, 88};
const X11Rect pillTop{302, 8, 420, 88};

TEST(PopoverPlacement, KeepsInsideTheWorkAreaAndOffThePill) {
    struct Case {
        const char* what;
        X11Point point;
        std::optional<X11Rect> workArea;
        std::optional<X11Rect> pill;
        X11Point expected; // the top-left corner
    };
    const Case cases[] = {
        {"under the point, no pill", {512, 100}, screen, std::nullopt, {312, 100}},
        {"pushed up into the work area", {512, 384}, screen, std::nullopt, {312, 148}},
        {"no work area known", {512, 384}, std::nullopt, std::nullopt, {312, 384}},
        {"a pill elsewhere changes nothing", {512, 100}, screen, X11Rect{0, 700, 100, 40},
         {312, 100}},
        // Opened from the pill's own menu, the pointer on the pill: the popover stands above.
        {"above the pill at the bottom", {512, 700}, screen, pillBottom, {312, 52}},
        {"below the pill at the top", {512, 40}, screen, pillTop, {312, 96}},
        // A pill at the side of a screen too short for the popover above or below it.
        {"beside a pill at the right edge", {950, 400}, screen, X11Rect{900, 300, 124, 200},
         {500, 148}},
        // Too small a screen for both: the least of the two over each other.
        {"least covered on a small screen", {320, 400}, X11Rect{0, 0, 640, 480},
         X11Rect{70, 356, 500, 124}, {0, 0}},
    };
    for (const Case& c : cases) {
        const X11Rect frame = PopoverPlacement::place(c.point, popover, c.workArea, c.pill);
        EXPECT_EQ((X11Point{frame.x, frame.y}), c.expected) << c.what;
        EXPECT_EQ((Size{frame.width, frame.height}), popover) << c.what;
    }
}

} // namespace
} // namespace talverin
