#pragma once

// A whole dictation through the installed program, on a desktop of the test's own: the right
// Alt key held on an X server of the test's own, speech played into a virtual microphone, and
// what lands read from outside. Nothing is replaced but the hosted backend, for which the
// stand-in answers on this machine.

#include "Talverin/App/linux/AppProcess.h"
#include "TalverinAudio/linux/PulseTestSupport.h"
#include "TalverinCloud/linux/StandinServer.h"
#include "TalverinInsert/linux/AccessibleDesktop.h"
#include "TalverinInsert/linux/TextFixture.h"
#include "TalverinInsert/linux/Xclip.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "EndToEndDesktop.h"

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace talverin::test {

// One run of the application in a desktop of its own: an X server, a session bus with the
// accessibility bus switched on, a keyring, the program installed into a folder of the test,
// and a fresh home.
class EndToEndTest : public ::testing::Test {
protected:
    // Right Alt on an X server's default keymap; by keysym, xdotool would press left Alt too.
    static constexpr unsigned rightAlt = 108;
    static constexpr const char* fixtureName = "TalverinTextFixture";
    // How long the test waits for what comes at once on an idle machine.
    static constexpr double patience = 60;

    // `screen` is the X server's size, "WIDTHxHEIGHTxDEPTH".
    explicit EndToEndTest(const char* screen = "640x480x24") : server(screen) {}

    static std::string quoted(const std::string& text) {
        std::string out = "'";
        for (char c : text)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    void SetUp() override {
        NEED_PRIVATE_X_SERVER(server);
        // libatspi keeps the accessibility bus it found first; each test runs in a process of
        // its own.
        desktop = std::make_unique<test::AccessibleDesktop>(server.display());
        ASSERT_TRUE(desktop->waitForLauncher()) << "no accessibility bus launcher";
        ASSERT_TRUE(desktop->enableAccessibility());
        ASSERT_TRUE(desktop->startRegistry());
        desktop->watchRegistrations();
        ASSERT_TRUE(startKeyring());
        keyboard = std::make_unique<test::Keyboard>(server.display());
        ASSERT_NE(keyboard->display(), nullptr);

        const std::filesystem::path build =
            test::AppProcess::binary().parent_path().parent_path().parent_path().parent_path();
        const int installed =
            test::shell("cmake --install " + quoted(build.string()) + " --prefix " +
                        quoted(prefix().string()) + " >/dev/null 2>&1");
        ASSERT_EQ(installed, 0);
        speech = test::makeSpeech(home.path(),
                                  "hello world, this is a test of dictation into a text field");
        silence = home.path() / "silence.wav";
        ASSERT_EQ(
            test::shell("sox -n -r 16000 -c 1 -b 16 " + quoted(silence.string()) + " trim 0 2.5"),
            0);
    }
    void TearDown() override {
        if (app) {
            app->signal(SIGTERM);
            // A GLib critical or warning aborts the application (G_DEBUG below): it ends
            // with that signal instead of its clean exit.
            EXPECT_EQ(app->waitForExit(patience), 0) << app->log();
        }
        fixture.reset();
        clipboardOwner.reset();
        if (keyring > 0) {
            ::kill(keyring, SIGTERM);
            ::waitpid(keyring, nullptr, 0);
        }
    }

    std::filesystem::path prefix() const { return home.path() / "prefix"; }

    // A Secret Service on the test's bus, unlocked, keeping its files in the test's home;
    // true once it owns its name there.
    bool startKeyring() {
        std::filesystem::create_directories(home.home() / ".local/share/keyrings");
        int in[2];
        if (::pipe(in) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string homeVariable = "HOME=" + home.home().string();
        std::string bus = "DBUS_SESSION_BUS_ADDRESS=" + desktop->busAddress();
        std::string runtime = "XDG_RUNTIME_DIR=" + home.path().string();
        char* envp[] = {homeVariable.data(), bus.data(), runtime.data(), nullptr};
        const char* argv[] = {"gnome-keyring-daemon", "--foreground", "--unlock",
                              "--components=secrets", nullptr};
        const bool spawned =
            posix_spawnp(&keyring, argv[0], &actions, nullptr, const_cast<char**>(argv), envp) == 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        if (spawned)
            (void)!::write(in[1], "e2e", 3);
        ::close(in[1]);
        if (!spawned)
            keyring = -1;
        return spawned && waitForBusName("org.freedesktop.secrets");
    }

    // Waits until a client owns `name` on the test's session bus.
    bool waitForBusName(const std::string& name) {
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            desktop->busAddress().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!connection)
            return false;
        const bool owned = test::waitFor(
            [&] {
                GVariant* answer = g_dbus_connection_call_sync(
                    connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
                gboolean has = FALSE;
                if (answer) {
                    g_variant_get(answer, "(b)", &has);
                    g_variant_unref(answer);
                }
                return has == TRUE;
            },
            patience);
        g_object_unref(connection);
        return owned;
    }

    // Points the installed program at the stand-in, or at no backend.
    void configureBackend(const test::StandinServer* standin) {
        const std::filesystem::path info = prefix() / "share/talverin/Info.json";
        auto json = nlohmann::json::parse(test::readFile(info));
        json["TLSupabaseURL"] = standin ? standin->url() : "";
        json["TLSupabaseKey"] = standin ? standin->key() : "";
        test::writeFile(info, json.dump(2));
    }

    // The settings of a user who has finished the onboarding and said yes to the cloud. The
    // microphone here hears the speaker itself, so the start and end ticks are off (they would
    // be heard as a voice) and other audio is not lowered while dictating: lowering the speaker
    // would lower the test's voice with it whenever a program (Firefox) holds a stream open.
    void seedDefaults() {
        const nlohmann::json defaults = {
            {"settings",
             {{"onboarded", true},
              {"cloudConsent", true},
              {"holdKey", "rightOption"},
              {"pillIdle", false},
              {"sounds", false},
              {"duckMusic", false}}},
            {"TLCloudConsentAsked", true},
        };
        std::filesystem::create_directories(home.configHome() / "Talverin");
        test::writeFile(home.configHome() / "Talverin/defaults.json", defaults.dump(2));
    }

    // Starts the installed program and waits for its launch summary; the line.
    std::string launch(const test::StandinServer* standin) {
        configureBackend(standin);
        seedDefaults();
        app = std::make_unique<test::AppProcess>(
            home,
            std::map<std::string, std::optional<std::string>>{
                {"DISPLAY", server.display()},
                {"DBUS_SESSION_BUS_ADDRESS", desktop->busAddress()},
                {"GDK_BACKEND", "x11"},
                // A normal launch and dictation print no GLib critical or warning; any one
                // ends the application, and the test with it.
                {"G_DEBUG", "fatal-criticals"},
                {"UBSAN_OPTIONS",
                 "print_stacktrace=1:halt_on_error=1:suppressions=" TALVERIN_UBSAN_SUPPRESSIONS}},
            prefix() / "bin/talverin");
        auto line = app->waitForLine("Launch: ", 0, patience);
        EXPECT_TRUE(line) << app->log();
        return line.value_or("");
    }

    // Opens the text field with `initial` and waits until the accessibility tree shows it
    // focused with that text, as a user waits until they see the field.
    void openField(const std::string& focus, const std::string& initial,
                   const std::string& selection = {}) {
        fixture.reset();
        fixture = std::make_unique<test::TextFixture>(server.display(), focus, initial, selection);
        ASSERT_TRUE(fixture->waitFor("ready", patience));
        ASSERT_TRUE(test::waitFor(
            [&] {
                auto read = test::readFocusedText(fixtureName);
                return read && (focus == "password" || read->text == initial);
            },
            patience))
            << "the accessibility tree does not show the focused field";
    }

    // Holds the dictation key, plays `sound` once the microphone delivers (or at once, where
    // the microphone may stay closed), and lets go.
    void hold(const std::filesystem::path& sound, bool waitForMic = true) {
        const std::size_t from = app->log().size();
        keyboard->press(rightAlt);
        if (waitForMic) {
            EXPECT_TRUE(app->waitForLine("mic: first block", from, patience)) << app->log();
            // The on-device recogniser starts once its model is loaded, which under the
            // sanitizers on a busy machine can take longer than the speech lasts: the speech
            // plays once the live draft has started (or said why it does not run).
            EXPECT_TRUE(app->waitForLine("LiveDraft: ", from, patience)) << app->log();
        }
        play(sound);
        keyboard->release(rightAlt);
        released = monotonicNow();
    }
    static void play(const std::filesystem::path& sound) {
        EXPECT_EQ(test::shell("paplay -d vspk " + quoted(sound.string())), 0);
    }

    // What one dictation wrote to the log, from the key going down to its outcome line.
    struct Dictated {
        std::size_t from = 0;
        std::string line;
    };

    // Opens the field (unless the test opened it already), lets `prepare` set the scene (the
    // user's clipboard), and dictates `sound` into it.
    Dictated dictateInto(const std::string& focus, const std::string& initial,
                         const std::string& selection, const std::filesystem::path& sound,
                         const std::function<void()>& prepare = {}, bool waitForMic = true) {
        if (!fixture)
            openField(focus, initial, selection);
        if (prepare)
            prepare();
        Dictated dictated;
        dictated.from = app->log().size();
        hold(sound, waitForMic);
        dictated.line = dictationLine(dictated.from);
        return dictated;
    }

    // The next "Dictation: <outcome>" line after byte `from` of the log: how the dictation begun
    // there ended. One whose words a page has yet to show ends "pending", and the line that
    // settles it ("Dictation: pending(n) → inserted ...") tells the rest: its outcome takes the
    // place of "pending". A program that does not say whether its field is a password field is
    // asked again for up to a minute before the dictation ends.
    std::string dictationLine(std::size_t from) {
        auto line = app->waitForLine("Dictation: ", from, settlePatience);
        EXPECT_TRUE(line) << app->log();
        const std::string pending = "Dictation: pending, ";
        const auto at = line ? line->find(pending) : std::string::npos;
        if (at == std::string::npos)
            return line.value_or("");
        const auto settled = app->waitForLine("Dictation: pending(", from, settlePatience);
        EXPECT_TRUE(settled) << app->log();
        const auto arrow = settled ? settled->find("\u2192 ") : std::string::npos;
        if (arrow == std::string::npos)
            return line.value_or("");
        const auto start = arrow + std::string_view("\u2192 ").size();
        const std::string outcome = settled->substr(start, settled->find(' ', start) - start);
        return line->substr(0, at) + "Dictation: " + outcome + ", " +
               line->substr(at + pending.size());
    }
    // The longest a page may take to show pasted words, and a margin.
    static constexpr double settlePatience = 90;

    // Ends the application and answers its history.
    nlohmann::json quitAndReadHistory() {
        app->signal(SIGTERM);
        EXPECT_EQ(app->waitForExit(patience), 0) << app->log();
        const std::filesystem::path file = home.dataHome() / "Talverin/history.json";
        if (!std::filesystem::exists(file))
            return nlohmann::json::array();
        auto history = nlohmann::json::parse(test::readFile(file), nullptr, false);
        return history.is_object() ? history.value("items", nlohmann::json::array())
                                   : nlohmann::json::array();
    }

    std::string fieldText() {
        auto read = test::readFocusedText(fixtureName);
        return read ? read->text : std::string("<no focused field>");
    }

    test::TempDir home;
    test::PrivateXServer server;
    std::unique_ptr<test::AccessibleDesktop> desktop;
    pid_t keyring = -1;
    std::unique_ptr<test::Keyboard> keyboard;
    std::unique_ptr<test::AppProcess> app;
    std::unique_ptr<test::TextFixture> fixture;
    std::unique_ptr<test::Program> clipboardOwner;
    std::filesystem::path speech;
    std::filesystem::path silence;
    // When hold() last let go of the key, on the monotonic clock.
    double released = 0;
};

} // namespace talverin::test
