// labels: x11 dbus pulse webkit
// resource-lock: pulse-server
// timeout: 300
#include "Talverin/App/linux/AppProcess.h"
#include "TalverinInput/linux/FakeBus.h"
#include "support/LinuxTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Xlib's macros come after gtest's headers.
#include "Talverin/App/linux/Screen.h"

namespace talverin {
namespace {

// The screen the program runs on: its size, and whether a window manager runs.
struct Desk {
    const char* screen;
    bool windowManager;
};

std::string deskName(const ::testing::TestParamInfo<Desk>& info) {
    return info.param.windowManager ? "openbox" : "none";
}

// The installed program on an X server of the test's own, with and without a window manager:
// a second launch opens the popover of the one that runs, and the screen shows its page.
class DesktopApplicationPopover : public ::testing::TestWithParam<Desk> {
protected:
    void SetUp() override {
        ASSERT_FALSE(xserver.display().empty()) << "no Xvfb";
        ASSERT_FALSE(bus.address().empty());
        screen = std::make_unique<test::Screen>(xserver.display());
        ASSERT_TRUE(screen->isOpen());
        if (GetParam().windowManager) {
            windowManager = std::make_unique<test::Program>(
                xserver.display(), std::initializer_list<const char*>{"openbox", "--sm-disable"});
            ASSERT_TRUE(waitUntil([&] { return screen->hasWindowManager(); }))
                << "openbox did not start";
        }
        // A user who has finished the onboarding, on a desktop with Accessibility on: nothing
        // but the popover opens.
        std::filesystem::create_directories(dir.configHome() / "Talverin");
        test::writeFile(dir.configHome() / "Talverin" / "defaults.json",
                        R"({"settings": {"onboarded": true}, "TLCloudConsentAsked": true})");
    }

    template <typename Done> static bool waitUntil(Done done, double seconds = 90) {
        const double end = test::monotonicNow() + seconds;
        while (test::monotonicNow() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }
    // Whether WebKit's library is mapped into the program.
    static bool mapsWebKit(const test::AppProcess& app) {
        const std::string maps =
            test::readFile("/proc/" + std::to_string(app.pid()) + "/maps");
        return maps.find("libwebkit2gtk") != std::string::npos;
    }
    std::map<std::string, std::optional<std::string>> environment() const {
        return {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"DISPLAY", xserver.display()}};
    }

    test::TempDir dir;
    test::PrivateXServer xserver{GetParam().screen};
    test::PrivateBus bus;
    test::FakeAccessibilityBus accessibility{bus.address(), true};
    std::unique_ptr<test::Screen> screen;
    std::unique_ptr<test::Program> windowManager;
};

TEST_P(DesktopApplicationPopover, ASecondLaunchShowsThePopoverWithItsPageAndItStays) {
    test::AppProcess app(dir, environment());
    ASSERT_TRUE(app.waitForLog("Launch: ")) << app.log();
    EXPECT_FALSE(app.logHas("Onboarding: opened")) << app.log();
    // The page view is loaded with the first page, not with the program.
    EXPECT_FALSE(mapsWebKit(app)) << "WebKit is loaded before any page is shown";

    test::AppProcess second(dir, environment());
    EXPECT_EQ(second.waitForExit(), 0);
    // The page's header and tab bar, at the popover's top, show dozens of colours; the window
    // without its page shows one. Only they are judged: on this small screen, too short for
    // the popover and the pill apart, the pill's edges show up to about thirty colours over
    // the popover's lower part while it slides in, as many as a page.
    constexpr int drawnColours = 30;
    constexpr int headerHeight = 100;
    auto drawn = [&] {
        auto rect = screen->viewableWindow("Talverin", 400);
        if (!rect)
            return false;
        rect->height = std::min(rect->height, headerHeight);
        return screen->colours(*rect) > drawnColours;
    };
    ASSERT_TRUE(waitUntil(drawn)) << "the popover never showed its page\n" << app.log();
    EXPECT_TRUE(mapsWebKit(app));
    // The focus handed over settles; the popover is still there.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(drawn()) << "the popover closed itself\n" << app.log();

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, DesktopApplicationPopover,
                         ::testing::Values(Desk{"640x480x24", false}, Desk{"640x480x24", true}),
                         deskName);

// A screen with room for the popover above the pill.
class PopoverBesideThePill : public DesktopApplicationPopover {
protected:
    static constexpr int pillWindowWidth = 500;
    std::vector<test::ScreenRect> pillParts() {
        return screen->shownParts("Talverin", pillWindowWidth);
    }
    // The popover and what shows of the pill have no pixel in common.
    ::testing::AssertionResult apart(const test::ScreenRect& popover) {
        for (const auto& part : pillParts())
            if (part.overlaps(popover))
                return ::testing::AssertionFailure()
                       << "the popover at " << popover.x << "," << popover.y << " "
                       << popover.width << "x" << popover.height << " and the pill's part at "
                       << part.x << "," << part.y << " " << part.width << "x" << part.height
                       << " cover each other";
        return ::testing::AssertionSuccess();
    }
};

TEST_P(PopoverBesideThePill, APopoverOpenedWithThePointerOnThePillLeavesThePillInSight) {
    test::AppProcess app(dir, environment());
    ASSERT_TRUE(app.waitForLog("Launch: ")) << app.log();
    // The resting pill at the bottom centre, drawn.
    ASSERT_TRUE(waitUntil([&] { return !pillParts().empty(); })) << "no pill\n" << app.log();
    test::ScreenRect body = pillParts().front();
    for (const auto& part : pillParts())
        body = part.width * part.height > body.width * body.height ? part : body;
    // The pointer on the pill, as where its menu's "Settings…" was chosen.
    XWarpPointer(screen->display(), None, DefaultRootWindow(screen->display()), 0, 0, 0, 0,
                 body.x + body.width / 2, body.y + body.height / 2);
    XSync(screen->display(), False);

    test::AppProcess second(dir, environment());
    EXPECT_EQ(second.waitForExit(), 0);
    std::optional<test::ScreenRect> popover;
    ASSERT_TRUE(waitUntil([&] {
        popover = screen->viewableWindow("Talverin", 400);
        return popover.has_value();
    }))
        << "no popover\n" << app.log();
    EXPECT_TRUE(apart(*popover));
    // Once the page is drawn, with the pointer still on the pill: still apart.
    ASSERT_TRUE(waitUntil([&] {
        auto header = screen->viewableWindow("Talverin", 400);
        if (!header)
            return false;
        header->height = 100;
        return screen->colours(*header) > 30;
    })) << "the popover never showed its page\n" << app.log();
    popover = screen->viewableWindow("Talverin", 400);
    ASSERT_TRUE(popover) << "the popover closed itself\n" << app.log();
    EXPECT_TRUE(apart(*popover));

    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(WindowManager, PopoverBesideThePill,
                         ::testing::Values(Desk{"1024x768x24", false},
                                           Desk{"1024x768x24", true}),
                         deskName);

} // namespace
} // namespace talverin
