#include "platform/x11/X11BoundingShape.h"
#include "platform/x11/X11WindowFamily.h"
#include "platform/x11/X11WindowProperties.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <utility>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11WindowStack.h"
#include "platform/x11/X11XcbReply.h"

#include <X11/Xlib-xcb.h>
#include <X11/extensions/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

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

void X11WindowStack::open(bool following)
{
    watchRoot(following);
    m_childrenAsked = xcb_query_tree(XGetXCBConnection(m_dpy), xcb_window_t(m_display.root())).sequence;
}

void X11WindowStack::takeOpened(X11ErrorTrap& trap)
{
    bool waited = false;
    const auto tree = takeXcbReply<xcb_query_tree_reply_t>(XGetXCBConnection(m_dpy), std::exchange(m_childrenAsked, 0),
                                                           &waited);
    if (waited)
        trap.countRoundTrip();
    if (tree) {
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        m_stack.resize(size_t(xcb_query_tree_children_length(tree.get())));
        for (size_t i = 0; i < m_stack.size(); ++i)
            m_stack[i].id = Window(kids[i]);
    }
    std::vector<TopLevel*> all;
    for (TopLevel& t : m_stack)
        all.push_back(&t);
    m_factsAsked = sendAttributes(all);
}

void X11WindowStack::takeOpenedFacts()
{
    std::vector<TopLevel*> all;
    for (TopLevel& t : m_stack)
        all.push_back(&t);
    takeAttributes(all, std::exchange(m_factsAsked, {}));
    // Gone already, their DestroyNotify never comes: the events were asked for after.
    std::erase_if(m_stack, [](const TopLevel& t) { return !t.located; });
    for (TopLevel& t : m_stack)
        t.pending = t.shows(); // asked whether ours when they show in a picture
}

X11WindowStack::AttributesAsked X11WindowStack::sendAttributes(const std::vector<TopLevel*>& windows)
{
    // Checked requests: the error of a window gone comes with its reply, never
    // to the trap, where it would count against the next check.
    xcb_connection_t* c = XGetXCBConnection(m_dpy);
    XFlush(m_dpy);
    AttributesAsked asked;
    asked.reserve(windows.size());
    for (const TopLevel* t : windows)
        asked.emplace_back(xcb_get_window_attributes(c, xcb_window_t(t->id)).sequence,
                           xcb_get_geometry(c, xcb_drawable_t(t->id)).sequence);
    return asked;
}

namespace {

// One window's facts from the answers to sendAttributes(), freed from the
// connection; not `located` for a window gone.
X11WindowStack::TopLevel takeFacts(xcb_connection_t* c, const X11CaptureDisplay& display,
                                   std::pair<unsigned int, unsigned int> asked)
{
    X11WindowStack::TopLevel t;
    xcb_generic_error_t* error = nullptr;
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes_cookie_t{asked.first}, &error);
    std::free(error);
    error = nullptr;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry_cookie_t{asked.second}, &error);
    std::free(error);
    t.known = true; // nothing more to ask, even of a window gone
    t.located = a && g;
    if (t.located) {
        t.outer = QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
        t.border = g->border_width;
        t.viewable = a->map_state == XCB_MAP_STATE_VIEWABLE;
        t.inputOnly = a->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        t.visual = display.visual(a->visual);
        t.depth = t.visual || t.inputOnly ? g->depth : 0; // no visual of the screen: never read
    }
    std::free(a);
    std::free(g);
    return t;
}

// Where the window is and how it shows, as `now` tells it.
void setFacts(X11WindowStack::TopLevel& t, const X11WindowStack::TopLevel& now)
{
    t.outer = now.outer;
    t.border = now.border;
    t.viewable = now.viewable;
    t.inputOnly = now.inputOnly;
    t.visual = now.visual;
    t.depth = now.depth;
    t.known = true;
    t.located = true;
}

} // namespace

void X11WindowStack::takeAttributes(const std::vector<TopLevel*>& windows, const AttributesAsked& asked)
{
    xcb_connection_t* c = XGetXCBConnection(m_dpy);
    for (size_t i = 0; i < windows.size(); ++i) {
        TopLevel& t = *windows[i];
        const TopLevel now = takeFacts(c, m_display, asked[i]);
        t.shapeKnown = false;
        if (now.located) {
            setFacts(t, now);
        } else {
            t.known = true;
            t.located = false;
            t.viewable = false; // gone: its DestroyNotify follows
        }
    }
}

void X11WindowStack::update(X11ErrorTrap& trap, TopLevel& t, const TopLevel& now)
{
    if (!now.located)
        return; // gone: it leaves with the list of children
    if (t.viewable && !now.viewable) {
        forget(trap, t);
    } else if (now.viewable && (!t.viewable || now.outer.size() != t.outer.size())) {
        leaveGhost(t);
        dropPixmap(trap, t);
        t.shapeKnown = false;
        t.pending = t.pending || !t.viewable; // whether it is ours is asked once it shows
    } else if (now.outer != t.outer) {
        leaveGhost(t);
    }
    setFacts(t, now);
}

void X11WindowStack::watchRoot(bool following)
{
    // The background's property changes are always wanted (X11ExclusionRepair).
    XSelectInput(m_dpy, m_display.root(), following ? SubstructureNotifyMask | PropertyChangeMask : PropertyChangeMask);
    // Each event of the delta level carries a rectangle the damage did not
    // cover yet: what changed is known without asking, and a client drawing
    // over and over the same place between two pictures sends one event, not
    // one per drawing. Windows each in a new place send one each, a thousand
    // a picture in a burst: then only a larger bounding box is told.
    m_rootDamage = DamageHandle(
        m_dpy, XDamageCreate(m_dpy, m_display.root(), following ? XDamageReportDeltaRectangles : XDamageReportBoundingBox));
    m_rootDamaged = false;
    m_rootCreated = false;
    m_rootTakenBack = 0;
    m_following = following;
}

void X11WindowStack::followFromNow()
{
    watchRoot(true);
    m_rootCreated = true;
    // Taken back with the next picture, which shows all it covers.
    m_rootDamaged = true;
}

void X11WindowStack::takeBackRoot()
{
    if (m_rootCreated && m_rootTakenBack == 0)
        m_rootTakenBack = NextRequest(m_dpy);
    XDamageSubtract(m_dpy, m_rootDamage.get(), None, None);
}

void X11WindowStack::stopFollowing()
{
    watchRoot(false);
}

void X11WindowStack::follow(X11ErrorTrap& trap)
{
    watchRoot(true);
    askChildren();
    takeChildren(trap);
}

void X11WindowStack::askChildren()
{
    std::vector<TopLevel*> all;
    all.reserve(m_stack.size());
    m_knownAsked.clear();
    for (TopLevel& t : m_stack) {
        all.push_back(&t);
        m_knownAsked.push_back(t.id);
    }
    m_factsAsked = sendAttributes(all);
    xcb_connection_t* c = XGetXCBConnection(m_dpy);
    m_childrenAsked = xcb_query_tree(c, xcb_window_t(m_display.root())).sequence;
    xcb_flush(c); // a wait for an earlier request sends only up to that one
}

int X11WindowStack::takeChildren(X11ErrorTrap& trap)
{
    xcb_connection_t* c = XGetXCBConnection(m_dpy);
    void* answer = nullptr;
    xcb_generic_error_t* error = nullptr;
    // Usually here with the picture asked for before it.
    if (!xcb_poll_for_reply(c, m_childrenAsked, &answer, &error)) {
        trap.countRoundTrip();
        answer = xcb_query_tree_reply(c, xcb_query_tree_cookie_t{m_childrenAsked}, &error);
    }
    std::free(error);
    auto* tree = static_cast<xcb_query_tree_reply_t*>(answer);
    std::unordered_map<Window, size_t> at;
    for (size_t i = 0; i < m_stack.size(); ++i)
        at.emplace(m_stack[i].id, i);
    for (size_t i = 0; i < m_knownAsked.size(); ++i) {
        const TopLevel now = takeFacts(c, m_display, m_factsAsked[i]);
        if (const auto it = at.find(m_knownAsked[i]); it != at.end())
            update(trap, m_stack[it->second], now);
    }
    m_knownAsked.clear();
    m_factsAsked.clear();
    if (!tree)
        return 0; // the root is always there: only a broken connection says nothing
    const xcb_window_t* kids = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    std::vector<TopLevel> next;
    next.reserve(size_t(count));
    int changes = 0;
    for (int k = 0; k < count; ++k) {
        const auto it = at.find(Window(kids[k]));
        if (it != at.end()) {
            next.push_back(std::move(m_stack[it->second]));
            at.erase(it);
            continue;
        }
        // Where it is and whether it shows are asked once it may matter.
        TopLevel t;
        t.id = kids[k];
        t.located = false;
        t.pending = true;
        next.push_back(std::move(t));
        ++changes;
    }
    std::free(tree);
    for (const auto& [id, i] : at) { // gone
        forget(trap, m_stack[i]);
        ++changes;
    }
    m_stack = std::move(next);
    return changes;
}

void X11WindowStack::dropOverlay(X11ErrorTrap& trap, const std::vector<TopLevel*>& windows)
{
    // The composite overlay window, where a compositing manager such as picom
    // draws the screen: the server makes it, as large as the root, and leaves
    // it out of the root's children. Its picture is the screen itself, our
    // windows included, so it is no window of the desktop. Asked only of a
    // window as large as the root.
    const QRect root(QPoint(0, 0), m_display.rootSize());
    std::vector<Window> large;
    for (const TopLevel* t : windows) {
        if (t->located && t->outer == root)
            large.push_back(t->id);
    }
    if (large.empty())
        return;
    const std::vector<X11WindowProperties::WindowId> listed = X11WindowProperties::children(m_dpy, m_display.root());
    trap.countRoundTrip();
    trap.takeError();
    std::erase_if(m_stack, [&](const TopLevel& t) {
        return std::find(large.begin(), large.end(), t.id) != large.end() &&
               std::find(listed.begin(), listed.end(), X11WindowProperties::WindowId(t.id)) == listed.end();
    });
}

void X11WindowStack::watchShape(X11ErrorTrap& trap, Window w)
{
    if (!m_display.hasShape())
        return;
    trap.beginExpendable();
    X11BoundingShape::watch(m_dpy, w);
    trap.endExpendable();
}

void X11WindowStack::resolve(X11ErrorTrap& trap, const QRect& area)
{
    // Without an exclusion list nothing needs a window's facts: nothing is painted over.
    if (m_filter.excludedPids.empty() && m_filter.excludedWindows.empty())
        return;
    const auto matters = [&](const TopLevel& t) {
        return !t.located || (t.viewable && t.outer.marginsAdded(m_reach).intersects(area));
    };
    std::vector<TopLevel*> unknown;
    std::vector<TopLevel*> asked;
    for (TopLevel& t : m_stack) {
        if (!matters(t))
            continue;
        if (!t.known)
            unknown.push_back(&t);
        // Asked whether ours along with the attributes: an input-only one needlessly, one wait less.
        if (t.pending && !(t.known && !t.shows()))
            asked.push_back(&t);
    }
    if (unknown.empty() && asked.empty())
        return;
    // One wait for all: the attributes' answers come before the families'.
    const AttributesAsked attributes = sendAttributes(unknown);
    const uint64_t waited = trap.roundTrips();
    readExclusion(trap, asked);
    if (!unknown.empty() && trap.roundTrips() == waited)
        trap.countRoundTrip();
    takeAttributes(unknown, attributes);
    for (TopLevel* t : asked)
        t->pending = !t->shows(); // asked again once it shows
    dropOverlay(trap, unknown);
}

void X11WindowStack::readExclusion(X11ErrorTrap& trap, const std::vector<TopLevel*>& windows)
{
    if (windows.empty())
        return;
    const auto& ids = m_filter.excludedWindows;
    const auto& pids = m_filter.excludedPids;
    // A frame's client carries its pid and id: one window to ask, where
    // looking through the frame's family asks for dozens (openbox's).
    std::vector<X11WindowFamily::Ask> asks;
    asks.reserve(windows.size());
    for (const TopLevel* t : windows) {
        watchShape(trap, t->id);
        asks.push_back(t->client ? X11WindowFamily::Ask{t->client, 0} : X11WindowFamily::Ask{t->id, kFamilyDepth});
    }
    int waits = 0;
    const std::vector<X11WindowFamily::Family> families =
        X11WindowFamily::read(m_dpy, asks, kFamilyMax, pids.empty() ? 0 : kPidLookups, &waits);
    for (int i = 0; i < waits; ++i)
        trap.countRoundTrip();
    for (size_t i = 0; i < windows.size(); ++i) {
        const X11WindowFamily::Family& f = families[i];
        windows[i]->excluded =
            std::any_of(f.members.begin(), f.members.end(),
                        [&](auto w) { return std::find(ids.begin(), ids.end(), uint32_t(w)) != ids.end(); }) ||
            std::any_of(f.pids.begin(), f.pids.end(), [&](int64_t pid) {
                return pid != 0 && std::find(pids.begin(), pids.end(), pid) != pids.end();
            });
    }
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
    m_ghostLeft = true;
}

void X11WindowStack::forget(X11ErrorTrap& trap, TopLevel& t)
{
    leaveGhost(t);
    dropPixmap(trap, t);
    if (t.damage) {
        // Fails when the window (and with it the damage) is already gone: no
        // error of ours, and nothing waits to learn it.
        trap.beginExpendable();
        t.damage.reset();
        trap.endExpendable();
    }
}

void X11WindowStack::dropPixmap(X11ErrorTrap& trap, TopLevel& t)
{
    if (!t.pixmap)
        return;
    // Never made when the window was gone or unmapped as it was named.
    trap.beginExpendable();
    t.pixmap.reset();
    trap.endExpendable();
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
            const QRect hidden = knownExcludedRegion(trap, area).intersected(t.outer).boundingRect();
            if (changed)
                *changed = hidden;
            return !hidden.isEmpty();
        }
    }
    return false;
}

void X11WindowStack::takeDamage(X11ErrorTrap& trap, bool root)
{
    // A window may be gone, its damage with it, before the server reads this.
    trap.beginExpendable();
    if (std::exchange(m_rootDamaged, false) || root)
        takeBackRoot();
    for (TopLevel& t : m_stack) {
        if (t.damage && std::exchange(t.damaged, false))
            XDamageSubtract(m_dpy, t.damage.get(), None, None);
    }
    trap.endExpendable();
}

void X11WindowStack::takeRootDamage(X11ErrorTrap& trap)
{
    if (!std::exchange(m_rootDamaged, false))
        return;
    trap.beginExpendable();
    takeBackRoot();
    trap.endExpendable();
}

void X11WindowStack::eventsDropped()
{
    m_rootDamaged = true;
    for (TopLevel& t : m_stack)
        t.damaged = bool(t.damage);
}

bool X11WindowStack::handleEvent(X11ErrorTrap& trap, const XEvent& e, const QRect& area)
{
    const Window root = m_display.root();
    switch (e.type) {
    case CreateNotify: {
        const XCreateWindowEvent& c = e.xcreatewindow;
        if (c.parent != root || find(c.window))
            return false;
        // Nothing asked yet: most windows of a burst are gone before they matter.
        TopLevel t;
        t.outer = QRect(c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width);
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
            // Where it is and whether it shows are asked with its facts.
            TopLevel t;
            t.id = r.window;
            t.located = false;
            t.pending = true;
            m_stack.push_back(std::move(t));
            return true;
        }
        const bool shown = remove(trap, r.window, area);
        // A client moved into a frame: the frame now carries its pid and id.
        if (TopLevel* frame = find(r.parent)) {
            frame->client = r.window;
            frame->pending = true;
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
            dropPixmap(trap, *t); // a resized window has a new pixmap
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
        dropPixmap(trap, *t);
        t->shapeKnown = false;
        t->viewable = true;
        t->pending = true; // whether it is ours is asked once it shows in a picture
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
    resolve(trap, area);
    return knownExcludedRegion(trap, area);
}

QRegion X11WindowStack::knownExcludedRegion(X11ErrorTrap& trap, const QRect& area)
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

void X11WindowStack::ensurePixmap(X11ErrorTrap& trap, TopLevel& t)
{
    if (t.pixmap)
        return;
    trap.beginExpendable();
    t.pixmap = PixmapHandle(m_dpy, XCompositeNameWindowPixmap(m_dpy, t.id));
    trap.endExpendable();
}

void X11WindowStack::watch(X11ErrorTrap& trap, TopLevel& t)
{
    if (t.damage)
        return;
    trap.beginExpendable();
    t.damage = DamageHandle(m_dpy, XDamageCreate(m_dpy, t.id, XDamageReportNonEmpty));
    trap.endExpendable();
}

} // namespace corvessa
