#include "TalverinInsert/linux/AtspiFocusSearch.h"

#include "TalverinInsert/linux/AtspiRoles.h"

#include <algorithm>
#include <chrono>

#include <atspi/atspi-constants.h>

namespace talverin::AtspiFocusSearch {

namespace {

std::uint64_t bit(int state) {
    return std::uint64_t{1} << state;
}

// How many focused elements the application's own search is asked for. Qt, which marks the
// most, does not make the search; a GTK or browser window marks one or two.
constexpr std::uint32_t matchLimit = 16;

bool onScreen(std::uint64_t states) {
    // GTK 4 marks only its windows SHOWING, and their descendants just VISIBLE.
    return states & (bit(ATSPI_STATE_SHOWING) | bit(ATSPI_STATE_VISIBLE));
}

bool isAncestor(const std::vector<int>& ancestor, const std::vector<int>& of) {
    return !ancestor.empty() && ancestor.size() < of.size() &&
           std::equal(ancestor.begin(), ancestor.end(), of.begin());
}

// Whether each of `elements` takes text, by the rule the context reader judges it by. What is
// off screen is not asked: it is chosen only when nothing on screen says it has the focus.
void markTakingText(AtspiReader& reader, std::vector<Focused>& elements,
                    ContextRules::ProgramKind program) {
    for (Focused& element : elements) {
        if (!onScreen(element.states))
            continue;
        element.takesText =
            ContextRules::takesText(atspiTextTaking(reader, element.object, program));
        if (reader.stalled())
            return;
    }
}

// The application's windows the user's keys cannot reach: those in the background while
// another says it is active. What a window the user has left still marks focused (Qt marks
// its tabs so, a toolkit may keep its field so) is not where the keys go. A window that only
// pops up over the active one (a menu, a combo box's list) is not in the background: it holds
// the keyboard while it is open.
std::vector<AtspiObject> backgroundWindows(AtspiReader& reader, const AtspiObject& app) {
    const auto windows = reader.children(app);
    reader.prefetchStates(windows);
    const auto active = [&](const AtspiObject& w) {
        return reader.hasState(w, ATSPI_STATE_ACTIVE);
    };
    std::vector<AtspiObject> background;
    if (!std::any_of(windows.begin(), windows.end(), active))
        return background;
    for (const AtspiObject& window : windows) {
        if (active(window))
            continue;
        const auto role = reader.role(window);
        if (role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_DIALOG)
            background.push_back(window);
        if (reader.stalled())
            return {};
    }
    return background;
}

bool contains(const std::vector<AtspiObject>& objects, const AtspiObject& object) {
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}

// Whether `object` lies in one of `windows`, climbing to the application's root; parents are
// followed this far up at most, so that a tree with a loop ends the climb.
constexpr int climbLimit = 100;
bool inAnyOf(AtspiReader& reader, const std::vector<AtspiObject>& windows, const AtspiObject& app,
             const AtspiObject& object) {
    if (windows.empty())
        return false;
    AtspiObject current = object;
    for (int depth = 0; depth < climbLimit && !current.empty() && !reader.stalled(); ++depth) {
        if (contains(windows, current))
            return true;
        if (current == app || current.path == AtspiBus::rootPath)
            return false;
        current = reader.parent(current);
    }
    return false;
}

// The application's own search: every element, in tree order, that holds the focused state.
// A toolkit answers this from its own tree in one message, where a walk from here costs a few
// messages per level of the tree. Nothing, with the reader's failure, when the application did
// not make the search.
std::optional<std::vector<AtspiObject>> collectionMatches(AtspiReader& reader,
                                                          const AtspiObject& root) {
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    g_variant_builder_add(&states, "i", static_cast<gint32>(bit(ATSPI_STATE_FOCUSED)));
    g_variant_builder_add(&states, "i", 0);
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    GVariantBuilder roles;
    g_variant_builder_init(&roles, G_VARIANT_TYPE("ai"));
    GVariantBuilder interfaces;
    g_variant_builder_init(&interfaces, G_VARIANT_TYPE("as"));
    GVariant* rule =
        g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL, &attributes,
                      ATSPI_Collection_MATCH_ALL, &roles, ATSPI_Collection_MATCH_ALL, &interfaces,
                      ATSPI_Collection_MATCH_ALL, FALSE);
    const auto reply =
        reader.call(root, "org.a11y.atspi.Collection", "GetMatches",
                    g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                  ATSPI_Collection_SORT_ORDER_CANONICAL, matchLimit, TRUE),
                    "(a(so))");
    if (!reply.ok())
        return std::nullopt;
    GVariantPtr list(g_variant_get_child_value(reply.value.get(), 0));
    std::vector<AtspiObject> found;
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
        GVariantPtr match(g_variant_get_child_value(list.get(), i));
        found.push_back(atspiObjectOf(match.get()));
    }
    return found;
}

// The application's own search in every window the keys can reach: the whole application
// where none is in the background (one request), else each window that is not. Nothing when
// the application did not make the search.
std::optional<std::vector<AtspiObject>>
collectionMatches(AtspiReader& reader, const AtspiObject& app,
                  const std::vector<AtspiObject>& background) {
    if (background.empty())
        return collectionMatches(reader, app);
    std::vector<AtspiObject> found;
    for (const AtspiObject& window : reader.children(app)) {
        if (contains(background, window))
            continue;
        auto matches = collectionMatches(reader, window);
        if (!matches)
            return std::nullopt;
        found.insert(found.end(), matches->begin(), matches->end());
    }
    return found;
}

// The chosen one of the application's own matches, which come in tree order but say nothing
// of depth. One match, the usual answer, costs no further question unless `kindWanted`.
std::optional<Focused> chooseMatch(AtspiReader& reader, const std::vector<AtspiObject>& matches,
                                   bool kindWanted, ContextRules::ProgramKind program) {
    if (matches.empty())
        return std::nullopt;
    if (matches.size() == 1 && !kindWanted)
        return Focused{matches.front(), {}, 0, false};
    reader.prefetchStates(matches);
    std::vector<Focused> candidates;
    for (const AtspiObject& match : matches)
        if (const auto states = reader.states(match))
            candidates.push_back({match, {}, *states, false});
    markTakingText(reader, candidates, program);
    return reader.stalled() ? std::nullopt : choose(std::move(candidates));
}

// Level by level through the active window's elements on screen, each level asked in one
// batch (the states of its elements with their children, which the next level walks), so that
// a deep tree costs one round trip per level rather than two per element: GTK 4 nests a text
// view some twenty levels down, and an application busy elsewhere answers each round trip
// late. A hidden element's subtree (a closed menu, a tab in the background) cannot hold the
// focus, and is left out. Most toolkits mark what is on screen SHOWING; GTK 4 marks only its
// windows so and their descendants just VISIBLE: below an element none of whose children is
// showing, the visible ones are followed instead. Every focused element met is a candidate: Qt
// marks the field and several others focused, and the field is often the deepest of them.
std::optional<Focused> walkShowing(AtspiReader& reader, const AtspiObject& app, int budget,
                                   const std::vector<AtspiObject>& background,
                                   ContextRules::ProgramKind program) {
    struct Node {
        AtspiObject object;
        std::vector<int> path;
    };
    std::vector<Focused> candidates;
    std::vector<Node> level{{app, {}}};
    while (!level.empty() && budget > 0 && !reader.stalled()) {
        std::vector<AtspiObject> parents;
        for (const Node& node : level)
            parents.push_back(node.object);
        reader.prefetchChildren(parents);
        std::vector<std::vector<Node>> families;
        std::vector<AtspiObject> everyChild;
        for (const Node& node : level) {
            auto children = reader.children(node.object);
            if (static_cast<int>(children.size()) > budget)
                children.resize(static_cast<std::size_t>(std::max(budget, 0)));
            budget -= static_cast<int>(children.size());
            std::vector<Node> family;
            for (std::size_t i = 0; i < children.size(); ++i) {
                auto path = node.path;
                path.push_back(static_cast<int>(i));
                everyChild.push_back(children[i]);
                family.push_back({std::move(children[i]), std::move(path)});
            }
            families.push_back(std::move(family));
        }
        reader.prefetchStatesAndChildren(everyChild);
        std::vector<Node> next;
        for (auto& family : families) {
            std::vector<Node> showing;
            std::vector<Node> visible;
            for (Node& child : family) {
                const auto states = reader.states(child.object);
                if (!states)
                    continue;
                if (contains(background, child.object))
                    continue;
                if (*states & bit(ATSPI_STATE_FOCUSED))
                    candidates.push_back({child.object, child.path, *states, false});
                if (*states & bit(ATSPI_STATE_SHOWING))
                    showing.push_back(std::move(child));
                else if (*states & bit(ATSPI_STATE_VISIBLE))
                    visible.push_back(std::move(child));
            }
            auto& followed = showing.empty() ? visible : showing;
            std::move(followed.begin(), followed.end(), std::back_inserter(next));
        }
        level = std::move(next);
    }
    if (reader.stalled())
        return std::nullopt;
    markTakingText(reader, candidates, program);
    return reader.stalled() ? std::nullopt : choose(std::move(candidates));
}

// The application's focus by its own search, or by the walk where it makes none.
// `kindWanted`: whether the caller needs to know if the element found takes text.
std::optional<Focused> search(AtspiReader& reader, const AtspiObject& app, bool kindWanted,
                              const std::vector<AtspiObject>& background,
                              ContextRules::ProgramKind program) {
    if (const auto matches = collectionMatches(reader, app, background))
        return chooseMatch(reader, *matches, kindWanted, program);
    if (reader.stalled())
        return std::nullopt;
    // The application has no such search, or says it cannot make it: Qt 5 answers that the
    // root it has just described does not exist. An application that really left answers the
    // walk's first question the same way, and the walk ends there.
    reader.forgetFailure();
    return walkShowing(reader, app, walkLimit, background, program);
}

// The element's states when it says it is focused, is on screen and lies in no window in the
// background; nothing otherwise.
std::optional<std::uint64_t> focusedStates(AtspiReader& reader, const AtspiObject& app,
                                           const std::vector<AtspiObject>& background,
                                           const AtspiObject& element) {
    const auto states = reader.states(element);
    if (!states || !(*states & bit(ATSPI_STATE_FOCUSED)) || !onScreen(*states))
        return std::nullopt;
    if (inAnyOf(reader, background, app, element))
        return std::nullopt;
    return states;
}

} // namespace

Turns::Turn Turns::take(const std::string& bus, int waitMs, bool* waitedOut) {
    std::unique_lock lock(m_mutex);
    const bool free = m_ended.wait_for(lock, std::chrono::milliseconds(waitMs),
                                       [&] { return !m_running.contains(bus); });
    if (waitedOut)
        *waitedOut = !free;
    m_running.insert(bus);
    return Turn(nullptr, [this, bus](void*) {
        {
            std::lock_guard lock(m_mutex);
            m_running.erase(m_running.find(bus));
        }
        m_ended.notify_all();
    });
}

std::optional<bool> stillFocused(AtspiReader& reader, const AtspiObject& element) {
    const AtspiObject app{element.bus, AtspiBus::rootPath};
    const auto background = backgroundWindows(reader, app);
    if (reader.stalled())
        return std::nullopt;
    const bool focused = focusedStates(reader, app, background, element).has_value();
    if (reader.stalled())
        return std::nullopt;
    return focused;
}

std::optional<Focused> choose(std::vector<Focused> candidates) {
    const auto keep = [&](auto&& wanted) {
        if (std::any_of(candidates.begin(), candidates.end(), wanted))
            std::erase_if(candidates, [&](const Focused& c) { return !wanted(c); });
    };
    keep([](const Focused& c) { return onScreen(c.states); });
    keep([](const Focused& c) { return c.takesText; });
    keep([](const Focused& c) { return (c.states & bit(ATSPI_STATE_FOCUSABLE)) != 0; });
    // The deepest of each chain: an element with a focused descendant is only its container.
    std::optional<Focused> chosen;
    for (const Focused& c : candidates) {
        const bool container =
            std::any_of(candidates.begin(), candidates.end(),
                        [&](const Focused& other) { return isAncestor(c.path, other.path); });
        // The first in tree order; without paths (the application's own search), the order given.
        if (!container && (!chosen || (!c.path.empty() && c.path < chosen->path)))
            chosen = c;
    }
    return chosen;
}

AtspiObject focusedIn(AtspiReader& reader, const AtspiObject& app,
                      const std::vector<AtspiObject>& known, ContextRules::ProgramKind program) {
    const auto background = backgroundWindows(reader, app);
    if (reader.stalled())
        return {};
    // The element the toolkit last said took the focus, when nothing that takes text is found.
    AtspiObject named;
    for (const AtspiObject& candidate : known) {
        if (candidate.empty() || candidate.bus != app.bus)
            continue;
        const auto states = focusedStates(reader, app, background, candidate);
        if (reader.stalled())
            return {};
        if (!states)
            continue;
        std::vector<Focused> one{{candidate, {}, *states, false}};
        markTakingText(reader, one, program);
        if (one.front().takesText)
            return candidate;
        if (named.empty())
            named = candidate;
    }
    if (reader.stalled())
        return {};
    const auto found = search(reader, app, !named.empty(), background, program);
    if (reader.stalled())
        return {};
    if (found && (found->takesText || named.empty()))
        return found->object;
    return named;
}

AtspiObject applicationOf(AtspiReader& reader, std::int32_t pid) {
    for (const AtspiObject& app : reader.bus().applications(reader.timeoutMs()))
        if (reader.bus().processOf(app.bus, reader.timeoutMs()) == pid)
            return app;
    return {};
}

AtspiObject activeByToolkit(AtspiReader& reader) {
    for (const AtspiObject& app : reader.bus().applications(reader.timeoutMs())) {
        AtspiReader perApp(reader.bus(), reader.timeoutMs());
        for (const AtspiObject& window : perApp.children(app))
            if (perApp.hasState(window, ATSPI_STATE_ACTIVE))
                return app;
    }
    return {};
}

} // namespace talverin::AtspiFocusSearch
