#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Xlib's connection type, declared here so callers need no X header.
struct _XDisplay;

namespace corvessa {

// Top-level windows' families (the window manager's frame, the client in it
// and their children) and the process ids they carry, asked for a whole level
// of every tree at once, each level's pids with the next level's children: a
// few waits for the server however many windows there are (openbox's frame
// alone has dozens), and one for windows without children, where asking one
// by one waits once a window, each time behind any client that keeps the
// server busy. Windows may be gone meanwhile: their answers are errors, taken
// here with the replies (checked requests), that never reach Xlib's handler
// nor a trap's later check. Used on the thread that owns the connection.
class X11WindowFamily {
public:
    using WindowId = unsigned long; // an X window id (XID)

    // A window and how many levels of its descendants to take.
    struct Ask {
        WindowId top = 0;
        int depth = 0;
    };
    struct Family {
        std::vector<WindowId> members; // the window first, then level by level
        std::vector<int64_t> pids;     // _NET_WM_PID of the first members (0 where unset or gone)
    };

    // For each ask, at most `limit` members and the pids of the first
    // `pidLimit` of them. Requests the caller sent before are answered by
    // the first wait. `waits` is raised by the waits for the server.
    static std::vector<Family> read(_XDisplay* display, const std::vector<Ask>& asks, size_t limit, size_t pidLimit,
                                    int* waits);
};

} // namespace corvessa
