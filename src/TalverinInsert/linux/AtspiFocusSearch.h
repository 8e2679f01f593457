#pragma once

#include "TalverinInsert/ContextRules.h"
#include "TalverinInsert/linux/AtspiReader.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace talverin {

// Where the focus is, found with as few questions as the application allows.
namespace AtspiFocusSearch {

// One search for an application's focus at a time. A second searcher of the same application
// (the waker's search and a key-down's read, meeting it at the same moment) waits for the first
// and then checks the element that one found, rather than walking the same tree beside it: the
// application answers one walk's questions, not two, which on a busy machine takes each of
// them about half as long. Any thread.
class Turns {
public:
    // Held while a search runs; gives the application's turn back when it goes.
    using Turn = std::shared_ptr<void>;
    // Waits, up to `waitMs`, while another search of the application on `bus` runs; then takes
    // the turn, whether or not the wait ended in time. `waitedOut` tells that the other search
    // was still running.
    Turn take(const std::string& bus, int waitMs, bool* waitedOut = nullptr);

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    std::multiset<std::string> m_running;
};

// How many elements the fallback walk looks at before it gives up.
constexpr int walkLimit = 5000;

// One element that says it has the focus, as a search found it.
struct Focused {
    AtspiObject object;
    // The child indices from the application's root down to it; empty where the search does
    // not tell (the application's own search answers only the elements).
    std::vector<int> path;
    std::uint64_t states = 0;
    // What a dictation can go into, by the context reader's rule: a field, a terminal.
    bool takesText = false;
};

// Of several elements that say they have the focus, the one the user's keys go to. Qt marks
// the current item of every list, the buttons of a status bar and the containers of the field
// focused besides the field itself, so the state alone does not tell. The order follows where
// a toolkit's real focus lies: an element on screen over one that is not; one that takes text
// over one that does not; one that can take the focus over one that cannot; where the search
// knows their paths (the walk), the deepest of a chain over its ancestors and then the first in
// tree order; without paths (the application's own search answers only the elements), the
// first in the order given. Nothing when `candidates` is empty.
std::optional<Focused> choose(std::vector<Focused> candidates);

// The focused element of the application whose root is `app`, a program of kind `program`:
// the first of `known` (the element the focus events named, the one an earlier search found)
// that belongs to the application, still says it is focused, is on screen and is not in a
// window in the background, when it takes text; else the application's own search for the
// focused state (one Collection request), or for applications that do not make that search a
// walk of the elements on screen, each choosing as `choose` does. Every path leaves out the
// windows in the background while another is active: a field focused last in a window the
// user has left is not where the keys go. A known element that takes no text holds against a
// search that finds none either: the focus event named the toolkit's real focus. Empty when
// nothing is focused or the application did not answer.
AtspiObject focusedIn(AtspiReader& reader, const AtspiObject& app,
                      const std::vector<AtspiObject>& known, ContextRules::ProgramKind program);

// Whether `element` still holds its application's focus by the rules `focusedIn` keeps for a
// known element: it says it is focused, is on screen, and lies in no window in the background
// while another is active. Nothing when the application did not answer.
std::optional<bool> stillFocused(AtspiReader& reader, const AtspiObject& element);

// The root of the application of process `pid`; empty when it is not on the bus.
AtspiObject applicationOf(AtspiReader& reader, std::int32_t pid);

// The application whose toolkit marks one of its windows active, for when no window names its
// process.
AtspiObject activeByToolkit(AtspiReader& reader);

} // namespace AtspiFocusSearch

} // namespace talverin
