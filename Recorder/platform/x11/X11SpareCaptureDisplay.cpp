#include <atomic>
#include <chrono>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/core/RecorderLog.h"

// Last: X11's macros clash with names in Qt.
#include "platform/x11/X11SpareCaptureDisplay.h"

namespace corvessa {

namespace {

// Every spare there is, so that their openings are waited for as the program
// exits. libX11 frees its locks in its own clean-up, which runs after the exit
// handlers: an opening still under way then (one begun as a stream stopped,
// when the program ends right after the save) would use them freed. Never
// destroyed: the exit handler uses it after the static objects go.
struct Spares {
    std::mutex mutex;
    std::set<X11SpareCaptureDisplay*> all;
    std::atomic<bool> exiting{false};
};

Spares& spares()
{
    static Spares* s = new Spares;
    return *s;
}

} // namespace

X11SpareCaptureDisplay::X11SpareCaptureDisplay(QString displayName) : m_displayName(std::move(displayName))
{
    static const bool handled = (std::atexit(&X11SpareCaptureDisplay::joinAllAtExit), true);
    (void)handled;
    Spares& s = spares();
    std::lock_guard lock(s.mutex);
    s.all.insert(this);
}

X11SpareCaptureDisplay::~X11SpareCaptureDisplay()
{
    {
        Spares& s = spares();
        std::lock_guard lock(s.mutex);
        s.all.erase(this);
    }
    joinOpening();
}

void X11SpareCaptureDisplay::joinAllAtExit()
{
    Spares& s = spares();
    s.exiting.store(true);
    std::lock_guard lock(s.mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(exitWaitMs);
    for (X11SpareCaptureDisplay* spare : s.all) {
        // A server that does not answer (another client's grab) would hold
        // the exit for as long: the opening is waited for a while, then left.
        {
            std::unique_lock spareLock(spare->m_mutex);
            if (!spare->m_opened.wait_until(spareLock, until, [spare] { return !spare->m_opening; })) {
                RecorderLog::write(QStringLiteral("[capture] a capture connection was still being opened at exit"));
                continue;
            }
        }
        spare->joinOpening();
    }
}

void X11SpareCaptureDisplay::joinOpening()
{
    std::thread thread;
    {
        std::lock_guard lock(m_mutex);
        thread = std::move(m_thread);
    }
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id())
        thread.join();
    else if (thread.joinable())
        thread.detach(); // the exit began on the opening thread itself, which is done with Xlib
}

int X11SpareCaptureDisplay::openings() const
{
    std::lock_guard lock(m_mutex);
    return m_openings;
}

void X11SpareCaptureDisplay::openAhead()
{
    std::lock_guard lock(m_mutex);
    if (m_opening || m_display || spares().exiting.load())
        return;
    if (m_thread.joinable())
        m_thread.join(); // done opening the one before
    m_opening = true;
    ++m_openings;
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
