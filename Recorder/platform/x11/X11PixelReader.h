#pragma once

#include "platform/x11/X11PixelView.h"

#include <QRect>
#include <QSize>

#include <optional>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11Handles.h"

namespace corvessa {

// Reads rectangles of drawables into client memory: through a shared-memory
// segment where the server offers one (the server writes straight into it),
// else with plain GetImage. Owned by the capture thread.
class X11PixelReader {
public:
    X11PixelReader(Display* display, bool useShm) : m_display(display), m_useShm(useShm) {}
    ~X11PixelReader() { release(); }
    X11PixelReader(const X11PixelReader&) = delete;
    X11PixelReader& operator=(const X11PixelReader&) = delete;

    bool usesShm() const { return m_useShm; }

    // The size and depth of a drawable (a pixmap, or a window inside its border).
    struct Geometry {
        QSize size;
        int depth = 0;
    };
    // Nothing when the drawable is gone; its error is taken either way.
    static std::optional<Geometry> geometry(X11ErrorTrap& trap, Display* display, Drawable drawable);

    // Reads `rect` of a drawable of `depth` (24 or 32, 32 bits per pixel). An
    // empty view when the drawable is gone or the rectangle does not fit it.
    X11PixelView read(X11ErrorTrap& trap, Drawable drawable, Visual* visual, int depth, const QRect& rect);

    // The same in two steps: send() asks for the picture without waiting, so
    // that several are asked for together and cost one wait for the server,
    // not one each; receive() takes the answer (waiting only if it has not
    // come yet). False when it could not be asked for (no shared memory):
    // read() then. A picture asked for must be received before the reader
    // reads or asks again.
    bool send(X11ErrorTrap& trap, Drawable drawable, Visual* visual, int depth, const QRect& rect);
    X11PixelView receive(X11ErrorTrap& trap);
    bool isSent() const { return m_sent; }
    // Shares the memory for pictures of `rect`'s size with the server ahead
    // of the first read, which then waits only for its picture: attaching
    // is a wait of its own.
    void reserve(X11ErrorTrap& trap, Visual* visual, int depth, const QRect& rect);

private:
    bool ensureSegment(X11ErrorTrap& trap, size_t bytes);
    // The image that describes `rect` of a drawable of `depth` in the segment; null when there is none.
    X11ImagePtr shmImage(X11ErrorTrap& trap, Visual* visual, int depth, const QRect& rect);
    void release();

    Display* m_display;
    bool m_useShm;
    XShmSegment m_segment;
    X11ImagePtr m_shmImage; // made on m_segment: goes before it
    X11ImagePtr m_plainImage;
    bool m_sent = false;
    unsigned int m_cookie = 0; // of the picture asked for by send()
    X11ImagePtr m_sentImage;
};

} // namespace corvessa
