#pragma once

#include <QSize>

#include <cstdint>

struct _XDisplay;

namespace corvessa::test {

// A wallpaper of squares of 32 pixels, yellow and cyan, published on the root
// as feh does: a pixmap of `size` named by _XROOTPMAP_ID and ESETROOT_PMAP_ID
// and set as the root's background. The pixmap is the connection's, kept as
// the setter keeps it until the connection closes or the object goes, which
// also takes the properties away.
class PublishedWallpaper {
public:
    PublishedWallpaper(_XDisplay* x, const QSize& size);
    ~PublishedWallpaper();
    PublishedWallpaper(const PublishedWallpaper&) = delete;
    PublishedWallpaper& operator=(const PublishedWallpaper&) = delete;

    // The wallpaper's colour (0xRRGGBB) at a root pixel.
    static uint32_t at(int x, int y) { return (x / 32 + y / 32) % 2 ? 0x00ffff : 0xffff00; }
    // Paints the root one colour as xsetroot -solid does, which leaves the
    // properties naming the pixmap.
    void paintRoot(uint32_t rgb);

private:
    _XDisplay* m_x;
    unsigned long m_pixmap;
};

} // namespace corvessa::test
