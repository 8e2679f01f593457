#include "TalverinInsert/linux/DesktopEntriesXdg.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

namespace talverin {
namespace {

namespace fs = std::filesystem;
using DesktopEntriesXdg::Catalog;

std::string entryText(const std::string& name, const std::string& exec,
                       const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + exec + "\n" + extra;
}

// A user's applications folder before a system's, and a folder of programs as PATH.
class DesktopEntriesXdgTest : public ::testing::Test {
protected:
    DesktopEntriesXdgTest() {
        for (const fs::path& folder : {user(), system(), bin()})
            fs::create_directories(folder);
    }

    fs::path user() const { return m_dir.path() / "user" / "applications"; }
    fs::path system() const { return m_dir.path() / "system" / "applications"; }
    fs::path bin() const { return m_dir.path() / "bin"; }

    Catalog catalog() const { return Catalog({{user(), system()}, bin().string(), ""}); }

    // Written beside and renamed into place, as a package installs a file.
    void install(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        const fs::path beside = file.string() + ".new";
        test::writeFile(beside, text);
        fs::rename(beside, file);
        moveOn();
    }
    void remove(const fs::path& file) {
        fs::remove_all(file);
        moveOn();
    }
    // Every folder's time moves on to one that none had before, as when a change comes a
    // moment after the last read: in a fast test the file system's clock may not have moved.
    void moveOn() {
        for (const auto& item : fs::recursive_directory_iterator(m_dir.path()))
            if (item.is_directory())
                fs::last_write_time(item.path(), m_time += std::chrono::seconds(1));
    }

    // Each entry's name by its id.
    static std::map<std::string, std::string> names(Catalog& catalog) {
        std::map<std::string, std::string> result;
        for (const DesktopEntry& entry : *catalog.entries())
            result[entry.id] = entry.name + (entry.hidden ? " (hidden)" : "");
        return result;
    }

    test::TempDir m_dir;
    fs::file_time_type m_time = fs::file_time_type::clock::now() - std::chrono::hours(1);
};

TEST_F(DesktopEntriesXdgTest, TheUsersEntryOfAnIdStandsForTheSystemsAndMayDeleteIt) {
    install(system() / "kate.desktop", entryText("Kate", "kate"));
    install(system() / "xterm.desktop", entryText("XTerm", "xterm"));
    install(system() / "helper.desktop", entryText("Helper", "helper", "NoDisplay=true\n"));
    install(system() / "kde4" / "konsole.desktop", entryText("Konsole 4", "konsole"));
    install(system() / "kde4" / "okular.desktop", entryText("Okular 4", "okular"));
    install(system() / "a" / "b" / "c.desktop", entryText("Deep", "deep"));
    install(user() / "kate.desktop", entryText("Kate", "kate", "Hidden=true\n"));
    install(user() / "xterm.desktop", entryText("My XTerm", "xterm"));
    install(user() / "kde4-okular.desktop", entryText("My Okular", "okular"));
    auto entries = catalog();
    const std::map<std::string, std::string> expected = {
        {"xterm", "My XTerm"},         {"helper", "Helper (hidden)"},
        {"kde4-konsole", "Konsole 4"}, {"kde4-okular", "My Okular"},
        {"a-b-c", "Deep"},
    };
    EXPECT_EQ(names(entries), expected);
}

TEST_F(DesktopEntriesXdgTest, ReadsAgainWhatAPackageInstallsReplacesOrRemoves) {
    install(system() / "kate.desktop", entryText("Kate", "kate"));
    install(system() / "xterm.desktop", entryText("XTerm", "xterm"));
    auto entries = catalog();
    ASSERT_EQ(names(entries).size(), 2u);

    install(system() / "konsole.desktop", entryText("Konsole", "konsole"));
    install(system() / "kate.desktop", entryText("Kate 2", "kate"));
    remove(system() / "xterm.desktop");
    install(system() / "kde4" / "okular.desktop", entryText("Okular", "okular"));
    install(user() / "xterm.desktop", entryText("XTerm", "xterm", "Hidden=true\n"));
    const std::map<std::string, std::string> expected = {
        {"kate", "Kate 2"}, {"konsole", "Konsole"}, {"kde4-okular", "Okular"}};
    EXPECT_EQ(names(entries), expected);

    remove(system() / "kde4");
    EXPECT_EQ(names(entries).count("kde4-okular"), 0u) << "a removed subfolder";
}

// A user's editor writes the entry in place: the same file number, and the folder's time is
// not touched. Only the file's own time and size tell.
TEST_F(DesktopEntriesXdgTest, ReadsAgainAnEntryEditedInPlace) {
    install(user() / "kate.desktop", entryText("Kate", "kate"));
    install(system() / "kde4" / "okular.desktop", entryText("Okular", "okular"));
    auto entries = catalog();
    ASSERT_EQ(names(entries).at("kate"), "Kate");

    const struct {
        const char* name;
        fs::path file;
        std::string text;
        std::string id;
        std::string expected;
    } edits[] = {
        {"renamed", user() / "kate.desktop", entryText("My Kate", "kate"), "kate", "My Kate"},
        {"the same length", user() / "kate.desktop", entryText("Ma Kate", "kate"), "kate",
         "Ma Kate"},
        {"in a subfolder", system() / "kde4" / "okular.desktop", entryText("Okular 2", "okular"),
         "kde4-okular", "Okular 2"},
        {"hidden", user() / "kate.desktop", entryText("Ma Kate", "kate", "NoDisplay=true\n"),
         "kate", "Ma Kate (hidden)"},
    };
    for (const auto& edit : edits) {
        SCOPED_TRACE(edit.name);
        const auto folderTime = fs::last_write_time(edit.file.parent_path());
        const auto inode = [&] {
            struct stat status {};
            ::stat(edit.file.c_str(), &status);
            return status.st_ino;
        };
        const auto before = inode();
        {
            std::ofstream out(edit.file, std::ios::binary | std::ios::trunc);
            out << edit.text;
        }
        // A moment later, as an edit comes; in a fast test the file system's clock may not
        // have moved.
        fs::last_write_time(edit.file, m_time += std::chrono::seconds(1));
        ASSERT_EQ(inode(), before);
        ASSERT_EQ(fs::last_write_time(edit.file.parent_path()), folderTime);
        EXPECT_EQ(names(entries).at(edit.id), edit.expected);
    }
}

// A running process is named by the program's own file, which the entry's command may reach
// through a link; the program may come after its entry, with a later package.
TEST_F(DesktopEntriesXdgTest, FindsEachEntrysProgramOnTheSearchPath) {
    test::writeFile(bin() / "emacs-gtk", "");
    fs::create_symlink("emacs-gtk", bin() / "emacs");
    install(system() / "emacs.desktop", entryText("Emacs", "/usr/bin/emacs %F"));
    install(system() / "mail.desktop", entryText("Mail", "mailer %u"));
    auto entries = catalog();
    const auto programs = [&] {
        std::map<std::string, std::string> result;
        for (const DesktopEntry& entry : *entries.entries())
            result[entry.id] = entry.program;
        return result;
    };
    EXPECT_EQ(programs(), (std::map<std::string, std::string>{{"emacs", "emacs-gtk"},
                                                              {"mail", "mailer"}}));

    test::writeFile(bin() / "mailer-bin", "");
    fs::create_symlink("mailer-bin", bin() / "mailer");
    install(system() / "other.desktop", entryText("Other", "other"));
    EXPECT_EQ(programs()["mail"], "mailer-bin");
}

} // namespace
} // namespace talverin
