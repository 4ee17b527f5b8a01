#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Xlib's connection type, declared here so callers need no X header.
struct _XDisplay;

namespace corvessa {

// What clients and the window manager publish on X windows, and how the
// window list and the capture stream decode it. Any window may be gone by the
// time it is asked about: callers of the reads hold an X11ErrorTrap, and a
// failed read gives the empty answer.
class X11WindowProperties {
public:
    using WindowId = unsigned long; // an X window id (XID)

    // The direct children of a window, bottom to top.
    static std::vector<WindowId> children(_XDisplay* display, WindowId window);
    // The ancestor of `window` whose parent is the root (under a reparenting
    // window manager: the frame); the window itself when it is a top-level; 0
    // when the window is gone or is the root.
    static WindowId topLevel(_XDisplay* display, WindowId window, WindowId root);
    // The same for many windows, in their order: every window is asked a level
    // before any answer is waited for, so the walk waits as often as the
    // deepest tree is deep, however many windows there are (walked one window
    // after another, each level of each was a turn behind any client keeping
    // the server busy). The requests are checked: a window gone midway gets 0
    // and costs only itself, its error never reaching Xlib's handler nor
    // another check's trap. `waits` is raised by each wait.
    static std::vector<WindowId> topLevels(_XDisplay* display, WindowId root, const std::vector<WindowId>& windows,
                                           int* waits);

    // A property's value as the server gave it: its type (0 when unset or
    // gone), its format, and its items, format-32 items as longs.
    struct Value {
        unsigned long type = 0;
        int format = 0;
        QByteArray bytes;                 // format 8
        std::vector<unsigned long> longs; // format 32
    };
    // _NET_WM_PID; 0 when unset.
    static int64_t pidOf(const Value& pid);
    // _NET_WM_WINDOW_OPACITY as 0 … 1; nothing when unset.
    static std::optional<double> opacityOf(const Value& opacity);
    // _NET_WM_NAME (UTF-8) or WM_NAME in whatever encoding it carries.
    static QString textOf(_XDisplay* display, const Value& name);
    // The class part of WM_CLASS ("Firefox" of "Navigator", "Firefox").
    static QString classNameOf(const Value& wmClass);
    // Stacking layer for the window list, from a client's _NET_WM_WINDOW_TYPE
    // and _NET_WM_STATE: 0 normal, above-normal windows higher (kept above 3,
    // docks 20, popups and override-redirect windows 101), the desktop and
    // kept-below windows lower.
    static int layerOf(_XDisplay* display, const Value& types, const Value& states, bool overrideRedirect);
    // Interns, in one wait, every atom the window list asks for or compares
    // with, so that the calls after find them in Xlib's cache.
    static void internAtoms(_XDisplay* display);

    // The window manager's _NET_WORKAREA for the current desktop (root pixels,
    // y down): the screen less its panels and docks; empty when none is published.
    static QRect workArea(_XDisplay* display, WindowId root);
};

} // namespace corvessa
