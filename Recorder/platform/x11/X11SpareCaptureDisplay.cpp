#include <utility>

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11SpareCaptureDisplay.h"

namespace corvessa {

X11SpareCaptureDisplay::X11SpareCaptureDisplay(QString displayName) : m_displayName(std::move(displayName)) {}

X11SpareCaptureDisplay::~X11SpareCaptureDisplay()
{
    if (m_thread.joinable())
        m_thread.join();
}

void X11SpareCaptureDisplay::openAhead()
{
    std::lock_guard lock(m_mutex);
    if (m_opening || m_display)
        return;
    if (m_thread.joinable())
        m_thread.join(); // done opening the one before
    m_opening = true;
    m_thread = std::thread([this] {
        std::optional<X11CaptureDisplay> display(std::in_place);
        if (display->open(m_displayName))
            display.reset();
        else
            watchRootSize(*display);
        std::lock_guard lock(m_mutex);
        m_opening = false;
        m_display = std::move(display);
        m_opened.notify_all();
    });
}

std::optional<X11CaptureDisplay> X11SpareCaptureDisplay::take()
{
    std::optional<X11CaptureDisplay> display;
    {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [&] { return !m_opening; });
        display = std::exchange(m_display, std::nullopt);
    }
    if (!display)
        return std::nullopt;
    catchUpRootSize(*display); // which also finds a server gone meanwhile
    if (display->isLost())
        return std::nullopt;
    return display;
}

void X11SpareCaptureDisplay::watchRootSize(X11CaptureDisplay& display)
{
    if (display.randrEvent() < 0)
        return;
    XRRSelectInput(display.get(), display.root(), RRScreenChangeNotifyMask);
    // Answered here, ahead: a trap set on a connection with a request not
    // answered yet waits for it first.
    XSync(display.get(), False);
}

void X11SpareCaptureDisplay::catchUpRootSize(X11CaptureDisplay& display)
{
    const int randr = display.randrEvent();
    if (randr < 0)
        return;
    Display* dpy = display.get();
    // The notices the server sent before any client could have heard of the
    // change sit on the socket already: read without waiting for the server.
    XEventsQueued(dpy, QueuedAfterReading);
    XEvent e;
    while (XCheckTypedEvent(dpy, randr + RRScreenChangeNotify, &e))
        XRRUpdateConfiguration(&e);
}

} // namespace corvessa
