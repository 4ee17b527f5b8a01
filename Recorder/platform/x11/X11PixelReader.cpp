#include "platform/x11/X11PixelReader.h"

#include <cstdlib>
#include <utility>

#include <X11/Xlib-xcb.h>
#include <xcb/shm.h>
#include <xcb/xcbext.h>

namespace corvessa {

X11ImagePtr X11PixelReader::shmImage(X11ErrorTrap& trap, Visual* visual, int depth, const QRect& rect)
{
    X11ImagePtr image(XShmCreateImage(m_display, visual, unsigned(depth), ZPixmap, nullptr, m_segment.info(),
                                      unsigned(rect.width()), unsigned(rect.height())));
    if (!image || image->bits_per_pixel != 32)
        return {};
    if (!ensureSegment(trap, size_t(image->bytes_per_line) * size_t(image->height)))
        return {};
    image->data = m_segment.data();
    return image;
}

X11PixelView X11PixelReader::read(X11ErrorTrap& trap, Drawable drawable, Visual* visual, int depth, const QRect& rect)
{
    if (rect.isEmpty())
        return {};
    // The server went away while XCB waited for an answer: Xlib has not seen
    // it yet, and a request of Xlib's that waits for a reply would crash in it.
    if (xcb_connection_has_error(XGetXCBConnection(m_display)))
        return {};
    if (m_useShm) {
        if (X11ImagePtr image = shmImage(trap, visual, depth, rect)) {
            trap.countRoundTrip();
            if (XShmGetImage(m_display, drawable, image.get(), rect.x(), rect.y(), AllPlanes)) {
                m_shmImage = std::move(image);
                return {reinterpret_cast<uint8_t*>(m_segment.data()), size_t(m_shmImage->bytes_per_line),
                        rect.width(), rect.height()};
            }
            trap.takeError(); // the error is this read's answer; keep it from the next check
            return {};
        }
        if (m_useShm)
            return {};
    }
    X11ImagePtr image(XGetImage(m_display, drawable, rect.x(), rect.y(), unsigned(rect.width()),
                                unsigned(rect.height()), AllPlanes, ZPixmap));
    trap.countRoundTrip();
    if (!image) {
        trap.takeError();
        return {};
    }
    if (image->bits_per_pixel != 32)
        return {};
    m_plainImage = std::move(image);
    return {reinterpret_cast<uint8_t*>(m_plainImage->data), size_t(m_plainImage->bytes_per_line), rect.width(),
            rect.height()};
}

bool X11PixelReader::send(X11ErrorTrap& trap, Drawable drawable, Visual* visual, int depth, const QRect& rect)
{
    if (m_sent || rect.isEmpty() || !m_useShm)
        return false;
    X11ImagePtr image = shmImage(trap, visual, depth, rect);
    if (!image)
        return false;
    // Through XCB beneath Xlib: Xlib's own requests go out first, so the order
    // holds. Checked: the error of a drawable gone comes with the reply, never
    // to Xlib's handler, where it would count against the trap's next check.
    xcb_connection_t* c = XGetXCBConnection(m_display);
    m_cookie = xcb_shm_get_image(c, xcb_drawable_t(drawable), int16_t(rect.x()), int16_t(rect.y()),
                                 uint16_t(rect.width()), uint16_t(rect.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                 xcb_shm_seg_t(m_segment.info()->shmseg), 0)
                   .sequence;
    xcb_flush(c);
    m_sentImage = std::move(image);
    m_sent = true;
    return true;
}

void X11PixelReader::reserve(X11ErrorTrap& trap, Visual* visual, int depth, const QRect& rect)
{
    if (m_useShm && !m_sent && !rect.isEmpty())
        shmImage(trap, visual, depth, rect);
}

X11PixelView X11PixelReader::receive(X11ErrorTrap& trap)
{
    if (!std::exchange(m_sent, false))
        return {};
    xcb_connection_t* c = XGetXCBConnection(m_display);
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Usually here already: the answers come in order, with those of the
    // requests sent after it that were waited for.
    if (!xcb_poll_for_reply(c, m_cookie, &reply, &error)) {
        trap.countRoundTrip();
        reply = xcb_shm_get_image_reply(c, xcb_shm_get_image_cookie_t{m_cookie}, &error);
    }
    const bool ok = reply && !error;
    std::free(reply);
    std::free(error); // a drawable gone meanwhile: no picture, and nothing for the trap
    X11ImagePtr image = std::move(m_sentImage);
    if (!ok)
        return {};
    m_shmImage = std::move(image);
    return {reinterpret_cast<uint8_t*>(m_segment.data()), size_t(m_shmImage->bytes_per_line), m_shmImage->width,
            m_shmImage->height};
}

std::optional<X11PixelReader::Geometry> X11PixelReader::geometry(X11ErrorTrap& trap, Display* display,
                                                                Drawable drawable)
{
    Window root = 0;
    int x = 0;
    int y = 0;
    unsigned w = 0;
    unsigned h = 0;
    unsigned border = 0;
    unsigned depth = 0;
    const bool exists = XGetGeometry(display, drawable, &root, &x, &y, &w, &h, &border, &depth);
    trap.countRoundTrip();
    if (trap.takeError() != 0 || !exists)
        return std::nullopt;
    return Geometry{QSize(int(w), int(h)), int(depth)};
}

bool X11PixelReader::ensureSegment(X11ErrorTrap& trap, size_t bytes)
{
    if (m_segment && bytes <= m_segment.size())
        return true;
    release();
    // Room to grow a little, so a window resized by a few pixels keeps the segment.
    if (!m_segment.attach(m_display, bytes + bytes / 8, trap)) {
        m_useShm = false;
        return false;
    }
    return true;
}

void X11PixelReader::release()
{
    m_shmImage.reset();
    m_segment.reset();
}

} // namespace corvessa
