// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11BoundingShape.h"

#include <X11/extensions/shape.h>

namespace corvessa {

std::optional<QRegion> X11BoundingShape::read(Display* dpy, X11ErrorTrap& trap, Window w)
{
    // One question: a window without a shape of its own answers with its
    // rectangle, border included, which is where it shows all the same.
    int count = 0;
    int ordering = 0;
    XFreed<XRectangle> rects(XShapeGetRectangles(dpy, w, ShapeBounding, &count, &ordering));
    trap.countRoundTrip();
    if (trap.takeError() != 0 || !rects)
        return std::nullopt;
    QRegion region;
    for (int i = 0; i < count; ++i) {
        const XRectangle& r = rects.get()[i];
        region += QRect(r.x, r.y, r.width, r.height);
    }
    return region;
}

void X11BoundingShape::watch(Display* dpy, Window w)
{
    XShapeSelectInput(dpy, w, ShapeNotifyMask);
}

} // namespace corvessa
