#include "platform/x11/X11BoundingShape.h"
#include "platform/x11/X11WindowFamily.h"
#include "platform/x11/X11WindowProperties.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11WindowStack.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>

namespace corvessa {

namespace {

// An excluded window that moved or vanished may leave its picture on the screen
// until the server repaints there; its old place is rebuilt for a few frames.
constexpr int kGhostFrames = 3;
// Windows looked at for an excluded pid or id: the top-level, the client inside
// a window manager's frame and a wrapper between them; more is never needed.
// A frame holds many windows of its own (openbox's has two dozen: title,
// buttons, grips, edges), so ids are matched on the whole family, and pids on
// its first kPidLookups windows.
constexpr int kFamilyDepth = 2;
constexpr size_t kFamilyMax = 512;
constexpr size_t kPidLookups = 64;

} // namespace

X11WindowStack::X11WindowStack(const X11CaptureDisplay& display, ScreenFilter filter)
    : m_display(display), m_dpy(display.get()), m_filter(std::move(filter))
{
}

void X11WindowStack::open(X11ErrorTrap& trap)
{
    // Property changes on the root are the background's (X11ExclusionRepair).
    XSelectInput(m_dpy, m_display.root(), SubstructureNotifyMask | PropertyChangeMask);
    // Each event carries a rectangle the damage did not cover yet: what changed
    // is known without asking, and a client drawing over and over the same
    // place between two pictures sends one event, not one per drawing.
    m_rootDamage = DamageHandle(m_dpy, XDamageCreate(m_dpy, m_display.root(), XDamageReportDeltaRectangles));
    const std::vector<X11WindowProperties::WindowId> children =
        X11WindowProperties::children(m_dpy, m_display.root());
    trap.countRoundTrip();
    trap.takeError();
    // Every window's attributes asked for at once: one wait, not one a window.
    xcb_connection_t* c = XGetXCBConnection(m_dpy);
    XFlush(m_dpy);
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> asked;
    asked.reserve(children.size());
    for (const X11WindowProperties::WindowId w : children) {
        watchShape(w);
        asked.emplace_back(xcb_get_window_attributes_unchecked(c, xcb_window_t(w)),
                           xcb_get_geometry_unchecked(c, xcb_drawable_t(w)));
    }
    trap.countRoundTrip();
    for (size_t i = 0; i < children.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, asked[i].first, &error);
        std::free(error);
        error = nullptr;
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, asked[i].second, &error);
        std::free(error);
        if (a && g) {
            TopLevel t;
            t.id = Window(children[i]);
            t.outer = QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
            t.border = g->border_width;
            t.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
            t.inputOnly = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
            t.depth = g->depth;
            t.visual = m_display.visual(a->visual);
            t.known = t.visual != nullptr || t.inputOnly;
            m_stack.push_back(std::move(t));
        }
        std::free(a);
        std::free(g);
    }
    for (TopLevel& t : m_stack) {
        if (t.shows())
            t.excluded = isExcluded(trap, t.id);
    }
}

bool X11WindowStack::isOverlay(X11ErrorTrap& trap, Window w, const QRect& outer)
{
    // The composite overlay window, where a compositing manager such as picom
    // draws the screen: the server makes it, as large as the root, and leaves
    // it out of the root's children. Its picture is the screen itself, our
    // windows included, so it is no window of the desktop. Asked only of a
    // window as large as the root.
    if (outer != QRect(QPoint(0, 0), m_display.rootSize()))
        return false;
    const std::vector<X11WindowProperties::WindowId> listed = X11WindowProperties::children(m_dpy, m_display.root());
    trap.countRoundTrip();
    trap.takeError();
    return std::find(listed.begin(), listed.end(), X11WindowProperties::WindowId(w)) == listed.end();
}

void X11WindowStack::watchShape(Window w)
{
    // Answered (or refused, for a window gone already) by the next sync.
    if (m_display.hasShape())
        X11BoundingShape::watch(m_dpy, w);
}

bool X11WindowStack::readAttributes(X11ErrorTrap& trap, TopLevel& t)
{
    t.shapeKnown = false;
    XWindowAttributes a;
    std::memset(&a, 0, sizeof a);
    // Its error taken either way, so that a failure is not left for the next check.
    const bool exists = XGetWindowAttributes(m_dpy, t.id, &a);
    trap.countRoundTrip();
    if (trap.takeError() != 0 || !exists)
        return false;
    t.outer = QRect(a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width);
    t.border = a.border_width;
    t.viewable = a.map_state == IsViewable;
    t.inputOnly = a.c_class == InputOnly;
    t.depth = a.depth;
    t.visual = a.visual;
    t.known = true;
    return true;
}

bool X11WindowStack::isOwnClient(X11ErrorTrap& trap, Window client)
{
    const auto& windows = m_filter.excludedWindows;
    if (std::find(windows.begin(), windows.end(), uint32_t(client)) != windows.end())
        return true;
    const auto& pids = m_filter.excludedPids;
    if (pids.empty())
        return false;
    const int64_t pid = X11WindowProperties::pid(m_dpy, client);
    trap.countRoundTrip();
    trap.takeError(); // a client that went meanwhile is no error of ours
    return pid != 0 && std::find(pids.begin(), pids.end(), pid) != pids.end();
}

bool X11WindowStack::isExcluded(X11ErrorTrap& trap, Window topLevel)
{
    if (m_filter.excludedPids.empty() && m_filter.excludedWindows.empty())
        return false;
    int waits = 0;
    const std::vector<X11WindowFamily::WindowId> family =
        X11WindowFamily::members(m_dpy, topLevel, kFamilyDepth, kFamilyMax, &waits);
    const auto& windows = m_filter.excludedWindows;
    const auto& pids = m_filter.excludedPids;
    bool excluded = std::any_of(family.begin(), family.end(), [&](auto w) {
        return std::find(windows.begin(), windows.end(), uint32_t(w)) != windows.end();
    });
    if (!excluded && !pids.empty()) {
        const std::vector<X11WindowFamily::WindowId> asked(family.begin(),
                                                           family.begin() + ptrdiff_t(std::min(family.size(), kPidLookups)));
        for (const int64_t pid : X11WindowFamily::pids(m_dpy, asked, &waits))
            excluded = excluded || (pid != 0 && std::find(pids.begin(), pids.end(), pid) != pids.end());
    }
    for (int i = 0; i < waits; ++i)
        trap.countRoundTrip();
    return excluded;
}

std::vector<X11WindowStack::TopLevel>::iterator X11WindowStack::position(Window id)
{
    return std::find_if(m_stack.begin(), m_stack.end(), [&](const TopLevel& t) { return t.id == id; });
}

X11WindowStack::TopLevel* X11WindowStack::find(Window id)
{
    const auto it = position(id);
    return it == m_stack.end() ? nullptr : &*it;
}

void X11WindowStack::moveAbove(Window id, Window sibling)
{
    const auto it = position(id);
    if (it == m_stack.end())
        return;
    TopLevel moved = std::move(*it);
    m_stack.erase(it);
    const auto below = position(sibling);
    m_stack.insert(sibling == None || below == m_stack.end() ? m_stack.begin() : below + 1, std::move(moved));
}

void X11WindowStack::leaveGhost(const TopLevel& t)
{
    if (!t.excluded || !t.shows())
        return;
    const QRegion covered = t.shapeKnown && t.shape ? t.shape->translated(t.outer.topLeft()) : QRegion(t.outer);
    m_ghosts.push_back({t.outer, covered, kGhostFrames});
}

void X11WindowStack::forget(X11ErrorTrap& trap, TopLevel& t)
{
    leaveGhost(t);
    t.pixmap.reset();
    if (t.damage) {
        // Fails when the window (and with it the damage) is already gone;
        // the error must not count against the next request.
        t.damage.reset();
        trap.sync();
    }
}

bool X11WindowStack::remove(X11ErrorTrap& trap, Window id, const QRect& area)
{
    const auto it = position(id);
    if (it == m_stack.end())
        return false;
    const bool shown = it->shows() && it->outer.intersects(area);
    forget(trap, *it);
    m_stack.erase(it);
    return shown;
}

bool X11WindowStack::handleDamage(X11ErrorTrap& trap, const XDamageNotifyEvent& e, const QRect& area,
                                  std::optional<QRect>* changed)
{
    if (m_rootDamage && e.damage == m_rootDamage.get()) {
        // Changes elsewhere on the root (another display, outside the area) make no frame.
        m_rootDamaged = true;
        const QRect damaged(e.area.x, e.area.y, e.area.width, e.area.height);
        if (changed)
            *changed = damaged;
        return damaged.intersects(area);
    }
    // A window rebuilt under an excluded one: its changes there never reach the screen.
    for (TopLevel& t : m_stack) {
        if (t.damage && t.damage.get() == e.damage) {
            t.damaged = true;
            const QRect hidden = excludedRegion(trap, area).intersected(t.outer).boundingRect();
            if (changed)
                *changed = hidden;
            return !hidden.isEmpty();
        }
    }
    return false;
}

void X11WindowStack::takeDamage(X11ErrorTrap& trap)
{
    // A window may be gone, its damage with it, before the server reads this.
    trap.beginExpendable();
    if (std::exchange(m_rootDamaged, false))
        XDamageSubtract(m_dpy, m_rootDamage.get(), None, None);
    for (TopLevel& t : m_stack) {
        if (t.damage && std::exchange(t.damaged, false))
            XDamageSubtract(m_dpy, t.damage.get(), None, None);
    }
    trap.endExpendable();
}

bool X11WindowStack::handleEvent(X11ErrorTrap& trap, const XEvent& e, const QRect& area)
{
    const Window root = m_display.root();
    switch (e.type) {
    case CreateNotify: {
        const XCreateWindowEvent& c = e.xcreatewindow;
        if (c.parent != root || find(c.window))
            return false;
        TopLevel t;
        t.outer = QRect(c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width);
        if (isOverlay(trap, c.window, t.outer))
            return false; // nor are its later events
        t.id = c.window;
        t.border = c.border_width;
        m_stack.push_back(std::move(t)); // new windows start on top
        return false;
    }
    case DestroyNotify: {
        const XDestroyWindowEvent& d = e.xdestroywindow;
        return d.event == root && remove(trap, d.window, area);
    }
    case ReparentNotify: {
        const XReparentEvent& r = e.xreparent;
        if (r.event != root)
            return false;
        if (r.parent == root) {
            if (find(r.window))
                return false;
            TopLevel t;
            t.id = r.window;
            watchShape(t.id);
            if (!readAttributes(trap, t))
                return false;
            if (t.shows())
                t.excluded = isExcluded(trap, t.id);
            const bool shown = t.outer.intersects(area);
            m_stack.push_back(std::move(t));
            return shown;
        }
        const bool shown = remove(trap, r.window, area);
        // A client moved into a frame: the frame now carries its pid and id.
        if (TopLevel* frame = find(r.parent)) {
            frame->client = r.window;
            if (frame->shows())
                frame->excluded = isOwnClient(trap, r.window);
        }
        return shown;
    }
    case ConfigureNotify: {
        const XConfigureEvent& c = e.xconfigure;
        TopLevel* t = c.event == root ? find(c.window) : nullptr;
        if (!t)
            return false;
        const QRect before = t->outer;
        const QRect after(c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width);
        if (before != after)
            leaveGhost(*t);
        if (before.size() != after.size()) {
            t->pixmap.reset(); // a resized window has a new pixmap
            t->shapeKnown = false; // and, unshaped, a new rectangle to show in
        }
        t->outer = after;
        t->border = c.border_width;
        const bool shown = t->shows() && (before.intersects(area) || after.intersects(area));
        moveAbove(c.window, c.above);
        return shown;
    }
    case MapNotify: {
        TopLevel* t = e.xmap.event == root ? find(e.xmap.window) : nullptr;
        if (!t)
            return false;
        t->pixmap.reset();
        watchShape(t->id);
        if (!readAttributes(trap, *t))
            return false; // already gone again
        t->viewable = true;
        if (!t->inputOnly)
            t->excluded = t->client ? isOwnClient(trap, t->client) : isExcluded(trap, t->id);
        return t->outer.intersects(area);
    }
    case UnmapNotify: {
        TopLevel* t = e.xunmap.event == root ? find(e.xunmap.window) : nullptr;
        if (!t)
            return false;
        const bool shown = t->shows() && t->outer.intersects(area);
        forget(trap, *t);
        t->viewable = false;
        return shown;
    }
    case CirculateNotify: {
        const XCirculateEvent& c = e.xcirculate;
        if (c.event != root)
            return false;
        const auto it = position(c.window);
        if (it == m_stack.end())
            return false;
        TopLevel moved = std::move(*it);
        m_stack.erase(it);
        const bool shown = moved.outer.intersects(area);
        if (c.place == PlaceOnTop)
            m_stack.push_back(std::move(moved));
        else
            m_stack.insert(m_stack.begin(), std::move(moved));
        return shown;
    }
    default:
        if (m_display.shapeEvent() >= 0 && e.type == m_display.shapeEvent() + ShapeNotify) {
            const auto& s = reinterpret_cast<const XShapeEvent&>(e);
            TopLevel* t = s.kind == ShapeBounding ? find(s.window) : nullptr;
            if (!t)
                return false;
            leaveGhost(*t); // what it showed before may be left on the screen for a moment
            t->shapeKnown = false;
            return t->shows() && t->outer.intersects(area);
        }
        return false;
    }
}

bool X11WindowStack::insideExcluded(const QRect& rect) const
{
    return std::any_of(m_stack.begin(), m_stack.end(), [&](const TopLevel& t) {
        return t.excluded && t.shows() && t.outer.marginsAdded(m_reach).contains(rect);
    });
}

QRegion X11WindowStack::excludedRegion(X11ErrorTrap& trap, const QRect& area)
{
    QRegion region;
    for (TopLevel& t : m_stack) {
        if (!t.excluded || !t.shows() || !t.outer.marginsAdded(m_reach).intersects(area))
            continue;
        region += (m_reach.isNull() ? covered(trap, t) : QRegion(t.outer.marginsAdded(m_reach))) & area;
    }
    for (const Ghost& ghost : m_ghosts)
        region += (m_reach.isNull() ? ghost.covered : QRegion(ghost.outer.marginsAdded(m_reach))) & area;
    return region;
}

QRegion X11WindowStack::covered(X11ErrorTrap& trap, TopLevel& t)
{
    if (!t.shapeKnown) {
        t.shape = m_display.hasShape() ? X11BoundingShape::read(m_dpy, trap, t.id) : std::nullopt;
        if (t.shape) // relative to the window's origin, inside its border
            t.shape->translate(t.border, t.border);
        // The shape is read after the picture: when the window has been moved
        // or reshaped since, the shape may be one the picture does not show
        // yet, at a place it is not yet. Its whole rectangle holds whatever
        // the picture shows of it; the shape is read again once the events are in.
        t.shapeKnown = !changedSince(t.id);
        if (!t.shapeKnown)
            return QRegion(t.outer);
    }
    return t.shape ? t.shape->translated(t.outer.topLeft()) : QRegion(t.outer);
}

bool X11WindowStack::changedSince(Window w)
{
    struct Seek {
        Window window;
        int shapeEvent;
        bool found;
    } seek{w, m_display.shapeEvent(), false};
    // Looks through the events already come without taking any.
    const auto look = [](Display*, XEvent* e, XPointer arg) -> Bool {
        auto* s = reinterpret_cast<Seek*>(arg);
        s->found = s->found || (e->type == ConfigureNotify && e->xconfigure.window == s->window) ||
                   (s->shapeEvent >= 0 && e->type == s->shapeEvent + ShapeNotify &&
                    reinterpret_cast<const XShapeEvent*>(e)->window == s->window);
        return False;
    };
    XEvent none;
    XCheckIfEvent(m_dpy, &none, look, reinterpret_cast<XPointer>(&seek));
    return seek.found;
}

QRegion X11WindowStack::windowRegion(const QRect& area, const QMargins& margins) const
{
    QRegion region;
    for (const TopLevel& t : m_stack) {
        if (!t.excluded && t.shows())
            region += t.outer.marginsAdded(margins) & area;
    }
    return region;
}

void X11WindowStack::ageGhosts()
{
    for (Ghost& ghost : m_ghosts)
        --ghost.frames;
    std::erase_if(m_ghosts, [](const Ghost& g) { return g.frames <= 0; });
}

bool X11WindowStack::ensurePixmap(X11ErrorTrap& trap, TopLevel& t)
{
    if (t.pixmap)
        return true;
    t.pixmap = PixmapHandle(m_dpy, XCompositeNameWindowPixmap(m_dpy, t.id));
    if (trap.sync() != 0) {
        t.pixmap = PixmapHandle();
        return false;
    }
    return true;
}

bool X11WindowStack::watch(X11ErrorTrap& trap, TopLevel& t)
{
    if (t.damage)
        return true;
    t.damage = DamageHandle(m_dpy, XDamageCreate(m_dpy, t.id, XDamageReportNonEmpty));
    return trap.sync() == 0;
}

} // namespace corvessa
