#include "platform/core/RecorderLog.h"
#include "platform/x11/X11WindowProperties.h"

#include <QString>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11PixelReader.h"
#include "platform/x11/X11PublishedWallpaper.h"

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
    m_pixmap = X11WindowProperties::rootPixmap(m_display.get(), m_display.root());
    m_size = {};
    m_shown = true;
    if (!m_pixmap)
        return;
    const auto geometry = X11PixelReader::geometry(trap, m_display.get(), m_pixmap);
    if (!geometry || geometry->depth != m_display.rootDepth()) {
        m_pixmap = 0;
        return;
    }
    m_size = geometry->size;
}

void X11PublishedWallpaper::seen(std::optional<bool> matches)
{
    if (!matches || !m_pixmap)
        return;
    m_shown = *matches;
    if (m_shown || m_told == m_pixmap)
        return;
    m_told = m_pixmap;
    RecorderLog::write(QStringLiteral("[capture] the wallpaper the root names (pixmap 0x%1) is not what the screen "
                                      "shows, as after xsetroot: the desktop as shown goes under our windows")
                           .arg(m_pixmap, 0, 16));
}

} // namespace corvessa
