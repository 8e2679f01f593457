// labels: atspi
#include "TalverinInsert/linux/AtspiTextReads.h"

#include "Runtime/Unicode.h"
#include "TalverinInsert/AXCast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include <atspi/atspi-constants.h>

namespace talverin {
namespace {

// The largest value an "i" property such as CharacterCount can carry, used as the claims that must
// not cost a read of that size.
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// How a program answers a range of its text.
enum class Answer { exact, moreThanAsked, lessThanAsked };

// What the program claims, and what it was asked.
struct Claims {
    // Answered as the CharacterCount property.
    std::int32_t count = 0;
    // Answered as the CaretOffset property and as every other property asked for.
    std::int32_t caret = 0;
    // GetNSelections reports one selection only when start and end differ, so equal values mean no
    // selection.
    std::int32_t selectionStart = 0;
    std::int32_t selectionEnd = 0;
    Answer answer = Answer::exact;
};

// Both interfaces are registered at the one path, with only the members the reads use.
const char* const introspection = R"(<node>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetRole"><arg type="u" direction="out"/></method>
  </interface>
  <interface name="org.a11y.atspi.Text">
    <property name="CharacterCount" type="i" access="read"/>
    <property name="CaretOffset" type="i" access="read"/>
    <method name="GetText">
      <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="s" direction="out"/>
    </method>
    <method name="GetNSelections"><arg type="i" direction="out"/></method>
    <method name="GetSelection">
      <arg type="i" direction="in"/><arg type="i" direction="out"/><arg type="i" direction="out"/>
    </method>
  </interface>
</node>)";

// The character at `offset` of the program's endless text: a letter, and every tenth a
// character outside the Basic Multilingual Plane.
char32_t characterAt(std::int64_t offset) {
    // Offset 8 gives 'i', 9 the emoji and 10 'k'; the four-byte character every tenth makes
    // expected strings match only when offsets are counted in characters.
    return offset % 10 == 9 ? U'\U0001F600' : static_cast<char32_t>(U'a' + offset % 26);
}

// The characters from `from` up to but not including `to`, empty when `to` is not greater; for
// example (0, 3) gives "abc". 64-bit offsets let ranges near int32Max be built without overflow.
std::string textBetween(std::int64_t from, std::int64_t to) {
    std::u32string text;
    for (std::int64_t i = from; i < to; ++i)
        text += characterAt(i);
    return Unicode::toUtf8(text);
}

// Another program on the accessibility bus whose one text element answers as `claims` says,
// however wrong that is. It serves on a thread of its own and keeps what it was asked.
class LyingProgram {
public:
    // Blocks until the serving thread has connected and published its name, so element() is usable
    // right after construction.
    explicit LyingProgram(Claims claims) : m_claims(claims) {
        m_thread = std::thread([this] { serve(); });
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_started; });
    }
    // Quitting the loop lets serve() return, and serve() drops the bus on its own thread before
    // the join.
    ~LyingProgram() {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }

    // The name is empty when the connection failed.
    AtspiObject element() const { return {m_name, "/test/field"}; }
    std::int64_t longestRangeAsked() const { return m_longest; }
    std::int64_t textRequests() const { return m_requests; }

private:
    // The context is pushed as the thread default before connecting and registering, so the calls
    // the registrations receive are served by this thread's loop.
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        m_loop = g_main_loop_new(context, FALSE);
        m_bus = AtspiBus::connect();
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable{&LyingProgram::method, &LyingProgram::property,
                                                 nullptr, {}};
        // Registers every interface in the description, stopping at its null end; nothing is
        // registered without a bus.
        for (int i = 0; m_bus && node->interfaces[i]; ++i)
            g_dbus_connection_register_object(m_bus->connection(), "/test/field",
                                              node->interfaces[i], &vtable, this, nullptr,
                                              nullptr);
        g_dbus_node_info_unref(node);
        {
            std::lock_guard lock(m_mutex);
            m_name = m_bus ? g_dbus_connection_get_unique_name(m_bus->connection()) : "";
            m_started = true;
        }
        m_ready.notify_all();
        g_main_loop_run(m_loop);
        m_bus.reset();
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Only two properties are declared, so any name but CharacterCount gets the caret claim.
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                              const gchar* name, GError**, gpointer data) {
        const auto* self = static_cast<LyingProgram*>(data);
        return g_variant_new_int32(std::string_view(name) == "CharacterCount"
                                       ? self->m_claims.count
                                       : self->m_claims.caret);
    }

    static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GVariant* parameters, GDBusMethodInvocation* invocation,
                       gpointer data) {
        auto* self = static_cast<LyingProgram*>(data);
        const std::string_view method(name);
        if (method == "GetRole")
            return g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(u)", ATSPI_ROLE_TEXT));
        if (method == "GetNSelections")
            return g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(i)", self->m_claims.selectionStart !=
                                                         self->m_claims.selectionEnd));
        if (method == "GetSelection")
            return g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ii)", self->m_claims.selectionStart,
                                          self->m_claims.selectionEnd));
        // What is left is GetText: it counts the request and keeps the longest range asked, with
        // the difference taken in 64 bits.
        std::int32_t from = 0;
        std::int32_t to = 0;
        g_variant_get(parameters, "(ii)", &from, &to);
        ++self->m_requests;
        self->m_longest = std::max<std::int64_t>(self->m_longest, std::int64_t{to} - from);
        // Asked for 20 to 50, an exact answer ends at 50, moreThanAsked at 150 and lessThanAsked
        // at 35; the max with `from` turns a reversed range into empty text.
        std::int64_t end = to;
        if (self->m_claims.answer == Answer::moreThanAsked)
            end = std::int64_t{to} + 100;
        else if (self->m_claims.answer == Answer::lessThanAsked)
            end = from + (std::int64_t{to} - from) / 2;
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(s)", textBetween(from, std::max<std::int64_t>(end, from)).c_str()));
    }

    const Claims m_claims;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_started = false;
    GMainLoop* m_loop = nullptr;
    std::shared_ptr<AtspiBus> m_bus;
    std::string m_name;
    // Atomic because the test thread reads these while the serving thread writes them.
    std::atomic<std::int64_t> m_longest{0};
    std::atomic<std::int64_t> m_requests{0};
};

// Skips every test when no accessibility bus can be reached; each read makes its own reader on the
// shared bus.
class AtspiTextReadsTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = AtspiBus::connect();
        if (!bus)
            GTEST_SKIP() << "no accessibility bus";
    }
    AXReply<AXAttributeValue> attribute(const LyingProgram& program, const std::string& name) {
        AtspiReader reader(*bus, 5000);
        return atspiTextAttribute(reader, program.element(), name);
    }
    AXReply<AXAttributeValue> range(const LyingProgram& program, AXRange asked) {
        AtspiReader reader(*bus, 5000);
        return atspiStringForRange(reader, program.element(), asked);
    }

    std::shared_ptr<AtspiBus> bus;
};

// A program that claims a text of two thousand million characters with its caret at the end:
// the count and the caret are taken as they are, the window before the caret is one bounded
// request, and its whole value is never asked for.
TEST_F(AtspiTextReadsTest, AHugeClaimedCountCostsOnlyTheWindowAsked) {
    // Both the count and the caret are claimed at the int32 maximum.
    LyingProgram program({.count = int32Max, .caret = int32Max});
    EXPECT_EQ(AXCast::number(attribute(program, "AXNumberOfCharacters").value), int32Max);
    // A caret with no selection reads as an empty range at the caret.
    EXPECT_EQ(AXCast::range(attribute(program, "AXSelectedTextRange").value),
              (AXRange{int32Max, 0}));
    // The 600 characters just before the caret, read in a single request.
    const auto window = range(program, {int32Max - 600, 600});
    ASSERT_TRUE(window.ok());
    EXPECT_EQ(AXCast::string(window.value), textBetween(int32Max - 600, int32Max));
    // The whole value is refused, and the request count staying at 1 shows it was never asked for.
    EXPECT_FALSE(attribute(program, "AXValue").ok());
    EXPECT_EQ(program.textRequests(), 1);
    EXPECT_EQ(program.longestRangeAsked(), 600);
    // A range that would end past the largest offset is refused, not wrapped around.
    EXPECT_FALSE(range(program, {int32Max - 10, 100}).ok());
    // Refused before anything is sent, since the count below still stands at 1.
    EXPECT_FALSE(range(program, {std::numeric_limits<std::int64_t>::max(), 1}).ok());
    EXPECT_EQ(program.textRequests(), 1);
}

// Bad answers give what could be read, never more than was asked, and offsets that lie within
// the text the program claims.
TEST_F(AtspiTextReadsTest, BadAnswersGiveWhatCouldBeRead) {
    struct Case {
        const char* name;
        Claims claims;
        AXRange asked;
        std::string expected;
        AXRange caretOrSelection;
    };
    // Traced: asked {20, 30} the reader requests 20 to 50; a short answer yields 20 to 35 and a
    // long one is cut back to 20 to 50. Carets past the end or negative stand at the count, and a
    // selection from 300 back to 60 becomes {60, 40} within a count of 100.
    const Case cases[] = {
        {"a caret beyond the text", {.count = 100, .caret = 5000}, {90, 10}, textBetween(90, 100),
         {100, 0}},
        {"a negative caret stands at the end", {.count = 40, .caret = -1}, {0, 40},
         textBetween(0, 40), {40, 0}},
        {"more text than asked", {.count = 100, .caret = 50, .answer = Answer::moreThanAsked},
         {20, 30}, textBetween(20, 50), {50, 0}},
        {"less text than asked", {.count = 100, .caret = 50, .answer = Answer::lessThanAsked},
         {20, 30}, textBetween(20, 35), {50, 0}},
        {"a selection made backwards, past the end",
         {.count = 100, .caret = 0, .selectionStart = 300, .selectionEnd = 60}, {60, 40},
         textBetween(60, 100), {60, 40}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LyingProgram program(c.claims);
        EXPECT_EQ(AXCast::string(range(program, c.asked).value), c.expected);
        EXPECT_EQ(AXCast::range(attribute(program, "AXSelectedTextRange").value),
                  c.caretOrSelection);
    }
}

// A selection is read whole, up to what an instruction can take, in pieces of bounded size. A
// longer one, up to the largest a program can claim, is never read at all.
TEST_F(AtspiTextReadsTest, ASelectionIsReadWholeInBoundedPiecesUpToItsLimit) {
    // The selection starts well inside the text and is exactly selectionReadLimit long.
    const std::int32_t start = 1'000'000;
    const auto limit = static_cast<std::int32_t>(selectionReadLimit);
    {
        LyingProgram program({.count = 5'000'000, .caret = start + limit,
                              .selectionStart = start, .selectionEnd = start + limit});
        const auto selected = AXCast::string(attribute(program, "AXSelectedText").value);
        ASSERT_TRUE(selected);
        EXPECT_EQ(*selected, textBetween(start, start + limit));
        // Each piece must be at most 65536 characters, and the whole selection must arrive in
        // exactly two requests.
        EXPECT_LE(program.longestRangeAsked(), 65536);
        EXPECT_EQ(program.textRequests(), 2);
    }
    // One character past the limit, and the largest claim possible: no text is requested, yet the
    // selected range is still reported whole.
    for (const std::int32_t end : {start + limit + 1, int32Max}) {
        SCOPED_TRACE(end);
        LyingProgram program(
            {.count = int32Max, .caret = end, .selectionStart = start, .selectionEnd = end});
        const auto answer = attribute(program, "AXSelectedText");
        EXPECT_FALSE(answer.ok());
        EXPECT_EQ(program.textRequests(), 0);
        EXPECT_EQ(AXCast::range(attribute(program, "AXSelectedTextRange").value),
                  (AXRange{start, end - start}));
    }
}

} // namespace
} // namespace talverin
