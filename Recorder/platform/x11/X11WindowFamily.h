#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Xlib's connection type, declared here so callers need no X header.
struct _XDisplay;

namespace corvessa {

// Top-level windows' families (the window manager's frame, the client in it
// and their children) and the process ids they carry, asked for a whole level
// of every tree at once and for every pid at once: a few waits for the server
// however many windows there are (openbox's frame alone has dozens), where
// asking one by one waits once a window, each time behind any client that
// keeps the server busy. Windows may be gone meanwhile: their answers are
// errors, taken here with the replies (checked requests), that never reach
// Xlib's handler nor a trap's later check. Used on the thread that owns the connection.
class X11WindowFamily {
public:
    using WindowId = unsigned long; // an X window id (XID)

    // For each of `tops`, the window and its descendants down to `depth`
    // levels, at most `limit` of them, top down. `waits` is raised by the
    // waits for the server.
    static std::vector<std::vector<WindowId>> members(_XDisplay* display, const std::vector<WindowId>& tops, int depth,
                                                      size_t limit, int* waits);
    // Each window's _NET_WM_PID; 0 where unset or gone.
    static std::vector<int64_t> pids(_XDisplay* display, const std::vector<WindowId>& windows, int* waits);
};

} // namespace corvessa
