/*
 * Walks each asked window's subtree breadth first, one level per round for all asks together,
 * collecting members and _NET_WM_PID values. Each round asks for the current level's children
 * where depth and limit allow, and for each current-level window's pid while under pidLimit, then
 * reads every answer. The children found become the next level. Members and pids are appended in
 * the same order, so pids[k] belongs to members[k]. The loop ends once a round sends nothing.
 */
#include "platform/x11/X11WindowFamily.h"

#include <cstdlib>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

namespace corvessa {

std::vector<X11WindowFamily::Family> X11WindowFamily::read(_XDisplay* display, const std::vector<Ask>& asks,
                                                           size_t limit, size_t pidLimit, int* waits)
{
    std::vector<Family> families(asks.size());
    std::vector<std::vector<WindowId>> levels(asks.size());
    for (size_t i = 0; i < asks.size(); ++i) {
        families[i].members = {asks[i].top};
        levels[i] = {asks[i].top};
    }
    xcb_connection_t* c = XGetXCBConnection(display);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False); // Xlib keeps it after the first time
    XFlush(display); // Xlib's requests before ours
    // Checked requests: the error of a window gone comes with its reply.
    struct Asked {
        std::vector<xcb_query_tree_cookie_t> trees;
        std::vector<xcb_get_property_cookie_t> pids;
    };
    for (int d = 0;; ++d) {
        std::vector<Asked> asked(asks.size());
        bool any = false;
        for (size_t i = 0; i < asks.size(); ++i) {
            // Example: with depth 2, children are asked in rounds 0 and 1; round 2 asks only the
            // grandchildren's pids.
            const bool deeper = d < asks[i].depth && families[i].members.size() < limit;
            for (WindowId w : levels[i]) {
                if (deeper)
                    asked[i].trees.push_back(xcb_query_tree(c, xcb_window_t(w)));
                // Pids already asked this round count too. With pidLimit 3, one pid held and five
                // windows at this level, only two more are asked.
                if (families[i].pids.size() + asked[i].pids.size() < pidLimit)
                    asked[i].pids.push_back(
                        xcb_get_property(c, 0, xcb_window_t(w), xcb_atom_t(pidAtom), XCB_ATOM_CARDINAL, 0, 1));
            }
            any = any || !asked[i].trees.empty() || !asked[i].pids.empty();
        }
        if (!any)
            break;
        // One wait per round: the first reply read blocks for the batch.
        if (waits)
            ++*waits;
        for (size_t i = 0; i < asks.size(); ++i) {
            Family& f = families[i];
            for (const xcb_get_property_cookie_t& cookie : asked[i].pids) {
                xcb_generic_error_t* error = nullptr;
                xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, &error);
                // A gone window gives no reply and records pid 0, keeping pids aligned with
                // members.
                std::free(error);
                // The first value is read only when the property is format 32 and holds at least
                // four bytes.
                const bool set = reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4;
                f.pids.push_back(set ? int64_t(*static_cast<const uint32_t*>(xcb_get_property_value(reply))) : 0);
                std::free(reply);
            }
            std::vector<WindowId> next;
            for (const xcb_query_tree_cookie_t& cookie : asked[i].trees) {
                xcb_generic_error_t* error = nullptr;
                xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, cookie, &error);
                std::free(error);
                if (!reply)
                    continue;
                const xcb_window_t* kids = xcb_query_tree_children(reply);
                // Stops at limit, so the last level taken may be partial.
                for (int k = 0; k < xcb_query_tree_children_length(reply) && f.members.size() < limit; ++k) {
                    f.members.push_back(kids[k]);
                    next.push_back(kids[k]);
                }
                std::free(reply);
            }
            levels[i] = std::move(next);
        }
    }
    return families;
}

} // namespace corvessa
