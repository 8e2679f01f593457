// labels: atspi
#include "TalverinInsert/linux/AtspiBus.h"

#include "TalverinInsert/AccessibilityBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace talverin {
namespace {

using namespace std::chrono_literals;

const char* const introspection = R"(<node>
  <interface name="org.a11y.atspi.Accessible">
    <method name="GetState"><arg type="au" direction="out"/></method>
  </interface>
</node>)";

// Another program on the accessibility bus that answers one question every `pace`, one after
// another, however many are waiting: a program busy with a long document, answering steadily.
class SteadyProgram {
public:
    explicit SteadyProgram(std::chrono::milliseconds pace) : m_pace(pace) {
        m_thread = std::thread([this] { serve(); });
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_started; });
    }
    ~SteadyProgram() {
        g_main_context_invoke(m_context, [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        }, m_loop);
        m_thread.join();
    }

    AtspiObject element(int i) const { return {m_name, "/test/item" + std::to_string(i)}; }

private:
    void serve() {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_bus = AtspiBus::connect();
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable{&SteadyProgram::method, nullptr, nullptr, {}};
        if (m_bus)
            for (int i = 0; i < items; ++i)
                g_dbus_connection_register_object(m_bus->connection(),
                                                  ("/test/item" + std::to_string(i)).c_str(),
                                                  node->interfaces[0], &vtable, this, nullptr,
                                                  nullptr);
        g_dbus_node_info_unref(node);
        g_timeout_add(static_cast<guint>(m_pace.count()), &SteadyProgram::answerOne, this);
        {
            std::lock_guard lock(m_mutex);
            m_name = m_bus ? g_dbus_connection_get_unique_name(m_bus->connection()) : "";
            m_started = true;
        }
        m_ready.notify_all();
        g_main_loop_run(m_loop);
        for (GDBusMethodInvocation* waiting : m_waiting)
            g_dbus_method_invocation_return_value(waiting, g_variant_new("(au)", nullptr));
        m_bus.reset();
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    static void method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
        static_cast<SteadyProgram*>(data)->m_waiting.push_back(invocation);
    }

    static gboolean answerOne(gpointer data) {
        auto* self = static_cast<SteadyProgram*>(data);
        if (!self->m_waiting.empty()) {
            GVariantBuilder states;
            g_variant_builder_init(&states, G_VARIANT_TYPE("au"));
            g_variant_builder_add(&states, "u", 0u);
            g_variant_builder_add(&states, "u", 0u);
            g_dbus_method_invocation_return_value(self->m_waiting.front(),
                                                  g_variant_new("(au)", &states));
            self->m_waiting.pop_front();
        }
        return G_SOURCE_CONTINUE;
    }

public:
    static constexpr int items = 100;

private:
    const std::chrono::milliseconds m_pace;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_started = false;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::shared_ptr<AtspiBus> m_bus;
    std::string m_name;
    std::deque<GDBusMethodInvocation*> m_waiting;
};

// A tree level of a hundred children, answered one question every 0.3 s: the application is
// plainly alive, so no silence ever ends the batch. A series with an end stops waiting then,
// with what had come by then answered and the rest unanswered; without one, it waits for all.
TEST(AtspiBus, ABatchEndsAtItsSeriesEndHoweverSteadilyTheAnswersCome) {
    auto bus = AtspiBus::connect();
    if (!bus)
        GTEST_SKIP() << "no accessibility bus";
    constexpr auto pace = 300ms;
    constexpr auto seriesTime = 1s;
    SteadyProgram program(pace);
    const auto ask = [&] {
        std::vector<AtspiBus::Request> requests;
        for (int i = 0; i < SteadyProgram::items; ++i)
            requests.push_back({program.element(i), "org.a11y.atspi.Accessible", "GetState",
                                nullptr, "(au)"});
        // A second a question: the program answers well within it, each time.
        return bus->callAll(std::move(requests), 1000);
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<AtspiBus::Reply> replies;
    {
        AXCallDeadline series(start + seriesTime);
        replies = ask();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    int answered = 0;
    for (const auto& reply : replies)
        answered += reply.ok() ? 1 : 0;
    // Answering all of them takes the program thirty seconds. The program's steady answers are
    // the clock: a loaded machine makes it answer fewer in the same time, never more, so the
    // batch that stopped waiting at the series' end has at most what the program answers in
    // twice the series' time.
    EXPECT_LE(answered, 2 * static_cast<int>(seriesTime / pace))
        << "the batch outlived its series by "
        << std::chrono::duration_cast<std::chrono::milliseconds>(took - seriesTime).count()
        << " ms";
    for (std::size_t i = static_cast<std::size_t>(answered); i < replies.size(); ++i)
        EXPECT_EQ(replies[i].failure, AtspiBus::Failure::noAnswer) << i;
    // The end was the series' alone: with none set, the thread has none.
    EXPECT_FALSE(AXCallDeadline::current());
}

} // namespace
} // namespace talverin
