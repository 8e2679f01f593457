#pragma once

#include <functional>
#include <optional>
#include <string>

struct _XDisplay;

namespace talverin {

// What the X server and the window manager say about a window, read on the caller's
// connection. Windows are Xlib's ids; 0 is none.
namespace XWindows {

// One CARDINAL or WINDOW value of a window's property (`type` is the atom XA_CARDINAL or
// XA_WINDOW); nothing when it is not set.
std::optional<unsigned long> longProperty(_XDisplay* display, unsigned long window,
                                          const char* name, unsigned long type);
// The window manager's own window, which it names on the root (_NET_SUPPORTING_WM_CHECK);
// 0 without a window manager.
unsigned long windowManagersWindow(_XDisplay* display);
// Calls `visit` for `window` and then each of its ancestors below the root, until it answers
// true. The windows may belong to another client, which may destroy them at any moment: the
// walk ignores the errors that brings, and ends where a window is gone.
void walkUp(_XDisplay* display, unsigned long window,
            const std::function<bool(unsigned long window)>& visit);

// WM_CLASS: the instance name and the class name, each when set.
struct ClassHint {
    std::optional<std::string> instanceName;
    std::optional<std::string> className;
};
// Nothing when the window has no WM_CLASS.
std::optional<ClassHint> classHint(_XDisplay* display, unsigned long window);

} // namespace XWindows

} // namespace talverin
