#include "TalverinInsert/DesktopEntries.h"

#include <algorithm>
#include <cctype>

namespace talverin {

namespace {

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

bool sameName(std::string_view a, std::string_view b) {
    return !a.empty() && lowered(a) == lowered(b);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The file name of the program an Exec line runs: its first word, without its folder. A
// command run through `env` names the program after the variables.
std::string programOf(std::string_view exec) {
    std::string word;
    for (std::size_t i = 0; i <= exec.size(); ++i) {
        if (i < exec.size() && !std::isspace(static_cast<unsigned char>(exec[i]))) {
            word += exec[i];
            continue;
        }
        if (!word.empty() && word != "env" && word != "/usr/bin/env" &&
            word.find('=') == std::string::npos)
            break;
        word.clear();
    }
    if (!word.empty() && word.front() == '"')
        word.erase(std::remove(word.begin(), word.end(), '"'), word.end());
    return word.substr(word.rfind('/') + 1);
}

} // namespace

std::optional<DesktopEntry> DesktopEntries::parse(std::string_view id, std::string_view text,
                                                  std::string_view language) {
    DesktopEntry entry;
    entry.id = std::string(id);
    std::string plainName;
    std::string localName;
    bool inMain = false;
    bool application = false;
    const std::string localKey = "Name[" + std::string(language) + "]";
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.starts_with('[')) {
            // Actions ("New Window") have names and commands of their own.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        const auto equals = line.find('=');
        if (!inMain || line.starts_with('#') || equals == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (key == "Type")
            application = value == "Application";
        else if (key == "Name")
            plainName = value;
        else if (!language.empty() && key == localKey)
            localName = value;
        else if (key == "Exec")
            entry.program = programOf(value);
        else if (key == "StartupWMClass")
            entry.startupWMClass = value;
        else if (key == "NoDisplay" || key == "Hidden")
            entry.hidden = entry.hidden || value == "true";
    }
    entry.name = localName.empty() ? plainName : localName;
    if (!application || entry.name.empty())
        return std::nullopt;
    return entry;
}

std::string DesktopEntries::nameOf(const std::vector<DesktopEntry>& entries,
                                   const AppClues& clues,
                                   const std::optional<std::string>& program) {
    // Of the entries that match, the program's own before one that starts it through another
    // program (Emacs's client shares its class), and one shown in menus before a helper's.
    const auto find = [&](auto&& matches) -> const DesktopEntry* {
        const DesktopEntry* best = nullptr;
        int bestRank = 0;
        for (const DesktopEntry& entry : entries) {
            if (!matches(entry))
                continue;
            const int rank =
                (program && entry.program == *program ? 0 : 2) + (entry.hidden ? 1 : 0);
            if (!best || rank < bestRank) {
                best = &entry;
                bestRank = rank;
            }
        }
        return best;
    };
    std::string launched = clues.desktopFileId.value_or("");
    launched = launched.substr(launched.rfind('/') + 1);
    if (launched.ends_with(".desktop"))
        launched.resize(launched.size() - 8);
    const std::string windowClass = clues.className.value_or("");
    const std::string instance = clues.instanceName.value_or("");
    // KDE and GNOME name their entries in reverse-domain form after the program's class.
    const auto namedAfter = [](const DesktopEntry& entry, const std::string& name) {
        const std::string id = lowered(entry.id);
        const std::string wanted = lowered(name);
        return !wanted.empty() && (id == wanted || id.ends_with("." + wanted));
    };
    const DesktopEntry* found = find([&](const DesktopEntry& e) { return e.id == launched; });
    if (!found)
        found = find([&](const DesktopEntry& e) {
            return sameName(e.startupWMClass, windowClass) || sameName(e.startupWMClass, instance);
        });
    if (!found)
        found = find([&](const DesktopEntry& e) {
            return namedAfter(e, windowClass) || namedAfter(e, instance);
        });
    if (!found && program)
        found = find([&](const DesktopEntry& e) { return e.program == *program; });
    if (found)
        return found->name;
    if (!windowClass.empty())
        return windowClass;
    return program.value_or("");
}

} // namespace talverin
