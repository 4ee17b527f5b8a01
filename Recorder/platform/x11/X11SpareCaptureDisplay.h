#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11CaptureDisplay.h"

namespace corvessa {

// The next capture stream's connection, opened ahead on a thread of its own:
// connecting and asking for the extensions a stream needs waits about ten
// times for the server, one extension library after another (each asks on
// its first use, so they cannot be asked together), and beside a busy client
// each wait is a turn behind it: up to a second and a half as a recording
// starts. A stream takes it, and the one after is opened once that stream
// stops: opened beside the stream's start, its waits would take turns at the
// server with the start's own. Xlib keeps the root's size as it was when the
// connection was opened, so the connection hears of the screen's new sizes
// while it waits, and is brought up to date as it is taken: a monitor added
// or switched on meanwhile lies outside the size it knew. An opening still
// under way as the program exits is waited for (at most exitWaitMs: a server
// that does not answer would hold the exit) before the libraries' own
// clean-up frees Xlib's locks under it, and none starts from then on.
// Callable from any thread; the connection belongs to the thread that took it.
class X11SpareCaptureDisplay {
public:
    // displayName: the X display, e.g. ":1"; empty means $DISPLAY.
    explicit X11SpareCaptureDisplay(QString displayName);
    // Waits for a connection still being opened: a server going away
    // meanwhile would end the program from within Xlib's opening.
    ~X11SpareCaptureDisplay();
    X11SpareCaptureDisplay(const X11SpareCaptureDisplay&) = delete;
    X11SpareCaptureDisplay& operator=(const X11SpareCaptureDisplay&) = delete;

    // Opens one unless one is open or being opened.
    void openAhead();
    // The connection opened ahead (waiting for it while it is still being
    // opened); nothing when none was, it could not be opened or its server
    // went away meanwhile: the caller opens one itself and learns why.
    std::optional<X11CaptureDisplay> take();
    // How many openings were started so far.
    int openings() const;

    // As the program exits: how long an opening still under way is waited for.
    static constexpr int exitWaitMs = 3000;

private:
    static void joinAllAtExit();
    void joinOpening();
    static void watchRootSize(X11CaptureDisplay& display);
    static void catchUpRootSize(X11CaptureDisplay& display);

    const QString m_displayName;
    mutable std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_opening = false;
    std::optional<X11CaptureDisplay> m_display; // open and ready, once opened
    std::thread m_thread; // the last one that opened one
    int m_openings = 0;
};

} // namespace corvessa
