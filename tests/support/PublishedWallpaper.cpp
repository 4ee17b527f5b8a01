#include "support/PublishedWallpaper.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace corvessa::test {

namespace {
const char* const kProperties[] = {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"};
} // namespace

PublishedWallpaper::PublishedWallpaper(Display* x, const QSize& size) : m_x(x)
{
    const Window root = DefaultRootWindow(x);
    m_pixmap = XCreatePixmap(x, root, unsigned(size.width()), unsigned(size.height()),
                             unsigned(DefaultDepth(x, DefaultScreen(x))));
    const GC gc = XCreateGC(x, m_pixmap, 0, nullptr);
    for (int y = 0; y < size.height(); y += 32)
        for (int x0 = 0; x0 < size.width(); x0 += 32) {
            XSetForeground(x, gc, at(x0, y));
            XFillRectangle(x, m_pixmap, gc, x0, y, 32, 32);
        }
    XFreeGC(x, gc);
    for (const char* name : kProperties)
        XChangeProperty(x, root, XInternAtom(x, name, False), XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&m_pixmap), 1);
    XSetWindowBackgroundPixmap(x, root, m_pixmap);
    XClearWindow(x, root);
    XSync(x, False);
}

PublishedWallpaper::~PublishedWallpaper()
{
    for (const char* name : kProperties)
        XDeleteProperty(m_x, DefaultRootWindow(m_x), XInternAtom(m_x, name, False));
    XFreePixmap(m_x, m_pixmap);
    XSync(m_x, False);
}

void PublishedWallpaper::paintRoot(uint32_t rgb)
{
    XSetWindowBackground(m_x, DefaultRootWindow(m_x), rgb);
    XClearWindow(m_x, DefaultRootWindow(m_x));
    XSync(m_x, False);
}

} // namespace corvessa::test
