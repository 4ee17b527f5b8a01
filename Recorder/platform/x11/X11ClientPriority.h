#pragma once

// Xlib's connection type, declared here so callers need no X header.
struct _XDisplay;

namespace corvessa {

// Where the X server serves a connection's requests among other clients'. Its
// scheduler gives a client that keeps it busy (a terminal flooding text, a
// browser animating) turn after turn, and a request of another client waits
// behind them: a screen read misses its slot, a pointer position comes late.
// A client may raise its own priority (the SYNC extension) and is then served
// first whenever it has requests; the capture and the pointer, then our own
// windows, ask little of the server and must have it on time. Where the
// server has no SYNC, a connection waits its turn as any other. Called on the
// connection's thread.
class X11ClientPriority {
public:
    X11ClientPriority() = delete;

    // Above every other client's (0 unless one raised its own): what the
    // movie shows (the screen's pictures, the pointer's positions) before our
    // own windows, and those before the rest.
    enum class Level { windows = 1, movie = 2 };

    // Asks to be served first on `display`: one wait, for the extension.
    static void raise(_XDisplay* display, Level level);
    // The connection's priority; 0 where the server has no SYNC.
    static int of(_XDisplay* display);
};

} // namespace corvessa
