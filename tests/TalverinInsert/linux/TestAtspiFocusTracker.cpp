/*
 * Table-driven test of AtspiFocusTracker::focusChangeOf, which reads the body of an AT-SPI
 * state-change signal. It yields true for the focus gained, false for the focus lost, and nothing
 * for any other state or for a shape it does not accept.
 */
#include "TalverinInsert/linux/AtspiFocusTracker.h"

#include <gtest/gtest.h>

#include <optional>

namespace talverin {
namespace {

struct SignalCase {
    const char* name;
    // The signal's body in GVariant text form.
    const char* body;
    // The expected reading, nullopt where the body must not count as a focus change.
    std::optional<bool> focused;
};

// The bodies of "focused" state changes as the toolkits send them, and bodies that are not one.
const SignalCase signalCases[] = {
    {"GTK and Chromium: properties after the value", "('focused', 1, 0, <0>, @a{sv} {})", true},
    {"GTK losing the focus", "('focused', 0, 0, <0>, @a{sv} {})", false},
    {"Qt 5: an object reference as the value",
     "('focused', 1, 0, <(':1.5', objectpath '/org/a11y/atspi/accessible/2147483676')>)", true},
    {"Qt 5 losing the focus",
     "('focused', 0, 0, <(':1.5', objectpath '/org/a11y/atspi/accessible/2147483676')>)", false},
    {"nothing after the numbers", "('focused', 1, 0)", true},
    {"another state", "('showing', 1, 0, <0>, @a{sv} {})", std::nullopt},
    {"a number that is neither set nor cleared", "('focused', 2, 0, <0>, @a{sv} {})",
     std::nullopt},
    {"the numbers unsigned", "('focused', uint32 1, uint32 0, <0>, @a{sv} {})", std::nullopt},
    {"too short", "('focused', 1)", std::nullopt},
    {"not a tuple", "'focused'", std::nullopt},
};

TEST(AtspiFocusTrackerTest, FocusSignalsAreReadInEveryFormToolkitsSend) {
    for (const auto& c : signalCases) {
        SCOPED_TRACE(c.name);
        // g_variant_parse returns a floating reference, which ref_sink turns into one the loop
        // owns and releases with the unref below; text that fails to parse gives null and stops
        // the test.
        GVariant* body = g_variant_ref_sink(g_variant_parse(nullptr, c.body, nullptr, nullptr, nullptr));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(AtspiFocusTracker::focusChangeOf(body), c.focused);
        g_variant_unref(body);
    }
}

} // namespace
} // namespace talverin
