#pragma once

#include "support/BusyXClient.h"

#include <memory>

namespace corvessa::test {

// Another program mapping and destroying small override-redirect windows
// without a pause, twenty at a time, as a burst of tooltips or notifications
// does: each round's windows mapped, waited for and destroyed, all over a
// screen of `width` × `height`.
inline std::unique_ptr<BusyXClient> windowChurn(const QString& display, int width, int height)
{
    return std::make_unique<BusyXClient>(display, QRect(0, 0, 1, 1),
                                         [width, height](Display* dpy, Window, GC, unsigned long n) {
        constexpr int kAtOnce = 20;
        constexpr int kW = 120;
        constexpr int kH = 40;
        XSetWindowAttributes a;
        a.override_redirect = True;
        Window shown[kAtOnce];
        for (int i = 0; i < kAtOnce; ++i) {
            const unsigned long k = n * kAtOnce + unsigned(i);
            a.background_pixel = 0x404040 + k * 0x010305 % 0x808080;
            shown[i] = XCreateWindow(dpy, DefaultRootWindow(dpy), int(k * 97 % unsigned(width - kW)),
                                     int(k * 61 % unsigned(height - kH)), kW, kH, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
            XMapWindow(dpy, shown[i]);
        }
        XSync(dpy, False);
        for (const Window w : shown)
            XDestroyWindow(dpy, w);
    });
}

} // namespace corvessa::test
