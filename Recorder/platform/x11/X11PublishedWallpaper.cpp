/*
 * Finds the wallpaper pixmap the desktop names on the root window and tracks whether the screen
 * shows it. The constructor interns both property atoms. load(), or the caller-driven ask(),
 * takeAndAskSize() and takeSize() steps, reads the two properties, keeps the first nonzero pixmap
 * and fetches its size, dropping it when its depth differs from the root's. seen() then sets
 * whether that pixmap counts as shown.
 */
#include "platform/core/RecorderLog.h"
#include "platform/x11/X11WindowProperties.h"

#include <QString>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11PublishedWallpaper.h"
#include "platform/x11/X11XcbReply.h"

#include <X11/Xatom.h>

#include <utility>

namespace corvessa {

X11PublishedWallpaper::X11PublishedWallpaper(const X11CaptureDisplay& display) : m_display(display)
{
    // Both in one wait: each is a whole turn behind a client flooding the server.
    char* names[] = {const_cast<char*>("_XROOTPMAP_ID"), const_cast<char*>("ESETROOT_PMAP_ID")};
    Atom atoms[2] = {None, None};
    XInternAtoms(display.get(), names, 2, False, atoms);
    m_rootPmapAtom = atoms[0];
    m_esetrootAtom = atoms[1];
}

void X11PublishedWallpaper::load(X11ErrorTrap& trap)
{
    ask();
    // The flush sends both property requests before the first wait, so their replies come back
    // together.
    xcb_flush(XGetXCBConnection(m_display.get()));
    takeAndAskSize(trap);
    takeSize(trap);
}

void X11PublishedWallpaper::ask()
{
    xcb_connection_t* c = XGetXCBConnection(m_display.get());
    m_askedProperties[0] = askXcbProperty(c, m_display.root(), m_rootPmapAtom, XA_PIXMAP, 1);
    m_askedProperties[1] = askXcbProperty(c, m_display.root(), m_esetrootAtom, XA_PIXMAP, 1);
}

void X11PublishedWallpaper::takeAndAskSize(X11ErrorTrap& trap)
{
    xcb_connection_t* c = XGetXCBConnection(m_display.get());
    bool waited = false;
    m_pixmap = 0;
    // _XROOTPMAP_ID's reply is taken first, so it wins when both properties name a pixmap; each
    // sequence is zeroed as it is taken.
    for (unsigned int& asked : m_askedProperties) {
        const auto values =
            xcbPropertyValue(takeXcbReply<xcb_get_property_reply_t>(c, std::exchange(asked, 0), &waited)).longs;
        if (!m_pixmap && !values.empty() && values.front() != 0)
            m_pixmap = values.front();
    }
    if (waited)
        trap.countRoundTrip(); // the second came with the first
    m_size = {};
    // A freshly read pixmap counts as shown until seen() says otherwise.
    m_shown = true;
    if (m_pixmap)
        m_askedSize = xcb_get_geometry(c, xcb_drawable_t(m_pixmap)).sequence;
}

void X11PublishedWallpaper::takeSize(X11ErrorTrap& trap)
{
    if (!m_askedSize)
        return;
    bool waited = false;
    const auto geometry = takeXcbReply<xcb_get_geometry_reply_t>(XGetXCBConnection(m_display.get()),
                                                                 std::exchange(m_askedSize, 0), &waited);
    if (waited)
        trap.countRoundTrip();
    // A failed geometry reply or a depth other than the root's drops the pixmap, so pixmap() and
    // rect() report none.
    if (!geometry || geometry->depth != m_display.rootDepth()) {
        m_pixmap = 0;
        return;
    }
    m_size = QSize(geometry->width, geometry->height);
}

void X11PublishedWallpaper::seen(std::optional<bool> matches)
{
    // Without a verdict or a pixmap, m_shown stays as it was.
    if (!matches || !m_pixmap)
        return;
    m_shown = *matches;
    // m_told limits the log to one line per pixmap: a repeated mismatch of the same pixmap writes
    // nothing.
    if (m_shown || m_told == m_pixmap)
        return;
    m_told = m_pixmap;
    RecorderLog::write(QStringLiteral("[capture] the wallpaper the root names (pixmap 0x%1) is not what the screen "
                                      "shows, as after xsetroot: the desktop as shown goes under our windows")
                           .arg(m_pixmap, 0, 16));
}

} // namespace corvessa
