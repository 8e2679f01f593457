#pragma once

#include "support/LinuxTestSupport.h"

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

namespace talverin::test {

// Every key press and release on an X server, as any other client may hear them: raw events
// of all master devices on the root window of a connection of the watcher's own.
class RawKeyWatch {
public:
    struct Stroke {
        int keycode;
        bool down;
        bool operator==(const Stroke&) const = default;
        friend void PrintTo(const Stroke& stroke, std::ostream* out) {
            *out << stroke.keycode << (stroke.down ? " down" : " up");
        }
    };

    explicit RawKeyWatch(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
        int event = 0;
        int error = 0;
        if (!m_display || !XQueryExtension(m_display, "XInputExtension", &m_opcode, &event, &error))
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
        XSync(m_display, False);
        m_ready = true;
    }
    ~RawKeyWatch() {
        if (m_display)
            XCloseDisplay(m_display);
    }
    RawKeyWatch(const RawKeyWatch&) = delete;
    RawKeyWatch& operator=(const RawKeyWatch&) = delete;

    bool isReady() const { return m_ready; }
    const std::vector<Stroke>& heard() const { return m_heard; }

    // Reads strokes until `done` holds for what was heard, or `seconds` pass.
    bool waitUntil(const std::function<bool(const std::vector<Stroke>&)>& done, double seconds) {
        const double deadline = monotonicNow() + seconds;
        while (!done(m_heard)) {
            const double left = deadline - monotonicNow();
            if (left <= 0)
                return false;
            read(left);
        }
        return true;
    }

    // The first key pressed that is not `keycode`, once one has been heard.
    std::optional<int> firstOtherPress(int keycode) const {
        for (const auto& stroke : m_heard)
            if (stroke.down && stroke.keycode != keycode)
                return stroke.keycode;
        return std::nullopt;
    }

private:
    void read(double seconds) {
        if (XPending(m_display) == 0) {
            pollfd readable{ConnectionNumber(m_display), POLLIN, 0};
            ::poll(&readable, 1, static_cast<int>(seconds * 1000) + 1);
        }
        while (XPending(m_display) > 0) {
            XEvent event;
            XNextEvent(m_display, &event);
            XGenericEventCookie* cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != m_opcode ||
                !XGetEventData(m_display, cookie))
                continue;
            if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                m_heard.push_back({raw->detail, cookie->evtype == XI_RawKeyPress});
            }
            XFreeEventData(m_display, cookie);
        }
    }

    Display* m_display;
    int m_opcode = 0;
    bool m_ready = false;
    std::vector<Stroke> m_heard;
};

// Whether the keyboard map gives the key no symbol and no modifier: it types nothing.
inline bool isEmptyKey(Display* display, int keycode) {
    int perKey = 0;
    KeySym* symbols = XGetKeyboardMapping(display, static_cast<::KeyCode>(keycode), 1, &perKey);
    bool empty = symbols != nullptr;
    for (int i = 0; symbols && i < perKey; ++i)
        empty = empty && symbols[i] == NoSymbol;
    if (symbols)
        XFree(symbols);
    XModifierKeymap* modifiers = XGetModifierMapping(display);
    for (int i = 0; modifiers && i < 8 * modifiers->max_keypermod; ++i)
        empty = empty && modifiers->modifiermap[i] != keycode;
    if (modifiers)
        XFreeModifiermap(modifiers);
    return empty;
}

} // namespace talverin::test
