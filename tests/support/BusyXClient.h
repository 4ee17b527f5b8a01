#pragma once

#include <QRect>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <X11/Xlib.h>

namespace corvessa::test {

// Another program keeping the X server busy: on a connection and thread of its
// own, it draws round after round into a window of its own, each round waited
// for (as a program drawing as fast as the server takes it), until destroyed.
class BusyXClient {
public:
    // Draws round `n` into `w` with `gc`.
    using Paint = std::function<void(Display* dpy, Window w, GC gc, unsigned long n)>;

    BusyXClient(const QString& display, const QRect& window, Paint paint,
                std::chrono::milliseconds pause = std::chrono::milliseconds(0))
    {
        m_thread = std::thread([this, name = display.toStdString(), window, paint = std::move(paint), pause] {
            Display* dpy = XOpenDisplay(name.c_str());
            if (!dpy)
                return;
            const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), window.x(), window.y(),
                                                 unsigned(window.width()), unsigned(window.height()), 0, 0, 0);
            XMapWindow(dpy, w);
            const GC gc = XCreateGC(dpy, w, 0, nullptr);
            for (unsigned long n = 1; !m_stop.load(); ++n) {
                paint(dpy, w, gc, n);
                XSync(dpy, False);
                m_rounds.fetch_add(1);
                if (pause.count() > 0)
                    std::this_thread::sleep_for(pause);
            }
            XFreeGC(dpy, gc);
            XCloseDisplay(dpy);
        });
    }
    ~BusyXClient()
    {
        m_stop = true;
        m_thread.join();
    }
    BusyXClient(const BusyXClient&) = delete;
    BusyXClient& operator=(const BusyXClient&) = delete;

    int rounds() const { return m_rounds.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_rounds{0};
    std::thread m_thread;
};

} // namespace corvessa::test
