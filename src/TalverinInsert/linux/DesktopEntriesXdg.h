#pragma once

#include "TalverinInsert/DesktopEntries.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace talverin::DesktopEntriesXdg {

// Where launcher entries are looked for, and how the programs they run are found.
struct Places {
    // The applications folders in the desktop's order of precedence (the user's first).
    std::vector<std::filesystem::path> folders;
    // The folders a command's program is looked for in, as PATH lists them.
    std::string searchPath;
    // The user's language as the entries name it ("ru"; empty: the plain names).
    std::string language;

    bool operator==(const Places&) const = default;
};

// The places of this session: XDG_DATA_HOME and XDG_DATA_DIRS, PATH, LC_ALL, LC_MESSAGES, LANG.
Places sessionPlaces();

// The launcher entries of a set of folders and their subfolders, each id once, the first folder's
// entry of an id hiding the others'. The first read takes every file and finds every entry's
// program on the search path, which costs tens of milliseconds on a desktop with hundreds of
// programs; a later read lists again only the folders that have changed (a program installed or
// removed), reads only the files that are new in them, and looks at each known file's times and
// size (a few microseconds each) to read again an entry edited in place.
class Catalog {
public:
    explicit Catalog(Places places);

    // Any thread; a caller waits while another reads.
    std::shared_ptr<const std::vector<DesktopEntry>> entries();

    const Places& places() const { return m_places; }

private:
    // What tells that a file is no longer the one read: a new file under the name has a new
    // number, and a file edited in place has a new time of change or size.
    struct Stamp {
        std::uint64_t inode = 0;
        std::int64_t modifiedNs = 0;
        std::int64_t changedNs = 0;
        std::int64_t size = -1;

        bool operator==(const Stamp&) const = default;
    };
    struct File {
        Stamp stamp;
        // Nothing for a file that is no application's entry; its id still hides later ones.
        std::optional<DesktopEntry> entry;
        // The program's name as the command gives it, while it is found on no search path: it
        // is looked for again when anything has changed, since a package may bring it later.
        std::string unfound;
        // Too large to be an entry: it names nothing and hides nothing.
        bool oversized = false;
    };
    struct Folder {
        std::filesystem::file_time_type changed;
        std::map<std::string, File> files;
        std::vector<std::filesystem::path> subfolders;
    };

    bool refresh(const std::filesystem::path& folder);
    void list(const std::filesystem::path& folder, Folder& known);
    bool reread(const std::filesystem::path& folder, Folder& known);
    File read(const std::filesystem::path& path, const Stamp& stamp) const;
    void forget(const std::filesystem::path& folder);
    void findPrograms();
    void collect(const std::filesystem::path& folder, const std::string& below,
                 std::vector<DesktopEntry>& entries, std::set<std::string>& ids) const;

    const Places m_places;
    std::mutex m_mutex;
    std::map<std::filesystem::path, Folder> m_folders;
    // Shared with the callers, which read it while a change of the folders replaces it.
    std::shared_ptr<const std::vector<DesktopEntry>> m_entries;
};

// Any thread. The entries of this session's places, in one catalog for the whole program. Its
// first read is the accessibility backend's warm-up's, so that no key press pays for it.
std::shared_ptr<const std::vector<DesktopEntry>> installed();

} // namespace talverin::DesktopEntriesXdg
