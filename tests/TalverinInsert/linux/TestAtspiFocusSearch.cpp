/*
 * Tests how one element is chosen when several report focus at once, and how searches of one
 * application are made to take turns. The choice table runs each case's candidates through
 * AtspiFocusSearch::choose and compares the chosen object's path with the name the case expects,
 * since element() stores each name as a path. The turns test holds an application's turn on the
 * test thread while a second thread waits for the same application. It then checks that another
 * application, or a wait with a short limit, is not held back by that turn.
 */
#include "TalverinInsert/linux/AtspiFocusSearch.h"

#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace talverin {
namespace {

using AtspiFocusSearch::Focused;

// Each AT-SPI state number becomes one bit of a 64-bit set: state 3 gives 8.
constexpr std::uint64_t bit(int state) {
    return std::uint64_t{1} << state;
}
constexpr std::uint64_t focused = bit(ATSPI_STATE_FOCUSED);
constexpr std::uint64_t focusable = bit(ATSPI_STATE_FOCUSABLE);
// `showing` sets both the SHOWING and the VISIBLE bit, while `visible` alone stands for an element
// that sets only VISIBLE.
constexpr std::uint64_t showing = bit(ATSPI_STATE_SHOWING) | bit(ATSPI_STATE_VISIBLE);
constexpr std::uint64_t visible = bit(ATSPI_STATE_VISIBLE);

// Every candidate gets the focused bit on top of `states` and the bus name ":1.5", and its name
// serves as its object path, which is what the test compares with a case's `chosen`.
Focused element(const char* name, std::vector<int> path, std::uint64_t states,
                bool takesText = false) {
    return {{":1.5", name}, std::move(path), focused | states, takesText};
}

// A named case: the candidates in the order the search met them, and the name of the one that must
// be chosen.
struct ChoiceCase {
    const char* name;
    std::vector<Focused> candidates;
    const char* chosen;
};

// What Qt, GTK and the browsers mark focused at once, as read from the real programs.
const ChoiceCase choices[] = {
    {"KWrite and Kate: the status bar's buttons come first in the tree, the editor holds the text",
     {element("button 1:12", {0, 0, 4, 0, 0, 0}, focusable | showing),
      element("button INSERT", {0, 0, 4, 0, 0, 2}, focusable | showing),
      element("tab note.txt", {0, 0, 0, 1, 0, 1, 0, 0, 2, 0}, focusable | showing),
      element("viewport", {0, 0, 0, 1, 0, 1, 0, 0, 6, 0}, focusable | showing),
      element("editor", {0, 0, 0, 1, 0, 1, 0, 0, 6, 0, 0}, focusable | showing, true),
      element("hidden tab", {0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0}, 0)},
     "editor"},
    {"Kate: the hidden Diagnostics panel's cell says it is shown; it takes no text",
     {element("No LSP server", {0, 0, 0, 2, 0, 4, 1, 1}, focusable | showing),
      element("editor", {0, 0, 0, 1, 0, 1, 0, 0, 6, 0, 0}, focusable | showing, true)},
     "editor"},
    {"Konsole: a focusable filler above the terminal",
     {element("filler", {0, 1}, focusable | showing),
      element("split pane", {0, 1, 0, 0}, showing),
      element("terminal", {0, 1, 0, 0, 0}, focusable | showing, true)},
     "terminal"},
    {"nothing takes text: the deepest of a chain over its ancestors",
     {element("group", {0, 2}, focusable | showing),
      element("list", {0, 2, 1}, focusable | showing),
      element("item", {0, 2, 1, 3}, focusable | showing)},
     "item"},
    {"nothing takes text, two apart: the first in tree order",
     {element("later", {0, 3, 0}, focusable | showing),
      element("earlier", {0, 1, 5, 2}, focusable | showing)},
     "earlier"},
    {"QTerminal: one tab that cannot take the focus is all there is",
     {element("tab", {0, 0, 0, 1, 0}, showing)},
     "tab"},
    {"what can take the focus over what cannot",
     {element("current tab", {0, 0, 1}, showing), element("button", {0, 0, 2, 4}, focusable | showing)},
     "button"},
    {"what is on screen over what is not, even if that takes text",
     {element("field off screen", {0, 1, 0}, focusable, true),
      element("button", {0, 2}, focusable | showing)},
     "button"},
    {"GTK 4 marks descendants only visible",
     {element("text view", {0, 0, 1, 0}, focusable | visible, true)},
     "text view"},
    {"the application's own search: no paths, tree order kept",
     {element("section", {}, focusable | showing),
      element("contenteditable", {}, focusable | showing, true),
      element("second field", {}, focusable | showing, true)},
     "contenteditable"},
};

// SCOPED_TRACE names the failing case; after the table, an empty candidate list must give no
// choice at all.
TEST(AtspiFocusSearch, ChoosesTheElementTheKeysGoTo) {
    for (const ChoiceCase& c : choices) {
        SCOPED_TRACE(c.name);
        const auto chosen = AtspiFocusSearch::choose(c.candidates);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->object.path, c.chosen);
    }
    EXPECT_FALSE(AtspiFocusSearch::choose({}));
}

// A second search of an application waits until the first gives its turn back, and then finds
// what the first found; a search of another application, or one whose wait ran out, goes on.
TEST(AtspiFocusSearch, OneSearchOfAnApplicationAtATime) {
    AtspiFocusSearch::Turns turns;
    // The first search holds ":1.5" until `first` is reset below; a wait of 0 is enough because
    // nothing holds it yet.
    auto first = turns.take(":1.5", 0);
    std::atomic<bool> released = false;
    // The second search waits up to 60 s for the same application and returns `released`, which is
    // true only if its turn came after the first gave its turn back.
    auto second = std::async(std::launch::async, [&] {
        const auto turn = turns.take(":1.5", 60'000);
        return released.load();
    });
    const auto start = std::chrono::steady_clock::now();
    // A different application must not wait behind ":1.5": taking its turn has to return well
    // within the 30 s checked next.
    turns.take(":1.6", 60'000);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const auto waitedOut = std::chrono::steady_clock::now();
    // A wait of 50 on the held ":1.5" must give up after at least 50 ms and return instead of
    // blocking.
    turns.take(":1.5", 50);
    EXPECT_GE(std::chrono::steady_clock::now() - waitedOut, std::chrono::milliseconds(50));
    // `released` is set before the turn is given back, so the second search sees true only if it
    // really waited for the reset.
    released = true;
    first.reset();
    EXPECT_TRUE(second.get()) << "the second search went on before the first gave its turn back";
}

} // namespace
} // namespace talverin
