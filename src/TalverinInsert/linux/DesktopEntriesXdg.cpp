#include "TalverinInsert/linux/DesktopEntriesXdg.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

namespace talverin::DesktopEntriesXdg {

namespace {

namespace fs = std::filesystem;

// A launcher entry is a few kilobytes; a larger file is no entry.
constexpr std::uintmax_t entryLimit = 1 << 20;

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::vector<fs::path> folders() {
    std::vector<fs::path> result;
    std::string dataHome = variable("XDG_DATA_HOME");
    if (dataHome.empty() && !variable("HOME").empty())
        dataHome = variable("HOME") + "/.local/share";
    if (!dataHome.empty())
        result.push_back(fs::path(dataHome) / "applications");
    std::string dataDirs = variable("XDG_DATA_DIRS");
    if (dataDirs.empty())
        dataDirs = "/usr/local/share:/usr/share";
    std::istringstream list(dataDirs);
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty())
            result.push_back(fs::path(dir) / "applications");
    return result;
}

// The user's language as the desktop's entries name it ("ru" of "ru_RU.UTF-8").
std::string language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string value = variable(name);
        if (value.empty())
            continue;
        const std::string code = value.substr(0, value.find_first_of("_.@"));
        return code == "C" || code == "POSIX" ? std::string() : code;
    }
    return {};
}

// The file a program's name runs, found on the search path as a shell finds it, with its
// links followed: a running process is named by that file, and Debian's alternatives put a
// link between the two ("emacs" runs "emacs-gtk"). The name itself when it runs nothing here.
std::string programFile(const std::string& name) {
    if (name.empty())
        return name;
    std::string path = variable("PATH");
    if (path.empty())
        path = "/usr/local/bin:/usr/bin:/bin";
    std::istringstream list(path);
    for (std::string dir; std::getline(list, dir, ':');) {
        if (dir.empty())
            continue;
        std::error_code error;
        const fs::path real = fs::canonical(fs::path(dir) / name, error);
        if (!error && fs::is_regular_file(real, error))
            return real.filename().string();
    }
    return name;
}

// What the folders looked like when they were read: each one's time of change.
std::vector<fs::file_time_type> stamps(const std::vector<fs::path>& dirs) {
    std::vector<fs::file_time_type> result;
    for (const auto& dir : dirs) {
        std::error_code error;
        result.push_back(fs::last_write_time(dir, error));
    }
    return result;
}

std::vector<DesktopEntry> read(const std::vector<fs::path>& dirs) {
    std::vector<DesktopEntry> entries;
    std::set<std::string> seen;
    const std::string lang = language();
    for (const auto& dir : dirs) {
        std::error_code error;
        for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
            const fs::path& path = it->path();
            std::error_code sizeError;
            if (path.extension() != ".desktop" || it->file_size(sizeError) > entryLimit ||
                sizeError)
                continue;
            const std::string id = path.stem().string();
            // An entry of the user's hides the system's entry of the same name.
            if (!seen.insert(id).second)
                continue;
            std::ifstream in(path);
            const std::string text((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            if (auto entry = DesktopEntries::parse(id, text, lang)) {
                entry->program = programFile(entry->program);
                entries.push_back(std::move(*entry));
            }
        }
    }
    return entries;
}

} // namespace

std::shared_ptr<const std::vector<DesktopEntry>> installed() {
    static std::mutex mutex;
    static std::vector<fs::file_time_type> readAt;
    // Shared with the callers, which read it while a change of the folders replaces it.
    static std::shared_ptr<const std::vector<DesktopEntry>> entries;
    const auto dirs = folders();
    auto now = stamps(dirs);
    std::lock_guard lock(mutex);
    if (!entries || now != readAt) {
        entries = std::make_shared<const std::vector<DesktopEntry>>(read(dirs));
        readAt = std::move(now);
    }
    return entries;
}

} // namespace talverin::DesktopEntriesXdg
