// labels: x11 atspi pulse net keyring webkit
// resource-lock: pulse-server
// links: TalverinInsertLinux
// timeout: 300
//
// A whole dictation through the installed program: the text lands in a GTK text field, read
// back through the accessibility tree.
#include "EndToEndFixture.h"

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace talverin {
namespace {

namespace fs = std::filesystem;
using test::EndToEndTest;

constexpr const char* userText = "the words the user copied";

// Every way a dictation ends when its field is a password field, each as safe as the others;
// which one comes depends on when the program answered: cancelled as soon as the read at
// key-down knows the field, refused quietly at the release when the pill was not up yet, or
// refused when the field is asked again before the clip would leave.
const std::vector<std::string> passwordEndings{"Dictation: cancelled (secureField)",
                                               "Dictation: refused (secureField)",
                                               "Dictation: refused(secureField)"};

// What the user had copied before dictating, which the paste borrows the clipboard from.
struct UserClipboard {
    const char* name;
    const char* target;
    std::string data;
    // The usual case: the editor was open, its field focused, before Talverin started.
    bool fieldFirst = false;
};
void PrintTo(const UserClipboard& c, std::ostream* out) {
    *out << c.name;
}

class CloudDictationTest : public EndToEndTest,
                           public ::testing::WithParamInterface<UserClipboard> {};

TEST_P(CloudDictationTest, AHeldKeyDictatesThroughTheCloudIntoTheFocusedField) {
    const UserClipboard& user = GetParam();
    test::StandinServer standin;
    ASSERT_NE(standin.port(), 0);
    test::WindowWatch pill(server.display(), "Talverin");
    if (user.fieldFirst)
        openField("entry", "Hello ");
    const std::string summary = launch(&standin);
    EXPECT_NE(summary.find("key tap running"), std::string::npos) << summary;
    EXPECT_NE(summary.find("backend configured"), std::string::npos) << summary;

    const Dictated dictated = dictateInto("entry", "Hello ", {}, speech, [&] {
        clipboardOwner.reset();
        clipboardOwner = test::ownClipboard(server.display(), keyboard->display(),
                                            user.target, user.data);
    });
    EXPECT_NE(dictated.line.find("Dictation: inserted, mode clean"), std::string::npos)
        << app->log();
    EXPECT_TRUE(app->waitForLine("Inserter: clipboard restored", dictated.from, patience))
        << app->log();

    EXPECT_EQ(fieldText(), "Hello Hello from the stand-in.");
    EXPECT_TRUE(test::pasteClipboard(server.display(), user.target) == user.data)
        << "the user's clipboard was not restored";
    EXPECT_TRUE(app->waitForLine("LiveDraft: first words after", dictated.from, 1)) << app->log();

    const auto stats = standin.stats();
    EXPECT_EQ(stats["problems"], nlohmann::json::array()) << stats.dump(2);
    ASSERT_FALSE(stats["dictates"].empty()) << stats.dump(2);
    const auto& meta = stats["dictates"].back()["meta"];
    EXPECT_EQ(meta["before"], "Hello ") << meta.dump();
    EXPECT_EQ(meta["appName"], fixtureName) << meta.dump();
    EXPECT_EQ(meta["mode"], "clean") << meta.dump();
    EXPECT_FALSE(meta["languages"].empty()) << meta.dump();

    EXPECT_TRUE(test::waitFor([&] { return pill.hidden() >= 1; }, patience))
        << "the pill was shown " << pill.shown() << " times and hidden " << pill.hidden();
    EXPECT_GE(pill.shown(), 1);

    const auto history = quitAndReadHistory();
    ASSERT_FALSE(history.empty());
    // The newest item comes first.
    EXPECT_EQ(history[0]["appName"], fixtureName) << history.dump(2);
    EXPECT_EQ(history[0]["mode"], "clean") << history.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, CloudDictationTest,
    ::testing::Values(UserClipboard{"text", "UTF8_STRING", userText},
                      UserClipboard{"image", "image/png", test::imageBytes(200 << 10)},
                      UserClipboard{"fieldOpenBeforeLaunch", "UTF8_STRING", userText, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Without the cloud the on-device recogniser's draft is what lands: whatever it heard, after
// the text that was there, with the pill that says where it came from.
struct DraftCase {
    const char* name;
    bool configured;
    const char* summary;
    // What the dictation's line says of the cloud.
    const char* cloud;
};
void PrintTo(const DraftCase& c, std::ostream* out) {
    *out << c.name;
}

class DraftTest : public EndToEndTest, public ::testing::WithParamInterface<DraftCase> {};

TEST_P(DraftTest, TheOnDeviceDraftIsInserted) {
    const DraftCase c = GetParam();
    auto standin = c.configured ? std::make_unique<test::StandinServer>() : nullptr;
    const std::string summary = launch(standin.get());
    EXPECT_NE(summary.find(c.summary), std::string::npos) << summary;
    // The backend goes away after the launch: the dictation finds it unreachable.
    standin.reset();

    const Dictated dictated = dictateInto("entry", "Hello ", {}, speech);
    EXPECT_NE(dictated.line.find("Dictation: inserted"), std::string::npos) << app->log();
    EXPECT_NE(dictated.line.find(c.cloud), std::string::npos) << dictated.line;
    const std::string text = fieldText();
    EXPECT_TRUE(text.starts_with("Hello ")) << text;
    EXPECT_GT(text.size(), std::string("Hello ").size()) << text << "\n" << app->log();
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, DraftTest,
    ::testing::Values(DraftCase{"noBackend", false, "backend none", ", cloud none"},
                      DraftCase{"backendStopped", true, "backend configured",
                                ", cloud offline"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hold that hears nothing inserts nothing and keeps nothing: the pill says it heard silence.
TEST_F(EndToEndTest, AHoldWithoutSpeechInsertsNothing) {
    test::StandinServer standin;
    launch(&standin);
    const Dictated dictated = dictateInto("entry", "Hello ", {}, silence);
    EXPECT_NE(dictated.line.find("Dictation: silence"), std::string::npos) << app->log();
    EXPECT_EQ(fieldText(), "Hello ");
    EXPECT_TRUE(standin.stats()["dictates"].empty()) << standin.stats().dump(2);
    EXPECT_TRUE(quitAndReadHistory().empty());
}

// A tap alone dictates nothing. Two taps in quick succession start hands-free dictation, which
// listens without the key held until the key is pressed once more.
TEST_F(EndToEndTest, ATapIsIgnoredAndADoubleTapDictatesHandsFreeUntilTheNextPress) {
    test::StandinServer standin;
    launch(&standin);
    openField("entry", "Hello ");

    std::size_t from = app->log().size();
    keyboard->tap(rightAlt);
    EXPECT_NE(dictationLine(from).find("Dictation: tap"), std::string::npos) << app->log();
    EXPECT_EQ(fieldText(), "Hello ");

    // The user pauses before the double tap, longer than a double tap's window.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    from = app->log().size();
    keyboard->tap(rightAlt, 2);
    EXPECT_TRUE(app->waitForLine("Dictation: hands-free", from, patience)) << app->log();
    EXPECT_TRUE(app->waitForLine("mic: first block", from, patience)) << app->log();
    play(speech);
    const std::size_t stop = app->log().size();
    keyboard->tap(rightAlt);
    EXPECT_TRUE(app->waitForLine("Dictation: hands-free stopped", stop, patience)) << app->log();
    const auto outcome = app->waitForLine("Dictation: inserted", stop, patience);
    ASSERT_TRUE(outcome) << app->log();
    EXPECT_NE(outcome->find("hands-free"), std::string::npos) << *outcome;
    EXPECT_TRUE(test::waitFor([&] { return fieldText() == "Hello Hello from the stand-in."; },
                              patience))
        << fieldText();
    EXPECT_EQ(standin.stats()["dictates"].size(), 1u) << standin.stats().dump(2);
}

// Nothing is dictated into a password field: nothing is sent, typed or kept.
TEST_F(EndToEndTest, APasswordFieldIsRefused) {
    test::StandinServer standin;
    launch(&standin);
    const Dictated dictated = dictateInto("password", "", {}, speech, {}, false);
    EXPECT_TRUE(app->waitForAnyLine(passwordEndings, dictated.from, patience)) << app->log();
    for (const auto& line : fixture->lines())
        EXPECT_FALSE(line.starts_with("password: ")) << line;
    EXPECT_TRUE(standin.stats()["dictates"].empty()) << standin.stats().dump(2);
    EXPECT_TRUE(quitAndReadHistory().empty());
}

// A password field whose program is too busy to answer when the key goes down (stopped here for
// a while, as a loaded machine may stop it): what is said never reaches the cloud, the history
// or the clipboard, whether the program answers again while the user speaks or only after.
class SlowPasswordFieldTest : public EndToEndTest, public ::testing::WithParamInterface<double> {};

TEST_P(SlowPasswordFieldTest, IsRefusedAllTheSame) {
    const double stopped = GetParam();
    test::StandinServer standin;
    launch(&standin);
    std::thread resume;
    const Dictated dictated = dictateInto(
        "password", "", {}, speech,
        [&] {
            clipboardOwner = test::ownClipboard(server.display(), keyboard->display(),
                                                "UTF8_STRING", userText);
            ASSERT_EQ(::kill(fixture->pid(), SIGSTOP), 0);
            resume = std::thread([pid = fixture->pid(), stopped] {
                std::this_thread::sleep_for(std::chrono::duration<double>(stopped));
                ::kill(pid, SIGCONT);
            });
        },
        false);
    resume.join();
    // Or, when the program still did not answer by the time the text was made, refused for that.
    auto endings = passwordEndings;
    endings.push_back("Dictation: refused(fieldUnanswered)");
    EXPECT_TRUE(app->waitForAnyLine(endings, dictated.from, patience)) << app->log();
    for (const auto& line : fixture->lines())
        EXPECT_FALSE(line.starts_with("password: ")) << line;
    EXPECT_TRUE(standin.stats()["dictates"].empty()) << standin.stats().dump(2);
    EXPECT_EQ(test::pasteClipboard(server.display(), "UTF8_STRING"), userText);
    EXPECT_TRUE(quitAndReadHistory().empty());
}

INSTANTIATE_TEST_SUITE_P(Stopped, SlowPasswordFieldTest, ::testing::Values(1.5, 4.5, 5.5, 12.0),
                         [](const auto& info) {
                             return "for" + std::to_string(int(info.param * 10)) + "tenths";
                         });

// How the focus leaves the plain entry that the dictation began in.
enum class FocusMove {
    tab,          // the user presses Tab, to the password entry below
    byWindow,     // the program moves its focus to its password entry itself
    otherProgram, // another program opens and takes the focus
};

struct MovedFocus {
    const char* name;
    bool handsFree; // begun by a double tap and stopped by a tap; otherwise held
    FocusMove move;
    // Where the focus lands: "password" or "entry".
    const char* into;
};
void PrintTo(const MovedFocus& c, std::ostream* out) {
    *out << c.name;
}

// The focus leaves the plain entry while the user speaks. What counts is the field focused when
// the clip would leave: a password field gets nothing, neither in the cloud nor in the history
// nor on the clipboard, and the pill says why; a plain field of another program still gets the
// dictation, on the clipboard to paste there since the focus changed.
class MovedFocusTest : public EndToEndTest, public ::testing::WithParamInterface<MovedFocus> {
protected:
    static constexpr unsigned tabKey = 23;
    static constexpr unsigned controlKey = 37;
    static constexpr unsigned vKey = 55;

    // Asks the fixture over its accessibility tree to focus its password entry: the program
    // moves its own focus, with no key pressed, as a window that moves to its next field does.
    static bool focusPasswordFromInside() {
        bool grabbed = false;
        const auto grab = [&](AtspiAccessible* node) {
            if (atspi_accessible_get_role(node, nullptr) != ATSPI_ROLE_PASSWORD_TEXT)
                return false;
            AtspiComponent* component = atspi_accessible_get_component_iface(node);
            if (!component)
                return false;
            grabbed = atspi_component_grab_focus(component, nullptr);
            g_object_unref(component);
            return true;
        };
        test::searchApplications([](const std::string& name) { return name == fixtureName; },
                                 grab, 12);
        return grabbed;
    }

    // Moves the focus as the row says and waits until it is there.
    void moveFocus(const MovedFocus& c) {
        switch (c.move) {
        case FocusMove::tab:
            keyboard->tap(tabKey);
            break;
        case FocusMove::byWindow:
            ASSERT_TRUE(focusPasswordFromInside());
            break;
        case FocusMove::otherProgram:
            other = std::make_unique<test::TextFixture>(server.display(), c.into);
            ASSERT_TRUE(other->waitFor("ready", patience));
            return;
        }
        ASSERT_TRUE(test::waitFor(
            [&] {
                const auto read = test::readFocusedText(fixtureName);
                return read && read->role == "password text";
            },
            patience))
            << "the password entry did not take the focus";
    }

    std::unique_ptr<test::TextFixture> other;
};

TEST_P(MovedFocusTest, TheFieldFocusedWhenTheClipWouldLeaveCounts) {
    const MovedFocus& c = GetParam();
    test::StandinServer standin;
    launch(&standin);
    openField("entry", "Hello ");
    clipboardOwner =
        test::ownClipboard(server.display(), keyboard->display(), "UTF8_STRING", userText);

    const std::size_t from = app->log().size();
    if (c.handsFree) {
        keyboard->tap(rightAlt, 2);
        ASSERT_TRUE(app->waitForLine("Dictation: hands-free", from, patience)) << app->log();
    } else {
        keyboard->press(rightAlt);
    }
    ASSERT_TRUE(app->waitForLine("mic: first block", from, patience)) << app->log();
    ASSERT_TRUE(app->waitForLine("LiveDraft: ", from, patience)) << app->log();
    moveFocus(c);
    play(speech);
    if (c.handsFree)
        keyboard->tap(rightAlt);
    else
        keyboard->release(rightAlt);
    if (std::string(c.into) == "password") {
        // The read at key-down may still be asking when the focus moves, and find the
        // password field itself: any of the endings is right, and what the user gets is judged
        // below.
        EXPECT_TRUE(app->waitForAnyLine(passwordEndings, from, patience)) << app->log();
        EXPECT_TRUE(standin.stats()["dictates"].empty()) << standin.stats().dump(2);
        EXPECT_EQ(test::pasteClipboard(server.display(), "UTF8_STRING"), userText);
        // The password entry of the fixture itself, which still has its focus, holds nothing.
        if (c.move != FocusMove::otherProgram)
            EXPECT_EQ(fieldText(), "");
        EXPECT_TRUE(quitAndReadHistory().empty());
        return;
    }
    // As before: the focus changed, so the text waits on the clipboard, and the user pastes it
    // into the field they are in now.
    const auto outcome = app->waitForLine("Dictation: copied", from, patience);
    ASSERT_TRUE(outcome) << app->log();
    EXPECT_EQ(standin.stats()["dictates"].size(), 1u) << standin.stats().dump(2);
    keyboard->press(controlKey);
    keyboard->tap(vKey);
    keyboard->release(controlKey);
    EXPECT_TRUE(other->waitFor("entry: Hello from the stand-in.", patience))
        << ::testing::PrintToString(other->lines());
    const auto history = quitAndReadHistory();
    ASSERT_EQ(history.size(), 1u) << history.dump(2);
    EXPECT_EQ(history[0]["clean"], "Hello from the stand-in.") << history.dump(2);
}

INSTANTIATE_TEST_SUITE_P(
    EndToEnd, MovedFocusTest,
    ::testing::Values(MovedFocus{"handsFreeTabIntoPassword", true, FocusMove::tab, "password"},
                      MovedFocus{"handsFreeWindowMovesIntoPassword", true, FocusMove::byWindow,
                                 "password"},
                      MovedFocus{"handsFreeIntoAnotherProgramsPassword", true,
                                 FocusMove::otherProgram, "password"},
                      MovedFocus{"holdWindowMovesIntoPassword", false, FocusMove::byWindow,
                                 "password"},
                      MovedFocus{"handsFreeIntoAnotherProgramsEntry", true,
                                 FocusMove::otherProgram, "entry"}),
    [](const auto& info) { return std::string(info.param.name); });

// Dictating over a selection edits it: the cloud gets the selection in edit mode, and its
// answer replaces the selection.
TEST_F(EndToEndTest, DictatingOverASelectionReplacesIt) {
    test::StandinServer standin;
    launch(&standin);
    const Dictated dictated = dictateInto("entry", "Hello world", "6:11", speech);
    EXPECT_NE(dictated.line.find("mode edit"), std::string::npos) << app->log();
    ASSERT_FALSE(standin.stats()["dictates"].empty());
    const auto meta = standin.stats()["dictates"].back()["meta"];
    EXPECT_EQ(meta["mode"], "edit") << meta.dump();
    EXPECT_EQ(meta["selection"], "world") << meta.dump();
    EXPECT_EQ(meta["before"], "Hello ") << meta.dump();
    EXPECT_TRUE(test::waitFor([&] { return fieldText() == "Hello Hello from the stand-in."; },
                              patience))
        << fieldText();
    const auto history = quitAndReadHistory();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history[0]["mode"], "edit") << history.dump(2);
}

// An application that stops answering right after an insertion (it hangs, or is stopped) does
// not stop Talverin: the next dictation still ends with its outcome, and Talverin still quits
// when told to.
TEST_F(EndToEndTest, ATargetThatStopsAnsweringAfterAnInsertionStopsNothing) {
    launch(nullptr);
    const Dictated first = dictateInto("entry", "Hello ", {}, speech);
    EXPECT_NE(first.line.find("Dictation: inserted"), std::string::npos) << app->log();
    ASSERT_EQ(::kill(fixture->pid(), SIGSTOP), 0);
    const Dictated second = dictateInto("entry", "Hello ", {}, speech);
    EXPECT_FALSE(second.line.empty()) << app->log();
    app->signal(SIGTERM);
    EXPECT_EQ(app->waitForExit(patience), 0) << app->log();
    ::kill(fixture->pid(), SIGCONT);
}

} // namespace
} // namespace talverin
