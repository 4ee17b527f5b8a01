#include "platform/x11/X11ErrorTrap.h"

#include <mutex>
#include <unordered_map>

#include <X11/Xlib.h>

namespace corvessa {

// The traps now set, by connection. The lock guards the table and the counts
// only; it is never held across a call that waits for the server.
struct X11ErrorTraps {
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static std::unordered_map<Display*, X11ErrorTrap*>& innermost()
    {
        static std::unordered_map<Display*, X11ErrorTrap*> table;
        return table;
    }
    static XErrorHandler& previous()
    {
        static XErrorHandler handler = nullptr;
        return handler;
    }

    static int handle(Display* display, XErrorEvent* event)
    {
        XErrorHandler forward = nullptr;
        {
            std::lock_guard lock(mutex());
            const auto it = innermost().find(display);
            if (it != innermost().end()) {
                X11ErrorTrap& trap = *it->second;
                for (const X11ErrorTrap* t = &trap; t; t = t->m_outer) {
                    if (t->isExpendable(event->serial))
                        return 0;
                }
                if (trap.m_firstError == 0) {
                    trap.m_firstError = event->error_code;
                    trap.m_firstFailed = event->serial;
                }
                ++trap.m_errors;
                return 0;
            }
            forward = previous();
        }
        return forward ? forward(display, event) : 0;
    }

    static void set(X11ErrorTrap* trap)
    {
        std::lock_guard lock(mutex());
        // Ours stays installed; another one set meanwhile is what we forward to.
        const XErrorHandler current = XSetErrorHandler(&handle);
        if (current != &handle)
            previous() = current;
        X11ErrorTrap*& slot = innermost()[trap->m_display];
        trap->m_outer = slot;
        slot = trap;
    }

    static void unset(X11ErrorTrap* trap)
    {
        std::lock_guard lock(mutex());
        if (trap->m_outer)
            innermost()[trap->m_display] = trap->m_outer;
        else
            innermost().erase(trap->m_display);
    }

    // The counts are written by the handler, which runs on the trap's own thread.
    static int takeFirstError(X11ErrorTrap* trap, unsigned long* failed = nullptr)
    {
        std::lock_guard lock(mutex());
        const int code = trap->m_firstError;
        if (failed)
            *failed = trap->m_firstFailed;
        trap->m_firstError = 0;
        return code;
    }
};

X11ErrorTrap::X11ErrorTrap(_XDisplay* display) : m_display(display)
{
    // Errors of requests sent before the trap are not ours to swallow: they
    // are waited for, unless the server has answered every request already
    // (their errors came with the answers), as right after another trap's
    // end: a second wait, behind a busy client a turn of its own.
    if (LastKnownRequestProcessed(display) + 1 != NextRequest(display)) {
        XSync(display, False);
        countRoundTrip();
    }
    X11ErrorTraps::set(this);
}

X11ErrorTrap::~X11ErrorTrap()
{
    // Nothing sent since the last sync(), nothing can still fail: a trap
    // ending on its check costs no second wait (a whole turn behind a busy
    // client). Requests sent through XCB directly all take their replies,
    // and their errors with them, so Xlib's count is the one that matters.
    if (NextRequest(m_display) != m_syncedBefore)
        XSync(m_display, False);
    X11ErrorTraps::unset(this);
}

int X11ErrorTrap::sync(unsigned long* failed)
{
    XSync(m_display, False);
    m_syncedBefore = NextRequest(m_display);
    countRoundTrip();
    return X11ErrorTraps::takeFirstError(this, failed);
}

void X11ErrorTrap::beginExpendable()
{
    m_expendableFrom = NextRequest(m_display);
}

void X11ErrorTrap::endExpendable()
{
    const unsigned long end = NextRequest(m_display);
    const unsigned long answered = LastKnownRequestProcessed(m_display);
    std::lock_guard lock(X11ErrorTraps::mutex());
    // The server has answered every request up to `answered`: their errors came already.
    std::erase_if(m_expendable, [&](const Span& s) { return s.end <= answered + 1; });
    if (end == m_expendableFrom)
        return;
    // Spans sent one after another are one: a burst of windows leaves one, not one each.
    if (!m_expendable.empty() && m_expendable.back().end == m_expendableFrom)
        m_expendable.back().end = end;
    else
        m_expendable.push_back({m_expendableFrom, end});
}

bool X11ErrorTrap::isExpendable(unsigned long serial) const
{
    for (const Span& s : m_expendable) {
        if (serial >= s.first && serial < s.end)
            return true;
    }
    return false;
}

int X11ErrorTrap::takeError()
{
    return X11ErrorTraps::takeFirstError(this);
}

int X11ErrorTrap::errorCount() const
{
    std::lock_guard lock(X11ErrorTraps::mutex());
    return m_errors;
}

} // namespace corvessa
