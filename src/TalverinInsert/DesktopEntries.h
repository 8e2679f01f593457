#pragma once

#include "TalverinInsert/AppIdentity.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talverin {

// What a launcher entry (a `.desktop` file) says of the program it starts: the name the user
// sees in the desktop's menus, and what tells its windows and processes apart.
struct DesktopEntry {
    // The file's name without ".desktop" ("org.kde.kate").
    std::string id;
    // Its name in the user's language where it has one, else its plain name.
    std::string name;
    // The file name of the program its command runs ("kate" for "kate -b %U"). The installed
    // entries name the program's own file where the command names a link to it ("emacs-gtk"
    // for "/usr/bin/emacs"), as a running process names it.
    std::string program;
    std::string startupWMClass;
    // Not shown in menus: a helper's entry, tried after the others.
    bool hidden = false;
};

namespace DesktopEntries {

// The entry described by a file's text, with the name for `language` ("ru"; empty: the plain
// name). Nothing for a file that is not an application's entry or has no name.
std::optional<DesktopEntry> parse(std::string_view id, std::string_view text,
                                  std::string_view language);

// The name the user knows a program by: its launcher entry's, found by the entry it was
// started from, its window's class, or its program's file name; else its window's class; else
// the program's file name. Of several entries for one class, the program's own (whose command
// runs `program`) names it: a client's entry that shares the class names the client. Empty when
// nothing is known at all.
std::string nameOf(const std::vector<DesktopEntry>& entries, const AppClues& clues,
                   const std::optional<std::string>& program);

} // namespace DesktopEntries

} // namespace talverin
