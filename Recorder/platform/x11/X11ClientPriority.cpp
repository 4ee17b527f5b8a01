/*
 * Sets or reads this connection's priority on the X server through the SYNC extension; a null
 * connection or a server without SYNC leaves it unchanged and reads as 0.
 */
#include "platform/x11/X11ClientPriority.h"

#include <X11/Xlib.h>
#include <X11/extensions/sync.h>

namespace corvessa {

namespace {

bool hasSync(Display* display)
{
    int event = 0;
    int error = 0;
    return display && XSyncQueryExtension(display, &event, &error);
}

} // namespace

void X11ClientPriority::raise(Display* display, Level level)
{
    if (hasSync(display))
        XSyncSetPriority(display, None, int(level)); // no reply: on its way with the next request
}

int X11ClientPriority::of(Display* display)
{
    int priority = 0;
    // A failed query also gives 0, the same answer as no SYNC.
    if (!hasSync(display) || !XSyncGetPriority(display, None, &priority))
        return 0;
    return priority;
}

} // namespace corvessa
