#pragma once

#include "platform/x11/X11WindowProperties.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Xlib's connection type, declared here so callers need no X header.
struct _XDisplay;

namespace corvessa {

// What the window list tells of top-level windows (place, owner, title,
// class, layer, opacity), asked for every window before any answer is
// waited for: one wait however many windows there are. Asked one window and
// one fact after another, each of about a dozen waits a window took its turn
// behind any client keeping the server busy. The requests are checked: the
// error of a window gone meanwhile comes with its own reply and costs only
// that window; it never reaches Xlib's handler nor another check. Used on
// the thread that owns the connection.
class X11WindowFacts {
public:
    using WindowId = X11WindowProperties::WindowId;

    // A top-level window (under a reparenting window manager: the frame) and
    // the client window in it (the top-level itself where there is no frame).
    struct Candidate {
        WindowId topLevel = 0;
        WindowId client = 0;
    };
    struct Facts {
        WindowId client = 0;
        QRect pixels; // the top-level with its border, in root pixels
        int64_t ownerPid = 0;
        QString title;
        QString appName;
        int layer = 0;
        std::optional<double> alpha;
        bool onScreen = false;
    };

    // Sends every candidate's requests; nothing waits yet. Atoms interned
    // beforehand (X11WindowProperties::internAtoms) spare a wait each.
    X11WindowFacts(_XDisplay* display, WindowId root, std::vector<Candidate> candidates);
    // Answers not taken are dropped as they come.
    ~X11WindowFacts();
    X11WindowFacts(const X11WindowFacts&) = delete;
    X11WindowFacts& operator=(const X11WindowFacts&) = delete;

    // Waits once for every answer; the facts in the candidates' order. A
    // window whose geometry could not be read is left out; one destroyed
    // while it was read gives what was read. `waits` is raised by the wait.
    std::vector<Facts> take(int* waits);

private:
    struct Asked;

    _XDisplay* m_display;
    std::vector<Candidate> m_candidates;
    std::vector<Asked> m_asked; // empty once taken
};

} // namespace corvessa
