// labels: x11 atspi dbus pulse webkit
// resource-lock: pulse-server
// links: TalverinInsertLinux
// timeout: 300
//
// The history's Insert again as a user meets it: an editor open under a window manager, the
// popover opened by launching the program a second time, the item's button clicked with the
// mouse, and the text landing in the editor after what was there, as a screen reader reads it.
#include "Talverin/App/linux/AppProcess.h"
#include "TalverinCore/HistoryStore.h"
#include "TalverinInsert/linux/AccessibleDesktop.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// Xlib's macros come after gtest's headers.
#include "EndToEndDesktop.h"
#include "Talverin/App/linux/Screen.h"

namespace talverin {
namespace {

namespace fs = std::filesystem;

// How long the test waits for what comes at once on an idle machine.
constexpr double patience = 60;

template <typename Done> bool eventually(Done done, double seconds = patience) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// Where a screen reader finds a button of the given name, in screen coordinates; none while no
// application shows one.
std::optional<test::ScreenRect> buttonOnScreen(const std::string& name) {
    std::optional<test::ScreenRect> found;
    auto button = [&](AtspiAccessible* node) {
        if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_PUSH_BUTTON)
            return false;
        gchar* label = atspi_accessible_get_name(node, nullptr);
        const bool same = label && name == label;
        g_free(label);
        if (!same)
            return false;
        if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
            AtspiRect* box =
                atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr);
            if (box && box->width > 0 && box->height > 0)
                found = test::ScreenRect{box->x, box->y, box->width, box->height};
            g_free(box);
            g_object_unref(component);
        }
        return found.has_value();
    };
    // The pages' web documents lie deep under their application.
    test::searchApplications([](const std::string&) { return true; }, button, 40);
    return found;
}

// The editor's focused text, whichever name its toolkit gives the application.
std::optional<std::string> editorText() {
    for (const char* name : {"mousepad", "Mousepad"})
        if (auto read = test::readFocusedText(name))
            return read->text;
    return std::nullopt;
}

class InsertAgainScene : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(server.display().empty()) << "no Xvfb";
        desktop = std::make_unique<test::AccessibleDesktop>(server.display());
        ASSERT_TRUE(desktop->waitForLauncher()) << "no accessibility bus launcher";
        ASSERT_TRUE(desktop->enableAccessibility());
        ASSERT_TRUE(desktop->startRegistry());
        screen = std::make_unique<test::Screen>(server.display());
        ASSERT_TRUE(screen->isOpen());
        windowManager = std::make_unique<test::Program>(
            server.display(), std::initializer_list<const char*>{"openbox", "--sm-disable"});
        ASSERT_TRUE(eventually([&] { return screen->hasWindowManager(); }))
            << "openbox did not start";

        // A user who has finished the onboarding and dictated one text before.
        fs::create_directories(home.configHome() / "Talverin");
        test::writeFile(home.configHome() / "Talverin" / "defaults.json",
                        R"({"settings": {"onboarded": true, "sounds": false, "pillIdle": false},)"
                        R"( "TLCloudConsentAsked": true})");
        const HistoryItem item{"5b0f6a3e-1f1c-4a57-9d2e-2c1c50c2a001",
                               Wire::Date::fromMillisecondsSince1970(1'781'134'085'000),
                               "Mousepad",
                               "",
                               "See you tomorrow.",
                               "see you tomorrow",
                               true,
                               DictationMode::clean};
        fs::create_directories(home.dataHome() / "Talverin");
        test::writeFile(home.dataHome() / "Talverin" / "history.json",
                        *HistoryStore::encodeFile({item}));
    }
    void TearDown() override {
        if (app) {
            app->signal(SIGTERM);
            EXPECT_EQ(app->waitForExit(patience), 0) << app->log();
        }
    }

    std::map<std::string, std::optional<std::string>> environment() const {
        return {{"DISPLAY", server.display()},
                {"DBUS_SESSION_BUS_ADDRESS", desktop->busAddress()},
                {"GDK_BACKEND", "x11"}};
    }

    test::TempDir home;
    test::PrivateXServer server;
    std::unique_ptr<test::AccessibleDesktop> desktop;
    std::unique_ptr<test::Screen> screen;
    std::unique_ptr<test::Program> windowManager;
    std::unique_ptr<test::Program> editor;
    std::unique_ptr<test::AppProcess> app;
};

// Openbox puts the focus on a window of its own when the popover closes, before the editor has
// it back: the text must wait for the editor, and then join what is before its caret.
TEST_F(InsertAgainScene, ASecondLaunchsInsertAgainJoinsTheTextInTheEditorUnderOpenbox) {
    const fs::path letter = home.path() / "letter.txt";
    test::writeFile(letter, "Dear team,");
    const std::string file = letter.string();
    // The caret at the end of the last line.
    editor = std::make_unique<test::Program>(
        server.display(), std::initializer_list<const char*>{"mousepad", "--disable-server", "-l",
                                                             "-1", "-c", "-1", file.c_str()});
    ASSERT_TRUE(eventually([&] { return editorText() == "Dear team,"; }))
        << "the editor's field is not focused with its text";

    app = std::make_unique<test::AppProcess>(home, environment());
    ASSERT_TRUE(app->waitForLog("Launch: ", patience)) << app->log();
    test::AppProcess second(home, environment());
    EXPECT_EQ(second.waitForExit(), 0);

    std::optional<test::ScreenRect> button;
    ASSERT_TRUE(eventually([&] {
        return (button = buttonOnScreen("Insert again “See you tomorrow.”")).has_value();
    })) << "the popover shows no history item\n"
        << app->log();
    const std::size_t from = app->log().size();
    ASSERT_TRUE(test::clickAt(server.display(), button->x + button->width / 2,
                              button->y + button->height / 2));

    const auto line = app->waitForLine("Dictation: insert again", from, patience);
    ASSERT_TRUE(line) << app->log();
    EXPECT_TRUE(line->ends_with("Dictation: insert again \u2192 inserted")) << app->log();
    std::optional<std::string> text;
    EXPECT_TRUE(eventually([&] {
        text = editorText();
        return text == "Dear team, See you tomorrow.";
    })) << text.value_or("<no focused field>");
}

} // namespace
} // namespace talverin
