#include <QByteArray>
#include <QMargins>

#include <algorithm>
#include <cstring>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11ExclusionRepair.h"
#include "platform/x11/X11XcbReply.h"

#include <utility>

namespace corvessa {

namespace {

// The shadow a compositing manager draws around a window, as xcompmgr -c and
// picom with shadows on do by default: blurred with a radius of 12 pixels and
// moved 15 up and left, it reaches 15 pixels past the window's left and top
// edges and 21 past its right and bottom ones. Neither tells its settings, and
// xcompmgr cannot be asked to leave a window out, so while one runs that much
// around every excluded window is rebuilt too.
const QMargins kShadowReach(15, 15, 21, 21);
// How far past the excluded windows (and their shadows' reach) the wallpaper
// is read: there the screen shows the desktop, which tells whether the
// wallpaper is what it shows, with no request of its own.
constexpr int kWallpaperCheckReach = 16;

// Copies (or, for windows with alpha, blends premultiplied) `part` into `frame`
// at `at`.
void blit(const X11PixelView& frame, const QPoint& at, const X11PixelView& part, bool blend)
{
    for (int y = 0; y < part.height; ++y) {
        const uint8_t* src = part.data + size_t(y) * part.bytesPerRow;
        uint8_t* dst = frame.data + size_t(at.y() + y) * frame.bytesPerRow + size_t(at.x()) * 4;
        if (!blend) {
            std::memcpy(dst, src, size_t(part.width) * 4);
            continue;
        }
        for (int x = 0; x < part.width; ++x, src += 4, dst += 4) {
            const unsigned a = src[3];
            if (a == 255) {
                std::memcpy(dst, src, 4);
            } else if (a != 0) {
                for (int c = 0; c < 3; ++c)
                    dst[c] = uint8_t(std::min(255u, src[c] + (dst[c] * (255 - a) + 127) / 255));
            }
        }
    }
}

// Copies the rectangles of `parts` (frame pixels) from `source`, a picture
// whose top left lies at `sourceAt` in frame pixels.
void blitParts(const X11PixelView& frame, const QRegion& parts, const X11PixelView& source, const QPoint& sourceAt,
               bool blend)
{
    for (const QRect& r : parts) {
        const QPoint in = r.topLeft() - sourceAt;
        const X11PixelView part{source.data + size_t(in.y()) * source.bytesPerRow + size_t(in.x()) * 4,
                                source.bytesPerRow, r.width(), r.height()};
        blit(frame, r.topLeft(), part, blend);
    }
}

Atom internAtom(Display* dpy, const QByteArray& name)
{
    return XInternAtom(dpy, name.constData(), False);
}

} // namespace

X11ExclusionRepair::X11ExclusionRepair(const X11CaptureDisplay& display)
    : m_display(display), m_dpy(display.get()), m_reader(display.get(), display.hasShm()),
      m_compositorAtom(internAtom(m_dpy, "_NET_WM_CM_S" + QByteArray::number(display.screen()))),
      m_wallpaper(display), m_rootBackground(display)
{
}

void X11ExclusionRepair::open(X11ErrorTrap& trap)
{
    watch();
    askOpen();
    xcb_flush(XGetXCBConnection(m_dpy));
    takeOpened(trap);
    takeWallpaperSize(trap);
}

void X11ExclusionRepair::watch()
{
    XFixesSelectSelectionInput(m_dpy, m_display.root(), m_compositorAtom,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
}

void X11ExclusionRepair::askOpen()
{
    m_wallpaper.ask();
    m_askedOwner = xcb_get_selection_owner(XGetXCBConnection(m_dpy), xcb_atom_t(m_compositorAtom)).sequence;
}

void X11ExclusionRepair::takeOpened(X11ErrorTrap& trap)
{
    // Asked last: the answers asked before it come with it.
    bool waited = false;
    const auto owner = takeXcbReply<xcb_get_selection_owner_reply_t>(XGetXCBConnection(m_dpy),
                                                                      std::exchange(m_askedOwner, 0), &waited);
    if (waited)
        trap.countRoundTrip();
    m_wallpaper.takeAndAskSize(trap);
    compositorIs(owner && owner->owner != XCB_NONE);
}

void X11ExclusionRepair::takeWallpaperSize(X11ErrorTrap& trap)
{
    m_wallpaper.takeSize(trap);
}

void X11ExclusionRepair::compositorChanged()
{
    compositorIs(XGetSelectionOwner(m_dpy, m_compositorAtom) != None);
}

void X11ExclusionRepair::compositorIs(bool running)
{
    m_compositorRunning = running;
    // A manager draws the desktop itself, and without one the root shows its own.
    m_wallpaper.trustAgain();
    backgroundChanged();
}

void X11ExclusionRepair::backgroundChanged()
{
    m_rootBackground.forget();
    m_memory.forget();
}

bool X11ExclusionRepair::rootPropertyChanged(X11ErrorTrap& trap, const XPropertyEvent& e)
{
    if (e.window != m_display.root() || !m_wallpaper.isProperty(e.atom))
        return false;
    m_wallpaper.load(trap);
    backgroundChanged(); // a wallpaper setter sets the root's background too
    return true;
}

QRect X11ExclusionRepair::repair(X11ErrorTrap& trap, const X11PixelView& frame, const QRect& area,
                                 X11WindowStack& stack, const QRegion& changed, bool painted)
{
    stack.setReach(m_compositorRunning ? kShadowReach : QMargins());
    const QRegion region = stack.excludedRegion(trap, area);
    // A compositing manager catches up with a window's change only when it
    // paints, which a busy machine may put off for many of our frames: what
    // it may still show ages only with its paints.
    const bool caughtUp = !m_compositorRunning || painted;
    if (caughtUp)
        stack.ageGhosts();
    const QPoint origin = area.topLeft();
    const QRegion local = region.translated(-origin);
    if (area != m_area) {
        m_area = area;
        m_memory = X11BackgroundMemory();
    }
    const QRegion windows = stack.windowRegion(area).translated(-origin);
    // The shadows a compositing manager draws around the other windows come
    // and go with them, on a background that stays.
    const QRegion shadows =
        m_compositorRunning ? stack.windowRegion(area, kShadowReach).translated(-origin) - windows : QRegion();
    // The background the screen shows, for the places excluded windows may
    // cover later; a place they left shows again even without new damage.
    if (m_memory.remember(frame, changed.translated(-origin) + (m_excluded - local), local + windows,
                          m_compositorRunning, caughtUp, shadows))
        m_rootBackground.forget(); // set anew on the root, as xsetroot does
    m_excluded = local;
    if (region.isEmpty()) {
        dropPrefetched(trap);
        return {};
    }
    ++m_repairs;
    const int rootDepth = m_display.rootDepth();
    // Each source is read once, over the bounds of what it must give: one
    // round trip each, however ragged the shapes of our windows are.
    const QRect read = wallpaperRead(area, region.boundingRect());
    const X11PixelView wallpaper =
        read.isEmpty() ? X11PixelView{} : fetch(trap, m_wallpaper.pixmap(), m_display.rootVisual(), rootDepth, read);
    if (wallpaper) {
        const QRegion desktop = QRegion(read.translated(-origin)) - shadows;
        m_wallpaper.seen(m_memory.matches(wallpaper, read.topLeft() - origin, desktop));
    }
    QRegion unknown = region.translated(-origin); // frame pixels with no wallpaper to show
    const QRegion onWallpaper = wallpaper && m_wallpaper.shown() ? region.intersected(read) : QRegion();
    if (!onWallpaper.isEmpty()) {
        blitParts(frame, onWallpaper.translated(-origin), wallpaper, read.topLeft() - origin, false);
        unknown -= onWallpaper.translated(-origin);
    }
    // Where the screen never showed the background, without a compositing
    // manager, it shows the root window's own.
    const Pixmap own = unknown.isEmpty() || m_compositorRunning ? 0 : m_rootBackground.pixmap(trap, area);
    if (own) {
        const QRegion fromOwn = unknown - m_memory.seen(frame);
        // The root's own background is read in the area's pixels.
        const QRect bounds = fromOwn.boundingRect();
        if (const X11PixelView bg = fromOwn.isEmpty() ? X11PixelView{}
                                    : fetch(trap, own, m_display.rootVisual(), rootDepth, bounds)) {
            blitParts(frame, fromOwn, bg, bounds.topLeft(), false);
            unknown -= fromOwn;
        }
    }
    if (!unknown.isEmpty())
        m_memory.fill(frame, unknown, local, windows);
    for (X11WindowStack::TopLevel& t : stack.windows()) {
        if (!t.shows() || t.excluded || !t.known)
            continue;
        QRegion part = region.intersected(t.outer);
        if (part.isEmpty())
            continue;
        if (t.depth != rootDepth && t.depth != 32)
            continue; // no way to read it as 32-bit pixels
        stack.watch(trap, t);
        part &= stack.covered(trap, t);
        if (part.isEmpty())
            continue;
        stack.ensurePixmap(trap, t);
        const bool blend = t.depth == 32 && rootDepth != 32 && m_compositorRunning;
        const QRect bounds = part.boundingRect();
        if (const X11PixelView p =
                fetch(trap, t.pixmap.get(), t.visual, t.depth, bounds.translated(-t.outer.topLeft())))
            blitParts(frame, part.translated(-origin), p, bounds.topLeft() - origin, blend);
    }
    dropPrefetched(trap);
    return region.boundingRect();
}

void X11ExclusionRepair::prepare(X11ErrorTrap& trap, const QRect& area, X11WindowStack& stack)
{
    size_t n = 0;
    forEachSource(trap, area, stack, [&](Drawable, Visual* visual, int depth, const QRect& rect) {
        prefetchReader(n++).reserve(trap, visual, depth, rect);
    });
}

void X11ExclusionRepair::prefetch(X11ErrorTrap& trap, const QRect& area, X11WindowStack& stack)
{
    dropPrefetched(trap);
    forEachSource(trap, area, stack, [&](Drawable drawable, Visual* visual, int depth, const QRect& rect) {
        X11PixelReader& reader = prefetchReader(m_prefetched.size());
        if (reader.send(trap, drawable, visual, depth, rect))
            m_prefetched.push_back({drawable, rect, &reader, {}});
    });
}

template<typename Source>
void X11ExclusionRepair::forEachSource(X11ErrorTrap& trap, const QRect& area, X11WindowStack& stack,
                                       const Source& source)
{
    stack.setReach(m_compositorRunning ? kShadowReach : QMargins());
    const QRegion region = stack.excludedRegion(trap, area);
    if (region.isEmpty())
        return;
    const int rootDepth = m_display.rootDepth();
    const QRect bounds = region.boundingRect();
    if (const QRect read = wallpaperRead(area, bounds); !read.isEmpty())
        source(m_wallpaper.pixmap(), m_display.rootVisual(), rootDepth, read);
    if (const Pixmap own = m_compositorRunning ? 0 : m_rootBackground.pixmap(trap, area))
        source(own, m_display.rootVisual(), rootDepth, bounds.translated(-area.topLeft()));
    for (X11WindowStack::TopLevel& t : stack.windows()) {
        if (!t.shows() || t.excluded || !t.known || (t.depth != rootDepth && t.depth != 32))
            continue;
        QRegion part = region.intersected(t.outer);
        if (part.isEmpty())
            continue;
        stack.watch(trap, t);
        part &= stack.covered(trap, t);
        if (part.isEmpty())
            continue;
        stack.ensurePixmap(trap, t);
        source(t.pixmap.get(), t.visual, t.depth, part.boundingRect().translated(-t.outer.topLeft()));
    }
}

QRect X11ExclusionRepair::wallpaperRead(const QRect& area, const QRect& bounds) const
{
    return bounds.adjusted(-kWallpaperCheckReach, -kWallpaperCheckReach, kWallpaperCheckReach, kWallpaperCheckReach) &
           area & m_wallpaper.rect();
}

X11PixelReader& X11ExclusionRepair::prefetchReader(size_t i)
{
    while (m_prefetchReaders.size() <= i)
        m_prefetchReaders.push_back(std::make_unique<X11PixelReader>(m_dpy, m_display.hasShm()));
    return *m_prefetchReaders[i];
}

X11PixelView X11ExclusionRepair::fetch(X11ErrorTrap& trap, Drawable drawable, Visual* visual, int depth,
                                       const QRect& rect)
{
    for (Prefetched& p : m_prefetched) {
        if (p.drawable != drawable || !p.rect.contains(rect))
            continue;
        if (p.reader->isSent())
            p.view = p.reader->receive(trap);
        if (!p.view)
            break;
        const QPoint in = rect.topLeft() - p.rect.topLeft();
        return {p.view.data + size_t(in.y()) * p.view.bytesPerRow + size_t(in.x()) * 4, p.view.bytesPerRow,
                rect.width(), rect.height()};
    }
    // The stack changed since the pictures were asked for (a window of ours
    // mapped just before the screen was read): asked for now.
    return m_reader.read(trap, drawable, visual, depth, rect);
}

void X11ExclusionRepair::dropPrefetched(X11ErrorTrap& trap)
{
    for (Prefetched& p : m_prefetched) {
        if (p.reader->isSent())
            p.reader->receive(trap); // answered already: nothing is left waiting in the connection
    }
    m_prefetched.clear();
}

} // namespace corvessa
