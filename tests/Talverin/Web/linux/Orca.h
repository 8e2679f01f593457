#pragma once

// Orca, the desktop's screen reader, running in the test's desktop session beside the pages:
// what it speaks, read from its debug log.

#include "support/LinuxTestSupport.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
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
        m_pid = fork();
        if (m_pid == 0) {
            setenv("DISPLAY", display.c_str(), 1);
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
    // Orca is asked to stop and given time to say so; a stop that hangs is forced.
    ~Orca() {
        if (m_pid <= 0)
            return;
        kill(m_pid, SIGTERM);
        const bool ended = m_loop.runUntil(
            [&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, 10);
        if (!ended) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Orca(const Orca&) = delete;
    Orca& operator=(const Orca&) = delete;

    const std::string& failure() const { return m_failure; }

    // Every line Orca has spoken, in order.
    std::vector<std::string> spoken() const {
        std::ifstream in(m_log);
        std::stringstream whole;
        whole << in.rdbuf();
        std::vector<std::string> lines;
        // An entry starts with its time; a text of several lines goes on, indented, in the
        // lines after it.
        static const std::regex entry(R"(^\d\d:\d\d:\d\d\.\d+ - )");
        static const std::regex speech(
            R"(SPEECH OUTPUT: '([\s\S]*)'(?: voice=\w+)? ?\[?\{[^{]*\}\]?$)");
        std::string line, current;
        const auto close = [&] {
            std::smatch match;
            if (std::regex_search(current, match, speech))
                lines.push_back(match[1]);
            current.clear();
        };
        while (std::getline(whole, line)) {
            if (std::regex_search(line, entry)) {
                close();
                current = line;
            } else if (!current.empty()) {
                // The log indents the lines after the first by as much as its time takes.
                const auto text = line.find_first_not_of(' ');
                current += "\n" + (text == std::string::npos ? std::string() : line.substr(text));
            }
        }
        close();
        return lines;
    }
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
    std::string m_failure;
};

} // namespace talverin::test
