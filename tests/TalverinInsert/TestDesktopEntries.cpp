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
    ASSERT_EQ(entries.size(), 8u) << "a link is no application";
    EXPECT_EQ(entries[1].name, "Kate") << "an action's name is not the program's";
    EXPECT_EQ(entries[1].program, "kate");
    EXPECT_EQ(entries[1].startupWMClass, "kate");
    EXPECT_TRUE(entries[0].hidden);
    EXPECT_EQ(entries[5].program, "tool-bin");
    EXPECT_EQ(installed("ru")[1].name, "Kate ru");
    EXPECT_EQ(installed("de")[1].name, "Kate");
}

TEST(DesktopEntries, NamesAProgramAsItsUserKnowsIt) {
    struct Case {
        const char* name;
        AppClues clues;
        std::optional<std::string> program;
        std::string expected;
    };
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
        {"no entry: the window's class",
         {.instanceName = "qterminal", .className = "QTerminal"},
         "qterminal",
         "QTerminal"},
        {"no entry, no window: the program", {}, "soffice.bin", "soffice.bin"},
        {"nothing known", {}, std::nullopt, ""},
    };
    const auto entries = installed();
    for (const Case& c : cases)
        EXPECT_EQ(DesktopEntries::nameOf(entries, c.clues, c.program), c.expected) << c.name;
}

} // namespace
} // namespace talverin
