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
    // The file's path below its applications folder without ".desktop", a subfolder joined
    // by a dash ("org.kde.kate"; "kde4-kate" for kde4/kate.desktop).
    std::string id;
    // Its name in the user's language where it has one, else its plain name.
    std::string name;
    // The file name of the program its command runs ("kate" for "kate -b %U"; a quoted path
    // is one word, spaces and all). The installed
    // entries name the program's own file where the command names a link to it ("emacs-gtk"
    // for "/usr/bin/emacs"), as a running process names it.
    std::string program;
    std::string startupWMClass;
    // Not shown in menus (NoDisplay): a helper's entry, tried after the others.
    bool hidden = false;
};

namespace DesktopEntries {

// The entry described by a file's text, with the name for `language` ("ru"; empty: the plain
// name). Nothing for a file that is not an application's entry, has no name, or is deleted
// (Hidden=true), which still hides a system's entry of its id.
std::optional<DesktopEntry> parse(std::string_view id, std::string_view text,
                                  std::string_view language);

// The id of the entry at `below`, its path below an applications folder ("kde4/kate.desktop":
// "kde4-kate"; an id alone stays as it is).
std::string idOf(std::string_view below);

// The id of the entry a program was started from, as the launcher names it: a path below an
// applications folder has the id of its place there ("kde4-kate"); a file anywhere else (an
// icon on the desktop, "~/Desktop/firefox.desktop") is a copy of an installed entry, whose id
// is its file name ("firefox"); an id alone stays as it is.
std::string launchedId(std::string_view launched);

// The name the user knows a program by: its launcher entry's, found by the entry it was
// started from, its window's class, or its program's file name; else its window's class; else
// the program's file name. Of several entries for one class, the program's own (whose command
// runs `program`) names it: a client's entry that shares the class names the client. Empty when
// nothing is known at all.
std::string nameOf(const std::vector<DesktopEntry>& entries, const AppClues& clues,
                   const std::optional<std::string>& program);

} // namespace DesktopEntries

} // namespace talverin
