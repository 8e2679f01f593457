/*
 * Tests how desktop-entry text is read into `DesktopEntry` records, how entry paths become entry
 * ids, and how a program gets a user-facing name from window and launch clues. A shared helper
 * parses a fixed set of sample entries in array order and keeps only those `parse` accepts, so
 * later tests pick entries by their position in the result. The naming test passes that list, plus
 * one hand-built entry, to `nameOf` together with `AppClues` and an optional process name.
 */
#include "TalverinInsert/DesktopEntries.h"

#include <gtest/gtest.h>

namespace talverin {
namespace {

// Trimmed from the entries Debian's packages install.
constexpr const char* kate = R"([Desktop Entry]
Type=Application
Name=Kate
Name[ru]=Kate ru
GenericName=Advanced Text Editor
Exec=kate -b %U
StartupWMClass=kate

[Desktop Action newWindow]
Name=New Window
Exec=kate -n
)";
constexpr const char* xterm = R"([Desktop Entry]
Name=XTerm
Exec=xterm
Type=Application
StartupWMClass=XTerm
)";
constexpr const char* writer = R"([Desktop Entry]
Name=LibreOffice Writer
Exec=libreoffice --writer %U
Type=Application
)";
constexpr const char* konsole = R"([Desktop Entry]
Type=Application
Exec=konsole
Name=Konsole
)";
constexpr const char* envLauncher = R"([Desktop Entry]
Type=Application
Name=Tool
Exec=env FOO=1 /opt/tool/bin/tool-bin --flag
)";
constexpr const char* helper = R"([Desktop Entry]
Type=Application
Name=Konsole helper
Exec=konsole --helper
NoDisplay=true
)";
// Emacs's client shares the editor's class, and its entry comes first in the folder.
constexpr const char* emacsClient = R"([Desktop Entry]
Name=Emacs (Client)
Exec=sh -c "exec emacsclient --alternate-editor= --create-frame" sh %F
Type=Application
StartupWMClass=Emacs
)";
constexpr const char* emacs = R"([Desktop Entry]
Name=Emacs (GUI)
Exec=/usr/bin/emacs %F
Type=Application
StartupWMClass=Emacs
)";
constexpr const char* link = R"([Desktop Entry]
Type=Link
Name=A web page
URL=https://example.org
)";

// Parses the samples in array order with the given language. The Link sample is rejected, which
// leaves indexes 0 helper, 1 kate, 2 xterm, 3 writer, 4 konsole, 5 tool, 6 emacsclient and 7
// emacs.
std::vector<DesktopEntry> installed(std::string_view language = "") {
    std::vector<DesktopEntry> entries;
    const std::pair<const char*, const char*> files[] = {
        {"org.kde.konsole-helper", helper}, {"org.kde.kate", kate},
        {"debian-xterm", xterm},           {"libreoffice-writer", writer},
        {"org.kde.konsole", konsole},      {"tool", envLauncher},
        {"a-link", link},                  {"emacsclient", emacsClient},
        {"emacs", emacs}};
    for (const auto& [id, text] : files)
        if (auto entry = DesktopEntries::parse(id, text, language))
            entries.push_back(*entry);
    return entries;
}

TEST(DesktopEntries, ReadsTheMainGroupOfAnApplicationsEntry) {
    const auto entries = installed();
    // Nine samples go in and eight come out, because `parse` answers nothing for the `Type=Link`
    // entry.
    ASSERT_EQ(entries.size(), 8u) << "a link is no application";
    EXPECT_EQ(entries[1].name, "Kate") << "an action's name is not the program's";
    EXPECT_EQ(entries[1].program, "kate");
    EXPECT_EQ(entries[1].startupWMClass, "kate");
    EXPECT_TRUE(entries[0].hidden);
    // For `env FOO=1 /opt/tool/bin/tool-bin --flag`, the `env` word and the variable assignment
    // are passed over, and the directory is stripped from the path that follows.
    EXPECT_EQ(entries[5].program, "tool-bin");
    // With "ru" the `Name[ru]` key wins, while "de" has no localized key and falls back to the
    // plain `Name`.
    EXPECT_EQ(installed("ru")[1].name, "Kate ru");
    EXPECT_EQ(installed("de")[1].name, "Kate");
}

// What the desktop makes of an entry's keys: what is deleted, what only hidden, and which
// program a command runs.
TEST(DesktopEntries, ReadsAnEntryAsTheDesktopReadsIt) {
    // Each case gives the keys to add, whether `parse` should accept the entry at all, and the
    // expected `hidden` flag and program.
    struct Case {
        const char* name;
        const char* keys;
        bool exists;
        bool hidden;
        std::string program;
    };
    // The backslash case is unescaped twice. In the raw string, `a\\\\b` becomes `a\\b` after the
    // value's own escape, then `a\b` after the quoting rules, so the expected program is `a\b`.
    const Case cases[] = {
        {"shown", "Exec=kate %U", true, false, "kate"},
        {"NoDisplay hides it from menus", "NoDisplay=true\nExec=kate", true, true, "kate"},
        {"Hidden deletes it", "Hidden=true\nExec=kate", false, false, ""},
        {"Hidden=false deletes nothing", "Hidden=false\nExec=kate", true, false, "kate"},
        {"a quoted path is one word", R"(Exec="/opt/My Editor/bin/my editor" --new %U)", true,
         false, "my editor"},
        {"quoted after env and a variable", R"(Exec=env LANG=C "/opt/A B/tool" %f)", true,
         false, "tool"},
        {"a quote escaped in quotes", R"(Exec="/opt/bin/say \"hi\"" %f)", true, false,
         R"(say "hi")"},
        {"a value's own escape comes before the quoting", R"(Exec="/opt/bin/a\\\\b" %f)", true,
         false, R"(a\b)"},
        {"a quoted word is no variable", R"(Exec="A=B" x)", true, false, "A=B"},
        {"no command", "", true, false, ""},
    };
    for (const Case& c : cases) {
        // Every case shares a fixed main group with `Type` and `Name`, so only the appended keys
        // differ between cases.
        const std::string text =
            std::string("[Desktop Entry]\nType=Application\nName=Kate\n") + c.keys + "\n";
        const auto entry = DesktopEntries::parse("kate", text, "");
        // `ASSERT_EQ` ends the test at the first case that is wrongly accepted or rejected. Among
        // these cases, only `Hidden=true` is expected to be rejected.
        ASSERT_EQ(entry.has_value(), c.exists) << c.name;
        if (!entry)
            continue;
        EXPECT_EQ(entry->hidden, c.hidden) << c.name;
        EXPECT_EQ(entry->program, c.program) << c.name;
    }
}

TEST(DesktopEntries, AnEntryInASubfolderHasAnIdOfItsOwn) {
    // The path below the applications folder has its slashes turned into dashes and its `.desktop`
    // suffix dropped. A name without the suffix is expected back unchanged.
    const std::pair<const char*, const char*> cases[] = {
        {"kate.desktop", "kate"},
        {"kde4/kate.desktop", "kde4-kate"},
        {"wine/Programs/Notepad.desktop", "wine-Programs-Notepad"},
        {"org.kde.kate", "org.kde.kate"},
    };
    for (const auto& [below, id] : cases)
        EXPECT_EQ(DesktopEntries::idOf(below), id) << below;
}

// A launcher names the entry it started a program from by the file's path, wherever it lies.
TEST(DesktopEntries, AProgramStartedFromAnEntryHasThatEntrysId) {
    // A path that contains an applications folder gets the id of the part below that folder. Other
    // paths give only the file name without its suffix, so `Desktop/apps/kde4/kate.desktop` yields
    // "kate". An empty path gives an empty id.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/share/applications/firefox-esr.desktop", "firefox-esr"},
        {"/home/u/.local/share/applications/kde4/kate.desktop", "kde4-kate"},
        {"/home/u/Desktop/firefox.desktop", "firefox"},
        {"/home/u/Desktop/apps/kde4/kate.desktop", "kate"},
        {"/opt/tool/tool.desktop", "tool"},
        {"org.kde.kate", "org.kde.kate"},
        {"org.kde.kate.desktop", "org.kde.kate"},
        {"", ""},
    };
    for (const auto& [launched, id] : cases)
        EXPECT_EQ(DesktopEntries::launchedId(launched), id) << launched;
}

TEST(DesktopEntries, NamesAProgramAsItsUserKnowsIt) {
    struct Case {
        const char* name;
        AppClues clues;
        std::optional<std::string> program;
        std::string expected;
    };
    // The first case that gives a `desktopFileId` expects the entry named by that launch path,
    // even though the process name is "soffice.bin". The later cases with no launch path fall back
    // to the window class and then to the process name. With no entry matching, the class or the
    // process name is returned as given, and with nothing known the answer is empty.
    const Case cases[] = {
        {"the entry it was started from",
         {.desktopFileId = "/usr/share/applications/libreoffice-writer.desktop"},
         "soffice.bin",
         "LibreOffice Writer"},
        {"by the window's class, as the entry names it",
         {.instanceName = "xterm", .className = "XTerm"},
         "xterm",
         "XTerm"},
        {"by the window's class, after which the entry is named",
         {.instanceName = "libreoffice", .className = "libreoffice-writer"},
         "soffice.bin",
         "LibreOffice Writer"},
        {"by the class in reverse-domain form, shown entries first",
         {.instanceName = "konsole", .className = "konsole"},
         "konsole",
         "Konsole"},
        {"by its program when the window tells nothing",
         {},
         "kate",
         "Kate"},
        {"by the class, the program's own entry and not its client's",
         {.instanceName = "emacs", .className = "Emacs"},
         "emacs",
         "Emacs (GUI)"},
        {"the entry it was started from, in a subfolder",
         {.desktopFileId = "/usr/share/applications/kde4/kate.desktop"},
         "kate-kde4",
         "Kate (KDE 4)"},
        {"the entry it was started from, an icon on the desktop",
         {.desktopFileId = "/root/Desktop/libreoffice-writer.desktop"},
         "soffice.bin",
         "LibreOffice Writer"},
        {"no entry: the window's class",
         {.instanceName = "qterminal", .className = "QTerminal"},
         "qterminal",
         "QTerminal"},
        {"no entry, no window: the program", {}, "soffice.bin", "soffice.bin"},
        {"nothing known", {}, std::nullopt, ""},
    };
    // The "Emacs" case relies on list order. Both emacs samples carry class Emacs and the client's
    // entry comes first, yet the expected answer is the entry whose `Exec` runs `emacs`.
    auto entries = installed();
    // As the installed entries give it: "kate" of the same folder has another id.
    entries.push_back({"kde4-kate", "Kate (KDE 4)", "kate-kde4", "", false});
    for (const Case& c : cases)
        EXPECT_EQ(DesktopEntries::nameOf(entries, c.clues, c.program), c.expected) << c.name;
}

} // namespace
} // namespace talverin
