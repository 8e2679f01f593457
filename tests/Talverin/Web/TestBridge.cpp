/*
 * Tests the bridge between the web pages and the native side by driving it as a page would: JSON
 * commands go in through receive, and their answers are collected once the virtual world's main
 * queue has run until idle. Events go out through send to pages attached by role, which are fakes
 * recording each script they are given, and with recordsEvents set the bridge also keeps each
 * event it was asked to send in its sent list. The fixture builds one bridge over in-memory
 * defaults and a history store, and tests needing another history or clipboard build their own
 * bridge over the same defaults.
 */
#include "Talverin/Web/Bridge.h"

#include "Runtime/DefaultsStore.h"
#include "Runtime/SerialQueue.h"
#include "Runtime/VirtualWorld.h"
#include "TalverinCore/HistoryStore.h"
#include "TalverinCore/SettingsCoding.h"
#include "fakes/PasteboardFake.h"
#include "fakes/WebPageFake.h"
#include "support/LogLines.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talverin {
namespace {

using test::WebPageFake;
using Role = Bridge::ViewRole;

// 2026-03-05T14:07:09.000Z plus some seconds.
Wire::Date at(int seconds) {
    // The fixture sets the wall clock to at(60), so an item made with at(0) lies one minute before
    // now, on the same day, which the getState test's count of today's words relies on.
    return Wire::Date::fromMillisecondsSince1970(1772719629000 + std::int64_t{seconds} * 1000);
}

// Every item carries the same clean text "clean words" and raw text "raw words", so tests tell
// items apart only by id and time, and the texts chosen by insert or copy show which variant was
// picked.
HistoryItem item(std::string id, int seconds) {
    return HistoryItem{std::move(id), at(seconds), "Notes", "org.example.notes",
                       "clean words", "raw words", true,    DictationMode::clean};
}

// Dereferences the encoded script unchecked, so it is only given events that encode; the NaN
// micLevel event is never passed here.
std::string emitOf(const Wire::Event& event) {
    return *event.script();
}

class BridgeTest : public testing::Test {
protected:
    // Pins LANGUAGE so the language getState reports is expected to be "en", fixes the clock one
    // minute after at(0), and turns on recording so tests can inspect every sent event, including
    // ones no page received.
    BridgeTest() {
        setenv("LANGUAGE", "en", 1);
        world.setWallClock(at(60).time());
        bridge.recordsEvents = true;
    }

    // Sends one message from `sender` and collects its answers, running the main queue until
    // nothing more is due.
    std::vector<Bridge::Answer> ask(const std::optional<std::string>& body,
                                    const WebPage* sender = nullptr) {
        // Held in a shared_ptr because the bridge may keep the callback and call it after this
        // function returns, as with a permission request still waiting on its future; a plain
        // local would then be gone.
        auto answers = std::make_shared<std::vector<Bridge::Answer>>();
        bridge.receive(sender, body, [answers](Bridge::Answer a) { answers->push_back(a); });
        // Only answers due on the main queue are collected; an answer still waiting on an
        // unresolved future is not in the returned list.
        world.runUntilIdle();
        return *answers;
    }
    Bridge::Answer askOnce(const std::optional<std::string>& body,
                           const WebPage* sender = nullptr) {
        // On a missing answer the expectation fails and a default Answer is returned, so the
        // calling test goes on checking instead of reading past the end.
        auto answers = ask(body, sender);
        EXPECT_EQ(answers.size(), 1u) << body.value_or("(no body)");
        return answers.empty() ? Bridge::Answer{} : answers.front();
    }
    // Settings in the same wire form the bridge answers with, so answers that return settings
    // compare equal as JSON.
    nlohmann::json settingsJson() const { return *Wire::object(bridge.settings()); }
    std::string addWordMessage(const std::string& word) const {
        // Built with nlohmann so words holding newlines, tabs or quotes arrive escaped as valid
        // JSON.
        return nlohmann::json{{"cmd", "historyAddWord"}, {"args", {{"word", word}}}}.dump();
    }

    test::TempDir temp;
    VirtualWorld world;
    DefaultsStoreMemory defaults;
    std::shared_ptr<HistoryStore> history =
        std::make_shared<HistoryStore>(HistoryStore::defaultURL());
    // Declared after defaults and history, so both exist when the bridge is constructed over them.
    Bridge bridge{defaults, history};
};

// Every command with its answer, on a bridge with its default callbacks and one stored item.
TEST_F(BridgeTest, EveryCommandAnswersItsValueOrItsError) {
    // One stored item, so commands naming a1 find it and commands naming zz do not.
    history->append(item("a1", 0));
    const std::string settings = "SETTINGS"; // the bridge's settings after the command
    struct Case {
        std::optional<std::string> body;
        std::optional<std::string> value; // JSON text, or `settings`
        std::optional<std::string> error;
    };
    // The cases run in order over one bridge and one history, so state carries over: the list by
    // the item's own timestamp is empty because the bound is exclusive, historyDelete of a1
    // empties the history before historyClear, and the checks after the loop read the combined
    // effect.
    const std::vector<Case> cases = {
        {R"({"cmd":"setSettings","args":{"sounds":false}})", settings, {}},
        {R"({"cmd":"historyList","args":{"before":"yesterday"}})",
         Wire::encoder().encode(std::vector<HistoryItem>{item("a1", 0)}).value(),
         {}},
        {R"({"cmd":"historyList","args":{"before":"2026-03-05T14:07:09.000Z"}})", "[]", {}},
        // Without a clipboard nothing was copied, and the page is told so.
        {R"({"cmd":"historyCopy","args":{"id":"a1"}})", {}, "not copied (no clipboard)"},
        {R"({"cmd":"historyCopy","args":{"id":"zz"}})", {}, "no such item"},
        {R"({"cmd":"historyInsertAgain","args":{"id":"zz"}})", {}, "no such item"},
        {R"({"cmd":"historyInsertAgain","args":{"id":"a1","which":"raw"}})",
         R"({"kind":"refused","reason":"empty"})",
         {}},
        {R"({"cmd":"historyAddWord","args":{"word":" Talverin "}})", settings, {}},
        {R"({"cmd":"permissionsRequest","args":{"kind":"speech"}})", R"("denied")", {}},
        {R"({"cmd":"permissionsOpenPane","args":{"kind":"microphone"}})", "null", {}},
        {R"({"cmd":"micTest","args":{"on":true}})", "null", {}},
        {R"({"cmd":"keyCapture","args":{"on":true}})", R"("off")", {}},
        {R"({"cmd":"permissionsStatus"})",
         R"({"accessibility":"denied","microphone":"notDetermined","speech":"notDetermined"})",
         {}},
        {R"({"cmd":"fnAction"})", R"("unknown")", {}},
        {R"({"cmd":"openKeyboardSettings"})", "null", {}},
        {R"({"cmd":"finishOnboarding"})", settings, {}},
        {R"({"cmd":"historyDelete","args":{"id":"zz"}})", "null", {}},
        {R"({"cmd":"historyDelete","args":{"id":"a1"}})", "null", {}},
        {R"({"cmd":"historyClear"})", "null", {}},
        {R"({"cmd":"frob"})", {}, "unknown command frob"},
        {R"({"cmd":"micTest","args":{"on":"yes"}})", {}, "bad arguments for micTest"},
        {R"({"cmd":"historyCopy"})", {}, "bad arguments for historyCopy"},
        {R"(["getState"])", {}, "bad message"},
        {"not json", {}, "bad message"},
        {std::nullopt, {}, "bad message"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.value_or("(no body)"));
        const auto answer = askOnce(c.body);
        EXPECT_EQ(answer.error, c.error);
        ASSERT_EQ(answer.value.has_value(), c.value.has_value());
        // The sentinel means the answer must equal the bridge's settings as they stand after that
        // command, not a fixed text.
        if (c.value == settings)
            EXPECT_EQ(*answer.value, settingsJson());
        else if (c.value)
            EXPECT_EQ(*answer.value, nlohmann::json::parse(*c.value));
    }
    // Left by the cases: setSettings turned sounds off, the added word was stored trimmed, and
    // finishOnboarding marked onboarding done.
    EXPECT_FALSE(bridge.settings().sounds);
    EXPECT_EQ(bridge.settings().words, std::vector<std::string>{"Talverin"});
    EXPECT_TRUE(bridge.settings().onboarded);
    EXPECT_TRUE(history->items().empty());
}

// Each field of the state comes from a callback or flag set here, and the state is gathered afresh
// on each request: changing hasTrayHost after the first getState changes the next answer.
TEST_F(BridgeTest, GetStateGathersEveryCallbackAndTodaysWords) {
    history->append(item("a1", 0)); // "clean words": two words today
    bridge.cloudConfigured = true;
    bridge.microphones = [] { return std::vector<Wire::Microphone>{{"m1", "Desk mic"}}; };
    bridge.hasNotch = [] { return true; };
    bridge.fnAction = [] { return Wire::FnAction::emoji; };
    const auto answer = askOnce(R"({"cmd":"getState"})");
    ASSERT_TRUE(answer.value);
    const auto& state = *answer.value;
    EXPECT_EQ(state["settings"], settingsJson());
    EXPECT_EQ(state["permissions"]["accessibility"], "denied");
    EXPECT_EQ(state["lang"], "en");
    EXPECT_EQ(state["cloudConfigured"], true);
    EXPECT_EQ(state["microphones"][0]["name"], "Desk mic");
    EXPECT_EQ(state["wordsToday"], 2);
    EXPECT_EQ(state["hasNotch"], true);
    EXPECT_EQ(state["fnAction"], "emoji");
    EXPECT_TRUE(state["version"].is_string());
    // With no hasTrayHost callback set, trayHost is expected to be true.
    EXPECT_EQ(state["trayHost"], true) << "until the shell says otherwise";
    bridge.hasTrayHost = [] { return false; };
    EXPECT_EQ((*askOnce(R"({"cmd":"getState"})").value)["trayHost"], false);
}

// The word rule: trimmed, at most 64 user-perceived characters, new ignoring case.
TEST_F(BridgeTest, AddingAWordFollowsLengthAndCase) {
    std::vector<std::string> learned;
    bridge.onLearnedWord = [&](const std::string& word) { learned.push_back(word); };
    std::string e64, e65;
    // Each pass adds "e" and a combining acute accent: 64 characters made of 128 code points and
    // 192 UTF-8 bytes, so accepting e64 shows the cap counts characters, not code points or bytes.
    for (int i = 0; i < 64; ++i)
        e64 += "e\u0301"; // two code points, one character
    e65 = e64 + "e\u0301";
    struct Case {
        std::string word;
        bool added;
    };
    // Order matters: e65 is refused at 65 characters after trimming, e64 is added, the two
    // capitalisations of Привет are refused as duplicates ignoring case, one of them only after
    // its newline is trimmed, a whitespace-only word trims to nothing and is refused, and Ёлка is
    // added.
    const std::vector<Case> cases = {
        {"\n " + e65 + " \t", false},
        {"\n " + e64 + " \t", true},
        {"Привет", true},
        {"пРИВЕТ", false}, // the same word in other case
        {"ПРИВЕТ\n", false},
        {"  \n", false},
        {"Ёлка", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        const auto before = bridge.settings().words;
        const auto answer = askOnce(addWordMessage(c.word));
        // Refused or not, the answer is the whole settings, so the page redraws from them either
        // way.
        EXPECT_EQ(answer.value, settingsJson());
        EXPECT_EQ(bridge.settings().words.size(), before.size() + (c.added ? 1 : 0));
    }
    // onLearnedWord fires only for words actually added, and with their trimmed text.
    EXPECT_EQ(learned, (std::vector<std::string>{e64, "Привет", "Ёлка"}));
    EXPECT_EQ(bridge.settings().words, learned);
}

// With the word list already at Settings::maxWords, a new word is answered with unchanged settings
// and never reported as learned.
TEST_F(BridgeTest, AWordBeyondTheSettingsCapIsNotReportedAsLearned) {
    std::vector<std::string> full;
    for (std::size_t i = 0; i < Settings::maxWords; ++i)
        full.push_back("w" + std::to_string(i));
    bridge.updateSettings({.words = full});
    int learned = 0;
    bridge.onLearnedWord = [&](const std::string&) { ++learned; };
    const auto answer = askOnce(addWordMessage("fresh"));
    EXPECT_EQ(answer.value, settingsJson());
    EXPECT_EQ(bridge.settings().words, full);
    EXPECT_EQ(learned, 0);
}

// The consent-asked flag in defaults is set only by an update that names cloudConsent, even when
// it is false, and not by other settings.
TEST_F(BridgeTest, AnyConsentAnswerMarksTheQuestionAsked) {
    askOnce(R"({"cmd":"setSettings","args":{"sounds":false}})");
    EXPECT_FALSE(defaults.contains("TLCloudConsentAsked"));
    askOnce(R"({"cmd":"setSettings","args":{"cloudConsent":false}})");
    EXPECT_EQ(defaults.get("TLCloudConsentAsked"), nlohmann::json(true));
    EXPECT_FALSE(bridge.settings().cloudConsent);
    // Saved: a new bridge over the same defaults reads the change.
    askOnce(R"({"cmd":"setSettings","args":{"pillIdle":false}})");
    // A second bridge over the same defaults reads the saved settings, showing each update is
    // written through to the store.
    Bridge again(defaults, history);
    EXPECT_FALSE(again.settings().pillIdle);
}

// Each pass uses a fresh store and bridge so the consent flag from one pass cannot leak into the
// other.
TEST_F(BridgeTest, FinishingOnboardingConsentsOnlyWithACloud) {
    for (bool cloud : {false, true}) {
        SCOPED_TRACE(cloud);
        DefaultsStoreMemory store;
        Bridge b(store, history);
        b.updateSettings({.onboardingStep = 5});
        b.cloudConfigured = cloud;
        std::vector<std::string> order;
        b.onFinishOnboarding = [&] { order.push_back("finished"); };
        // No queue is run before the checks, so finishOnboarding answers inside receive, and
        // before onFinishOnboarding is called.
        b.receive(nullptr, R"({"cmd":"finishOnboarding"})",
                  [&](Bridge::Answer a) { order.push_back(a.value ? "answered" : "error"); });
        EXPECT_EQ(order, (std::vector<std::string>{"answered", "finished"}));
        EXPECT_TRUE(b.settings().onboarded);
        // Finishing resets the onboarding step to 0, and consent follows whether a cloud is
        // configured.
        EXPECT_EQ(b.settings().onboardingStep, 0);
        EXPECT_EQ(b.settings().cloudConsent, cloud);
        EXPECT_EQ(store.contains("TLCloudConsentAsked"), cloud);
    }
}

// Each permission request waits on its own promise, resolved here in the opposite order from the
// requests.
TEST_F(BridgeTest, AsynchronousAnswersGoToTheirOwnMessages) {
    Promise<Wire::PermissionState> microphone, speech;
    bridge.requestPermission = [&](Wire::PermissionKind kind) {
        return kind == Wire::PermissionKind::microphone ? microphone.future() : speech.future();
    };
    std::vector<std::string> answers;
    // The tag is captured by value since each callback outlives the call that made it; the
    // callback reads value unchecked, as both requests are expected to succeed.
    auto collect = [&](std::string tag) {
        return [&answers, tag](Bridge::Answer a) { answers.push_back(tag + a.value->dump()); };
    };
    bridge.receive(nullptr, R"({"cmd":"permissionsRequest","args":{"kind":"microphone"}})",
                   collect("mic "));
    bridge.receive(nullptr, R"({"cmd":"permissionsRequest","args":{"kind":"speech"}})",
                   collect("speech "));
    // Other commands are answered while both wait.
    EXPECT_EQ(askOnce(R"({"cmd":"fnAction"})").value, nlohmann::json("unknown"));
    // Neither request has answered while its promise is unresolved, even after askOnce ran the
    // queue.
    EXPECT_TRUE(answers.empty());
    speech.resolve(Wire::PermissionState::restricted);
    world.runUntilIdle();
    microphone.resolve(Wire::PermissionState::granted);
    world.runUntilIdle();
    // Answers arrive in the order their promises resolved, each to the callback of its own
    // message.
    EXPECT_EQ(answers, (std::vector<std::string>{R"(speech "restricted")", R"(mic "granted")"}));
}

// Without "which" the clean text is used, "raw" picks the raw text, and an unrecognised value such
// as "sideways" falls back to the clean text.
TEST_F(BridgeTest, InsertAgainAndCopyUseTheChosenText) {
    history->append(item("a1", 0));
    std::vector<std::string> inserted, copied;
    bridge.insertAgain = [&](std::string text) {
        inserted.push_back(text);
        return Future<InsertOutcome>::ready(InsertOutcome::copiedOnly());
    };
    bridge.copyText = [&](const std::string& text) {
        copied.push_back(text);
        return Future<Bridge::CopyFailure>::ready(std::nullopt);
    };
    EXPECT_EQ(askOnce(R"({"cmd":"historyInsertAgain","args":{"id":"a1"}})").value,
              nlohmann::json::parse(R"({"kind":"copiedOnly"})"));
    askOnce(R"({"cmd":"historyInsertAgain","args":{"id":"a1","which":"raw"}})");
    askOnce(R"({"cmd":"historyCopy","args":{"id":"a1","which":"raw"}})");
    askOnce(R"({"cmd":"historyCopy","args":{"id":"a1","which":"sideways"}})");
    EXPECT_EQ(inserted, (std::vector<std::string>{"clean words", "raw words"}));
    EXPECT_EQ(copied, (std::vector<std::string>{"raw words", "clean words"}));
}

// The page hears "copied" only once the write on the clipboard's queue is over, and the
// reason when there was none.
TEST_F(BridgeTest, TheDefaultCopyWritesTheClipboardOnItsOwnQueueAndAnswersAfterIt) {
    history->append(item("a1", 0));
    auto pasteboard = std::make_shared<test::PasteboardFake>();
    // With a clipboard given, the default copy writes on this serial queue instead of on the main
    // thread.
    auto queue = std::make_shared<SerialQueue>("inserter");
    Bridge b(defaults, history, Bridge::Clipboard{pasteboard, queue});
    std::vector<Bridge::Answer> answers;
    b.receive(nullptr, R"({"cmd":"historyCopy","args":{"id":"a1"}})",
              [&](Bridge::Answer a) { answers.push_back(a); });
    // Right after receive neither the write nor the answer has happened; both need the queues to
    // run.
    EXPECT_TRUE(pasteboard->writes.empty()); // not on the main thread
    EXPECT_TRUE(answers.empty());
    world.runUntilIdle();
    ASSERT_EQ(pasteboard->writes.size(), 1u);
    EXPECT_EQ(pasteboard->writes[0],
              (std::vector<ClipItem>{test::PasteboardFake::item(
                  {{std::string(PasteboardTypes::plainText), "clean words"}})}));
    ASSERT_EQ(answers.size(), 1u);
    // A successful copy answers with a JSON null value and no error.
    EXPECT_EQ(answers[0].value, nlohmann::json(nullptr));

    // A copy that fails, and a bridge without a clipboard: the page hears why.
    test::LogLines log;
    pasteboard->failWrites = true;
    Bridge without(defaults, history);
    const struct {
        Bridge* bridge;
        const char* reason;
    } failures[] = {{&b, "not taken"}, {&without, "no clipboard"}};
    for (const auto& c : failures) {
        SCOPED_TRACE(c.reason);
        answers.clear();
        c.bridge->receive(nullptr, R"({"cmd":"historyCopy","args":{"id":"a1"}})",
                          [&](Bridge::Answer a) { answers.push_back(a); });
        world.runUntilIdle();
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].error, "not copied (" + std::string(c.reason) + ")");
        EXPECT_FALSE(answers[0].value);
        EXPECT_EQ(log.take(),
                  std::vector<std::string>{"History: not copied (" + std::string(c.reason) + ")"});
    }
}

// Which pages see which events, and what is recorded.
TEST_F(BridgeTest, EventsReachLivePagesOfTheirRoles) {
    // An event sent with a role reaches only that role's page, and one sent without a role reaches
    // every attached page.
    auto mainPage = std::make_shared<WebPageFake>();
    auto onboarding = std::make_shared<WebPageFake>();
    bridge.attach(mainPage, Role::main);
    bridge.attach(onboarding, Role::onboarding);
    const auto shown = Wire::Event::shown();
    const auto down = Wire::Event::holdKey(true);
    const auto broken = Wire::Event::micLevel({std::nanf(""), std::nullopt});
    bridge.send(shown, Role::main);
    bridge.send(down, Role::onboarding);
    bridge.send(Wire::Event::historyCleared());
    // The NaN level cannot be encoded, so no page receives it, yet it still enters sent.
    bridge.send(broken); // cannot be encoded: dropped, but recorded
    EXPECT_EQ(mainPage->scripts,
              (std::vector<std::string>{emitOf(shown), emitOf(Wire::Event::historyCleared())}));
    EXPECT_EQ(onboarding->scripts,
              (std::vector<std::string>{emitOf(down), emitOf(Wire::Event::historyCleared())}));
    // After the test drops its handle to the onboarding page, sending to that role must not fail
    // and the main page still gets the role-less event, giving it three scripts.
    onboarding.reset();
    bridge.send(down, Role::onboarding); // its page is gone
    bridge.send(shown);
    EXPECT_EQ(mainPage->scripts.size(), 3u);
    // Six sends in all, each recorded whether or not a page received it.
    EXPECT_EQ(bridge.sent.size(), 6u);
    EXPECT_EQ(bridge.sent[3].kind(), Wire::Event::Kind::micLevel); // NaN equals nothing
}

// A page on its way (not built yet, then loading) gets what was pushed to it meanwhile once it
// is ready, in order; the other role's page is not held up, and a page that goes away before
// it is ready takes nothing with it.
TEST_F(BridgeTest, EventsForAPageOnItsWayWaitForItInOrder) {
    // expect marks a role's page as on its way, so events for it are held until pageReady delivers
    // them in order; attach alone delivers nothing.
    auto onboarding = std::make_shared<WebPageFake>();
    bridge.attach(onboarding, Role::onboarding);
    const auto shown = Wire::Event::shown();
    const auto open = Wire::Event::openSettings("pill");
    const auto cleared = Wire::Event::historyCleared();

    // Since no page was expected yet, this event is not held for the main page; the onboarding
    // page, not waiting, receives it and the later one at once, hence its two copies.
    bridge.send(cleared); // before anyone asked for the main page: nothing waits for it
    bridge.expect(Role::main);
    bridge.send(shown, Role::main);
    auto mainPage = std::make_shared<WebPageFake>();
    bridge.attach(mainPage, Role::main);
    bridge.send(open, Role::main);
    bridge.send(cleared);
    EXPECT_TRUE(mainPage->scripts.empty()) << "delivered before the page was ready";
    EXPECT_EQ(onboarding->scripts, (std::vector<std::string>{emitOf(cleared), emitOf(cleared)}));

    bridge.pageReady(Role::main);
    EXPECT_EQ(mainPage->scripts,
              (std::vector<std::string>{emitOf(shown), emitOf(open), emitOf(cleared)}));
    // Once ready, events go straight to the page, and a second pageReady finds nothing waiting.
    bridge.send(open, Role::main);
    EXPECT_EQ(mainPage->scripts.size(), 4u);
    bridge.pageReady(Role::main); // nothing waits any more
    EXPECT_EQ(mainPage->scripts.size(), 4u);

    // Reloading, the page waits again; closed meanwhile, it is given nothing.
    bridge.expect(Role::onboarding);
    bridge.send(shown, Role::onboarding);
    // Detaching before the reload ends drops what waited, so the old onboarding page stays at two
    // scripts.
    bridge.detach(Role::onboarding);
    bridge.pageReady(Role::onboarding);
    EXPECT_EQ(onboarding->scripts.size(), 2u);

    // A page that never comes holds a bounded number, and the log says it dropped the rest.
    test::LogLines logs;
    bridge.expect(Role::onboarding);
    // Sends maxWaitingEvents plus five: the queue keeps the first maxWaitingEvents and logs once
    // when it starts dropping, so the page later receives exactly that many, starting with the
    // first event, holdKey(true).
    for (std::size_t i = 0; i < Bridge::maxWaitingEvents + 5; ++i)
        bridge.send(Wire::Event::holdKey(i % 2 == 0), Role::onboarding);
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{
                  "Web: the onboarding page is still loading; later events are dropped"});
    auto later = std::make_shared<WebPageFake>();
    bridge.attach(later, Role::onboarding);
    bridge.pageReady(Role::onboarding);
    EXPECT_EQ(later->scripts.size(), Bridge::maxWaitingEvents);
    EXPECT_EQ(later->scripts.front(), emitOf(Wire::Event::holdKey(true)));
}

// A page whose scripts run sends its first command before its load has ended: what waited for
// it is delivered before that command's answer, which lets the page draw itself. A message from
// no known page delivers nothing.
TEST_F(BridgeTest, EventsThatWaitedReachAPageBeforeTheAnswerToItsFirstCommand) {
    const auto open = Wire::Event::openSettings("pill");
    bridge.expect(Role::main);
    bridge.send(open, Role::main);
    auto page = std::make_shared<WebPageFake>();
    bridge.attach(page, Role::main);

    // A message with no sender matches no attached page, so nothing waiting is delivered.
    ask(R"({"cmd":"getState"})");
    EXPECT_TRUE(page->scripts.empty()) << "delivered on a message from no known page";

    std::vector<std::string> atTheAnswer;
    // A message from the page itself delivers what waited before its answer; the callback copies
    // the page's scripts at the moment of answering.
    bridge.receive(page.get(), R"({"cmd":"getState"})",
                   [&](const Bridge::Answer&) { atTheAnswer = page->scripts; });
    world.runUntilIdle();
    EXPECT_EQ(atTheAnswer, std::vector<std::string>{emitOf(open)});
    // The delivery on the first command emptied the waiting events, so the end of the load adds
    // nothing.
    bridge.pageReady(Role::main); // the end of the load: nothing waits any more
    EXPECT_EQ(page->scripts.size(), 1u);
}

TEST_F(BridgeTest, SettingsAreSavedAndPushedEvenWhenUnchanged) {
    auto page = std::make_shared<WebPageFake>();
    bridge.attach(page, Role::main);
    int changes = 0;
    // Called only when settings actually change, with the new and the old values.
    bridge.onSettingsChanged = [&](const Settings& now, const Settings& before) {
        ++changes;
        EXPECT_NE(now.pillSpot, before.pillSpot);
    };
    // Unchanged settings still reach defaults and the page, but onSettingsChanged is not called.
    bridge.updateSettings({.sounds = true});
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(defaults.contains("settings"));
    bridge.updateSettings({.pillSpot = PillSpot::topLeft});
    EXPECT_EQ(changes, 1);
    // One settings event per update, changed or not; the second carries the current settings.
    ASSERT_EQ(page->scripts.size(), 2u);
    EXPECT_EQ(page->scripts[1], emitOf(Wire::Event::settings(bridge.settings())));
}

TEST_F(BridgeTest, AFullHistoryPushesTheDroppedItemsBeforeTheNewOne) {
    // A history already at its cap, written in one go: appending the items one by one would
    // save the whole file after each of them.
    std::vector<HistoryItem> old;
    // Written straight to a file and loaded, because appending items one by one would save the
    // whole file after each.
    for (std::size_t i = 0; i < HistoryStore::cap; ++i)
        old.push_back(item("old" + std::to_string(i), static_cast<int>(i)));
    const auto file = temp.path() / "full-history.json";
    test::writeFile(file, *HistoryStore::encodeFile(old));
    auto full = std::make_shared<HistoryStore>(file);
    ASSERT_EQ(full->items().size(), HistoryStore::cap);
    Bridge b{defaults, full};
    b.recordsEvents = true;
    auto askFull = [&](const std::string& body) {
        int answers = 0;
        b.receive(nullptr, body, [&](const Bridge::Answer&) { ++answers; });
        world.runUntilIdle();
        EXPECT_EQ(answers, 1) << body;
    };

    // At the cap, the oldest item, old0 at at(0), is dropped for the new one, and its removal is
    // pushed before the addition so pages never list more than the cap.
    b.addHistory(item("new", 10000));
    ASSERT_EQ(b.sent.size(), 2u);
    EXPECT_EQ(b.sent[0], Wire::Event::historyRemoved("old0"));
    EXPECT_EQ(b.sent[1], Wire::Event::historyAdded(item("new", 10000)));
    // Deleting and clearing through the pages push their events too.
    askFull(R"({"cmd":"historyDelete","args":{"id":"new"}})");
    askFull(R"({"cmd":"historyClear"})");
    // Deleting through a command and clearing each push one more event, taking the count from two
    // to four.
    ASSERT_EQ(b.sent.size(), 4u);
    EXPECT_EQ(b.sent[2], Wire::Event::historyRemoved("new"));
    EXPECT_EQ(b.sent[3], Wire::Event::historyCleared());
}

TEST_F(BridgeTest, AnItemAFullHistoryDoesNotKeepIsNeverShown) {
    // Every stored item is newer than the dictation, as after the clock was set back: the
    // history keeps them, and the pages must not list an item Copy could not find.
    std::vector<HistoryItem> newer;
    for (std::size_t i = 0; i < HistoryStore::cap; ++i)
        newer.push_back(item("newer" + std::to_string(i), 1000 + static_cast<int>(i)));
    const auto file = temp.path() / "newer-history.json";
    test::writeFile(file, *HistoryStore::encodeFile(newer));
    auto full = std::make_shared<HistoryStore>(file);
    Bridge b{defaults, full};
    b.recordsEvents = true;

    b.addHistory(item("ancient", -1000));
    // No event at all is pushed for an item the history did not keep.
    EXPECT_TRUE(b.sent.empty());
    EXPECT_FALSE(full->item("ancient"));
}

TEST_F(BridgeTest, AttachAndDetachLookAfterHandlersAndRunningTests) {
    std::vector<std::string> calls;
    bridge.onMicTest = [&](bool on, Role role) {
        calls.push_back("mic " + std::to_string(on) + " " + std::string(toString(role)));
    };
    bridge.onKeyCapture = [&](bool on, Role role) {
        calls.push_back("key " + std::to_string(on) + " " + std::string(toString(role)));
        return KeyCaptureAnswer::on;
    };
    auto first = std::make_shared<WebPageFake>();
    auto second = std::make_shared<WebPageFake>();
    // Attaching the same page twice for a role leaves its handler in place, and attaching another
    // page for that role removes the first page's handler once.
    bridge.attach(first, Role::onboarding);
    bridge.attach(first, Role::onboarding);
    EXPECT_EQ(first->handlerRemovals, 0);
    bridge.attach(second, Role::onboarding);
    EXPECT_EQ(first->handlerRemovals, 1);

    // The sender's role decides whose test and capture a command starts.
    WebPageFake stranger;
    // The sender's role decides the role in the handler call: the attached onboarding page starts
    // the onboarding mic test, and a page never attached is taken as main.
    askOnce(R"({"cmd":"micTest","args":{"on":true}})", second.get());
    askOnce(R"({"cmd":"keyCapture","args":{"on":true}})", &stranger);
    // Detaching a role stops both the mic test and the key capture for it, shown by the off calls
    // with "0", and does so even for a role with no page attached.
    bridge.detach(Role::onboarding);
    EXPECT_EQ(second->handlerRemovals, 1);
    EXPECT_EQ(bridge.page(Role::onboarding), nullptr);
    bridge.detach(Role::main); // no page at all: still stops both
    EXPECT_EQ(calls, (std::vector<std::string>{"mic 1 onboarding", "key 1 main", "mic 0 onboarding",
                                               "key 0 onboarding", "mic 0 main", "key 0 main"}));
}

} // namespace
} // namespace talverin
