#pragma once

#include <QString>

#include <atomic>
#include <thread>

#include <X11/Xlib.h>

namespace corvessa::test {

// Another program mapping and destroying small override-redirect windows
// without a pause, twenty at a time, as a burst of tooltips or notifications
// does: on a connection and thread of its own, each round's windows mapped,
// waited for and destroyed, all over a screen of `width` × `height`, until
// destroyed.
class WindowChurn {
public:
    WindowChurn(const QString& display, int width, int height)
    {
        m_thread = std::thread([this, name = display.toStdString(), width, height] {
            Display* dpy = XOpenDisplay(name.c_str());
            if (!dpy)
                return;
            constexpr int kAtOnce = 20;
            constexpr int kW = 120;
            constexpr int kH = 40;
            XSetWindowAttributes a;
            a.override_redirect = True;
            for (unsigned long n = 0; !m_stop.load(); ++n) {
                Window shown[kAtOnce];
                for (int i = 0; i < kAtOnce; ++i) {
                    const unsigned long k = n * kAtOnce + unsigned(i);
                    a.background_pixel = 0x404040 + k * 0x010305 % 0x808080;
                    shown[i] = XCreateWindow(dpy, DefaultRootWindow(dpy), int(k * 97 % unsigned(width - kW)),
                                             int(k * 61 % unsigned(height - kH)), kW, kH, 0, CopyFromParent,
                                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
                    XMapWindow(dpy, shown[i]);
                }
                XSync(dpy, False);
                for (const Window w : shown)
                    XDestroyWindow(dpy, w);
                XSync(dpy, False);
                m_rounds.fetch_add(1);
            }
            XCloseDisplay(dpy);
        });
    }
    ~WindowChurn()
    {
        m_stop = true;
        m_thread.join();
    }
    WindowChurn(const WindowChurn&) = delete;
    WindowChurn& operator=(const WindowChurn&) = delete;

    int rounds() const { return m_rounds.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_rounds{0};
    std::thread m_thread;
};

} // namespace corvessa::test
