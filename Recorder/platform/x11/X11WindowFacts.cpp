/*
 * Reads each candidate window's attributes, geometry, root position and a set of properties by
 * sending every request in the constructor and reading the answers in take, matched by sequence
 * number. The constructor interns atoms and then queues one Asked record of sequence numbers per
 * candidate. m_asked and m_candidates line up by index. take swaps those records out and builds
 * Facts in candidate order, falling back from the client's properties to the frame's. Any answers
 * take never reads are discarded by the destructor.
 */
#include "platform/x11/X11WindowFacts.h"

#include <array>

// X11 last: its macros (None, Bool, Status, Success) clash with names in Qt.
#include "platform/x11/X11XcbReply.h"

#include <X11/Xatom.h>

namespace corvessa {

namespace {

// The properties asked of a client and, where it sits in a frame, of the frame.
enum ClientProperty { Pid, NetName, Name, Class, Type, State, Opacity, ClientProperties };
// The frame is asked only for pid, names and opacity; class, type and state are read from the
// client alone.
enum FrameProperty { FramePid, FrameNetName, FrameName, FrameOpacity, FrameProperties };

// As X11WindowProperties asks them one window at a time: lengths in 32-bit units.
constexpr uint32_t kOne = 1;
// 1024 units is up to 4096 bytes of text or 1024 atoms; a longer value comes back cut at that
// length.
constexpr uint32_t kText = 1024;

Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False); // from Xlib's cache once interned
}

} // namespace

// Sequence numbers of one candidate's requests; a frame slot left at 0 was never sent, and both
// take and the destructor test for that before using it.
struct X11WindowFacts::Asked {
    unsigned int attributes = 0;
    unsigned int geometry = 0;
    unsigned int place = 0;
    std::array<unsigned int, ClientProperties> client{};
    std::array<unsigned int, FrameProperties> frame{}; // zeros where the client is the top-level
};

X11WindowFacts::X11WindowFacts(_XDisplay* display, WindowId root, std::vector<Candidate> candidates)
    : m_display(display)
    , m_candidates(std::move(candidates))
{
    xcb_connection_t* c = XGetXCBConnection(display);
    const Atom utf8 = atom(display, "UTF8_STRING");
    const Atom pid = atom(display, "_NET_WM_PID");
    const Atom netName = atom(display, "_NET_WM_NAME");
    const Atom opacity = atom(display, "_NET_WM_WINDOW_OPACITY");
    const Atom type = atom(display, "_NET_WM_WINDOW_TYPE");
    const Atom state = atom(display, "_NET_WM_STATE");
    XFlush(display); // Xlib's requests before ours
    m_asked.reserve(m_candidates.size());
    for (const Candidate& w : m_candidates) {
        Asked a;
        a.attributes = xcb_get_window_attributes(c, xcb_window_t(w.topLevel)).sequence;
        a.geometry = xcb_get_geometry(c, xcb_drawable_t(w.topLevel)).sequence;
        // Where the top-level's origin lies in root coordinates; take drops the window if the
        // answer says it is not on the same screen.
        a.place = xcb_translate_coordinates(c, xcb_window_t(w.topLevel), xcb_window_t(root), 0, 0).sequence;
        a.client[Pid] = askXcbProperty(c, w.client, pid, XA_CARDINAL, kOne);
        a.client[NetName] = askXcbProperty(c, w.client, netName, utf8, kText);
        a.client[Name] = askXcbProperty(c, w.client, XA_WM_NAME, AnyPropertyType, kText);
        a.client[Class] = askXcbProperty(c, w.client, XA_WM_CLASS, XA_STRING, kText);
        a.client[Type] = askXcbProperty(c, w.client, type, XA_ATOM, kText);
        a.client[State] = askXcbProperty(c, w.client, state, XA_ATOM, kText);
        a.client[Opacity] = askXcbProperty(c, w.client, opacity, XA_CARDINAL, kOne);
        // The frame is asked only when the client sits inside a separate top-level; otherwise its
        // slots stay 0.
        if (w.topLevel != w.client) {
            a.frame[FramePid] = askXcbProperty(c, w.topLevel, pid, XA_CARDINAL, kOne);
            a.frame[FrameNetName] = askXcbProperty(c, w.topLevel, netName, utf8, kText);
            a.frame[FrameName] = askXcbProperty(c, w.topLevel, XA_WM_NAME, AnyPropertyType, kText);
            a.frame[FrameOpacity] = askXcbProperty(c, w.topLevel, opacity, XA_CARDINAL, kOne);
        }
        m_asked.push_back(a);
    }
    // Sends the whole batch now, so the server works on it before take starts waiting.
    xcb_flush(c);
}

// After take, m_asked is empty and nothing is discarded; otherwise every outstanding reply is
// dropped as it arrives.
X11WindowFacts::~X11WindowFacts()
{
    xcb_connection_t* c = XGetXCBConnection(m_display);
    for (const Asked& a : m_asked) {
        for (unsigned int sequence : {a.attributes, a.geometry, a.place})
            xcb_discard_reply(c, sequence);
        for (unsigned int sequence : a.client)
            xcb_discard_reply(c, sequence);
        for (unsigned int sequence : a.frame) {
            if (sequence)
                xcb_discard_reply(c, sequence);
        }
    }
}

std::vector<X11WindowFacts::Facts> X11WindowFacts::take(int* waits)
{
    xcb_connection_t* c = XGetXCBConnection(m_display);
    // Emptying m_asked makes a second take return nothing and leaves the destructor nothing to
    // discard.
    const std::vector<Asked> asked = std::exchange(m_asked, {});
    if (waits && !asked.empty())
        ++*waits; // the first answer; the others come behind it
    std::vector<Facts> facts;
    facts.reserve(asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
        const Asked& a = asked[i];
        const Candidate& w = m_candidates[i];
        // Every answer is taken, so none is left waiting in the connection.
        const auto attributes = takeXcbReply<xcb_get_window_attributes_reply_t>(c, a.attributes);
        const auto geometry = takeXcbReply<xcb_get_geometry_reply_t>(c, a.geometry);
        const auto place = takeXcbReply<xcb_translate_coordinates_reply_t>(c, a.place);
        std::array<X11WindowProperties::Value, ClientProperties> client;
        for (size_t p = 0; p < client.size(); ++p)
            client[p] = takeXcbProperty(c, a.client[p]);
        std::array<X11WindowProperties::Value, FrameProperties> frame;
        for (size_t p = 0; p < frame.size(); ++p) {
            if (a.frame[p])
                frame[p] = takeXcbProperty(c, a.frame[p]);
        }
        // The skip comes only after this window's property answers were read, so a dropped window
        // still consumes its replies.
        if (!attributes || !geometry || !place || !place->same_screen)
            continue;

        Facts f;
        f.client = w.client;
        // The place is inside the border; what the window shows includes the
        // border and, under a reparenting window manager, the frame.
        const int border = geometry->border_width;
        // Example: place (100,50), border 2, size 640x480 gives QRect(98,48,644,484).
        f.pixels = QRect(place->dst_x - border, place->dst_y - border, geometry->width + 2 * border,
                         geometry->height + 2 * border);
        // A pid of 0 (unset or unreadable on the client) falls back to the frame's.
        f.ownerPid = X11WindowProperties::pidOf(client[Pid]);
        if (f.ownerPid == 0)
            f.ownerPid = X11WindowProperties::pidOf(frame[FramePid]);
        // First non-empty of client _NET_WM_NAME, client WM_NAME, frame _NET_WM_NAME, frame
        // WM_NAME.
        f.title = X11WindowProperties::textOf(m_display, client[NetName]);
        if (f.title.isEmpty())
            f.title = X11WindowProperties::textOf(m_display, client[Name]);
        if (f.title.isEmpty())
            f.title = X11WindowProperties::textOf(m_display, frame[FrameNetName]);
        if (f.title.isEmpty())
            f.title = X11WindowProperties::textOf(m_display, frame[FrameName]);
        f.appName = X11WindowProperties::classNameOf(client[Class]);
        // Type and state come from the client, override_redirect from the top-level's attributes.
        f.layer = X11WindowProperties::layerOf(m_display, client[Type], client[State],
                                               attributes->override_redirect != 0);
        // Opacity falls back to the frame only when the client has none.
        f.alpha = X11WindowProperties::opacityOf(client[Opacity]);
        if (!f.alpha)
            f.alpha = X11WindowProperties::opacityOf(frame[FrameOpacity]);
        // Viewable means mapped with every ancestor mapped too.
        f.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        facts.push_back(std::move(f));
    }
    return facts;
}

} // namespace corvessa
