// labels: webkit x11 atspi
// links: TalverinPagesWebKit
// timeout: 300
// What a screen reader finds in the pages and hears from them, read over the real AT-SPI bus by
// a separate client: the permission badges, the key test's result and the toasts are objects of
// the web view's tree, in live regions, and each change of them is announced; every control
// has a name of its own, and nothing the pages show is false even for a moment.
#include "Talverin/Web/linux/PagesOnScreen.h"
#include "Talverin/Web/linux/ScreenReader.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace talverin {
namespace {

using test::contains;
using test::says;
using test::ScreenReader;

class PagesAccessibilityTree : public test::PagesOnScreen {
protected:
    void SetUp() override {
        PagesOnScreen::SetUp();
        if (!std::filesystem::exists("/usr/bin/python3"))
            GTEST_SKIP() << "no python3 for the screen reader's client";
    }
};

TEST_F(PagesAccessibilityTree, ThePermissionBadgesAreLiveAndTheirChangesHeard) {
    permissionsFake.set({Wire::PermissionState::granted, Wire::PermissionState::denied,
                         Wire::PermissionState::notDetermined});
    show("popover");
    click("[data-tab=access]");
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");

    const auto tree = reader.treeWith([](const auto& node) { return says(node, "Not asked"); });
    for (const char* state : {"Allowed", "Denied", "Not asked"}) {
        SCOPED_TRACE(state);
        const auto badge = std::find_if(tree.begin(), tree.end(), [&](const auto& node) {
            return node.value("role", "") == "status bar" && says(node, state);
        });
        ASSERT_NE(badge, tree.end()) << tree.dump(1);
        EXPECT_EQ(badge->value("live", ""), "polite");
    }
    // Each badge sits in a group named for its permission.
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const auto& node) {
        return node.value("name", "") == "Accessibility";
    })) << tree.dump(1);

    permissionsFake.set({Wire::PermissionState::granted, Wire::PermissionState::granted,
                         Wire::PermissionState::notDetermined});
    const auto heard =
        reader.heardUntil([](const auto& event) { return contains(event, "Allowed"); });
    ASSERT_FALSE(heard.empty());
    EXPECT_TRUE(contains(heard.back(), "Allowed")) << heard.dump(1);
    EXPECT_EQ(heard.back().value("live", ""), "polite");

    // A toast is announced as it comes.
    click("[data-tab=settings]");
    submit("[data-add=languages]", "9");
    const auto toast = reader.heardUntil(
        [](const auto& event) { return contains(event, "A language is two or three letters"); });
    ASSERT_FALSE(toast.empty());
    EXPECT_TRUE(contains(toast.back(), "A language is two or three letters")) << toast.dump(1);
}

// The key test says what it heard of the key chosen now: a change of key, chosen or captured,
// starts it again.
TEST_F(PagesAccessibilityTree, TheKeyTestsResultIsHeardAsItChangesAndStartsAgainForAnotherKey) {
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"a key chosen", [this] { clickOn("[data-key=rightCommand]"); }},
        {"a key captured",
         [this] {
             clickOn("#capture-key");
             ASSERT_TRUE(waitForNative([&] { return keyTap.isCapturing(); }));
             ASSERT_TRUE(waitFor("document.querySelector('.key-status.status-live')"));
             // F13 pressed at the button, which has the keyboard, once the page says it
             // listens, then heard by the key tap. This server's keymap names no key F13: it
             // is pressed by its place, keycode 191.
             press("191");
             keyTap.sendCapture(KeyCaptureResult::accepted(HoldKey::f13));
         }},
    };
    keyTap.start();
    show("onboarding?step=3", Bridge::ViewRole::onboarding);
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    const auto tree =
        reader.treeWith([](const auto& node) { return says(node, "Hold the key now"); });
    const auto idle = std::find_if(tree.begin(), tree.end(),
                                   [](const auto& node) { return says(node, "Hold the key now"); });
    ASSERT_NE(idle, tree.end()) << tree.dump(1);
    EXPECT_EQ(idle->value("role", ""), "status bar");

    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        for (const auto& [down, result] :
             {std::pair{true, "Got it: the key is down"}, std::pair{false, "The key works"}}) {
            SCOPED_TRACE(result);
            keyTap.sendHoldKeyChange(down);
            const auto heard =
                reader.heardUntil([&](const auto& event) { return contains(event, result); });
            ASSERT_FALSE(heard.empty());
            EXPECT_TRUE(contains(heard.back(), result)) << heard.dump(1);
            EXPECT_EQ(heard.back().value("live", ""), "polite");
        }
        // The new key was never held: the test asks for it again.
        c.change();
        const auto heard = reader.heardUntil(
            [](const auto& event) { return contains(event, "Hold the key now"); });
        ASSERT_FALSE(heard.empty());
        EXPECT_TRUE(contains(heard.back(), "Hold the key now")) << heard.dump(1);
        const auto now =
            reader.treeWith([](const auto& node) { return says(node, "Hold the key now"); });
        EXPECT_FALSE(std::any_of(now.begin(), now.end(), [](const auto& node) {
            return node.value("role", "") == "status bar" && says(node, "The key works");
        })) << now.dump(1);
    }
}

// Holds the page's history listings back until released, as a native side busy elsewhere
// answers them late; every other message of the page is answered at once. It takes the
// page's messages in place of the view's own handler, which it blocks, and hands them to the
// Bridge as that handler does.
class LateListings {
public:
    LateListings(Bridge& bridge, WebKitWebView* view)
        : m_bridge(bridge), m_manager(webkit_web_view_get_user_content_manager(view)) {
        const guint signal =
            g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
        m_viewHandler = g_signal_handler_find(
            m_manager, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DETAIL),
            signal, g_quark_from_static_string("tlv"), nullptr, nullptr, nullptr);
        if (m_viewHandler)
            g_signal_handler_block(m_manager, m_viewHandler);
        m_handler = g_signal_connect(m_manager, "script-message-with-reply-received::tlv",
                                     G_CALLBACK(received), this);
    }
    ~LateListings() {
        g_signal_handler_disconnect(m_manager, m_handler);
        if (m_viewHandler)
            g_signal_handler_unblock(m_manager, m_viewHandler);
        release();
    }
    LateListings(const LateListings&) = delete;
    LateListings& operator=(const LateListings&) = delete;

    std::size_t held() const { return m_held.size(); }

    void release() {
        for (auto& held : std::exchange(m_held, {}))
            answer(held);
    }

private:
    struct Message {
        std::string body;
        WebKitScriptMessageReply* reply;
        JSCContext* context;
    };

    static gboolean received(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<LateListings*>(data);
        char* json = jsc_value_to_json(value, 0);
        Message message{json ? json : "", webkit_script_message_reply_ref(reply),
                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
        g_free(json);
        if (message.body.find("\"historyList\"") != std::string::npos)
            self->m_held.push_back(message);
        else
            self->answer(message);
        return TRUE;
    }

    void answer(const Message& message) {
        m_bridge.receive(m_bridge.page(Bridge::ViewRole::main).get(), message.body,
                         [message](Bridge::Answer answer) {
                             if (answer.value) {
                                 JSCValue* value = jsc_value_new_from_json(
                                     message.context, answer.value->dump().c_str());
                                 webkit_script_message_reply_return_value(message.reply, value);
                                 g_object_unref(value);
                             } else {
                                 webkit_script_message_reply_return_error_message(
                                     message.reply, answer.error.value_or("").c_str());
                             }
                             webkit_script_message_reply_unref(message.reply);
                             g_object_unref(message.context);
                         });
    }

    Bridge& m_bridge;
    WebKitUserContentManager* m_manager;
    gulong m_handler = 0;
    gulong m_viewHandler = 0;
    std::vector<Message> m_held;
};

// At its first opening the history says nothing of being empty while its list has not come:
// the header already counts today's words, and a history with dictations is not empty.
TEST_F(PagesAccessibilityTree, TheHistoryNeverSaysItIsEmptyBeforeItsListHasCome) {
    for (const char* text : {"first note", "second note", "third note"})
        history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", text, text,
                         true, DictationMode::clean});
    std::unique_ptr<LateListings> late;
    beforeLoad = [&] { late = std::make_unique<LateListings>(*bridge, controller->webView()); };
    show("popover");
    ASSERT_TRUE(waitForNative([&] { return late->held() > 0; }));
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    const auto waiting =
        reader.treeWith([](const auto& node) { return says(node, "6 words today"); });
    for (const auto& node : waiting)
        EXPECT_FALSE(contains(node, "Nothing dictated yet")) << waiting.dump(1);

    late->release();
    const auto listed = reader.treeWith([](const auto& node) { return says(node, "first note"); });
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const auto& node) {
        return says(node, "first note");
    })) << listed.dump(1);
}

// Every control has a name of its own: the microphone list, and each remove button by what it
// removes.
TEST_F(PagesAccessibilityTree, EveryControlIsNamedForWhatItActsOn) {
    microphones = {{"usb-1", "USB Microphone"}};
    defaults.set(std::string(Settings::defaultsKey),
                 {{"languages", {"en", "de"}},
                  {"words", {"Stella"}},
                  {"replacements", {{{"from", "smiley"}, {"to", ":)"}}}}});
    show("popover");
    clickOn("[data-tab=settings]");
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    const auto tree = reader.treeWith([](const auto& node) { return says(node, "Remove Stella"); });

    const struct {
        const char* role;
        const char* name;
    } named[] = {
        {"combo box", "Microphone"},      {"push button", "Remove English"},
        {"push button", "Remove German"}, {"push button", "Remove Stella"},
        {"push button", "Remove smiley"}, {"radio button", "Right Alt"},
    };
    for (const auto& n : named) {
        SCOPED_TRACE(n.name);
        EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [&](const auto& node) {
            return node.value("role", "") == n.role && node.value("name", "") == n.name;
        })) << tree.dump(1);
    }
    for (const auto& node : tree) {
        const std::string role = node.value("role", "");
        if (role != "push button" && role != "combo box" && role != "entry" &&
            role != "radio button" && role != "check box" && role != "toggle button")
            continue;
        EXPECT_FALSE(node.value("name", "").empty() && node.value("text", "").empty())
            << "a " << role << " without a name";
        EXPECT_NE(node.value("name", ""), "Remove") << "a remove button that says not what";
    }
}

// The pages say only what the build does: without a cloud service the cloud step says that
// everything stays on this computer, and the settings show no switch of the service.
struct CloudWords {
    const char* lang;
    bool cloud;
    const char* says;          // in the cloud step
    const char* neverSays;     // in the cloud step
    const char* contextSwitch; // the name of the switch that sends nearby text
    const char* consentSwitch;
};

void PrintTo(const CloudWords& c, std::ostream* out) {
    *out << c.lang << (c.cloud ? " with a cloud service" : " without a cloud service");
}

class PagesCloudWords : public PagesAccessibilityTree,
                        public testing::WithParamInterface<CloudWords> {};

TEST_P(PagesCloudWords, SayOnlyWhatTheBuildDoes) {
    const auto& c = GetParam();
    setenv("LANGUAGE", c.lang, 1);
    makeBridge().cloudConfigured = c.cloud;
    show("onboarding?step=5", Bridge::ViewRole::onboarding);
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    const auto step = reader.treeWith([&](const auto& node) { return contains(node, c.says); });
    ASSERT_FALSE(step.empty());
    EXPECT_TRUE(contains(step.front(), c.says)) << step.front().dump(1);
    EXPECT_FALSE(contains(step.front(), c.neverSays)) << step.front().dump(1);
    close();

    show("popover");
    clickOn("[data-tab=settings]");
    const auto settings =
        reader.treeWith([](const auto& node) { return node.value("xml-roles", "") == "switch"; });
    for (const char* name : {c.contextSwitch, c.consentSwitch}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::any_of(settings.begin(), settings.end(),
                              [&](const auto& node) {
                                  return node.value("xml-roles", "") == "switch" &&
                                         node.value("name", "") == name;
                              }),
                  c.cloud)
            << settings.dump(1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, PagesCloudWords,
    testing::Values(
        CloudWords{"en", false,
                   "This build has no cloud service: everything stays on this computer.",
                   "go to the cloud service", "Send nearby text for context", "Cloud recognition"},
        CloudWords{
            "en", true, "Your recordings go to the cloud service, which returns cleaner text.",
            "This build has no cloud service", "Send nearby text for context", "Cloud recognition"},
        CloudWords{"ru", false, "В этой сборке нет облачного сервиса: всё остаётся на компьютере.",
                   "уходят в облачный сервис", "Передавать текст вокруг курсора",
                   "Облачное распознавание"},
        CloudWords{"ru", true,
                   "Записи уходят в облачный сервис, который возвращает более чистый текст.",
                   "В этой сборке нет облачного сервиса", "Передавать текст вокруг курсора",
                   "Облачное распознавание"}),
    [](const auto& info) {
        return std::string(info.param.lang) + (info.param.cloud ? "_cloud" : "_noCloud");
    });

// What the pages show in words a screen reader reads too: a history item's program and tags,
// a replacement's both sides, the words kept.
TEST_F(PagesAccessibilityTree, EveryWordShownIsRead) {
    history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", "first note",
                     "first raw", false, DictationMode::verbatim});
    defaults.set(std::string(Settings::defaultsKey),
                 {{"words", {"Stella"}}, {"replacements", {{{"from", "smiley"}, {"to", "grin"}}}}});
    show("popover");
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    const struct {
        const char* tab;
        std::vector<std::string> words;
    } tabs[] = {
        {"history", {"Editor", "Verbatim", "Not inserted", "first note"}},
        {"settings", {"Stella", "smiley", "grin", "Sounds"}},
    };
    for (const auto& tab : tabs) {
        SCOPED_TRACE(tab.tab);
        clickOn(std::string("[data-tab=") + tab.tab + "]");
        // Each word in the text of some object: a name given to a control does not count.
        const auto read = [](const nlohmann::json& tree, const std::string& word) {
            return std::any_of(tree.begin(), tree.end(),
                               [&](const auto& node) { return contains(node, word); });
        };
        nlohmann::json tree;
        loop.runUntil(
            [&] {
                tree = reader.ask("tree");
                return std::all_of(tab.words.begin(), tab.words.end(),
                                   [&](const auto& word) { return read(tree, word); });
            },
            60);
        for (const auto& word : tab.words)
            EXPECT_TRUE(read(tree, word)) << word << "\n" << tree.dump(1);
    }
}

// The hold key's row says which key to hold and what it does, in the settings and in the
// onboarding's key step, in either language.
struct HoldKeyRow {
    const char* lang;
    const char* route;
    Bridge::ViewRole role;
    const char* says;
};

void PrintTo(const HoldKeyRow& c, std::ostream* out) {
    *out << c.lang << " " << c.route;
}

class PagesHoldKeyRow : public PagesAccessibilityTree,
                        public testing::WithParamInterface<HoldKeyRow> {};

TEST_P(PagesHoldKeyRow, IsReadWithItsKey) {
    const auto& c = GetParam();
    setenv("LANGUAGE", c.lang, 1);
    show(c.route, c.role);
    if (c.role == Bridge::ViewRole::main)
        clickOn("[data-tab=settings]");
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    const auto tree = reader.treeWith([&](const auto& node) { return contains(node, c.says); });
    // Some object of the page reads the whole row; which one comes first in the tree depends
    // on when the document's own text was last gathered.
    EXPECT_TRUE(std::any_of(tree.begin(), tree.end(),
                            [&](const auto& node) { return contains(node, c.says); }))
        << tree.dump(1);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PagesHoldKeyRow,
    testing::Values(
        HoldKeyRow{"en", "popover", Bridge::ViewRole::main,
                   "Right Alt Hold it to dictate, release it to insert."},
        HoldKeyRow{"en", "onboarding?step=3", Bridge::ViewRole::onboarding,
                   "Right Alt Hold it to dictate, release it to insert."},
        HoldKeyRow{"ru", "popover", Bridge::ViewRole::main,
                   "Правый Alt Держите её, чтобы диктовать, отпустите, чтобы вставить."},
        HoldKeyRow{"ru", "onboarding?step=3", Bridge::ViewRole::onboarding,
                   "Правый Alt Держите её, чтобы диктовать, отпустите, чтобы вставить."}),
    [](const auto& info) {
        return std::string(info.param.lang) +
               (info.param.role == Bridge::ViewRole::main ? "_settings" : "_onboarding");
    });

// Every button of a history item is named with its item, as the remove buttons are, so a
// screen reader that lists the buttons tells the items apart; a long text is cut short.
struct HistoryNames {
    const char* lang;
    std::vector<std::string> named;
};

void PrintTo(const HistoryNames& c, std::ostream* out) {
    *out << c.lang;
}

class PagesHistoryNames : public PagesAccessibilityTree,
                          public testing::WithParamInterface<HistoryNames> {};

TEST_P(PagesHistoryNames, EveryButtonNamesItsItem) {
    setenv("LANGUAGE", GetParam().lang, 1);
    for (const char* text : {"second note", "first note",
                             "a dictation far too long to be read out whole on every button"})
        history->append({HistoryItem::newID(), Wire::Date(Clock::now()), "Editor", "", text, text,
                         true, DictationMode::clean});
    show("popover");
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    const auto& named = GetParam().named;
    const auto tree =
        reader.treeWith([&](const auto& node) { return node.value("name", "") == named.back(); });
    std::set<std::string> buttons;
    for (const auto& node : tree)
        if (node.value("role", "") == "push button")
            buttons.insert(node.value("name", ""));
    for (const auto& name : named)
        EXPECT_EQ(buttons.count(name), 1u) << name << "\n" << tree.dump(1);
    // Five buttons for each of three items, each with a name of its own.
    std::size_t ofItems = 0;
    for (const auto& name : buttons)
        for (const char* text : {"second note", "first note", "a dictation far too long"})
            ofItems += name.find(text) != std::string::npos;
    EXPECT_EQ(ofItems, 15u) << tree.dump(1);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, PagesHistoryNames,
    testing::Values(
        HistoryNames{"en",
                     {"Copy “first note”", "Copy raw “first note”", "Insert again “first note”",
                      "Add a word from “first note”", "Delete “first note”", "Copy “second note”",
                      "Delete “second note”", "Delete “a dictation far too long to be read out…”"}},
        HistoryNames{"ru",
                     {"Копировать «first note»", "Копировать исходное «first note»",
                      "Вставить снова «first note»", "Слово в словарь из «first note»",
                      "Удалить «first note»", "Копировать «second note»", "Удалить «second note»",
                      "Удалить «a dictation far too long to be read out…»"}}),
    [](const auto& info) { return std::string(info.param.lang); });

// The onboarding's side bar is a list of the steps, each one line a screen reader reads whole:
// its number, its name, and whether it is done or the current one, in either language, with
// the current one marked as the platform's readers know it too; it says it anew as the user
// goes on. The Russian words for a step done agree with every step's name.
struct SideBar {
    const char* lang;
    std::vector<std::string> steps;
    const char* current; // what follows the current step's name
    const char* done;    // what follows a done step's name
};

void PrintTo(const SideBar& c, std::ostream* out) {
    *out << c.lang;
}

class PagesOnboardingSideBar : public PagesAccessibilityTree,
                               public testing::WithParamInterface<SideBar> {};

TEST_P(PagesOnboardingSideBar, SaysWhichStepIsCurrentAndWhichAreDone) {
    const auto& c = GetParam();
    setenv("LANGUAGE", c.lang, 1);
    show("onboarding?step=3", Bridge::ViewRole::onboarding);
    ScreenReader reader(loop);
    ASSERT_EQ(reader.failure(), "");
    for (int current : {3, 4}) {
        SCOPED_TRACE(current);
        if (current == 4)
            clickOn("#ob-next");
        const auto line = [&](int n) {
            const std::string step = std::to_string(n) + ". " + c.steps[n - 1];
            return n < current ? step + c.done : n == current ? step + c.current : step;
        };
        const auto itemsOf = [](const nlohmann::json& tree) {
            std::vector<nlohmann::json> items;
            for (const auto& node : tree)
                if (node.value("role", "") == "list item")
                    items.push_back(node);
            return items;
        };
        // The side bar drawn anew for the step: every step there, the current one named.
        const auto tree = reader.treeWhere([&](const nlohmann::json& tree) {
            const auto items = itemsOf(tree);
            return items.size() == c.steps.size() &&
                   std::any_of(items.begin(), items.end(), [&](const nlohmann::json& node) {
                       return node.value("current", "") == "step" &&
                              node.value("name", "") == line(current);
                   });
        });
        const auto items = itemsOf(tree);
        ASSERT_EQ(items.size(), c.steps.size()) << tree.dump(1);
        EXPECT_TRUE(std::any_of(tree.begin(), tree.end(), [](const nlohmann::json& node) {
            return node.value("role", "") == "list";
        })) << "the steps are no list";
        for (int n = 1; n <= static_cast<int>(items.size()); ++n) {
            SCOPED_TRACE(n);
            const auto& item = items[n - 1];
            // The name and the text read are the one line, nothing else.
            EXPECT_EQ(item.value("name", ""), line(n)) << item.dump();
            EXPECT_EQ(item.value("text", ""), line(n)) << item.dump();
            EXPECT_EQ(item.value("current", ""), n == current ? "step" : "") << item.dump();
            EXPECT_EQ(item.value("active", false), n == current) << item.dump();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Languages, PagesOnboardingSideBar,
    testing::Values(SideBar{"en",
                            {"Welcome", "Access", "Hold key", "Try it", "Privacy", "Done"},
                            ", current step", ", completed"},
                    SideBar{"ru",
                            {"Начало", "Доступ", "Клавиша", "Проба", "Приватность", "Готово"},
                            ", текущий шаг", ", шаг пройден"}),
    [](const auto& info) { return std::string(info.param.lang); });

} // namespace
} // namespace talverin
