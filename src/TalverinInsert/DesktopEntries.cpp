#include "TalverinInsert/DesktopEntries.h"

#include <algorithm>
#include <cctype>
#include <utility>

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

// A value's own escapes (\s, \n, \t, \r, \\). Any other backslash stays for the Exec line's
// quoting, which comes after them.
std::string unescaped(std::string_view value) {
    constexpr std::string_view escaped = "sntr\\";
    constexpr std::string_view meant = " \n\t\r\\";
    std::string result;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto which = value[i] == '\\' && i + 1 < value.size() ? escaped.find(value[i + 1])
                                                                    : std::string_view::npos;
        if (which == std::string_view::npos) {
            result += value[i];
        } else {
            result += meant[which];
            ++i;
        }
    }
    return result;
}

struct ExecWord {
    std::string text;
    // Whether any of it was in quotes: then it is no variable's assignment and no `env`.
    bool quoted = false;
};

// The words of an Exec line as the desktop splits them: apart at spaces, where a part in
// double quotes keeps its spaces and takes \", \`, \$ and \\ for those characters.
std::vector<ExecWord> execWords(std::string_view exec) {
    const std::string line = unescaped(exec);
    std::vector<ExecWord> words;
    ExecWord word;
    bool inQuotes = false;
    bool started = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (inQuotes && c == '\\' && i + 1 < line.size() &&
            std::string_view("\"`$\\").find(line[i + 1]) != std::string_view::npos) {
            word.text += line[++i];
        } else if (c == '"') {
            inQuotes = !inQuotes;
            word.quoted = started = true;
        } else if (!inQuotes && std::isspace(static_cast<unsigned char>(c))) {
            if (started)
                words.push_back(std::exchange(word, {}));
            started = false;
        } else {
            word.text += c;
            started = true;
        }
    }
    if (started)
        words.push_back(std::move(word));
    return words;
}

// "NAME=value" before the program: a variable that `env` sets for it.
bool isAssignment(const ExecWord& word) {
    const auto equals = word.text.find('=');
    if (word.quoted || equals == 0 || equals == std::string::npos)
        return false;
    return std::all_of(
        word.text.begin(), word.text.begin() + static_cast<long>(equals),
        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// The file name of the program an Exec line runs: its first word, without its folder. A
// command run through `env` names the program after the variables.
std::string programOf(std::string_view exec) {
    for (const ExecWord& word : execWords(exec)) {
        if ((!word.quoted && (word.text == "env" || word.text == "/usr/bin/env")) ||
            isAssignment(word))
            continue;
        return word.text.substr(word.text.rfind('/') + 1);
    }
    return {};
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
    // The user deletes a system's entry with a copy of it that says Hidden=true.
    bool deleted = false;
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
        else if (key == "NoDisplay")
            entry.hidden = value == "true";
        else if (key == "Hidden")
            deleted = value == "true";
    }
    entry.name = localName.empty() ? plainName : localName;
    if (!application || deleted || entry.name.empty())
        return std::nullopt;
    return entry;
}

std::string DesktopEntries::idOf(std::string_view below) {
    std::string id(below);
    std::replace(id.begin(), id.end(), '/', '-');
    if (id.ends_with(".desktop"))
        id.resize(id.size() - std::string_view(".desktop").size());
    return id;
}

std::string DesktopEntries::launchedId(std::string_view launched) {
    constexpr std::string_view applications = "/applications/";
    if (const auto folder = launched.rfind(applications); folder != launched.npos)
        return idOf(launched.substr(folder + applications.size()));
    return idOf(launched.substr(launched.rfind('/') + 1));
}

std::string DesktopEntries::nameOf(const std::vector<DesktopEntry>& entries, const AppClues& clues,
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
    const std::string launched = launchedId(clues.desktopFileId.value_or(""));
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
