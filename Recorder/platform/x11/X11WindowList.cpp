#include "platform/x11/X11WindowList.h"

#include <algorithm>

// X11 last: its macros (None, Bool, Status, Success) clash with names in Qt.
#include "platform/x11/X11XcbReply.h"

#include <X11/Xatom.h>

namespace corvessa {

namespace {

using Candidate = X11WindowFacts::Candidate;
using WindowId = X11WindowProperties::WindowId;

// How deep below a top-level the client is looked for; real trees are a few
// levels deep.
constexpr int kClientDepth = 3;

// The top-level of each listed client; a client gone (or the root itself) is left out.
std::vector<Candidate> topLevels(Display* display, WindowId root, const std::vector<WindowId>& clients, int* waits)
{
    const std::vector<WindowId> tops = X11WindowProperties::topLevels(display, root, clients, waits);
    std::vector<Candidate> found;
    for (size_t i = 0; i < clients.size(); ++i) {
        if (tops[i] != 0)
            found.push_back({tops[i], clients[i]});
    }
    return found;
}

// One top-level's search for its client, breadth first as far as its answers go.
struct Search {
    WindowId top = 0;
    std::vector<WindowId> level; // the windows asked at this depth, in order
    std::vector<std::pair<unsigned int, unsigned int>> asked; // WM_STATE and (above the last depth) children
    WindowId client = 0;
    bool failed = false;
    std::vector<WindowId> next;
};

void askLevel(xcb_connection_t* c, Search& s, Atom wmState, int depth)
{
    s.asked.clear();
    for (WindowId w : s.level) {
        const unsigned int state = askXcbProperty(c, w, wmState, AnyPropertyType, 1);
        const unsigned int tree = depth < kClientDepth ? xcb_query_tree(c, xcb_window_t(w)).sequence : 0;
        s.asked.emplace_back(state, tree);
    }
}

// As the window-by-window search did: the first window with WM_STATE in
// breadth-first order; a failure among the answers it would have read fails
// the search; the answers after the client are dropped unread.
void takeLevel(xcb_connection_t* c, Search& s)
{
    s.next.clear();
    for (size_t k = 0; k < s.asked.size(); ++k) {
        const auto [state, tree] = s.asked[k];
        if (s.client || s.failed) {
            xcb_discard_reply(c, state);
            if (tree)
                xcb_discard_reply(c, tree);
            continue;
        }
        const auto property = takeXcbReply<xcb_get_property_reply_t>(c, state);
        if (!property)
            s.failed = true;
        else if (property->type != XCB_NONE)
            s.client = s.level[k];
        if (!tree)
            continue;
        if (s.client || s.failed) {
            xcb_discard_reply(c, tree);
            continue;
        }
        const auto children = takeXcbReply<xcb_query_tree_reply_t>(c, tree);
        if (!children) {
            s.failed = true;
            continue;
        }
        const xcb_window_t* kids = xcb_query_tree_children(children.get());
        s.next.insert(s.next.end(), kids, kids + xcb_query_tree_children_length(children.get()));
    }
    s.asked.clear();
    s.level = std::move(s.next);
}

// Without a window manager: the root's children that are mapped and show
// something, each with the client inside it.
std::vector<Candidate> shownChildren(Display* display, xcb_connection_t* c, const std::vector<WindowId>& children,
                                     int* waits)
{
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    std::vector<Search> searches(children.size());
    std::vector<unsigned int> attributes(children.size());
    for (size_t i = 0; i < children.size(); ++i) {
        attributes[i] = xcb_get_window_attributes(c, xcb_window_t(children[i])).sequence;
        searches[i].top = children[i];
        searches[i].level = {children[i]};
        askLevel(c, searches[i], wmState, 0); // asked with the attributes, dropped where they rule it out
    }
    xcb_flush(c);
    if (waits && !children.empty())
        ++*waits;
    std::vector<Search*> searching;
    for (size_t i = 0; i < children.size(); ++i) {
        const auto a = takeXcbReply<xcb_get_window_attributes_reply_t>(c, attributes[i]);
        if (!a || a->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || a->map_state != XCB_MAP_STATE_VIEWABLE)
            searches[i].failed = true; // its answers are dropped unread
        takeLevel(c, searches[i]);
        if (!searches[i].failed && !searches[i].client && !searches[i].level.empty())
            searching.push_back(&searches[i]);
    }
    for (int depth = 1; depth <= kClientDepth && !searching.empty(); ++depth) {
        for (Search* s : searching)
            askLevel(c, *s, wmState, depth);
        xcb_flush(c);
        if (waits)
            ++*waits;
        std::vector<Search*> deeper;
        for (Search* s : searching) {
            takeLevel(c, *s);
            if (!s->failed && !s->client && !s->level.empty())
                deeper.push_back(s);
        }
        searching = std::move(deeper);
    }
    std::vector<Candidate> found;
    for (const Search& s : searches) {
        if (!s.failed)
            found.push_back({s.top, s.client ? s.client : s.top});
    }
    return found;
}

} // namespace

std::vector<Candidate> X11WindowList::candidates(_XDisplay* display, WindowId root, int* waits)
{
    xcb_connection_t* c = XGetXCBConnection(display);
    XFlush(display); // Xlib's requests before ours
    const unsigned int rootTree = xcb_query_tree(c, xcb_window_t(root)).sequence;
    // The atoms' one wait brings the root's children too; none once Xlib
    // keeps the atoms (a connection used before), but counted all the same.
    X11WindowProperties::internAtoms(display);
    if (waits)
        ++*waits;
    const unsigned int stacking = askXcbProperty(c, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False),
                                                 XA_WINDOW, 1 << 16);
    xcb_flush(c);
    if (waits)
        ++*waits;
    const X11WindowProperties::Value listed = takeXcbProperty(c, stacking);
    if (listed.type != 0) {
        xcb_discard_reply(c, rootTree);
        return topLevels(display, root, std::vector<WindowId>(listed.longs.begin(), listed.longs.end()), waits);
    }
    // No window manager: every mapped top-level that shows something.
    std::vector<WindowId> children;
    if (const auto tree = takeXcbReply<xcb_query_tree_reply_t>(c, rootTree)) {
        const xcb_window_t* kids = xcb_query_tree_children(tree.get());
        children.assign(kids, kids + xcb_query_tree_children_length(tree.get()));
    }
    return shownChildren(display, c, children, waits);
}

std::vector<X11WindowFacts::Facts> X11WindowList::read(_XDisplay* display, WindowId root, int* waits)
{
    std::vector<X11WindowFacts::Facts> facts = X11WindowFacts(display, root, candidates(display, root, waits)).take(waits);
    std::reverse(facts.begin(), facts.end());
    return facts;
}

} // namespace corvessa
