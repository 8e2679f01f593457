#include "TalverinInsert/linux/AtspiFocusSearch.h"

#include <atspi/atspi-constants.h>

namespace talverin::AtspiFocusSearch {

namespace {

std::uint64_t bit(int state) {
    return std::uint64_t{1} << state;
}

// The application's own search: the first element, in tree order, that holds the focused
// state. A toolkit answers this from its own tree in one message, where a walk from here costs
// a few messages per level of the tree. Nothing, with the reader's failure, when the
// application did not make the search.
std::optional<AtspiObject> collectionMatch(AtspiReader& reader, const AtspiObject& app) {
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
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, ATSPI_Collection_MATCH_ALL,
                                   &attributes, ATSPI_Collection_MATCH_ALL, &roles,
                                   ATSPI_Collection_MATCH_ALL, &interfaces,
                                   ATSPI_Collection_MATCH_ALL, FALSE);
    const auto reply = reader.call(
        app, "org.a11y.atspi.Collection", "GetMatches",
        g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule, ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                      TRUE),
        "(a(so))");
    if (!reply.ok())
        return std::nullopt;
    GVariantPtr list(g_variant_get_child_value(reply.value.get(), 0));
    if (g_variant_n_children(list.get()) == 0)
        return AtspiObject{};
    GVariantPtr first(g_variant_get_child_value(list.get(), 0));
    return atspiObjectOf(first.get());
}

// Level by level through the elements on screen, each level asked in two batches (children,
// then their states), so that a deep tree costs two round trips per level rather than two per
// element. A hidden element's subtree (a closed menu, a tab in the background) cannot hold the
// focus, and is left out. Most toolkits mark what is on screen SHOWING; GTK 4 marks only its
// windows so and their descendants just VISIBLE: below an element none of whose children is
// showing, the visible ones are followed instead.
AtspiObject walkShowing(AtspiReader& reader, const AtspiObject& app, int budget) {
    // Qt also marks the current tab of a tab bar, and a text view's viewport, focused; only
    // the text view itself can take the focus. What cannot is taken only when nothing else is
    // found.
    AtspiObject unfocusable;
    std::vector<AtspiObject> level{app};
    while (!level.empty() && budget > 0 && !reader.stalled()) {
        reader.prefetchChildren(level);
        std::vector<std::vector<AtspiObject>> families;
        std::vector<AtspiObject> everyChild;
        for (const AtspiObject& node : level) {
            auto children = reader.children(node);
            if (static_cast<int>(children.size()) > budget)
                children.resize(static_cast<std::size_t>(std::max(budget, 0)));
            budget -= static_cast<int>(children.size());
            everyChild.insert(everyChild.end(), children.begin(), children.end());
            families.push_back(std::move(children));
        }
        reader.prefetchStates(everyChild);
        std::vector<AtspiObject> next;
        for (const auto& family : families) {
            std::vector<AtspiObject> showing;
            std::vector<AtspiObject> visible;
            for (const AtspiObject& child : family) {
                const auto states = reader.states(child);
                if (!states)
                    continue;
                if (*states & bit(ATSPI_STATE_FOCUSED)) {
                    if (*states & bit(ATSPI_STATE_FOCUSABLE))
                        return child;
                    if (unfocusable.empty())
                        unfocusable = child;
                }
                if (*states & bit(ATSPI_STATE_SHOWING))
                    showing.push_back(child);
                else if (*states & bit(ATSPI_STATE_VISIBLE))
                    visible.push_back(child);
            }
            const auto& followed = showing.empty() ? visible : showing;
            next.insert(next.end(), followed.begin(), followed.end());
        }
        level = std::move(next);
    }
    return reader.stalled() ? AtspiObject{} : unfocusable;
}

} // namespace

AtspiObject focusedIn(AtspiReader& reader, const AtspiObject& app,
                      const std::vector<AtspiObject>& known) {
    for (const AtspiObject& candidate : known)
        if (!candidate.empty() && candidate.bus == app.bus &&
            reader.hasState(candidate, ATSPI_STATE_FOCUSED))
            return candidate;
    if (reader.stalled())
        return {};
    if (auto found = collectionMatch(reader, app))
        return *found;
    if (reader.stalled())
        return {};
    // The application has no such search, or says it cannot make it: Qt 5 answers that the
    // root it has just described does not exist. An application that really left answers the
    // walk's first question the same way, and the walk ends there.
    reader.forgetFailure();
    return walkShowing(reader, app, walkLimit);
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
