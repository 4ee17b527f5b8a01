#pragma once

#include <QRect>
#include <QSize>

#include <optional>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11CaptureDisplay.h"

namespace corvessa {

// The wallpaper a desktop publishes on the root (_XROOTPMAP_ID, else
// ESETROOT_PMAP_ID, as feh and most setters leave it) and whether the screen
// shows it. xsetroot -solid paints the root anew and leaves the property
// naming the old pixmap: the server then shows the root's own colour, while a
// compositing manager (xcompmgr, picom) goes on drawing the published pixmap
// as the desktop. So the pixmap is trusted as long as what the screen showed
// of the desktop does not say otherwise. Owned by the capture thread.
class X11PublishedWallpaper {
public:
    explicit X11PublishedWallpaper(const X11CaptureDisplay& display);

    // Reads the property again; a new pixmap is trusted until seen otherwise.
    void load(X11ErrorTrap& trap);
    // load() in steps, so that other requests go with its two waits: asks
    // for the properties (sent with the caller's next flush); takes them and
    // asks for the pixmap's size; takes it.
    void ask();
    void takeAndAskSize(X11ErrorTrap& trap);
    void takeSize(X11ErrorTrap& trap);
    // Whether `property` of the root names the wallpaper.
    bool isProperty(Atom property) const { return property == m_rootPmapAtom || property == m_esetrootAtom; }

    // The published pixmap, shown or not (0 when none, or not of the root's
    // depth), and the root pixels it covers.
    Pixmap pixmap() const { return m_pixmap; }
    QRect rect() const { return m_pixmap ? QRect(QPoint(0, 0), m_size) : QRect(); }
    // Whether the screen shows it.
    bool shown() const { return m_pixmap && m_shown; }

    // What the screen showed of the desktop matches the pixmap or not;
    // nothing when too little of it was seen to tell. Logged once a pixmap
    // when it is found not shown.
    void seen(std::optional<bool> matches);
    // A compositing manager came or went: they draw the published pixmap, and
    // the server without one the root's own background, which may be it.
    void trustAgain() { m_shown = true; }

private:
    const X11CaptureDisplay& m_display;
    Atom m_rootPmapAtom = None;
    Atom m_esetrootAtom = None;
    Pixmap m_pixmap = 0; // the desktop's, not ours to free
    QSize m_size;
    bool m_shown = true;
    Pixmap m_told = 0; // the last pixmap found not shown, in the log
    unsigned int m_askedProperties[2] = {0, 0}; // while asked, _XROOTPMAP_ID's and ESETROOT_PMAP_ID's
    unsigned int m_askedSize = 0; // while asked
};

} // namespace corvessa
