// labels: webkit x11 atspi
// links: TalverinPagesWebKit
// timeout: 300
// The popover's page stays where it is drawn whatever the user clicks or tabs to, judged from
// the pixels the X server shows, with real clicks and key presses.
#include "Talverin/Web/linux/PagesOnScreen.h"
#include "Talverin/Web/linux/ScreenReader.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talverin {
namespace {

using test::contains;
using test::ScreenReader;

// The vertical shift, within `most` rows, by which the picture `now` best matches `before`
// (both `width` pixels wide): the share of the rows they have in common that differ is lowest.
int bestShift(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& now,
              int width, int most = 60) {
    const int height = static_cast<int>(before.size()) / width;
    int best = 0;
    double fewest = 2;
    for (int dy = -most; dy <= most; ++dy) {
        long differ = 0, compared = 0;
        for (int y = std::max(0, dy); y < height && y - dy < height; ++y)
            for (int x = 0; x < width; ++x) {
                differ += now[y * width + x] != before[(y - dy) * width + x];
                ++compared;
            }
        const double share = compared ? double(differ) / double(compared) : 2;
        if (share < fewest) {
            fewest = share;
            best = dy;
        }
    }
    return best;
}

class PagesStayInPlace : public test::PagesOnScreen {
protected:
    // The count of today's words as first drawn: a row still blank would change with that
    // first drawing.
    void waitForTheCountDrawn() {
        ASSERT_TRUE(loop.runUntil(
            [&] {
                const auto now = pixels(wordsBox);
                return std::any_of(now.begin(), now.end(),
                                   [&](std::uint32_t pixel) { return pixel != now.front(); });
            },
            60))
            << "the count of today's words was never drawn";
    }
    // Waits until the screen has drawn a change made after everything before it: one more
    // dictation changes the count of today's words at the top. Whatever the page drew before
    // is on the screen by then.
    void waitForAFrame() {
        ASSERT_NO_FATAL_FAILURE(waitForTheCountDrawn());
        const auto before = pixels(wordsBox);
        bridge->addHistory({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", "word",
                            "word", true, DictationMode::clean});
        ASSERT_TRUE(loop.runUntil([&] { return pixels(wordsBox) != before; }, 60))
            << "the count of today's words was never drawn anew";
    }

    // Waits until the screen has drawn a change made after everything before it, outside the
    // list: the native side's count of today's words grows, and the page, told of a removal
    // of an item it never listed, draws the count anew and nothing else.
    void waitForAFrameOutsideTheList() {
        ASSERT_NO_FATAL_FAILURE(waitForTheCountDrawn());
        const auto before = pixels(wordsBox);
        history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", "word",
                         "word", true, DictationMode::clean});
        bridge->send(Wire::Event::historyRemoved(HistoryItem::newID()));
        ASSERT_TRUE(loop.runUntil([&] { return pixels(wordsBox) != before; }, 60))
            << "the count of today's words was never drawn anew";
    }

    // The popover with its settings chosen by a click.
    void openSettings() {
        show("popover");
        ASSERT_TRUE(waitFor("document.fonts.status === 'loaded'"));
        wordsBox = wordsRow();
        clickOn("[data-tab=settings]");
        ASSERT_TRUE(waitFor(
            "document.querySelector('[data-tab=settings]').classList.contains('selected')"));
    }

    // The row of today's words at the top, which grows as its count does.
    test::ScreenRect wordsRow() {
        auto words = box("#words-today");
        // The words' box is as wide as its text; the count grows, so take the row's right part.
        words.width = std::max(words.width, 120);
        words.x = std::min(words.x, 400 - 16 - words.width);
        return words;
    }

    // How many pixels of `rect` (the brand, which no scrolling of the tabs' content moves,
    // unless told) the screen shows otherwise than in `reference`.
    long movedPixels(const std::vector<std::uint32_t>& reference) {
        return movedPixels(reference, topBox);
    }
    long movedPixels(const std::vector<std::uint32_t>& reference, test::ScreenRect rect) {
        const auto now = pixels(rect);
        long differ = 0;
        for (std::size_t i = 0; i < now.size() && i < reference.size(); ++i)
            differ += now[i] != reference[i];
        return differ;
    }

    test::ScreenRect wordsBox;
    test::ScreenRect topBox;
};

TEST_F(PagesStayInPlace, EverySwitchClickedAndEveryTabStopLeaveThePageWhereItWas) {
    makeBridge().cloudConfigured = true;
    show("popover");
    ASSERT_TRUE(waitFor("document.fonts.status === 'loaded'"));
    wordsBox = wordsRow();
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

// The toasts take room of their own under the settings; when they leave, the settings
// scrolled to their end stay where they are, under a pointer that may be aimed at them.
TEST_F(PagesStayInPlace, ToastsThatLeaveMoveNothingUnderThePointer) {
    ASSERT_NO_FATAL_FAILURE(openSettings());
    // Failures stay until they are dismissed.
    for (const char* tag : {"1", "2", "3"})
        submit("[data-add=languages]", tag);
    // Settled: a toast just shown lies over the page's end and takes no click for a moment.
    ASSERT_TRUE(waitFor("document.querySelectorAll('.toast').length === 3 && "
                        "!document.querySelector('.toast.fresh') && "
                        "document.getAnimations().every(a => a.playState !== 'running')"));
    // The user scrolls to the end, where the theme is.
    run("const c = document.getElementById('content'); c.scrollTop = c.scrollHeight; "
        "return 'ok';");
    waitForAFrame();
    // The end of the settings: the pill's and the theme's sections.
    const auto theme = box("[data-setting=theme]");
    const test::ScreenRect region{0, theme.y + theme.height - 180, 400, 180};
    const auto reference = pixels(region);
    // Where the settings stand, for a failure to say what moved them.
    const auto scrolled = [&] {
        return run("const c = document.getElementById('content'); "
                   "const t = document.querySelector('[data-setting=theme]')"
                   ".getBoundingClientRect(); return 'top ' + c.scrollTop + ' of ' + "
                   "c.scrollHeight + ', view ' + c.clientHeight + ', room ' + "
                   "(c.style.getPropertyValue('--toast-room') || '0') + ', theme at ' + t.y;");
    };
    const auto before = scrolled();

    for (int left = 2; left >= 0; --left) {
        clickOn(".toast .toast-close");
        ASSERT_TRUE(
            waitFor("document.querySelectorAll('.toast').length === " + std::to_string(left)));
    }
    waitForAFrame();
    // The area is painted anew once it grows, which may shade a rounded edge a step
    // differently: the judge is the shift that matches the old picture best, which is none
    // where nothing moved.
    EXPECT_EQ(bestShift(reference, pixels(region), region.width), 0)
        << "the settings moved when the toasts left: before, " << before << "; after, "
        << scrolled();
}

// A switch whose row lies mostly below the visible edge of the settings is switched by a click
// on the part that shows, and stays where it was clicked: nothing above it moves.
TEST_F(PagesStayInPlace, ASwitchClickedAtTheVisibleEdgeStaysWhereItWasClicked) {
    ASSERT_NO_FATAL_FAILURE(openSettings());
    const std::string row =
        "document.querySelector('[data-setting=sounds]').closest('.toggle-row')";
    // The row's top 20 pixels show above the settings' visible edge: the top of its switch,
    // not the switch's middle.
    run("const c = document.getElementById('content'); const r = " + row +
        ".getBoundingClientRect(); c.scrollTop += r.top - (c.getBoundingClientRect().bottom - "
        "20); return 'ok';");
    waitForAFrame();
    const auto content = box("#content");
    const int edge = content.y + content.height;
    const auto rowBox = boxOf(row);
    const auto switchBox = boxOf(row + ".querySelector('.switch')");
    ASSERT_LT(switchBox.y, edge - 2);
    ASSERT_GT(switchBox.y + switchBox.height / 2, edge);
    // The scroll bar at the right edge shows as the pointer moves in; it is left out.
    const test::ScreenRect above{content.x, content.y, rowBox.x + rowBox.width - content.x,
                                 rowBox.y - content.y};
    const auto reference = pixels(above);

    const bool was = bridge->settings().sounds;
    const auto [x, y] = origin();
    ASSERT_TRUE(test::clickAt(xserver.display(), x + switchBox.x + switchBox.width / 2,
                              y + (switchBox.y + edge) / 2));
    ASSERT_TRUE(waitForNative([&] { return bridge->settings().sounds != was; }))
        << "the click did not reach the switch";
    waitForAFrame();
    // Painted anew, a rounded edge may be shaded a step differently: the judge is the shift
    // that matches the old picture best, and how little differs there.
    EXPECT_EQ(bestShift(reference, pixels(above), above.width), 0)
        << "the settings moved after the click";
    const long differ = movedPixels(reference, above);
    EXPECT_LT(differ, static_cast<long>(reference.size() / 20))
        << "the settings moved after the click: " << differ << " of " << reference.size()
        << " pixels differ";
}

// "Copied" under an item, and the toast that says so once it has settled under the list, take
// no room from the items below it: the next item's Copy is where the user saw it, and a click
// aimed there copies that item, even where the list needs its scroll bar only once the toast
// has taken its room.
TEST_F(PagesStayInPlace, ACopiedNoteMovesNoItem) {
    for (const char* text : {"third note", "second note", "first note"})
        history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", text, text,
                         true, DictationMode::clean});
    show("popover");
    ASSERT_TRUE(waitFor("document.fonts.status === 'loaded' && "
                        "document.querySelectorAll('.item').length === 3"));
    wordsBox = wordsRow();
    waitForAFrame(); // a fourth item comes first
    const std::string second = "document.querySelectorAll('.item')[2]";
    ASSERT_EQ(run("return " + second + ".querySelector('.item-text').innerText;"), "second note");
    const auto below = boxOf(second);
    const auto reference = pixels(below);
    const auto nextCopy = boxOf(second + ".querySelector('[data-action=copy]')");

    const auto firstHead =
        boxOf("document.querySelectorAll('.item')[1].querySelector('.item-head')");
    const auto headBefore = pixels(firstHead);
    clickOnElement("document.querySelectorAll('.item')[1].querySelector('[data-action=copy]')");
    ASSERT_TRUE(loop.runUntil([&] { return pixels(firstHead) != headBefore; }, 60))
        << "no note was drawn on the item copied";
    EXPECT_EQ(waitForText("document.querySelectorAll('.item')[1].querySelector('.item-status')"
                          "?.innerText",
                          "Copied"),
              "Copied");
    EXPECT_EQ(bestShift(reference, pixels(below), below.width), 0)
        << "the next item moved when the note came";
    // A user who takes a moment before the next click finds the toast settled: it has taken
    // its room from the list's area, and the screen shows what followed.
    ASSERT_TRUE(waitFor("!document.querySelector('.toast.fresh, .toast.held')"));
    ASSERT_NO_FATAL_FAILURE(waitForAFrameOutsideTheList());
    EXPECT_EQ(bestShift(reference, pixels(below), below.width), 0)
        << "the next item moved when the toast settled";

    // The click aimed where the next item's Copy was seen.
    const auto [x, y] = origin();
    ASSERT_TRUE(test::clickAt(xserver.display(), x + nextCopy.x + nextCopy.width / 2,
                              y + nextCopy.y + nextCopy.height / 2));
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 2; }))
        << "the click aimed at the next item's Copy copied nothing";
    EXPECT_EQ(copied.back(), "second note");
}

// A mouse user in a hurry copies an item whose buttons sit at the list's lower edge, just above
// the toasts' strip, and clicks its Copy raw next, in either language: nothing under the
// pointer moves, and the second click lands where it was aimed. The toasts are heard at once;
// the first rises into the strip's room, the second, which needs more room than the strip
// keeps, rises when the pointer has left its place.
class PagesCopyAtTheListsEdge : public PagesStayInPlace,
                                public testing::WithParamInterface<const char*> {
protected:
    // Eight items of different lengths in the popover, in the light theme, in `lang`: a list
    // of look-alike items would match itself shifted by one, and no part of the list is drawn
    // in the toast's dark face.
    void showTheList(const char* lang) {
        setenv("LANGUAGE", lang, 1);
        defaults.set(std::string(Settings::defaultsKey), {{"theme", "light"}});
        for (int i = 8; i >= 1; --i) {
            const std::string n = std::to_string(i);
            std::string text = "Note " + n;
            for (int word = 0; word < (i * 5) % 17; ++word)
                text += " more";
            history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "",
                             text + ".", "note " + n, true, DictationMode::clean});
        }
        show("popover");
        ASSERT_TRUE(waitFor("document.fonts.status === 'loaded' && "
                            "document.querySelectorAll('.item').length === 8"));
        wordsBox = wordsRow();
        ASSERT_NO_FATAL_FAILURE(waitForAFrameOutsideTheList());
        const auto content = box("#content");
        // The scroll bar at the right edge shows as the pointer moves in; it is left out.
        list = {content.x, content.y, content.width - 12, content.height};
        const auto strip = box(".toasts");
        edge = {content.x, content.y + content.height - 100, list.width,
                strip.y + strip.height - (content.y + content.height - 100)};
        face = static_cast<std::uint32_t>(std::stoul(
            run("const m = getComputedStyle(document.documentElement).getPropertyValue('--tip-bg')"
                ".match(/\\d+/g); return String((m[0] << 16) | (m[1] << 8) | (m[2] | 0));")));
    }

    // The user scrolls until the element's bottom sits `above` pixels over the list's lower
    // edge, within the room a toast takes; the list is at rest once the screen shows it moved
    // by what it scrolled, which the web engine draws on a thread of its own.
    void scrollToTheEdge(const std::string& element, int above) {
        const auto unscrolled = pixels(list);
        const int scrolledBy = std::stoi(
            run("const c = document.getElementById('content'); const top = c.scrollTop; "
                "c.scrollTop += " +
                element + ".getBoundingClientRect().bottom - (c.getBoundingClientRect().bottom - " +
                std::to_string(above) + "); return String(Math.round(c.scrollTop - top));"));
        ASSERT_GT(scrolledBy, 0);
        ASSERT_TRUE(loop.runUntil(
            [&] {
                // A scroll by a fraction of a pixel is drawn on either side of it.
                return std::abs(bestShift(unscrolled, pixels(list), list.width, scrolledBy + 5) +
                                scrolledBy) <= 1;
            },
            60))
            << "the screen never showed the list scrolled by " << scrolledBy;
    }

    // Where the list stands, for a failure to say what moved it.
    std::string scrolled() {
        return run("const c = document.getElementById('content'); return 'top ' + c.scrollTop + "
                   "' of ' + c.scrollHeight + ', view ' + c.clientHeight;");
    }

    // Moves the pointer away from the list, onto the brand at the top.
    void pointerAway() {
        const auto [x, y] = origin();
        const auto brand = box(".brand");
        const std::string awayX = std::to_string(x + brand.x + 4),
                          awayY = std::to_string(y + brand.y + 4);
        test::Program move(xserver.display(),
                           {"xdotool", "mousemove", awayX.c_str(), awayY.c_str()});
        ASSERT_EQ(move.wait(), 0);
    }

    test::ScreenRect list;
    // The list's lower end and the toasts' strip under it, where the toasts rise.
    test::ScreenRect edge;
    // The toasts' face colour.
    std::uint32_t face = 0;

    // Rows of `rect` on the screen with a run of the toast's face colour across most of them.
    int toastRows(test::ScreenRect rect, std::uint32_t face) {
        const auto now = pixels(rect);
        int rows = 0;
        for (int y = 0; y < rect.height; ++y) {
            int run = 0, longest = 0;
            for (int x = 0; x < rect.width; ++x) {
                run = now[y * rect.width + x] == face ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            rows += longest > rect.width / 2;
        }
        return rows;
    }
};

TEST_P(PagesCopyAtTheListsEdge, MovesNothingUnderThePointerAndTheNextClickLands) {
    ASSERT_NO_FATAL_FAILURE(showTheList(GetParam()));
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    // The toasts' live region is known to the screen reader before anything is said in it.
    reader.treeWith([](const nlohmann::json& node) { return node.value("live", "") == "polite"; });
    const std::string item = "document.querySelectorAll('.item')[4]";
    const std::string copy = item + ".querySelector('[data-action=copy]')";
    const std::string copyRaw = item + ".querySelector('[data-action=copyRaw]')";
    // The user has scrolled until the item's buttons sit just above the list's lower edge,
    // within the room a toast takes.
    ASSERT_NO_FATAL_FAILURE(scrollToTheEdge(copy, 10));
    const auto content = box("#content");
    const auto rawBox = boxOf(copyRaw);
    ASSERT_GT(rawBox.y + rawBox.height, content.y + content.height - 40);
    const auto reference = pixels(list);
    const auto before = scrolled();

    const auto head = boxOf(item + ".querySelector('.item-head')");
    const auto headBefore = pixels(head);
    clickOnElement(copy);
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 1; }));
    EXPECT_EQ(copied.back().substr(0, 7), "Note 5 ");
    const std::string said = GetParam() == std::string("ru") ? "Скопировано" : "Copied";
    const auto heard =
        reader.heardUntil([&](const nlohmann::json& event) { return contains(event, said); });
    EXPECT_TRUE(!heard.empty() && contains(heard.back(), said)) << heard.dump(1);
    ASSERT_TRUE(loop.runUntil([&] { return pixels(head) != headBefore; }, 60))
        << "no note was drawn on the item copied";
    ASSERT_NO_FATAL_FAILURE(waitForAFrameOutsideTheList());
    EXPECT_EQ(bestShift(reference, pixels(list), list.width, 300), 0)
        << "the list moved under the pointer: before, " << before << "; after, " << scrolled();

    // The next copy fails: its error stays until dismissed.
    copyAnswer.emplace();
    const auto [x, y] = origin();
    ASSERT_TRUE(test::clickAt(xserver.display(), x + rawBox.x + rawBox.width / 2,
                              y + rawBox.y + rawBox.height / 2));
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 2; }))
        << "the click aimed at Copy raw copied nothing; " << scrolled();
    EXPECT_EQ(copied.back(), "note 5");
    copyAnswer->resolve(std::string("no clipboard"));
    reader.heardUntil([&](const nlohmann::json& event) { return contains(event, "no clipboard"); });

    // Away from the list's edge, the toasts rise there.
    ASSERT_NO_FATAL_FAILURE(pointerAway());
    EXPECT_TRUE(loop.runUntil([&] { return toastRows(edge, face) > 10; }, 60))
        << "no toast rose at the list's edge once the pointer had left it";
}

// A mouse user in a hurry copies an item above the list's lower edge, and then, a moment
// after its toast has risen, the item whose Copy they saw at that edge: the toast rose into a
// strip of its own, and the click copies that item. A toast takes clicks as its own.
TEST_P(PagesCopyAtTheListsEdge, ASecondCopyLandsWhereTheToastHasJustRisen) {
    ASSERT_NO_FATAL_FAILURE(showTheList(GetParam()));
    const std::string item = "document.querySelectorAll('.item')[4]";
    const std::string copy = item + ".querySelector('[data-action=copy]')";
    ASSERT_NO_FATAL_FAILURE(scrollToTheEdge(copy, 10));
    const auto seen = boxOf(copy);
    ASSERT_EQ(toastRows(edge, face), 0);

    // The first Copy is well above the edge: its toast rises at once.
    clickOnElement("document.querySelectorAll('.item')[2].querySelector('[data-action=copy]')");
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 1; }));
    EXPECT_EQ(copied.back().substr(0, 6), "Note 3");
    ASSERT_TRUE(loop.runUntil([&] { return toastRows(edge, face) > 10; }, 60))
        << "the toast never rose at the list's edge";
    const auto [x, y] = origin();
    ASSERT_TRUE(
        test::clickAt(xserver.display(), x + seen.x + seen.width / 2, y + seen.y + seen.height / 2));
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 2; }))
        << "the click aimed at the Copy seen at the edge copied nothing; " << scrolled();
    EXPECT_EQ(copied.back().substr(0, 7), "Note 5 ");

    // The second toast needs more room than the strip keeps: it rises once the pointer has
    // left the Copy. A toast is the user's to click: its close button takes the click.
    ASSERT_NO_FATAL_FAILURE(pointerAway());
    const std::string toasts = "document.querySelectorAll('.toast').length";
    ASSERT_TRUE(waitFor("document.querySelector('.toast') && !document.querySelector('.toast.held') && "
                        "document.getAnimations().every(a => a.playState !== 'running')"));
    const int shown = std::stoi(run("return String(" + toasts + ");"));
    clickOn(".toast .toast-close");
    EXPECT_EQ(waitForText(toasts, std::to_string(shown - 1)), std::to_string(shown - 1));
    EXPECT_EQ(copied.size(), 2u);
}

// A toast held back while the pointer rests where it would rise is shown for as long as any
// other once the pointer leaves, however long it was held. A failure's toast stays in the
// strip, so the toast of the copy at the list's edge needs room over the pointer.
class PagesToastHeldBack : public PagesCopyAtTheListsEdge {
protected:
    // The failure's toast in the strip, then a copy at the list's edge whose toast is held back
    // under the pointer resting on its Copy; answers the rows the screen shows of toasts then.
    void holdAToastBack(const std::string& copy) {
        copyAnswer.emplace();
        clickOnElement("document.querySelectorAll('.item')[1].querySelector('[data-action=copy]')");
        ASSERT_TRUE(waitForNative([&] { return copied.size() == 1; }));
        copyAnswer->resolve(std::string("no clipboard"));
        ASSERT_TRUE(waitFor("document.querySelectorAll('.toast-error').length === 1 && "
                            "!document.querySelector('.toast.held') && "
                            "document.getAnimations().every(a => a.playState !== 'running')"));
        copyAnswer.reset();
        ASSERT_NO_FATAL_FAILURE(scrollToTheEdge(copy, 10));
        ASSERT_NO_FATAL_FAILURE(waitForAFrameOutsideTheList());
        failureRows = toastRows(edge, face);
        ASSERT_GT(failureRows, 10);
        clickOnElement(copy);
        ASSERT_TRUE(waitForNative([&] { return copied.size() == 2; }));
        ASSERT_TRUE(waitFor("document.querySelector('.toast.held')"));
    }
    int failureRows = 0;
};

TEST_P(PagesToastHeldBack, IsShownForItsWholeTime) {
    ASSERT_NO_FATAL_FAILURE(showTheList(GetParam()));
    const std::string copy = "document.querySelectorAll('.item')[4].querySelector('[data-action=copy]')";
    ASSERT_NO_FATAL_FAILURE(holdAToastBack(copy));
    // The pointer rests on the Copy longer than a toast is shown, by the page's own clock.
    run("window.heldSince = performance.now(); return 'ok';");
    ASSERT_TRUE(waitFor("performance.now() - window.heldSince > 5000"));
    ASSERT_NO_FATAL_FAILURE(waitForAFrameOutsideTheList());
    EXPECT_EQ(toastRows(edge, face), failureRows) << "the toast rose under the pointer";

    ASSERT_NO_FATAL_FAILURE(pointerAway());
    EXPECT_TRUE(loop.runUntil([&] { return toastRows(edge, face) > failureRows + 10; }, 60))
        << "the toast held back never showed";
    // It leaves by itself, as an outcome does; the failure stays.
    EXPECT_TRUE(loop.runUntil([&] { return toastRows(edge, face) == failureRows; }, 60))
        << "the toast never left";
}

// Shift or Ctrl pressed while the pointer rests on the Copy just clicked (a user about to
// paste) lets no toast rise there and scrolls nothing: the Delete of another item never comes
// under the pointer, and the next click there copies again.
TEST_P(PagesToastHeldBack, AModifierPressedMovesNothingUnderThePointer) {
    ASSERT_NO_FATAL_FAILURE(showTheList(GetParam()));
    const std::string copy = "document.querySelectorAll('.item')[4].querySelector('[data-action=copy]')";
    ASSERT_NO_FATAL_FAILURE(holdAToastBack(copy));
    ASSERT_NO_FATAL_FAILURE(waitForAFrameOutsideTheList());
    const auto reference = pixels(list);
    const auto before = scrolled();
    ASSERT_NO_FATAL_FAILURE(takeKeyboard());
    for (const char* key : {"shift", "ctrl"})
        press(key);
    ASSERT_TRUE(waitFor("document.activeElement === " + copy));
    ASSERT_NO_FATAL_FAILURE(waitForAFrameOutsideTheList());
    EXPECT_EQ(bestShift(reference, pixels(list), list.width, 300), 0)
        << "the list moved under the pointer: before, " << before << "; after, " << scrolled();
    EXPECT_EQ(run("return String(!!document.querySelector('.toast.held'));"), "true");

    const auto seen = boxOf(copy);
    const auto items = history->items().size();
    const auto [x, y] = origin();
    ASSERT_TRUE(
        test::clickAt(xserver.display(), x + seen.x + seen.width / 2, y + seen.y + seen.height / 2));
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 3; }))
        << "the click aimed at the Copy copied nothing; " << scrolled();
    EXPECT_EQ(history->items().size(), items) << "an item was deleted";
}

INSTANTIATE_TEST_SUITE_P(Languages, PagesToastHeldBack, testing::Values("en", "ru"),
                         [](const auto& info) { return std::string(info.param); });

// A toast shown takes the clicks on it, and lies over no control: an error toast that comes
// while a switch sits at the settings' lower edge is dismissed by a click on its ×, a click on
// its words does nothing, and the switch stays as it was. In the history, a click on the
// toast of a copy deletes nothing.
struct ToastOverASwitch {
    const char* lang;
    const char* setting;
};

void PrintTo(const ToastOverASwitch& c, std::ostream* out) {
    *out << c.lang << "/" << c.setting;
}

class PagesToastTakesItsClicks : public PagesStayInPlace,
                                 public testing::WithParamInterface<ToastOverASwitch> {};

TEST_P(PagesToastTakesItsClicks, AClickOnAToastIsTheToasts) {
    setenv("LANGUAGE", GetParam().lang, 1);
    const std::string setting = GetParam().setting;
    for (const char* text : {"third note", "second note", "first note"})
        history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", text, text,
                         true, DictationMode::clean});
    ASSERT_NO_FATAL_FAILURE(openSettings());
    const std::string row =
        "document.querySelector('[data-setting=" + setting + "]').closest('.toggle-row')";
    // The switch's row ends just above the settings' lower edge.
    run("const c = document.getElementById('content'); const r = " + row +
        ".getBoundingClientRect(); c.scrollTop += r.bottom - (c.getBoundingClientRect().bottom - "
        "4); return 'ok';");
    ASSERT_NO_FATAL_FAILURE(waitForAFrame());
    const bool was = stored().value(setting, true);

    submit("[data-add=words]", std::string(Settings::maxWordLength + 1, 'x'));
    ASSERT_TRUE(waitFor("document.querySelector('.toast-error') && "
                        "document.getAnimations().every(a => a.playState !== 'running')"));
    ASSERT_NO_FATAL_FAILURE(waitForAFrame());
    const auto toast = box(".toast-error");
    const auto content = box("#content");
    EXPECT_GE(toast.y, content.y + content.height) << "the toast lies over the settings";

    clickOn(".toast-error .toast-text");
    clickOn(".toast-error .toast-close");
    EXPECT_EQ(waitForText("document.querySelectorAll('.toast-error').length", "0"), "0");
    ASSERT_NO_FATAL_FAILURE(waitForAFrame());
    EXPECT_EQ(stored().value(setting, true), was) << "a click on the toast reached the switch";

    // The history: a click on the toast of a copy is the toast's.
    clickOn("[data-tab=history]");
    ASSERT_TRUE(waitFor("document.querySelectorAll('.item').length >= 3"));
    clickOnElement("document.querySelectorAll('.item')[0].querySelector('[data-action=copy]')");
    ASSERT_TRUE(waitForNative([&] { return copied.size() == 1; }));
    ASSERT_TRUE(waitFor("document.querySelector('.toast:not(.held)') && "
                        "document.getAnimations().every(a => a.playState !== 'running')"));
    const auto shown = box(".toast:not(.held)");
    const auto list = box("#content");
    EXPECT_GE(shown.y, list.y + list.height) << "the toast lies over the history";
    const auto items = history->items().size();
    clickOn(".toast:not(.held) .toast-text");
    // The frame waited for is one dictation more.
    ASSERT_NO_FATAL_FAILURE(waitForAFrame());
    EXPECT_EQ(history->items().size(), items + 1) << "a click on the toast deleted an item";
}

INSTANTIATE_TEST_SUITE_P(Looks, PagesToastTakesItsClicks,
                         testing::Values(ToastOverASwitch{"en", "duckMusic"},
                                         ToastOverASwitch{"ru", "sounds"}),
                         [](const auto& info) { return std::string(info.param.lang); });

// "Add word" clicked at the list's lower edge opens its field wholly in view, with its focus
// ring, as the keyboard opens it.
TEST_P(PagesCopyAtTheListsEdge, AWordFieldOpenedAtTheEdgeComesWhollyIntoView) {
    ASSERT_NO_FATAL_FAILURE(showTheList(GetParam()));
    const std::string item = "document.querySelectorAll('.item')[4]";
    const std::string addWord = item + ".querySelector('[data-action=addWord]')";
    ASSERT_NO_FATAL_FAILURE(scrollToTheEdge(addWord, 4));
    clickOnElement(addWord);
    ASSERT_TRUE(waitFor("document.activeElement && document.activeElement.dataset.add === 'word'"));
    const auto ring = nlohmann::json::parse(
        run("return JSON.stringify(getComputedStyle(document.documentElement)"
            ".getPropertyValue('--focus').match(/\\d+/g).slice(0, 3).map(Number));"));
    const auto ringIn = [&](test::ScreenRect rows) {
        const auto now = pixels(rows);
        return std::any_of(now.begin(), now.end(), [&](std::uint32_t pixel) {
            for (int i = 0; i < 3; ++i)
                if (std::abs(int(pixel >> (16 - 8 * i) & 0xFF) - ring[i].get<int>()) > 6)
                    return false;
            return true;
        });
    };
    // The ring's top and bottom edges on the screen, in the rows just outside the field, and
    // the field inside the list's visible part.
    test::ScreenRect field;
    const auto content = box("#content");
    const bool whole = loop.runUntil(
        [&] {
            field = boxOf("document.activeElement");
            return field.y + field.height + 4 <= content.y + content.height &&
                   ringIn({field.x + field.width / 2, field.y - 4, 1, 4}) &&
                   ringIn({field.x + field.width / 2, field.y + field.height, 1, 4});
        },
        30);
    EXPECT_TRUE(whole) << "the word field is not shown whole with its ring at " << field.y
                       << "+" << field.height << ", the list ends at "
                       << content.y + content.height << "; " << scrolled();
}

INSTANTIATE_TEST_SUITE_P(Languages, PagesCopyAtTheListsEdge, testing::Values("en", "ru"),
                         [](const auto& info) { return std::string(info.param); });

// A Delete pressed from the keyboard leaves the focus on the item that took the deleted one's
// place, not on one of its buttons: the same key pressed again, Space or Return, deletes
// nothing more.
TEST_F(PagesStayInPlace, ASecondPressAfterADeleteDeletesNothing) {
    for (const char* text : {"third note", "second note", "first note"})
        history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", text, text,
                         true, DictationMode::clean});
    show("popover");
    ASSERT_TRUE(waitFor("document.querySelectorAll('.item').length === 3"));
    ASSERT_NO_FATAL_FAILURE(takeKeyboard());
    for (const char* key : {"space", "Return"}) {
        SCOPED_TRACE(key);
        const auto before = history->items().size();
        run("document.querySelectorAll('.item')[0].querySelector('[data-action=delete]').focus(); "
            "return 'ok';");
        ASSERT_TRUE(waitFor("document.activeElement && document.activeElement.dataset.action === 'delete'"));
        press(key);
        ASSERT_TRUE(waitForNative([&] { return history->items().size() == before - 1; }));
        EXPECT_EQ(waitForText("document.activeElement.className", "item card"), "item card");
        press(key);
        press(key);
        // Tab, after them, goes from the item to its first button: the page has had the keys
        // before it, and what they sent the native side came before the answer read here.
        press("Tab");
        EXPECT_EQ(waitForText("document.activeElement.dataset.action", "copy"), "copy");
        EXPECT_EQ(history->items().size(), before - 1) << "a second press deleted another item";
    }
    // The last item deleted: the focus goes to the search, where the key types nothing away.
    run("document.querySelector('[data-action=delete]').focus(); return 'ok';");
    press("space");
    ASSERT_TRUE(waitForNative([&] { return history->items().empty(); }));
    EXPECT_EQ(waitForText("document.activeElement.id", "history-search"), "history-search");
}

} // namespace
} // namespace talverin
