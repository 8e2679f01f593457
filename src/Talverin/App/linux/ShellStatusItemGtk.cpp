/*
 * Builds and drives the shell's status item. installStatusItem makes it over the session bus with
 * menu texts in the user's language, sends its presses and menu entries to the popover and the
 * shell's callbacks, and shows the idle icon. setStatusIcon renders an image at the status size,
 * tinted for the desktop theme. pixmapOf turns the rendered pixels into straight-alpha bytes,
 * alpha first, for the item. learningChanged has the item bring its learning entry up to date.
 */
#include "Talverin/App/linux/ShellWindowsGtk.h"

#include "Talverin/App/L10n.h"
#include "Talverin/App/linux/DesktopThemeGtk.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace talverin {

namespace {

StatusItemSni::Texts menuTexts() {
    if (L10n::isRussian())
        return {"Автоматически запоминать исправления", "Разрешения и настройка…",
                "Открыть журнал", "Выйти из Talverin"};
    return {"Learn word corrections automatically", "Permissions and Setup…", "Open Log",
            "Quit Talverin"};
}

// The glyph's colour: white on a dark theme, black otherwise.
MenuBarIcon::Tint themeTint() {
    // When the desktop's preference cannot be read, the glyph is white.
    return DesktopThemeGtk::isDark().value_or(true) ? MenuBarIcon::Tint::white : MenuBarIcon::Tint::black;
}

} // namespace

void ShellWindowsGtk::installStatusItem() {
    m_statusItem = std::make_unique<StatusItemSni>(m_bus, menuTexts());
    m_statusItem->onActivate = [this](int x, int y) { activate(x, y); };
    // Hosts that ignore the menu get the popover instead of nothing.
    m_statusItem->onContextMenu = [this](int x, int y) { activate(x, y); };
    // With no learningIsOn callback set, the menu shows learning as on.
    m_statusItem->learningIsOn = [this] { return !learningIsOn || learningIsOn(); };
    m_statusItem->onToggleLearning = [this] {
        if (onToggleLearning)
            onToggleLearning();
    };
    m_statusItem->onOpenOnboarding = [this] {
        if (onOpenOnboarding)
            onOpenOnboarding();
    };
    m_statusItem->onOpenLog = [this] { openLog(); };
    m_statusItem->onQuit = [this] {
        if (onQuit)
            onQuit();
    };
    setStatusIcon(MenuBarIcon::image(MenuBarIcon::Idle{}));
}

void ShellWindowsGtk::setStatusIcon(const MenuBarIcon::Image& image) {
    if (!m_statusItem)
        return;
    auto icon = pixmapOf(image, themeTint());
    // An empty render leaves the current icon as it is rather than clearing it.
    if (!icon.argb.empty())
        m_statusItem->setIcon(std::move(icon));
}

StatusItemSni::Pixmap ShellWindowsGtk::pixmapOf(const MenuBarIcon::Image& image,
                                                MenuBarIcon::Tint tint) {
    const int size = statusIconPixels;
    const std::vector<std::uint32_t> pixels = image.render(size, tint);
    if (pixels.empty())
        return {};
    StatusItemSni::Pixmap icon{size, size, std::vector<std::uint8_t>(pixels.size() * 4)};
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const std::uint32_t pixel = pixels[i];
        const std::uint32_t alpha = pixel >> 24;
        // Cairo's pixels are premultiplied; the panels take straight alpha.
        auto channel = [&](int shift) -> std::uint8_t {
            const std::uint32_t value = (pixel >> shift) & 0xFF;
            // A premultiplied value of 64 at alpha 128 gives (64*255+64)/128 = 128. Adding alpha/2
            // rounds to nearest, min clamps to 255, and alpha 0 yields 0 without dividing.
            return alpha == 0 ? 0 : static_cast<std::uint8_t>(std::min<std::uint32_t>(
                                        255, (value * 255 + alpha / 2) / alpha));
        };
        std::uint8_t* p = &icon.argb[i * 4];
        p[0] = static_cast<std::uint8_t>(alpha); // alpha first: network byte order
        p[1] = channel(16);
        p[2] = channel(8);
        p[3] = channel(0);
    }
    return icon;
}

void ShellWindowsGtk::learningChanged() {
    if (m_statusItem)
        m_statusItem->learningChanged();
}

} // namespace talverin
