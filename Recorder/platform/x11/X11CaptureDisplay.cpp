#include "platform/x11/X11CaptureDisplay.h"

#include "platform/x11/X11ClientPriority.h"

#include <iterator>

#include <X11/extensions/shape.h>
#include <X11/Xlib-xcb.h>

namespace corvessa {

bool X11CaptureDisplay::isLost() const
{
    if (X11ConnectionLoss::isLost(m_connection.get()))
        return true;
    if (!m_connection || xcb_connection_has_error(XGetXCBConnection(m_connection.get())) == 0)
        return false;
    // XCB beneath saw the server go (a checked reply that never came) before
    // Xlib did. Xlib is let see it here, where it waits for no reply, as it
    // would at its next look for events: a call of its that waits for a
    // reply, or frees a resource, would meet the loss halfway and crash.
    XEventsQueued(m_connection.get(), QueuedAfterReading);
    return true;
}

std::optional<RecorderError> X11CaptureDisplay::open(const QString& displayName)
{
    m_connection = openX11Display(displayName);
    if (!m_connection) {
        return screenCaptureError(ScreenCaptureErrorCode::ServerUnavailable,
                                  QStringLiteral("Can't connect to the X display."));
    }
    Display* dpy = m_connection.get();
    // First, so that the waits below are short too: beside a client that
    // keeps the server busy, a read would otherwise wait behind its requests.
    X11ClientPriority::raise(dpy, X11ClientPriority::Level::movie);
    m_screen = DefaultScreen(dpy);
    m_root = RootWindow(dpy, m_screen);
    m_rootVisual = DefaultVisual(dpy, m_screen);
    m_rootDepth = DefaultDepth(dpy, m_screen);

    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 4;
    if (!XCompositeQueryExtension(dpy, &event, &error) || !XCompositeQueryVersion(dpy, &major, &minor) ||
        (major == 0 && minor < 2)) {
        return screenCaptureError(ScreenCaptureErrorCode::ExtensionMissing,
                                  QStringLiteral("The X server has no Composite extension (0.2 or later)."));
    }
    major = 1;
    minor = 1;
    if (!XDamageQueryExtension(dpy, &m_damageEvent, &error) || !XDamageQueryVersion(dpy, &major, &minor)) {
        return screenCaptureError(ScreenCaptureErrorCode::ExtensionMissing,
                                  QStringLiteral("The X server has no Damage extension."));
    }
    major = 5;
    minor = 0;
    if (!XFixesQueryExtension(dpy, &m_fixesEvent, &error) || !XFixesQueryVersion(dpy, &major, &minor) || major < 2) {
        return screenCaptureError(ScreenCaptureErrorCode::ExtensionMissing,
                                  QStringLiteral("The X server has no XFixes extension (2.0 or later)."));
    }
    // Captured pixels are read as 32-bit BGRX.
    if (ImageByteOrder(dpy) != LSBFirst || (m_rootDepth != 24 && m_rootDepth != 32) ||
        m_rootVisual->red_mask != 0xff0000 || m_rootVisual->green_mask != 0xff00 || m_rootVisual->blue_mask != 0xff) {
        return screenCaptureError(ScreenCaptureErrorCode::StartFailed,
                                  QStringLiteral("The X display's pixel format is not supported (24-bit colour "
                                                 "in 32-bit little-endian pixels is needed)."));
    }
    m_shm = XShmQueryExtension(dpy);
    int randrError = 0;
    if (!XRRQueryExtension(dpy, &m_randrEvent, &randrError))
        m_randrEvent = -1;
    m_shapeEvent = XShapeQueryExtension(dpy, &event, &error) ? event : -1;
    // The atoms the session's parts ask for (the compositing manager's
    // selection, the published wallpaper, a window's pid), in one wait: Xlib
    // keeps them, so the parts' own asking waits for nothing, each a turn
    // behind a busy client as a recording starts.
    QByteArray manager = "_NET_WM_CM_S" + QByteArray::number(m_screen);
    char* names[] = {manager.data(), const_cast<char*>("_XROOTPMAP_ID"), const_cast<char*>("ESETROOT_PMAP_ID"),
                     const_cast<char*>("_NET_WM_PID")};
    Atom atoms[std::size(names)] = {};
    XInternAtoms(dpy, names, int(std::size(names)), False, atoms);
    return std::nullopt;
}

Visual* X11CaptureDisplay::visual(unsigned long id) const
{
    const Screen* screen = ScreenOfDisplay(m_connection.get(), m_screen);
    for (int d = 0; d < screen->ndepths; ++d) {
        const Depth& depth = screen->depths[d];
        for (int v = 0; v < depth.nvisuals; ++v) {
            if (depth.visuals[v].visualid == id)
                return &depth.visuals[v];
        }
    }
    return nullptr;
}

QSize X11CaptureDisplay::rootSize() const
{
    Display* dpy = m_connection.get();
    return QSize(DisplayWidth(dpy, m_screen), DisplayHeight(dpy, m_screen));
}

} // namespace corvessa
