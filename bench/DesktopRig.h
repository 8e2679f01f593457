#pragma once

// What the benchmarks on a desktop of their own share: an X server, accessibility bus and main
// loop, and a Chromium page of one textarea whose field they read or paste into.
#include "TalverinInsert/AXCast.h"
#include "TalverinInsert/AXSession.h"
#include "TalverinInsert/AccessibilityBackend.h"
#include "TalverinInsert/linux/AccessibleDesktop.h"
#include "TalverinInsert/linux/RealPrograms.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace talverin::bench {

// An X server and an accessibility bus of the benchmark's own, with its main loop.
struct BenchDesktop {
    // `screen` is the X server's size and depth.
    explicit BenchDesktop(const char* screen = "640x480x24") : server(screen) {}

    // What is missing for a read; null when nothing is.
    const char* missing() {
        if (server.display().empty())
            return "no Xvfb";
        desktop = std::make_unique<test::AccessibleDesktop>(server.display());
        if (!desktop->waitForLauncher() || !desktop->enableAccessibility() ||
            !desktop->startRegistry())
            return "no accessibility bus";
        return nullptr;
    }

    test::RealTimeLoop loop;
    test::PrivateXServer server;
    std::unique_ptr<test::AccessibleDesktop> desktop;
};

// The text as base64, so that a page can carry it in a script whatever it holds.
inline std::string base64(const std::string& text) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(text[i]) << 16) |
                           (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out += digits[(v >> shift) & 63];
    }
    if (i < text.size()) {
        unsigned v = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            v |= static_cast<unsigned char>(text[i + 1]) << 8;
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += i + 1 < text.size() ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Chromium showing a page in `folder` whose one textarea holds `text`, focused, with the caret
// at its end. A browser's page has the keyboard focus only in a window that a window manager
// focused, so one runs beside it; both end with this.
class ChromiumTextarea {
public:
    ChromiumTextarea(const std::string& folder, const std::string& text)
        : m_windowManager({"openbox", "--sm-disable"}),
          m_browser({"chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                     "--password-store=basic", "--user-data-dir=" + folder + "/profile",
                     "file://" + writePage(folder + "/page.html", text)}) {}

    // Waits until the focused field holds at least `characters` characters as `backend` reads
    // it: the page has built its tree and the text is in. The field, or nothing when it did not
    // within `seconds`.
    static AXElement waitForField(AccessibilityBackend& backend, std::int64_t characters,
                                  double seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            AXSession session(backend, 1000, std::nullopt);
            if (const auto app = session.focusedApplication())
                if (AXElement field = session.focusedElement(app->element))
                    // Chromium counts one position more: the end of the textarea's last line.
                    if (AXCast::number(session.copy(field, "AXNumberOfCharacters")).value_or(0) >=
                        characters)
                        return field;
            if (std::chrono::steady_clock::now() > until)
                return nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }

private:
    static std::string writePage(const std::string& path, const std::string& text) {
        if (FILE* file = std::fopen(path.c_str(), "w")) {
            std::string html = "<!doctype html><meta charset=\"utf-8\"><textarea id=f "
                               "style=\"width:100vw;height:90vh\"></textarea><script>"
                               "const f=document.getElementById('f');f.value=";
            html += "atob('" + base64(text) + "')";
            html += ";f.value=new TextDecoder().decode(Uint8Array.from(f.value,c=>c.charCodeAt(0)));"
                    "f.focus();f.setSelectionRange(f.value.length,f.value.length);</script>";
            std::fwrite(html.data(), 1, html.size(), file);
            std::fclose(file);
        }
        return path;
    }

    test::RealProgram m_windowManager;
    test::RealProgram m_browser;
};

} // namespace talverin::bench
