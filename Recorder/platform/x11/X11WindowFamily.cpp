#include "platform/x11/X11WindowFamily.h"

#include <cstdlib>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace corvessa {

std::vector<std::vector<X11WindowFamily::WindowId>>
X11WindowFamily::members(_XDisplay* display, const std::vector<WindowId>& tops, int depth, size_t limit, int* waits)
{
    std::vector<std::vector<WindowId>> all;
    std::vector<std::vector<WindowId>> levels;
    all.reserve(tops.size());
    levels.reserve(tops.size());
    for (WindowId top : tops) {
        all.push_back({top});
        levels.push_back({top});
    }
    xcb_connection_t* c = XGetXCBConnection(display);
    XFlush(display); // Xlib's requests before ours
    for (int d = 0; d < depth; ++d) {
        // Checked: the error of a window gone comes with its reply.
        std::vector<std::vector<xcb_query_tree_cookie_t>> asked(tops.size());
        bool any = false;
        for (size_t i = 0; i < tops.size(); ++i) {
            if (all[i].size() >= limit)
                levels[i].clear();
            for (WindowId w : levels[i])
                asked[i].push_back(xcb_query_tree(c, xcb_window_t(w)));
            any = any || !asked[i].empty();
        }
        if (!any)
            break;
        if (waits)
            ++*waits;
        for (size_t i = 0; i < tops.size(); ++i) {
            std::vector<WindowId> next;
            for (const xcb_query_tree_cookie_t& cookie : asked[i]) {
                xcb_generic_error_t* error = nullptr;
                xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, cookie, &error);
                std::free(error);
                if (!reply)
                    continue;
                const xcb_window_t* kids = xcb_query_tree_children(reply);
                for (int k = 0; k < xcb_query_tree_children_length(reply); ++k)
                    next.push_back(kids[k]);
                std::free(reply);
            }
            for (WindowId w : next) {
                if (all[i].size() >= limit)
                    break;
                all[i].push_back(w);
            }
            levels[i] = std::move(next);
        }
    }
    return all;
}

std::vector<int64_t> X11WindowFamily::pids(_XDisplay* display, const std::vector<WindowId>& windows, int* waits)
{
    std::vector<int64_t> found(windows.size(), 0);
    if (windows.empty())
        return found;
    xcb_connection_t* c = XGetXCBConnection(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False); // Xlib keeps it after the first time
    XFlush(display);
    std::vector<xcb_get_property_cookie_t> asked;
    asked.reserve(windows.size());
    for (WindowId w : windows)
        asked.push_back(xcb_get_property(c, 0, xcb_window_t(w), xcb_atom_t(pidAtom), XCB_ATOM_CARDINAL, 0, 1));
    if (waits)
        ++*waits;
    for (size_t i = 0; i < asked.size(); ++i) {
        xcb_generic_error_t* error = nullptr;
        xcb_get_property_reply_t* reply = xcb_get_property_reply(c, asked[i], &error);
        std::free(error);
        if (!reply)
            continue;
        if (reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            found[i] = int64_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply)));
        std::free(reply);
    }
    return found;
}

} // namespace corvessa
