#pragma once

// Orca, the desktop's screen reader, running in the test's desktop session beside the pages:
// what it speaks, read from its debug log.

#include "support/LinuxTestSupport.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talverin::test {

// The launcher beside this file, found from this file's own path as the fixtures are.
inline std::filesystem::path orcaLauncher() {
    std::filesystem::path file(__FILE__);
    if (file.is_relative())
        file = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / file;
    return file.parent_path() / "orca-for-a-test";
}

// An accessibility bus of the test's own, its registry on the test's display. Orca hears the
// keys the user presses through the bus's registry, which listens on the display it was started
// for: on the desktop session's shared bus that is whichever test's display first needed it.
// Made before the toolkit starts, it is the bus of this process, its web processes, and every
// program it starts (the screen reader's client, Orca).
class PrivateAccessibilityBus {
public:
    // The bus listens on a socket in `folder`.
    PrivateAccessibilityBus(const std::string& display, const std::filesystem::path& folder) {
        const std::string listen = "--address=unix:path=" + (folder / "a11y-bus").string();
        const std::string address = "unix:path=" + (folder / "a11y-bus").string();
        int out[2];
        if (pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The registry the bus starts finds its bus by this too, as every client does.
            setenv("DISPLAY", display.c_str(), 1);
            setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
            dup2(out[1], 1);
            close(out[0]);
            execl("/usr/bin/dbus-daemon", "dbus-daemon",
                  "--config-file=/usr/share/defaults/at-spi2/accessibility.conf", "--nofork",
                  listen.c_str(), "--print-address=1", nullptr);
            _exit(127);
        }
        close(out[1]);
        FILE* in = fdopen(out[0], "r");
        char line[1024] = {};
        if (in && fgets(line, sizeof line, in)) {
            m_address = line;
            while (!m_address.empty() && m_address.back() == '\n')
                m_address.pop_back();
        }
        if (in)
            fclose(in);
        if (!m_address.empty())
            setenv("AT_SPI_BUS_ADDRESS", m_address.c_str(), 1);
    }
    // The registry leaves with its bus.
    ~PrivateAccessibilityBus() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    PrivateAccessibilityBus(const PrivateAccessibilityBus&) = delete;
    PrivateAccessibilityBus& operator=(const PrivateAccessibilityBus&) = delete;

    bool started() const { return !m_address.empty(); }

private:
    pid_t m_pid = -1;
    std::string m_address;
};

class Orca {
public:
    // Starts Orca on `display`, its log and preferences in `folder`, and waits until it says
    // it is on. The test's loop keeps running meanwhile: Orca asks this process about its
    // windows as it starts.
    Orca(RealTimeLoop& loop, const std::string& display, const std::filesystem::path& folder)
        : m_loop(loop), m_log(folder / "orca.log") {
        if (!std::filesystem::exists("/usr/bin/orca")) {
            m_failure = "Orca is not installed";
            return;
        }
        const auto preferences = folder / "orca-preferences";
        std::filesystem::create_directories(preferences);
        const std::string launcher = orcaLauncher().string(), log = m_log.string(),
                          prefs = preferences.string();
        const std::string speech = startSpeechServer(folder);
        if (!m_failure.empty())
            return;
        m_pid = fork();
        if (m_pid == 0) {
            setenv("DISPLAY", display.c_str(), 1);
            if (!speech.empty())
                setenv("SPEECHD_ADDRESS", ("unix_socket:" + speech).c_str(), 1);
            // Orca's own words (that it is on, that a search went round) in English, whatever
            // the language of the page it reads.
            setenv("LANGUAGE", "en", 1);
            const char* argv[] = {"/usr/bin/python3", launcher.c_str(), log.c_str(), prefs.c_str(),
                                  nullptr};
            const std::string errors = (folder / "orca.err").string();
            freopen(errors.c_str(), "w", stderr);
            freopen("/dev/null", "w", stdout);
            execv(argv[0], const_cast<char**>(argv));
            _exit(127);
        }
        if (!heardFrom(0, [](const std::string& line) { return line == "Screen reader on."; }))
            m_failure = "Orca never said it was on: " + tail();
    }
    // Orca is asked to stop and given time to say so; a stop that hangs is forced. Its speech
    // server goes with it.
    ~Orca() {
        stop(m_pid, m_pid);
        stop(m_speech, -m_speech);
    }
    Orca(const Orca&) = delete;
    Orca& operator=(const Orca&) = delete;

    const std::string& failure() const { return m_failure; }

    // A press of a key as Orca's command for it handled it: the press's time on the X server
    // (the same for each time the desktop hands Orca one press), the command and what it spoke.
    struct HandledPress {
        std::string key;
        std::string serverTime;
        std::string command;
        std::vector<std::string> said;
    };

    // Every line Orca has spoken, in order.
    std::vector<std::string> spoken() const { return read().spoken; }

    // Every press that a command of Orca's has handled to its end, in the order handled.
    std::vector<HandledPress> handled() const { return read().handled; }

    std::size_t count() const { return spoken().size(); }

    // Waits until a line spoken after the first `from` satisfies `wanted`; answers whether one
    // did.
    bool heardFrom(std::size_t from, const std::function<bool(const std::string&)>& wanted,
                   double seconds = 60) {
        return m_loop.runUntil(
            [&] {
                const auto lines = spoken();
                for (std::size_t i = from; i < lines.size(); ++i)
                    if (wanted(lines[i]))
                        return true;
                return false;
            },
            seconds);
    }

    // The lines spoken after the first `from`, one a line, for a failure to show.
    std::string since(std::size_t from) const {
        const auto lines = spoken();
        std::string out;
        for (std::size_t i = from; i < lines.size(); ++i)
            out += "  «" + lines[i] + "»\n";
        return out;
    }

private:
    // Orca speaks through a speech server of its own, started before it and stopped after it,
    // with the server's output modules (its whole process group), and silent: one Orca spawned
    // itself outlived its test and played its last words into the session's sound server
    // after the test had let that go, and one that shut itself down for want of clients just
    // as the next Orca connected kept that Orca waiting for minutes. Answers the server's socket,
    // none where no server is installed (Orca then spawns its own).
    std::string startSpeechServer(const std::filesystem::path& folder) {
        const char* program = "/usr/bin/speech-dispatcher";
        if (!std::filesystem::exists(program))
            return {};
        const std::string socket = (folder / "speechd.sock").string(),
                          pidFile = (folder / "speechd.pid").string(), logs = folder.string(),
                          errors = (folder / "speechd.err").string(),
                          quiet = (folder / "no-players").string();
        std::filesystem::create_directories(quiet);
        m_speech = fork();
        if (m_speech == 0) {
            setpgid(0, 0);
            // No sound: with no synthesizer the server's module plays a recorded notice with a
            // player found on the path, into the session's sound server, for seconds after
            // each word; the test reads what Orca says from its log.
            setenv("PATH", quiet.c_str(), 1);
            freopen(errors.c_str(), "w", stderr);
            freopen("/dev/null", "w", stdout);
            const char* argv[] = {program, "--run-single", "--timeout", "0",
                                  "--communication-method", "unix_socket", "--socket-path",
                                  socket.c_str(), "--pid-file", pidFile.c_str(), "--log-dir",
                                  logs.c_str(), nullptr};
            execv(argv[0], const_cast<char**>(argv));
            _exit(127);
        }
        setpgid(m_speech, m_speech);
        bool ended = false;
        m_loop.runUntil(
            [&] {
                ended = waitpid(m_speech, nullptr, WNOHANG) == m_speech;
                return ended || std::filesystem::exists(socket);
            },
            120);
        if (ended)
            m_speech = -1;
        if (!std::filesystem::exists(socket))
            m_failure = "the speech server did not start: " + readFile(errors);
        return socket;
    }
    // Asks the process to end (`target`: it, or its group) and forces an end that hangs.
    void stop(pid_t& pid, pid_t target) {
        if (pid <= 0)
            return;
        kill(target, SIGTERM);
        if (!m_loop.runUntil([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 10)) {
            kill(target, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // What the group still holds (a module's player) goes too.
        if (target < 0)
            kill(target, SIGKILL);
        pid = -1;
    }

    // What the log has said so far, and where a press stands that Orca is still handling.
    struct Log {
        std::vector<std::string> spoken;
        std::vector<HandledPress> handled;
        std::string lastTime;                  // of the last press the desktop handed on
        std::optional<HandledPress> inProcess; // a press Orca is deciding about
        bool willRun = false;                  // whether a command of Orca's takes that press
        std::deque<HandledPress> queued;       // presses whose command is still to run
        std::optional<HandledPress> inCommand; // the press whose command is running
    };

    // The log as it stands. The test's process is itself a program Orca asks about what it
    // shows, and it answers only between two looks at the log: a look reads only what was
    // written since the last, or a long log would keep Orca waiting past its patience, and
    // Orca would give the program up as hung and say nothing of it.
    Log read() const {
        std::ifstream in(m_log, std::ios::binary);
        in.seekg(m_offset);
        const std::string more{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        m_offset += static_cast<std::streamoff>(more.size());
        m_unfinishedLine += more;
        // An entry starts at the start of a line; a text of several lines goes on, indented, in
        // the lines after it, as do the fields of a key event.
        std::size_t start = 0;
        for (std::size_t end; (end = m_unfinishedLine.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string_view line(m_unfinishedLine.data() + start, end - start);
            if (line.empty() || line.front() == ' ') {
                const auto text = std::min(line.find_first_not_of(' '), line.size());
                if (!m_entry.empty())
                    (m_entry += '\n') += line.substr(text);
                continue;
            }
            close(m_read, m_entry);
            m_entry = line;
        }
        m_unfinishedLine.erase(0, start);
        // The last entry may yet go on; as it stands, it is read as though it were whole.
        Log now = m_read;
        std::string last = m_entry;
        close(now, last);
        return now;
    }

    // Reads one whole entry into `log`. Orca takes a press in two goes: it first says the key
    // and decides whether a command of its own takes it, and runs the command a moment later,
    // after whatever events came in meanwhile. Only a press the desktop hands it again at once
    // is told apart as a repeat; one handed again after its release is handled a second time.
    static void close(Log& log, std::string& entry) {
        while (!entry.empty() && entry.back() == '\n')
            entry.pop_back();
        const std::string_view whole(entry);
        // Most entries start with the time: "13:33:27.545234 - SPEECH OUTPUT: ..."
        const auto dash = whole.find(" - ");
        const std::string_view said =
            !whole.empty() && std::isdigit(static_cast<unsigned char>(whole.front())) &&
                    dash != std::string_view::npos
                ? whole.substr(dash + 3)
                : std::string_view();
        const auto keyOf = [](std::string_view marker) {
            const auto open = marker.find('\''), shut = marker.rfind("' (");
            return open == std::string_view::npos || shut == std::string_view::npos || shut <= open
                       ? std::string()
                       : std::string(marker.substr(open + 1, shut - open - 1));
        };
        if (said.starts_with("SPEECH OUTPUT: '")) {
            static const std::regex speech(
                R"(^SPEECH OUTPUT: '([\s\S]*)'(?: voice=\w+)? ?\[?\{[^{]*\}\]?$)");
            std::match_results<std::string_view::const_iterator> match;
            if (std::regex_search(said.begin(), said.end(), match, speech)) {
                log.spoken.push_back(match[1].str());
                if (log.inCommand)
                    log.inCommand->said.push_back(match[1].str());
            }
        } else if (whole.starts_with("KEYBOARD_EVENT:") &&
                   whole.find("type=ATSPI_KEY_PRESSED_EVENT") != std::string_view::npos) {
            static constexpr std::string_view field = "\ntimestamp=";
            const auto at = whole.find(field);
            if (at != std::string_view::npos) {
                const auto value = at + field.size();
                log.lastTime = std::string(whole.substr(value, whole.find('\n', value) - value));
            }
        } else if (whole.starts_with("vvvvv PROCESS ATSPI_KEY_PRESSED_EVENT: ")) {
            // A repeat Orca recognises says so after the key's name, and is dropped.
            log.inProcess.reset();
            if (whole.ends_with(") vvvvv"))
                log.inProcess = HandledPress{keyOf(whole), log.lastTime, {}, {}};
            log.willRun = false;
        } else if (log.inProcess && said.starts_with("CONSUME:  True")) {
            log.willRun = true;
        } else if (log.inProcess && said.starts_with("CONSUMED: False")) {
            log.willRun = false;
        } else if (log.inProcess && whole.starts_with("^^^^^ PROCESS ATSPI_KEY_PRESSED_EVENT: ")) {
            if (log.willRun)
                log.queued.push_back(*log.inProcess);
            log.inProcess.reset();
        } else if (whole.starts_with("vvvvv CONSUME ATSPI_KEY_PRESSED_EVENT: ")) {
            if (!log.queued.empty() && log.queued.front().key == keyOf(whole)) {
                log.inCommand = log.queued.front();
                log.queued.pop_front();
            }
        } else if (log.inCommand && said.starts_with("INFO: Handler is ")) {
            log.inCommand->command = said.substr(17);
        } else if (log.inCommand && whole.starts_with("^^^^^ CONSUME ATSPI_KEY_PRESSED_EVENT: ")) {
            log.handled.push_back(*log.inCommand);
            log.inCommand.reset();
        }
    }

    std::string tail() const {
        std::ifstream in(m_log);
        std::stringstream whole;
        whole << in.rdbuf();
        const std::string text = whole.str();
        return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
    }

    RealTimeLoop& m_loop;
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    pid_t m_speech = -1; // Orca's speech server
    std::string m_failure;
    // The log read so far: every whole line, and the entry the last of them belongs to.
    mutable Log m_read;
    mutable std::string m_entry;
    mutable std::string m_unfinishedLine;
    mutable std::streamoff m_offset = 0;
};

} // namespace talverin::test
