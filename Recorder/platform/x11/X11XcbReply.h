#pragma once

// Taking the answers of requests sent through XCB by their sequence numbers.
// The requests are checked ones (those with replies, sent without
// `_unchecked`): a failure comes as the error of its own reply, dropped here,
// and never reaches Xlib's handler. Include after X11Handles.h.

#include "platform/x11/X11Handles.h"
#include "platform/x11/X11WindowProperties.h"

#include <xcb/xcb.h>
#include <xcb/xcbext.h>

namespace corvessa {

// The reply to request `sequence`, waited for if it has not come yet; null
// when the request failed or the connection broke.
template <typename Reply>
XcbReply<Reply> takeXcbReply(xcb_connection_t* c, unsigned int sequence)
{
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(c, sequence, &error);
    const XcbReply<xcb_generic_error_t> dropped(error);
    return XcbReply<Reply>(static_cast<Reply*>(reply));
}

// The same, taken at once where it has come already; `waited` is set where
// it had to be waited for.
template <typename Reply>
XcbReply<Reply> takeXcbReply(xcb_connection_t* c, unsigned int sequence, bool* waited)
{
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    if (xcb_poll_for_reply(c, sequence, &reply, &error)) {
        const XcbReply<xcb_generic_error_t> dropped(error);
        return XcbReply<Reply>(static_cast<Reply*>(reply));
    }
    *waited = true;
    return takeXcbReply<Reply>(c, sequence);
}

// A GetProperty answer as X11WindowProperties decodes it; the empty value
// when unset, gone or failed.
inline X11WindowProperties::Value xcbPropertyValue(const XcbReply<xcb_get_property_reply_t>& reply)
{
    X11WindowProperties::Value v;
    if (!reply || reply->type == XCB_NONE)
        return v;
    v.type = reply->type;
    v.format = reply->format;
    const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get()); // in bytes
    if (v.format == 8) {
        v.bytes = QByteArray(data, length);
    } else if (v.format == 32) {
        const auto* values = reinterpret_cast<const uint32_t*>(data);
        v.longs.assign(values, values + length / 4);
    }
    return v;
}

inline X11WindowProperties::Value takeXcbProperty(xcb_connection_t* c, unsigned int sequence)
{
    return xcbPropertyValue(takeXcbReply<xcb_get_property_reply_t>(c, sequence));
}

// Up to `longs` 32-bit units of `property`, asked without waiting.
inline unsigned int askXcbProperty(xcb_connection_t* c, unsigned long window, unsigned long property,
                                   unsigned long type, uint32_t longs)
{
    return xcb_get_property(c, 0, xcb_window_t(window), xcb_atom_t(property), xcb_atom_t(type), 0, longs).sequence;
}

} // namespace corvessa
