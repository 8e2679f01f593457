#include "TalverinInsert/ContextRules.h"

#include "TalverinInsert/AppIdentity.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace talverin {

namespace {

template <std::size_t N>
bool member(const std::array<std::string_view, N>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

constexpr std::array<std::string_view, 4> textRoles{"AXTextField", "AXTextArea", "AXComboBox",
                                                    "AXSearchField"};

constexpr std::array<std::string_view, 18> nonTextValueRoles{
    "AXSlider",         "AXCheckBox",       "AXRadioButton",
    "AXIncrementor",    "AXColorWell",      "AXPopUpButton",
    "AXScrollBar",      "AXSplitter",       "AXDisclosureTriangle",
    "AXValueIndicator", "AXLevelIndicator", "AXProgressIndicator",
    "AXMenuButton",     "AXButton",         "AXStepper",
    "AXDateTimeArea",   "AXTimeField",      "AXDateField"};

constexpr std::array<std::string_view, 6> genericRoles{
    "AXGroup", "AXWindow", "AXWebArea", "AXScrollArea", "AXSplitGroup", "AXLayoutArea"};

constexpr std::array<std::string_view, 2> blindRoles{"AXUnknown", "AXApplication"};

// Controls besides those with a value: what a space or a letter would press, pick or follow.
constexpr std::array<std::string_view, 11> pickedRoles{
    "AXMenuItem", "AXMenuBarItem", "AXMenu",    "AXMenuBar", "AXLink",    "AXRow",
    "AXCell",     "AXList",        "AXOutline", "AXTable",   "AXTabGroup"};

// Where a terminal that is on the bus without its text (QTerminal), or an editor that draws
// its own (Emacs), has the focus: a container, or an element of no known kind.
constexpr std::array<std::string_view, 2> textSurfaceRoles{"AXGroup", "AXUnknown"};

constexpr std::string_view secureTextField = "AXSecureTextField";

} // namespace

bool ContextRules::isTextRole(std::string_view role) {
    return member(textRoles, role);
}
bool ContextRules::isNonTextValueRole(std::string_view role) {
    return member(nonTextValueRoles, role);
}
bool ContextRules::isGenericRole(std::string_view role) {
    return member(genericRoles, role);
}
bool ContextRules::isBlindRole(std::string_view role) {
    return member(blindRoles, role);
}

bool ContextRules::isControlRole(std::string_view role) {
    return member(nonTextValueRoles, role) || member(pickedRoles, role);
}

bool ContextRules::isTerminal(const std::optional<std::string>& role) {
    return role == terminalRole;
}

ContextRules::TextTaking ContextRules::textTaking(const std::optional<std::string>& role,
                                                  const std::optional<std::string>& subrole,
                                                  ProgramKind program) {
    // A terminal may well accept a value, but what is typed there runs as commands.
    if (isTerminal(role))
        return TextTaking::keys;
    if ((role && isTextRole(*role)) || subrole == "AXSearchField")
        return TextTaking::field;
    if (program == ProgramKind::keysOnly && role && member(textSurfaceRoles, *role))
        return TextTaking::keys;
    if (!role || isBlindRole(*role))
        return TextTaking::unsaid;
    return TextTaking::none;
}

namespace {

// Whether the program's name or its window's class, lower-cased, is one of `names`.
template <std::size_t N>
bool programIn(const std::array<std::string_view, N>& names, const RunningApplication& app) {
    const auto lowered = [](std::string name) {
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return name;
    };
    const auto listed = [&](const std::optional<std::string>& name) {
        return name && member(names, lowered(*name));
    };
    return listed(app.programName) || listed(app.windowClass);
}

} // namespace

bool ContextRules::isTerminalProgram(const RunningApplication& app) {
    // Program names and window classes (lower-cased) of the terminals Debian ships; the class
    // covers a terminal started under another program's name.
    static constexpr std::array<std::string_view, 24> terminals{
        "xterm",          "uxterm",        "koi8rxterm",  "lxterm",        "rxvt",
        "urxvt",          "rxvt-unicode",  "st",          "st-256color",   "kitty",
        "alacritty",      "gnome-terminal", "gnome-terminal-server", "konsole",
        "xfce4-terminal", "terminator",    "tilix",       "lxterminal",    "mate-terminal",
        "sakura",         "terminology",   "qterminal",   "eterm",         "wezterm-gui",
    };
    return programIn(terminals, app);
}

bool ContextRules::isSelfDrawingEditor(const RunningApplication& app) {
    // The program is an alternative that names its build; the window's class is "Emacs".
    static constexpr std::array<std::string_view, 5> editors{
        "emacs", "emacs-gtk", "emacs-lucid", "emacs-nox", "emacs-pgtk"};
    return programIn(editors, app);
}

ContextRules::ProgramKind ContextRules::programKind(const RunningApplication& app) {
    return isTerminalProgram(app) || isSelfDrawingEditor(app) ? ProgramKind::keysOnly
                                                              : ProgramKind::ordinary;
}

bool ContextRules::isSecureField(const std::optional<std::string>& role,
                                 const std::optional<std::string>& subrole) {
    return subrole == secureTextField || role == secureTextField;
}

const std::array<std::string_view, 9> WebEngines::chromiumPrefixes{
    "com.google.Chrome",
    "org.chromium.Chromium",
    "com.microsoft.edgemac",
    "com.brave.Browser",
    "company.thebrowser.",
    "com.vivaldi.Vivaldi",
    "com.operasoftware.Opera",
    "ru.yandex.desktop.yandex-browser",
    "com.yandex.desktop.yandex-browser",
};

const std::string_view WebEngines::electronMarker =
    "Contents/Frameworks/Electron Framework.framework";

const std::array<std::string_view, 6> WebEngines::manualAccessibilitySkipped{
    "com.microsoft.VSCode",          "com.microsoft.VSCodeInsiders",  "com.vscodium",
    "com.vscodium.VSCodiumInsiders", "com.todesktop.230313mzl4w4u92", "com.exafunction.windsurf",
};

bool WebEngines::isManualAccessibilitySkipped(const std::optional<std::string>& bundleID) {
    return bundleID && member(manualAccessibilitySkipped, *bundleID);
}

WebEngine WebEngines::classify(const std::optional<std::string>& bundleID,
                               const std::optional<std::string>& bundleLocation) {
    if (bundleID)
        for (std::string_view prefix : chromiumPrefixes)
            if (bundleID->starts_with(prefix))
                return WebEngine::chromium;
    if (!bundleLocation)
        return WebEngine::none;
    std::error_code error;
    const auto marker = std::filesystem::path(*bundleLocation) / std::string(electronMarker);
    // On Linux the bundle folder is the executable's, where Electron keeps the application's
    // code instead of a framework.
    return std::filesystem::exists(marker, error) || AppIdentity::holdsElectronApp(*bundleLocation)
               ? WebEngine::electron
               : WebEngine::none;
}

} // namespace talverin
