#include "platform/x11/X11WindowProperties.h"

#include <QByteArray>
#include <QList>

// X11 last: its macros (None, Bool, Status, Success) clash with names in Qt.
#include "platform/x11/X11XcbReply.h"

#include <X11/Xatom.h>

namespace corvessa {

namespace {

using XData = XFreed<unsigned char>;

// Xlib caches interned atoms per connection, so asking again costs no round trip.
Atom atom(Display* display, const char* name)
{
    return XInternAtom(display, name, False);
}

using Value = X11WindowProperties::Value;

// Up to `longs` 32-bit units of a property; the empty value when unset or gone.
Value readProperty(Display* display, Window window, Atom property, Atom type, long longs = 1024)
{
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, window, property, 0, longs, False, type, &actual, &format, &count, &after, &raw) !=
        Success) {
        return {};
    }
    const XData data(raw);
    Value v;
    if (!data || actual == 0)
        return v;
    v.type = actual;
    v.format = format;
    if (format == 8) {
        v.bytes = QByteArray(reinterpret_cast<const char*>(data.get()), qsizetype(count));
    } else if (format == 32) {
        // Format-32 items arrive as longs on the client side, whatever the platform's width.
        const auto* values = reinterpret_cast<const unsigned long*>(data.get());
        v.longs.assign(values, values + count);
    }
    return v;
}

// The popup types of _NET_WM_WINDOW_TYPE.
constexpr const char* kPopupTypes[] = {"_NET_WM_WINDOW_TYPE_DROPDOWN_MENU", "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                       "_NET_WM_WINDOW_TYPE_TOOLTIP", "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                       "_NET_WM_WINDOW_TYPE_MENU"};

} // namespace

int64_t X11WindowProperties::pidOf(const Value& pid)
{
    return pid.longs.empty() ? 0 : int64_t(uint32_t(pid.longs.front()));
}

std::optional<double> X11WindowProperties::opacityOf(const Value& opacity)
{
    if (opacity.longs.empty())
        return std::nullopt;
    return double(uint32_t(opacity.longs.front())) / double(0xffffffffu);
}

QString X11WindowProperties::textOf(_XDisplay* display, const Value& name)
{
    if (name.format != 8 || name.bytes.isEmpty())
        return {};
    if (name.type == atom(display, "UTF8_STRING"))
        return QString::fromUtf8(name.bytes);
    if (name.type == XA_STRING)
        return QString::fromLatin1(name.bytes);
    // COMPOUND_TEXT and the like: let Xlib convert.
    QByteArray bytes = name.bytes;
    XTextProperty text;
    text.value = reinterpret_cast<unsigned char*>(bytes.data());
    text.encoding = name.type;
    text.format = name.format;
    text.nitems = (unsigned long)(bytes.size());
    char** raw = nullptr;
    int n = 0;
    const int status = Xutf8TextPropertyToTextList(display, &text, &raw, &n);
    const XStringListPtr list(raw);
    if (status < Success || !list)
        return QString::fromLatin1(name.bytes);
    return n > 0 && list.get()[0] ? QString::fromUtf8(list.get()[0]) : QString();
}

QString X11WindowProperties::classNameOf(const Value& wmClass)
{
    if (wmClass.format != 8)
        return {};
    // Two NUL-terminated strings: instance, then class.
    const QList<QByteArray> parts = wmClass.bytes.split('\0');
    if (parts.size() >= 2 && !parts[1].isEmpty())
        return QString::fromLatin1(parts[1]);
    return parts.isEmpty() ? QString() : QString::fromLatin1(parts[0]);
}

void X11WindowProperties::internAtoms(_XDisplay* display)
{
    std::vector<const char*> names = {"_NET_CLIENT_LIST_STACKING", "WM_STATE", "UTF8_STRING", "_NET_WM_PID",
                                      "_NET_WM_NAME", "_NET_WM_WINDOW_OPACITY", "_NET_WM_WINDOW_TYPE",
                                      "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_STATE",
                                      "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW"};
    names.insert(names.end(), std::begin(kPopupTypes), std::end(kPopupTypes));
    std::vector<Atom> atoms(names.size());
    XInternAtoms(display, const_cast<char**>(names.data()), int(names.size()), False, atoms.data());
}

std::vector<X11WindowProperties::WindowId> X11WindowProperties::children(_XDisplay* display, WindowId window)
{
    Window root = 0;
    Window parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &kids, &count))
        return {};
    const XFreed<Window> owned(kids);
    return std::vector<WindowId>(kids, kids + count);
}

X11WindowProperties::WindowId X11WindowProperties::topLevel(_XDisplay* display, WindowId window, WindowId root)
{
    WindowId current = window;
    // Real trees are a few levels deep; the bound only guards against a broken reply.
    for (int depth = 0; depth < 64 && current != 0 && current != root; ++depth) {
        Window rootReturn = 0;
        Window parent = 0;
        Window* kids = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &rootReturn, &parent, &kids, &count))
            return 0;
        const XFreed<Window> owned(kids);
        if (parent == root)
            return current;
        current = parent;
    }
    return 0;
}

std::vector<X11WindowProperties::WindowId> X11WindowProperties::topLevels(_XDisplay* display, WindowId root,
                                                                           const std::vector<WindowId>& windows,
                                                                           int* waits)
{
    xcb_connection_t* c = XGetXCBConnection(display);
    XFlush(display); // Xlib's requests before ours
    std::vector<WindowId> found(windows.size(), 0); // where each walk is, at its end the top-level
    std::vector<size_t> climbing;                   // by index into `found`
    for (size_t i = 0; i < windows.size(); ++i) {
        if (windows[i] != 0 && windows[i] != root) {
            found[i] = windows[i];
            climbing.push_back(i);
        }
    }
    // Real trees are a few levels deep; the bound only guards against a broken reply.
    for (int depth = 0; depth < 64 && !climbing.empty(); ++depth) {
        std::vector<unsigned int> asked;
        asked.reserve(climbing.size());
        for (size_t i : climbing)
            asked.push_back(xcb_query_tree(c, xcb_window_t(found[i])).sequence);
        xcb_flush(c);
        if (waits)
            ++*waits;
        std::vector<size_t> next;
        for (size_t k = 0; k < climbing.size(); ++k) {
            WindowId& at = found[climbing[k]];
            const auto tree = takeXcbReply<xcb_query_tree_reply_t>(c, asked[k]);
            if (!tree || tree->parent == XCB_NONE) {
                at = 0; // gone, or a root itself
            } else if (tree->parent != root) {
                at = tree->parent;
                next.push_back(climbing[k]);
            }
        }
        climbing = std::move(next);
    }
    for (size_t i : climbing)
        found[i] = 0; // deeper than any real tree
    return found;
}

int X11WindowProperties::layerOf(_XDisplay* display, const Value& types, const Value& states, bool overrideRedirect)
{
    // The levels mirror the usual window levels of desktop systems, so that a
    // picker can keep to normal windows with `layer == 0`.
    constexpr int kDesktop = -1000;
    constexpr int kBelow = -1;
    constexpr int kAbove = 3;
    constexpr int kDock = 20;
    constexpr int kPopup = 101;
    if (overrideRedirect)
        return kPopup;
    for (unsigned long type : types.longs) {
        if (type == atom(display, "_NET_WM_WINDOW_TYPE_DESKTOP"))
            return kDesktop;
        if (type == atom(display, "_NET_WM_WINDOW_TYPE_DOCK"))
            return kDock;
        for (const char* popup : kPopupTypes) {
            if (type == atom(display, popup))
                return kPopup;
        }
    }
    for (unsigned long state : states.longs) {
        if (state == atom(display, "_NET_WM_STATE_ABOVE"))
            return kAbove;
        if (state == atom(display, "_NET_WM_STATE_BELOW"))
            return kBelow;
    }
    return 0;
}

QRect X11WindowProperties::workArea(_XDisplay* display, WindowId root)
{
    const Atom area = XInternAtom(display, "_NET_WORKAREA", True);
    if (area == None)
        return {};
    // Four values per desktop; the current one's, else the first.
    const auto values = readProperty(display, root, area, XA_CARDINAL).longs;
    const Atom current = XInternAtom(display, "_NET_CURRENT_DESKTOP", True);
    const auto desktop = current == None ? std::vector<unsigned long>{}
                                         : readProperty(display, root, current, XA_CARDINAL, 1).longs;
    size_t at = desktop.empty() ? 0 : size_t(desktop.front()) * 4;
    if (at + 4 > values.size())
        at = 0;
    if (values.size() < 4)
        return {};
    return QRect(int(long(values[at])), int(long(values[at + 1])), int(values[at + 2]), int(values[at + 3]));
}

} // namespace corvessa
