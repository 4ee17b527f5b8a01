#pragma once

#include "platform/x11/X11BackgroundMemory.h"
#include "platform/x11/X11PixelView.h"

#include <QRect>
#include <QRegion>

#include <cstdint>
#include <memory>
#include <vector>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11CaptureDisplay.h"
#include "platform/x11/X11PixelReader.h"
#include "platform/x11/X11PublishedWallpaper.h"
#include "platform/x11/X11RootBackground.h"
#include "platform/x11/X11WindowStack.h"

namespace corvessa {

// Paints over every excluded window in a display frame: the root background
// first (the wallpaper desktops publish on the root, while the screen shows
// it, see X11PublishedWallpaper; else, without a compositing manager, the root
// window's own background, see X11RootBackground; else what the screen last
// showed there, see X11BackgroundMemory), then the other windows from their
// own pixmaps, bottom up, as the screen would show without the excluded ones.
// Windows with alpha are blended as a compositing manager would show them
// while one runs, and the shadow it may draw around an excluded window is
// rebuilt with the window. Owned by the capture thread.
class X11ExclusionRepair {
public:
    explicit X11ExclusionRepair(const X11CaptureDisplay& display);

    // Watches the compositing manager's selection and reads the background;
    // the caller's next sync tells whether the server refused.
    void open(X11ErrorTrap& trap);
    // open() in steps, so that other requests go with its two waits:
    // watches the manager's selection; asks for the wallpaper's properties
    // and who owns the selection (sent with the caller's next flush); takes
    // them (waiting for the owner, the last asked, brings whatever was
    // asked before it) and asks for the wallpaper's size; takes it.
    void watch();
    void askOpen();
    void takeOpened(X11ErrorTrap& trap);
    void takeWallpaperSize(X11ErrorTrap& trap);
    // The compositing manager came or went.
    void compositorChanged();
    bool compositorRunning() const { return m_compositorRunning; }
    // A property of the root changed; true when it was the background.
    bool rootPropertyChanged(X11ErrorTrap& trap, const XPropertyEvent& e);

    // Asks, without waiting, for what the next repair of `area` will read,
    // as the stack stands now (the background and the windows beneath the
    // excluded ones): sent before the screen's picture, they come with it, so
    // a picture and its repair cost one wait for the server.
    void prefetch(X11ErrorTrap& trap, const QRect& area, X11WindowStack& stack);
    // What the first prefetch() would do before asking: which windows in
    // `area` are ours, what lies beneath them, their pictures named and the
    // readers' memory shared with the server; done while a recording is
    // made ready, so its first picture waits no longer than any other.
    void prepare(X11ErrorTrap& trap, const QRect& area, X11WindowStack& stack);
    // Forgets what prefetch() asked for (the picture was not taken).
    void dropPrefetched(X11ErrorTrap& trap);

    // Rebuilds what excluded windows cover in `frame`, the picture of `area`,
    // in which `changed` (on the root) may differ from the picture before.
    // `painted`: something was drawn on the screen since the picture before.
    // Returns the bounds of what it painted over, on the root (empty for nothing).
    QRect repair(X11ErrorTrap& trap, const X11PixelView& frame, const QRect& area, X11WindowStack& stack,
                 const QRegion& changed, bool painted);
    // Frames in which something was painted over.
    uint64_t repairs() const { return m_repairs; }

private:
    // What showed under our windows before is no guide to what shows now.
    void backgroundChanged();
    // Whether a manager owns the selection now: it draws the desktop itself,
    // and without one the root shows its own.
    void compositorIs(bool running);
    // The part of the wallpaper read for a picture of `area` whose excluded
    // windows lie within `bounds`.
    QRect wallpaperRead(const QRect& area, const QRect& bounds) const;
    // Calls `source(drawable, visual, depth, rect)` for each picture the
    // next repair of `area` will read, as the stack stands now.
    template<typename Source>
    void forEachSource(X11ErrorTrap& trap, const QRect& area, X11WindowStack& stack, const Source& source);
    // The `i`th reader of what is asked for ahead, made on first need.
    X11PixelReader& prefetchReader(size_t i);
    // `rect` of a drawable: from what was asked for beforehand, else read now.
    X11PixelView fetch(X11ErrorTrap& trap, Drawable drawable, Visual* visual, int depth, const QRect& rect);

    const X11CaptureDisplay& m_display;
    Display* const m_dpy;
    X11PixelReader m_reader;
    // What prefetch() asked for; one reader each, kept for the next pictures.
    struct Prefetched {
        Drawable drawable = 0;
        QRect rect;
        X11PixelReader* reader = nullptr;
        X11PixelView view; // once received
    };
    std::vector<Prefetched> m_prefetched;
    std::vector<std::unique_ptr<X11PixelReader>> m_prefetchReaders;
    const Atom m_compositorAtom;
    X11PublishedWallpaper m_wallpaper;
    // A compositing manager blends windows with alpha over what lies below; the
    // server alone shows their colour as it is. The rebuild does as the screen does.
    bool m_compositorRunning = false;
    unsigned int m_askedOwner = 0; // the selection's owner, while asked
    uint64_t m_repairs = 0;
    QRect m_area;                // of the pictures the memory holds
    QRegion m_excluded;          // what the last picture's excluded windows covered, in its pixels
    X11BackgroundMemory m_memory;
    X11RootBackground m_rootBackground;
};

} // namespace corvessa
