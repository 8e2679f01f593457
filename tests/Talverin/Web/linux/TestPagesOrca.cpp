// labels: webkit x11 atspi
// resource-lock: pulse-server
// (Orca runs beside the program, and the sound tests count every stream of the session's sound
// server; its speech server is kept silent, should a module of it find a player all the same.)
// links: TalverinPagesWebKit
// timeout: 300
// The pages as Orca, the desktop's screen reader, speaks them: Orca runs in the test's desktop
// session beside the page, the keys are pressed as its user presses them, and what it says is
// read from its log.
#include "Talverin/Web/linux/Orca.h"
#include "Talverin/Web/linux/PagesOnScreen.h"
#include "Talverin/Web/linux/ScreenReader.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace talverin {
namespace {

// The onboarding's side bar, walked step by step with Orca's key for the next list item: each
// step is spoken whole, its number, its name and whether it is done or the current one, in
// either language.
struct SpokenSteps {
    const char* lang;
    const char* nextControl; // the control after the step's first
    std::vector<std::string> steps;
};

void PrintTo(const SpokenSteps& c, std::ostream* out) {
    *out << c.lang;
}

class PagesOrca : public test::PagesOnScreen, public testing::WithParamInterface<SpokenSteps> {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/orca"))
            GTEST_SKIP() << "Orca is not installed";
        bus = std::make_unique<test::PrivateAccessibilityBus>(xserver.display(), temp.path());
        ASSERT_TRUE(bus->started()) << "no accessibility bus of the test's own";
        PagesOnScreen::SetUp();
    }
    void TearDown() override {
        PagesOnScreen::TearDown();
        bus.reset();
    }

    // Presses the key `times` times, each press once Orca's command has handled the one before,
    // and answers what the command said each time it ran, less Orca's note that a search went
    // round the page's end. The desktop may hand Orca one press twice when Orca is slow to
    // answer it, and Orca then runs the command twice: each run is one answer, so the answers
    // still walk the list, one step each.
    std::vector<std::string> pressAndHear(test::Orca& orca, const char* key, std::size_t times) {
        const auto from = orca.count();
        const auto before = orca.handled();
        const auto pressesTaken = [&] {
            std::set<std::string> serverTimes;
            const auto all = orca.handled();
            for (std::size_t i = before.size(); i < all.size(); ++i) {
                const auto& time = all[i].serverTime;
                if (std::none_of(before.begin(), before.end(),
                                 [&](const auto& old) { return old.serverTime == time; }))
                    serverTimes.insert(time);
            }
            return serverTimes.size();
        };
        for (std::size_t n = 1; n <= times; ++n) {
            press(key);
            if (!loop.runUntil([&] { return pressesTaken() >= n; }, 60)) {
                ADD_FAILURE() << "no command of Orca's handled press " << n << " of " << key
                              << "; it said:\n" << orca.since(from);
                break;
            }
        }
        std::vector<std::string> answers;
        const auto all = orca.handled();
        for (std::size_t i = before.size(); i < all.size(); ++i) {
            const auto& said = all[i].said;
            const auto answer = std::find_if(said.begin(), said.end(), [](const std::string& line) {
                return line.rfind("Wrapping to", 0) != 0;
            });
            answers.push_back(answer == said.end() ? std::string() : *answer);
        }
        return answers;
    }

    // The steps as a walk of `length` from the step at `start`, round the list.
    static std::vector<std::string> walk(const std::vector<std::string>& steps, std::size_t start,
                                         std::size_t length) {
        std::vector<std::string> out;
        for (std::size_t n = 0; n < length; ++n)
            out.push_back(steps[(start + n) % steps.size()]);
        return out;
    }

    std::unique_ptr<test::PrivateAccessibilityBus> bus;
};

TEST_P(PagesOrca, SpeaksEachStepOfTheSideBarWhole) {
    const auto& c = GetParam();
    setenv("LANGUAGE", c.lang, 1);
    show("onboarding?step=3", Bridge::ViewRole::onboarding);
    // The web view builds its tree for a reader once one has asked for it.
    test::ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    reader.treeWith([](const nlohmann::json& node) { return node.value("role", "") == "list item"; });
    // The window has the keyboard and the step's first control the focus before Orca starts:
    // Orca finds them as they are, and hears no more of the window, whose own focus events
    // would otherwise come in any order with the page's.
    ASSERT_NO_FATAL_FAILURE(takeKeyboard());
    press("Tab");
    ASSERT_TRUE(waitFor("document.activeElement && document.activeElement.dataset.key"));
    test::Orca orca(loop, xserver.display(), temp.path());
    ASSERT_EQ(orca.failure(), "");

    // The next control: Orca follows the focus into the page and reads it itself.
    const auto from = orca.count();
    press("Tab");
    ASSERT_TRUE(orca.heardFrom(
        from, [&](const std::string& line) { return line.find(c.nextControl) == 0; }))
        << orca.since(from);

    // From there the next list item is the side bar's first step, and so on round the list
    // and back to the first.
    const auto heard = pressAndHear(orca, "i", c.steps.size() + 1);
    EXPECT_EQ(heard, walk(c.steps, 0, heard.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Languages, PagesOrca,
    testing::Values(
        SpokenSteps{"en",
                    "Choose another key…",
                    {"1. Welcome, completed", "2. Access, completed", "3. Hold key, current step",
                     "4. Try it", "5. Privacy", "6. Done"}},
        SpokenSteps{"ru",
                    "Выбрать другую…",
                    {"1. Начало, шаг пройден", "2. Доступ, шаг пройден",
                     "3. Клавиша, текущий шаг", "4. Проба", "5. Приватность", "6. Готово"}}),
    [](const auto& info) { return std::string(info.param.lang); });

// Orca started before the onboarding, as a blind user starts it, follows the side bar from step
// to step: the steps it met at the first are the steps it reads at the last.
TEST_P(PagesOrca, OrcaRunningFromTheStartFollowsTheSideBarThroughTheSteps) {
    const auto& c = GetParam();
    setenv("LANGUAGE", c.lang, 1);
    show("onboarding?step=1", Bridge::ViewRole::onboarding);
    test::ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    reader.treeWith([](const nlohmann::json& node) { return node.value("role", "") == "list item"; });
    ASSERT_NO_FATAL_FAILURE(takeKeyboard());
    test::Orca orca(loop, xserver.display(), temp.path());
    ASSERT_EQ(orca.failure(), "");
    // Orca meets the side bar as it is at the first step, from the page's first control.
    const auto tabbed = orca.count();
    press("Tab");
    ASSERT_TRUE(orca.heardFrom(tabbed, [](const std::string& line) {
        return line.find("push button") != std::string::npos;
    })) << orca.since(tabbed);
    const auto first = pressAndHear(orca, "i", 1);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front().find("1. "), 0u) << first.front();

    // Continue, twice, from the keyboard: the focus goes to each step's first control.
    for (const char* step : {"2", "3"}) {
        run("document.getElementById('ob-next').focus(); return 'ok';");
        ASSERT_TRUE(waitFor("document.activeElement && document.activeElement.id === 'ob-next'"));
        press("Return");
        ASSERT_EQ(waitForText("document.getElementById('ob-step').dataset.step", step), step);
    }
    ASSERT_TRUE(waitFor("document.activeElement && document.activeElement.dataset.key"));
    const auto from = orca.count();
    press("Tab");
    ASSERT_TRUE(orca.heardFrom(
        from, [&](const std::string& line) { return line.find(c.nextControl) == 0; }))
        << orca.since(from);
    // Orca goes on from the step it read last: round the list once, each step whole.
    const auto heard = pressAndHear(orca, "i", c.steps.size());
    ASSERT_FALSE(heard.empty());
    const auto start = std::find(c.steps.begin(), c.steps.end(), heard.front());
    ASSERT_NE(start, c.steps.end()) << testing::PrintToString(heard);
    EXPECT_EQ(heard, walk(c.steps, start - c.steps.begin(), heard.size()));
}

// What the popover says to a sighted user, a screen reader hears: the toast of a copy, the
// capture's prompt and how it ended come up as a notification of the window, with their words,
// which Orca speaks as it speaks the pill's (PillAccessibilityTest), in either language.
struct Announcements {
    const char* lang;
    std::vector<std::string> said; // Copied, the capture's prompt, how the capture ended
};

void PrintTo(const Announcements& c, std::ostream* out) {
    *out << c.lang;
}

class PagesOrcaAnnouncements : public test::PagesOnScreen,
                               public testing::WithParamInterface<Announcements> {
protected:
    void SetUp() override {
            bus = std::make_unique<test::PrivateAccessibilityBus>(xserver.display(), temp.path());
        ASSERT_TRUE(bus->started()) << "no accessibility bus of the test's own";
        PagesOnScreen::SetUp();
    }
    void TearDown() override {
        PagesOnScreen::TearDown();
        bus.reset();
    }
    // Waits until the window's notification comes up with `words`.
    void expectNotified(test::ScreenReader& reader, const std::string& words) {
        const auto named = [&](const nlohmann::json& event) {
            return event.value("role", "") == "notification" &&
                   event.value("name", "").find(words) != std::string::npos;
        };
        const auto heard = reader.heardUntil(named);
        EXPECT_TRUE(!heard.empty() && named(heard.back()))
            << "no notification said «" << words << "»: " << heard.dump(1);
    }

    std::unique_ptr<test::PrivateAccessibilityBus> bus;
};

TEST_P(PagesOrcaAnnouncements, TheToastsAndTheCaptureComeUpAsNotifications) {
    const auto& c = GetParam();
    setenv("LANGUAGE", c.lang, 1);
    keyTap.start();
    history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", "a note",
                     "a note", true, DictationMode::clean});
    show("popover");
    ASSERT_TRUE(waitFor("document.querySelectorAll('.item').length === 1"));
    test::ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    reader.treeWith([](const nlohmann::json& node) { return node.value("role", "") == "push button"; });
    ASSERT_NO_FATAL_FAILURE(takeKeyboard());

    // Copy, from the keyboard.
    run("document.querySelector('[data-action=copy]').focus(); return 'ok';");
    ASSERT_TRUE(waitFor("document.activeElement && document.activeElement.dataset.action === 'copy'"));
    press("space");
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 1; }));
    expectNotified(reader, c.said[0]);

    // The capture of another hold key: its prompt, then Esc and how it ended.
    clickOn("[data-tab=settings]");
    ASSERT_TRUE(waitFor("document.querySelector('[data-tab=settings]').classList.contains('selected')"));
    run("document.getElementById('capture-key').focus(); return 'ok';");
    ASSERT_TRUE(waitFor("document.activeElement && document.activeElement.id === 'capture-key'"));
    press("space");
    ASSERT_TRUE(waitForNative([&] { return keyTap.isCapturing(); }));
    expectNotified(reader, c.said[1]);
    press("Escape");
    ASSERT_TRUE(waitForNative([&] { return !keyTap.isCapturing(); }));
    expectNotified(reader, c.said[2]);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, PagesOrcaAnnouncements,
    testing::Values(Announcements{"en",
                                  {"Copied", "Press the key you want to hold… (Esc cancels)",
                                   "No key was chosen."}},
                    Announcements{"ru",
                                  {"Скопировано", "Нажмите нужную клавишу… (Esc — отмена)",
                                   "Клавиша не выбрана."}}),
    [](const auto& info) { return std::string(info.param.lang); });

} // namespace
} // namespace talverin
