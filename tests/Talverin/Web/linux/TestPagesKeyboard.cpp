// labels: webkit x11 atspi
// links: TalverinPagesWebKit
// timeout: 300
// The pages by the keyboard alone, with real key presses through XTest: where the focus goes,
// as the screen reader's focus events tell it, and whether the screen shows it.
#include "Talverin/App/linux/pages/WebKitPage.h"
#include "Talverin/Web/linux/PagesOnScreen.h"
#include "Talverin/Web/linux/ScreenReader.h"
#include "fakes/UrlOpeningFake.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <sstream>

namespace talverin {
namespace {

using test::contains;
using test::ScreenReader;

// What has the focus after a key press.
struct Stop {
    std::string role;
    std::string name;
    std::string id; // the object's path on the bus
};

std::ostream& operator<<(std::ostream& out, const Stop& stop) {
    return out << stop.role << " \"" << stop.name << "\"";
}

// A stop a user sees: a control of the page, not the page's document itself, nor nothing.
bool visible(const Stop& stop) {
    return !stop.id.empty() && stop.role != "document web" && !stop.name.empty();
}

class PagesKeyboard : public test::PagesOnScreen {
protected:
    void SetUp() override {
        PagesOnScreen::SetUp();
        if (!std::filesystem::exists("/usr/bin/python3"))
            GTEST_SKIP() << "no python3 for the screen reader's client";
    }

    // Where the focus is now, as the screen reader finds it.
    Stop focus(ScreenReader& reader) {
        const auto node = reader.ask("focus");
        if (!node.is_object())
            return {};
        return {node.value("role", ""), node.value("name", ""), node.value("id", "")};
    }

    // Presses the key and answers where the focus went: it has left the control it was on.
    Stop pressAndFollow(ScreenReader& reader, const char* key) {
        const Stop before = focus(reader);
        press(key);
        Stop now;
        const bool moved = loop.runUntil(
            [&] {
                now = focus(reader);
                return now.id != before.id;
            },
            60);
        EXPECT_TRUE(moved) << "after " << key << " the focus stayed on " << before;
        return now;
    }

    // The popover, its settings chosen with the pointer once the window has the keyboard, and
    // a screen reader's client of it.
    void openSettings() {
        show("popover");
        ASSERT_TRUE(waitFor("document.fonts.status === 'loaded'"));
        settingsReader = std::make_unique<ScreenReader>(loop);
        ASSERT_EQ(settingsReader->failure(), "");
        takeKeyboard();
        clickOn("[data-tab=settings]");
        ASSERT_TRUE(waitFor(
            "document.querySelector('[data-tab=settings]').classList.contains('selected')"));
    }
    std::unique_ptr<ScreenReader> settingsReader;

    // Whether the screen shows the focus ring whole around the focused control: its top and
    // bottom edges, in the ring's colour, among the rows just outside the control. A switch
    // draws its ring on its knob's track; everything else on itself.
    bool ringShown() {
        const std::string ring =
            run("const m = getComputedStyle(document.documentElement).getPropertyValue('--focus')"
                ".match(/\\d+/g); return String((m[0] << 16) | (m[1] << 8) | (m[2] | 0));");
        const auto colour = static_cast<std::uint32_t>(std::stoul(ring));
        const auto rect = boxOf("(e => e.closest('.toggle-row') ? e.closest('.toggle-row')"
                                ".querySelector('.switch') : e)(document.activeElement)");
        const int middle = rect.x + rect.width / 2;
        auto edgeShown = [&](int fromY, int toY) {
            const auto [ox, oy] = origin();
            for (int y = fromY; y <= toY; ++y)
                if (screen->pixel(ox + middle, oy + y) == colour)
                    return true;
            return false;
        };
        const bool whole = loop.runUntil(
            [&] {
                return edgeShown(rect.y - 4, rect.y - 1) &&
                       edgeShown(rect.y + rect.height + 1, rect.y + rect.height + 4);
            },
            30);
        if (!whole)
            ADD_FAILURE() << "the ring is not drawn whole around the control at " << rect.x << ","
                          << rect.y << " " << rect.width << "x" << rect.height;
        return whole;
    }

    // Presses Tab until the focus comes back to `first`; the stops on the way, `first` last.
    std::vector<Stop> tabRound(ScreenReader& reader, const Stop& first, int most) {
        std::vector<Stop> stops;
        for (int i = 0; i < most; ++i) {
            stops.push_back(pressAndFollow(reader, "Tab"));
            if (stops.back().id == first.id)
                return stops;
            if (HasFailure())
                break;
        }
        ADD_FAILURE() << "the focus never came back to " << first << " in " << most << " presses";
        return stops;
    }
};

std::string listed(const std::vector<Stop>& stops) {
    std::ostringstream out;
    for (const auto& stop : stops)
        out << (visible(stop) ? "" : "(nothing shows it) ") << stop << "\n";
    return out.str();
}

// From Continue by Enter, each step starts at its own first control, and Tab goes round the
// page's controls without a stop that shows nothing: Back and Continue once, a group of
// choices once, moved within by the arrow keys.
TEST_F(PagesKeyboard, EachStepStartsAtItsControlAndTabGoesRoundWithoutAnEmptyStop) {
    keyTap.start();
    permissionsFake.set({Wire::PermissionState::notDetermined, Wire::PermissionState::denied,
                         Wire::PermissionState::granted});
    show("onboarding", Bridge::ViewRole::onboarding);
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    takeKeyboard();

    const Stop start = pressAndFollow(reader, "Tab");
    EXPECT_EQ(start.name, "Continue");

    const struct {
        int step;
        const char* first; // the step's own first control
        int controls;      // every Tab stop of the step, Back and Continue with them
    } steps[] = {
        {2, "Allow", 4},     // Allow, Turn on, Back, Continue
        {3, "Right Alt", 4}, // the key choices, Choose another key…, Back, Continue
        {4, "Continue", 2},  // nothing of its own: it goes on from Continue
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        // From the step before, Continue has the focus: Enter goes on.
        const Stop first = pressAndFollow(reader, "Return");
        ASSERT_TRUE(waitFor("document.getElementById('ob-step').dataset.step === '" +
                            std::to_string(s.step) + "'"));
        EXPECT_EQ(first.name, s.first);
        const auto round = tabRound(reader, first, 3 * s.controls);
        EXPECT_EQ(round.size(), static_cast<std::size_t>(s.controls)) << listed(round);
        for (const auto& stop : round)
            EXPECT_TRUE(visible(stop)) << listed(round);
        if (s.step == 3) {
            // The arrow chooses the next key and keeps the focus on it.
            const Stop moved = pressAndFollow(reader, "Right");
            EXPECT_EQ(moved.name, "Right Super");
            EXPECT_TRUE(
                waitForNative([&] { return bridge->settings().holdKey == HoldKey::rightCommand; }));
        }
        // On to Continue: the last stop of the round before the first.
        while (!HasFailure() && pressAndFollow(reader, "Tab").name != "Continue") {
        }
    }
}

// The popover goes round its controls too, with no stop that shows nothing; the tabs are one
// stop, and the arrow keys move between them.
TEST_F(PagesKeyboard, ThePopoverGoesRoundWithoutAnEmptyStopAndItsTabsAreOne) {
    history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", "first note",
                     "first note", true, DictationMode::clean});
    show("popover");
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    takeKeyboard();

    const Stop first = pressAndFollow(reader, "Tab");
    EXPECT_EQ(first.name, "History");
    const auto round = tabRound(reader, first, 40);
    for (const auto& stop : round)
        EXPECT_TRUE(visible(stop)) << listed(round);
    int tabs = 0;
    for (const auto& stop : round)
        tabs += stop.role == "page tab";
    EXPECT_EQ(tabs, 1) << listed(round);

    const Stop next = pressAndFollow(reader, "Right");
    EXPECT_EQ(next.name, "Settings");
    EXPECT_TRUE(
        waitFor("document.querySelector('[data-tab=settings]').classList.contains('selected')"));
}

// Every control of the settings reached by Tab shows whole with its focus ring: the screen
// has the ring's top and bottom edges, in the ring's colour.
TEST_F(PagesKeyboard, EveryControlReachedByTabShowsWholeWithItsRing) {
    makeBridge().cloudConfigured = true;
    defaults.set(std::string(Settings::defaultsKey),
                 {{"words", {"Stella", "Kubernetes"}},
                  {"replacements", {{{"from", "smiley"}, {"to", ":)"}}}}});
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ScreenReader& reader = *settingsReader;
    // The round starts in the languages' field, clicked into.
    clickOn("[data-add=languages]");
    Stop start;
    ASSERT_TRUE(loop.runUntil(
        [&] {
            start = focus(reader);
            return start.role == "entry";
        },
        60));

    int checked = 0;
    for (int i = 0; i < 80; ++i) {
        const Stop stop = pressAndFollow(reader, "Tab");
        if (HasFailure())
            break;
        // Round again at the field the round began in; the tabs sit above the scrolling area,
        // and where nothing shows the focus there is no ring to look for.
        if (stop.id == start.id)
            break;
        if (!visible(stop) || stop.role == "page tab")
            continue;
        SCOPED_TRACE(testing::Message() << stop);
        ringShown();
        ++checked;
    }
    EXPECT_GT(checked, 15) << "the settings' controls this test meant to reach are not all there";
}

// Shift+Tab goes back as Tab goes on, from the first press, whatever the pointer pressed
// before: a tab, a choice of key, a button, a text field. From the page's first stop it goes
// round to the last. The control it reaches shows its ring, and Tab comes back, with its ring.
TEST_F(PagesKeyboard, ShiftTabGoesBackFromWhateverWasClicked) {
    defaults.set(std::string(Settings::defaultsKey), {{"words", {"Stella"}}});
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ScreenReader& reader = *settingsReader;

    const struct {
        const char* what;
        const char* selector;
        const char* role; // of the control clicked, as the screen reader finds it
    } clicked[] = {
        {"the tab, the page's first stop", "[data-tab=settings]", "page tab"},
        {"a choice of hold key", "[data-key=rightCommand]", "radio button"},
        {"an Add button", "#section-words .add-row .button", "push button"},
        {"a text field", "[data-add=words]", "entry"},
    };
    for (const auto& c : clicked) {
        SCOPED_TRACE(c.what);
        run("const c = document.getElementById('content'); const e = document.querySelector(" +
            quoted(c.selector) +
            "); c.scrollTop = Math.max(0, e.getBoundingClientRect().top - "
            "c.getBoundingClientRect().top + c.scrollTop - 150); return 'ok';");
        clickOn(c.selector);
        Stop on;
        ASSERT_TRUE(loop.runUntil(
            [&] {
                on = focus(reader);
                return on.role == c.role;
            },
            60))
            << "the click left the focus on " << on;
        const Stop back = pressAndFollow(reader, "shift+Tab");
        EXPECT_TRUE(visible(back)) << back;
        if (back.role != "page tab")
            ringShown();
        const Stop again = pressAndFollow(reader, "Tab");
        EXPECT_EQ(again.id, on.id) << "Tab went on to " << again << ", not back to " << on;
        // The user scrolls on once the screen shows where Tab went. The focus tells the screen
        // reader at once, but the page brings a control the keyboard reached into view again
        // in the frame that draws it: a scroll made before that frame is taken back, and the
        // next click would land where the list no longer is. The tabs lie outside the
        // scrolling area, and a tab's focus scrolls nothing.
        if (again.role != "page tab")
            ringShown();
    }
}

// A window shown before its page is put in, as the shell shows its windows: the first Tab
// reaches the page's first control, in either language.
TEST_F(PagesKeyboard, TheFirstTabInANewWindowReachesThePagesFirstControl) {
    for (const auto& [lang, name] : {std::pair{"en", "Continue"}, std::pair{"ru", "Дальше"}}) {
        SCOPED_TRACE(lang);
        setenv("LANGUAGE", lang, 1);
        viewIntoShownWindow = true;
        show("onboarding", Bridge::ViewRole::onboarding);
        ScreenReader reader(loop);
        ASSERT_EQ(reader.failure(), "");
        takeKeyboard();
        const Stop first = pressAndFollow(reader, "Tab");
        EXPECT_EQ(first.name, name);
        ringShown();
        close();
    }
}

// A permission granted from the keyboard hands the focus on to the step's next control, and
// where the step has none to Continue: never to Back, where the next Enter would go back.
TEST_F(PagesKeyboard, AGrantedPermissionHandsTheFocusOnToTheStepsNextControl) {
    permissionsFake.set({Wire::PermissionState::notDetermined, Wire::PermissionState::denied,
                         Wire::PermissionState::granted});
    show("onboarding?step=2", Bridge::ViewRole::onboarding);
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    takeKeyboard();
    const Stop first = pressAndFollow(reader, "Tab");
    ASSERT_EQ(first.name, "Allow");
    const struct {
        Wire::PermissionKind kind;
        const char* next;
    } grants[] = {
        {Wire::PermissionKind::microphone, "Turn on"},
        {Wire::PermissionKind::accessibility, "Continue"},
    };
    for (const auto& g : grants) {
        SCOPED_TRACE(g.next);
        quietlyGrant(g.kind);
        const Stop next = pressAndFollow(reader, "space");
        EXPECT_EQ(next.name, g.next);
        ringShown();
    }
}

// The pill's spots are a grid of three by three with no middle: the arrow keys move across
// it as they point, past the empty middle, and choose the spot they reach.
TEST_F(PagesKeyboard, ThePillSpotsMoveAsAGrid) {
    defaults.set(std::string(Settings::defaultsKey), {{"pillSpot", "br"}});
    ASSERT_NO_FATAL_FAILURE(openSettings());
    ScreenReader& reader = *settingsReader;
    run("document.getElementById('section-pill').scrollIntoView(); return 'ok';");
    clickOn("[data-spot=br]");
    ASSERT_TRUE(loop.runUntil([&] { return focus(reader).name == "Bottom right"; }, 60));
    const struct {
        const char* key;
        const char* name;
        const char* spot;
    } moves[] = {
        {"Up", "Middle right", "mr"},    {"Left", "Middle left", "ml"},
        {"Up", "Top left", "tl"},        {"Right", "Top centre", "tc"},
        {"Down", "Bottom centre", "bc"}, {"Right", "Bottom right", "br"},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        const Stop now = pressAndFollow(reader, m.key);
        EXPECT_EQ(now.name, m.name);
        EXPECT_TRUE(waitForNative([&] { return stored().value("pillSpot", "") == m.spot; }))
            << stored().dump();
    }
}

// A Copy pressed by the keyboard at the list's lower edge, where the toast that answers it
// rises, stays in view with its ring.
TEST_F(PagesKeyboard, ACopyPressedAtTheListsEdgeStaysInViewWithItsRing) {
    defaults.set(std::string(Settings::defaultsKey), {{"theme", "light"}});
    for (int i = 8; i >= 1; --i)
        history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "",
                         "note " + std::to_string(i), "note " + std::to_string(i), true,
                         DictationMode::clean});
    show("popover");
    ASSERT_TRUE(waitFor("document.fonts.status === 'loaded' && "
                        "document.querySelectorAll('.item').length === 8"));
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    takeKeyboard();
    const std::string item = "document.querySelectorAll('.item')[4]";
    // The user scrolls until the item's Copy sits at the list's lower edge, where a toast
    // rises, once before the item is clicked and again once the keyboard has reached it.
    const std::string toTheEdge =
        "const c = document.getElementById('content'); c.scrollTop += " + item +
        ".querySelector('[data-action=copy]').getBoundingClientRect().bottom - "
        "(c.getBoundingClientRect().bottom - 10); return 'ok';";
    run(toTheEdge);
    // The item's word field opened with the pointer; the keyboard closes it and goes back to
    // the item's Copy.
    clickOnElement(item + ".querySelector('[data-action=addWord]')");
    ASSERT_TRUE(loop.runUntil([&] { return focus(reader).role == "entry"; }, 60));
    for (const char* name : {"Delete “note 5”", "Add a word from “note 5”"})
        ASSERT_EQ(pressAndFollow(reader, "shift+Tab").name, name);
    press("Return");
    ASSERT_TRUE(waitFor(item + ".querySelector('[data-add=word]') === null"));
    for (const char* name : {"Insert again “note 5”", "Copy raw “note 5”", "Copy “note 5”"})
        ASSERT_EQ(pressAndFollow(reader, "shift+Tab").name, name);
    run(toTheEdge);
    // The copy fails: its toast stays until dismissed.
    copyAnswer.emplace();
    press("Return");
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 1; }));
    copyAnswer->resolve(std::string("no clipboard"));
    // The toast has risen, and the page has drawn what followed.
    ASSERT_TRUE(waitFor("document.querySelectorAll('.toast:not(.held)').length === 1"));
    run("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); "
        "return 'ok';");
    EXPECT_EQ(focus(reader).name, "Copy “note 5”");
    // The screen shows the button whole with its ring: the ring's colour in the rows just above
    // and below it, within a shade, since the toast's shadow just under it darkens a little.
    const auto ring = nlohmann::json::parse(
        run("return JSON.stringify(getComputedStyle(document.documentElement)"
            ".getPropertyValue('--focus').match(/\\d+/g).slice(0, 3).map(Number));"));
    const auto button = boxOf("document.activeElement");
    const auto ringIn = [&](int fromY) {
        const auto rows = pixels({button.x + button.width / 2, fromY, 1, 4});
        return std::any_of(rows.begin(), rows.end(), [&](std::uint32_t pixel) {
            for (int i = 0; i < 3; ++i)
                if (std::abs(int(pixel >> (16 - 8 * i) & 0xFF) - ring[i].get<int>()) > 6)
                    return false;
            return true;
        });
    };
    EXPECT_TRUE(loop.runUntil(
        [&] { return ringIn(button.y - 4) && ringIn(button.y + button.height + 1); }, 30))
        << "the focused Copy is not shown whole with its ring at " << button.x << ","
        << button.y;
}

// "Choose another key…" hears the whole keyboard through the key tap, so its capture ends when
// the focus leaves its button or the window is left, as Esc ends it: the keys pressed next,
// back to back, are meant for another control or program and never choose the hold key,
// whichever of the page and the key tap has them first. A key pressed at the button is chosen.
struct CapturePage {
    const char* name;
    const char* route;
    Bridge::ViewRole role;
    const char* beside; // words near the button, no control: a click there takes the focus
};

void PrintTo(const CapturePage& page, std::ostream* out) {
    *out << page.name;
}

class PagesKeyCapture : public PagesKeyboard, public testing::WithParamInterface<CapturePage> {
protected:
    // The page's window has the keyboard and its capture listens, as its button says.
    void startCapture(ScreenReader& reader) {
        takeKeyboard();
        clickOn("#capture-key");
        ASSERT_TRUE(waitForNative([&] { return keyTap.isCapturing(); }));
        Stop on;
        ASSERT_TRUE(loop.runUntil(
            [&] {
                on = focus(reader);
                return on.name == "Stop";
            },
            60))
            << "the button says " << on;
    }
};

TEST_P(PagesKeyCapture, EndsWhenItsButtonOrTheWindowIsLeft) {
    keyTap.start();
    show(GetParam().route, GetParam().role);
    if (GetParam().role == Bridge::ViewRole::main) {
        clickOn("[data-tab=settings]");
        ASSERT_TRUE(waitFor(
            "document.querySelector('[data-tab=settings]').classList.contains('selected')"));
    }
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    const std::string before(toString(bridge->settings().holdKey));

    const struct {
        const char* how;
        std::function<void()> leave;
    } ways[] = {
        {"Tab to the next control",
         [&] {
             press("Tab");
             keyTap.sendCapture(KeyCaptureResult::rejected(KeyRejectReason::typing));
         }},
        {"a click beside the button", [&] { clickOn(GetParam().beside); }},
        {"another program's window takes the keyboard",
         [&] { screen->focusWindowOfAnotherClient(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        ASSERT_NO_FATAL_FAILURE(startCapture(reader));
        way.leave();
        // A lone modifier pressed right after, for wherever the focus went.
        press("shift");
        keyTap.sendCapture(KeyCaptureResult::accepted(HoldKey::leftShift));

        const auto tree = reader.treeWith(
            [](const nlohmann::json& node) { return contains(node, "No key was chosen."); });
        EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const nlohmann::json& node) {
            return node.value("role", "") == "push button" &&
                   node.value("name", "") == "Choose another key…";
        })) << tree.dump(1);
        // Whatever the page did with the keys, it has told the native side by now.
        run("return 'ok';");
        EXPECT_FALSE(keyTap.isCapturing());
        EXPECT_EQ(stored().value("holdKey", before), before) << stored().dump();
    }

    // Pressed at the button, the key is chosen.
    ASSERT_NO_FATAL_FAILURE(startCapture(reader));
    press("shift");
    keyTap.sendCapture(KeyCaptureResult::accepted(HoldKey::leftShift));
    EXPECT_TRUE(waitForNative([&] { return stored().value("holdKey", "") == "leftShift"; }))
        << stored().dump();
    EXPECT_TRUE(loop.runUntil([&] { return focus(reader).name == "Choose another key…"; }, 60));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PagesKeyCapture,
    testing::Values(CapturePage{"settings", "popover", Bridge::ViewRole::main,
                                "#section-key .section-title"},
                    CapturePage{"onboarding", "onboarding?step=3", Bridge::ViewRole::onboarding,
                                ".ob-title"}),
    [](const auto& info) { return std::string(info.param.name); });

// The popover as the shell shows it, with its real page, wired to the key capture as the
// application wires it.
class ShellPopover : public PagesKeyboard {
protected:
    void TearDown() override {
        windows.reset();
        PagesKeyboard::TearDown();
    }

    // Shows the popover and gives it the keyboard, as a window manager does.
    void openPopover() {
        if (!windows) {
            keyTap.start();
            makeBridge();
            auto urls = std::make_shared<test::UrlOpeningFake>();
            windows = std::make_unique<ShellWindowsGtk>(nullptr, webKitPages(urls, defaults), urls);
            windows->escapeEndsCapture = [this] { return keyCapture->escapeEndsCapture(); };
            windows->install(*bridge);
        }
        windows->showPopover();
        ASSERT_TRUE(loop.runUntil([&] { return windows->popoverPage() != nullptr; }, 60));
        ASSERT_TRUE(popoverSays("document.body.dataset.ready === 'true'"));
        ASSERT_NO_FATAL_FAILURE(takeKeyboard(windows->popoverWidget()));
    }
    // Whether the X server shows the popover's window.
    bool popoverViewable() {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(
                   screen->display(),
                   gdk_x11_window_get_xid(gtk_widget_get_window(windows->popoverWidget())),
                   &attributes) &&
               attributes.map_state == IsViewable;
    }
    // Presses Esc once: the popover leaves the screen.
    void escapeCloses() {
        press("Escape");
        EXPECT_TRUE(loop.runUntil([&] { return !popoverViewable(); }, 60))
            << "one Esc left the popover open";
    }
    // Esc reaches the page and comes back to the window, and the popover is still up.
    void escapeStays() {
        press("Escape");
        // Whatever the page did with the Esc, the window has had it back by now.
        inPopover("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
                  " return 'ok';");
        EXPECT_TRUE(windows->isPopoverShown() && popoverViewable()) << "the Esc closed the popover";
    }
    void startCapture() {
        ASSERT_NO_FATAL_FAILURE(clickInPopover("[data-tab=settings]"));
        ASSERT_TRUE(popoverSays(
            "document.querySelector('[data-tab=settings]').classList.contains('selected')"));
        ASSERT_NO_FATAL_FAILURE(clickInPopover("#capture-key"));
        ASSERT_TRUE(waitForNative([&] { return keyTap.isCapturing(); }));
        ASSERT_TRUE(popoverSays("document.querySelector('.key-status.status-live')"));
    }
    bool captureEndedUnchosen() {
        return popoverSays("document.querySelector('.key-status').innerText.trim() === "
                           "'No key was chosen.'") &&
               !keyTap.isCapturing();
    }

    WebKitWebView* popoverView() {
        // The page's view is the first part of what the window holds, its notice the second.
        GList* parts = gtk_container_get_children(
            GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(windows->popoverWidget()))));
        auto* view = WEBKIT_WEB_VIEW(parts->data);
        g_list_free(parts);
        return view;
    }
    // Runs an async function body in the popover's page and answers its result as a string.
    std::string inPopover(const std::string& body) { return runIn(popoverView(), body); }
    bool popoverSays(const std::string& expression) {
        return loop.runUntil(
            [&] { return inPopover("return String(!!(" + expression + "));") == "true"; }, 60);
    }
    // A real click on the middle of the popover page's element.
    void clickInPopover(const std::string& selector) {
        const auto rect = nlohmann::json::parse(
            inPopover("const r = document.querySelector(" + quoted(selector) +
                      ").getBoundingClientRect(); return JSON.stringify([r.x + r.width / 2, "
                      "r.y + r.height / 2]);"));
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(popoverView())), &x, &y);
        ASSERT_TRUE(test::clickAt(xserver.display(), x + rect[0].get<int>(),
                                  y + rect[1].get<int>()));
    }

    std::unique_ptr<ShellWindowsGtk> windows;
};

// Esc at "Choose another key…" in the popover ends the capture, as its line says, and nothing
// else: the popover stays open, whichever of the page and the key tap hears the Esc first. An
// Esc with no capture closes the popover as before.
struct EscapeOrder {
    const char* name;
    bool keyTapFirst;
};

void PrintTo(const EscapeOrder& order, std::ostream* out) {
    *out << order.name;
}

class PopoverKeyCapture : public ShellPopover, public testing::WithParamInterface<EscapeOrder> {};

TEST_P(PopoverKeyCapture, EscEndsTheCaptureAndLeavesThePopoverOpen) {
    ASSERT_NO_FATAL_FAILURE(openPopover());
    const HoldKey before = bridge->settings().holdKey;
    ASSERT_NO_FATAL_FAILURE(startCapture());
    // The key tap hears the Esc too, and ends its capture on it.
    if (GetParam().keyTapFirst) {
        ASSERT_TRUE(keyTap.sendCapture(KeyCaptureResult::cancelled()));
        ASSERT_TRUE(popoverSays("!document.querySelector('.key-status.status-live')"));
        escapeStays();
    } else {
        escapeStays();
    }
    EXPECT_TRUE(captureEndedUnchosen());
    EXPECT_EQ(bridge->settings().holdKey, before);

    // With no capture, Esc closes the popover.
    escapeCloses();
}

// The popover opened again, as a second launch or the pill's menu opens it, takes its first
// key however it was left: Tab moves the focus at the first press, and one Esc closes it. The
// web view hands a key its page left back to the window as the same press again, and takes
// the window's next key for it unless it sees that press itself.
TEST_F(ShellPopover, OpenedAgainItTakesItsFirstKeyHoweverItWasLeft) {
    const struct {
        const char* how;
        std::function<void()> leave; // with the popover open; one Esc closes it afterwards
    } ways[] = {
        {"a search typed and cleared by Esc",
         [&] {
             ASSERT_NO_FATAL_FAILURE(clickInPopover("[data-tab=history]"));
             ASSERT_TRUE(popoverSays("document.getElementById('history-search')"));
             ASSERT_NO_FATAL_FAILURE(clickInPopover("#history-search"));
             // The user types once the caret shows in the field.
             ASSERT_TRUE(popoverSays("document.activeElement.id === 'history-search'"));
             press("a");
             press("b");
             ASSERT_TRUE(popoverSays("document.getElementById('history-search').value === 'ab'"));
             escapeStays();
             EXPECT_TRUE(popoverSays("document.getElementById('history-search').value === ''"));
         }},
        {"closed by Esc", [] {}},
        {"a capture ended by Esc",
         [&] {
             ASSERT_NO_FATAL_FAILURE(startCapture());
             escapeStays();
             EXPECT_TRUE(captureEndedUnchosen());
         }},
        {"a capture the application ended (no key in time, a dictation)",
         [&] {
             ASSERT_NO_FATAL_FAILURE(startCapture());
             keyCapture->dictationBegan();
             EXPECT_TRUE(captureEndedUnchosen());
         }},
    };
    ASSERT_NO_FATAL_FAILURE(openPopover());
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        way.leave();
        if (HasFatalFailure())
            return;
        escapeCloses();
        ASSERT_NO_FATAL_FAILURE(openPopover());
        pressAndFollow(reader, "Tab");
        escapeCloses();
        ASSERT_NO_FATAL_FAILURE(openPopover());
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, PopoverKeyCapture,
                         testing::Values(EscapeOrder{"the page first", false},
                                         EscapeOrder{"the key tap first", true}),
                         [](const auto& info) {
                             return info.param.keyTapFirst ? std::string("keyTapFirst")
                                                           : std::string("pageFirst");
                         });

} // namespace
} // namespace talverin
