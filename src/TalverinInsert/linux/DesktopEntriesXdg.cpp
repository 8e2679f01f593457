#include "TalverinInsert/linux/DesktopEntriesXdg.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <dirent.h>
#include <sys/stat.h>

namespace talverin::DesktopEntriesXdg {

namespace {

namespace fs = std::filesystem;

struct DirDeleter {
    void operator()(DIR* dir) const { closedir(dir); }
};

// A launcher entry is a few kilobytes; a larger file is no entry.
constexpr std::streamsize entryLimit = 1 << 20;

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
// link between the two ("emacs" runs "emacs-gtk"). Nothing when it runs nothing here.
std::optional<std::string> programFile(const std::string& name, const std::string& searchPath) {
    std::istringstream list(searchPath);
    for (std::string dir; std::getline(list, dir, ':');) {
        if (dir.empty())
            continue;
        std::error_code error;
        const fs::path real = fs::canonical(fs::path(dir) / name, error);
        if (!error && fs::is_regular_file(real, error))
            return real.filename().string();
    }
    return std::nullopt;
}

// One name in a folder as the folder lists it, without a look at the file itself: a folder of
// hundreds of entries is listed in one call, where a look at each would take milliseconds.
struct Listed {
    std::string name;
    bool folder;
};

std::vector<Listed> listing(const fs::path& path) {
    std::vector<Listed> names;
    const std::unique_ptr<DIR, DirDeleter> dir(opendir(path.c_str()));
    if (!dir)
        return names;
    while (const dirent* entry = readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        bool folder = entry->d_type == DT_DIR;
        // Some file systems do not say; a linked folder is not followed, since a link to a
        // folder above it would never end.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat status {};
            folder = lstat((path / name).c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        }
        if (folder || name.ends_with(".desktop"))
            names.push_back({name, folder});
    }
    return names;
}

// The text of an entry's file; nothing for one too large to be an entry.
std::optional<std::string> entryText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<std::size_t>(entryLimit) + 1, '\0');
    in.read(text.data(), entryLimit + 1);
    if (in.gcount() > entryLimit)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

} // namespace

Places sessionPlaces() {
    std::string path = variable("PATH");
    if (path.empty())
        path = "/usr/local/bin:/usr/bin:/bin";
    return {folders(), std::move(path), language()};
}

Catalog::Catalog(Places places) : m_places(std::move(places)) {}

std::shared_ptr<const std::vector<DesktopEntry>> Catalog::entries() {
    std::lock_guard lock(m_mutex);
    bool changed = !m_entries;
    for (const fs::path& folder : m_places.folders)
        changed = refresh(folder) || changed;
    if (!changed)
        return m_entries;
    findPrograms();
    std::vector<DesktopEntry> entries;
    std::set<std::string> ids;
    for (const fs::path& folder : m_places.folders)
        collect(folder, "", entries, ids);
    m_entries = std::make_shared<const std::vector<DesktopEntry>>(std::move(entries));
    return m_entries;
}

// Lists `folder` again when its time of change is not the one it was listed at, and so on
// down its subfolders. A package's entries are written beside the others and renamed into
// place, which changes the time of the folder that holds them. Whether anything changed.
bool Catalog::refresh(const fs::path& folder) {
    std::error_code error;
    const auto changed = fs::last_write_time(folder, error);
    const auto [found, isNew] = m_folders.try_emplace(folder);
    Folder& known = found->second;
    const bool relisted = isNew || known.changed != changed;
    if (relisted) {
        known.changed = changed;
        list(folder, known);
    }
    const bool edited = reread(folder, known);
    bool below = false;
    for (const fs::path& subfolder : known.subfolders)
        below = refresh(subfolder) || below;
    return relisted || edited || below;
}

// The names in the folder now; a name listed before keeps what was read of its file, which
// `reread` then checks.
void Catalog::list(const fs::path& folder, Folder& known) {
    std::map<std::string, File> files;
    std::vector<fs::path> subfolders;
    for (const Listed& listed : listing(folder)) {
        if (listed.folder) {
            subfolders.push_back(folder / listed.name);
            continue;
        }
        const auto old = known.files.find(listed.name);
        files.emplace(listed.name, old != known.files.end() ? std::move(old->second) : File{});
    }
    std::sort(subfolders.begin(), subfolders.end());
    for (const fs::path& gone : known.subfolders)
        if (!std::binary_search(subfolders.begin(), subfolders.end(), gone))
            forget(gone);
    known.files = std::move(files);
    known.subfolders = std::move(subfolders);
}

// Reads again each file of the folder that is not the one read before: a package puts a new
// version in place under a new file number, renaming it over the old one, and a user's editor
// may write the same file in place, which changes neither its number nor the folder's time.
// Whether any file was read again or has gone.
bool Catalog::reread(const fs::path& folder, Folder& known) {
    const std::unique_ptr<DIR, DirDeleter> dir(opendir(folder.c_str()));
    bool changed = false;
    for (auto it = known.files.begin(); it != known.files.end();) {
        struct stat status {};
        if (!dir || fstatat(dirfd(dir.get()), it->first.c_str(), &status, 0) != 0) {
            it = known.files.erase(it);
            changed = true;
            continue;
        }
        const Stamp stamp{status.st_ino,
                          status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec,
                          status.st_ctim.tv_sec * 1'000'000'000LL + status.st_ctim.tv_nsec,
                          status.st_size};
        if (stamp != it->second.stamp) {
            it->second = read(folder / it->first, stamp);
            changed = true;
        }
        ++it;
    }
    return changed;
}

// The stamp is taken before the text: a file written in between is read again next time.
Catalog::File Catalog::read(const fs::path& path, const Stamp& stamp) const {
    File file{.stamp = stamp};
    const auto text = entryText(path);
    if (!text) {
        file.oversized = true;
        return file;
    }
    file.entry = DesktopEntries::parse(path.filename().string(), *text, m_places.language);
    if (file.entry)
        file.unfound = file.entry->program;
    return file;
}

void Catalog::forget(const fs::path& folder) {
    const auto found = m_folders.find(folder);
    if (found == m_folders.end())
        return;
    const std::vector<fs::path> subfolders = std::move(found->second.subfolders);
    m_folders.erase(found);
    for (const fs::path& subfolder : subfolders)
        forget(subfolder);
}

void Catalog::findPrograms() {
    for (auto& [path, folder] : m_folders)
        for (auto& [name, file] : folder.files) {
            if (file.unfound.empty())
                continue;
            if (auto real = programFile(file.unfound, m_places.searchPath)) {
                file.entry->program = std::move(*real);
                file.unfound.clear();
            }
        }
}

// The entries of `folder` and its subfolders, the path below the applications folder naming
// each. An id met before, whatever its file held, is the earlier file's.
void Catalog::collect(const fs::path& folder, const std::string& below,
                      std::vector<DesktopEntry>& entries, std::set<std::string>& ids) const {
    const auto found = m_folders.find(folder);
    if (found == m_folders.end())
        return;
    for (const auto& [name, file] : found->second.files) {
        if (file.oversized)
            continue;
        std::string id = DesktopEntries::idOf(below + name);
        if (!ids.insert(id).second || !file.entry)
            continue;
        entries.push_back(*file.entry);
        entries.back().id = std::move(id);
    }
    for (const fs::path& subfolder : found->second.subfolders)
        collect(subfolder, below + subfolder.filename().string() + "/", entries, ids);
}

std::shared_ptr<const std::vector<DesktopEntry>> installed() {
    static std::mutex mutex;
    static std::shared_ptr<Catalog> catalog;
    Places places = sessionPlaces();
    std::shared_ptr<Catalog> current;
    {
        std::lock_guard lock(mutex);
        // A session whose variables were changed (a test's folders) reads its own folders.
        if (!catalog || catalog->places() != places)
            catalog = std::make_shared<Catalog>(std::move(places));
        current = catalog;
    }
    return current->entries();
}

} // namespace talverin::DesktopEntriesXdg
