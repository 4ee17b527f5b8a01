#pragma once

#include "platform/x11/X11WindowFacts.h"

#include <vector>

// Xlib's connection type, declared here so callers need no X header.
struct _XDisplay;

namespace corvessa {

// The top-level windows of a screen for the window list: those the window
// manager stacks (its _NET_CLIENT_LIST_STACKING, each client with the frame
// holding it) or, without one, the root's mapped children that show
// something, each with the client inside (the window carrying WM_STATE, a
// few levels down at most). Every step asks for all windows at once, a level
// of the trees at a time: a handful of waits for the server whatever the
// number of windows (beside a client keeping the server busy, each wait is a
// turn behind it). Requests are checked, so a window gone meanwhile costs
// only that window. Used on the thread that owns the connection.
class X11WindowList {
public:
    using WindowId = X11WindowProperties::WindowId;

    // Bottom to top. `waits` is raised by the waits for the server.
    static std::vector<X11WindowFacts::Candidate> candidates(_XDisplay* display, WindowId root, int* waits);
    // The candidates' facts, front to back.
    static std::vector<X11WindowFacts::Facts> read(_XDisplay* display, WindowId root, int* waits);
};

} // namespace corvessa
