/*
 * Keeps one shared clock for animated widgets. join adds a widget once, ignoring null and
 * duplicates, together with a connection to its destroyed signal that calls leave. The timer runs
 * only while the list is non-empty, and each tick calls update on every member.
 */
#include "toolbar/kit/AnimationClock.h"

#include <QWidget>

#include <algorithm>

namespace corvessa {

AnimationClock::AnimationClock()
{
    // Integer division: 1000 / 24 gives 41 ms, about 24.4 ticks a second.
    m_timer.setInterval(1000 / fps);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
}

AnimationClock& AnimationClock::shared()
{
    static AnimationClock clock;
    return clock;
}

void AnimationClock::join(QWidget* widget)
{
    AnimationClock& c = shared();
    const auto in = [widget](const Member& m) { return m.widget == widget; };
    if (!widget || std::any_of(c.m_widgets.begin(), c.m_widgets.end(), in))
        return;
    c.m_widgets.push_back({widget, connect(widget, &QObject::destroyed, &c, [widget] { leave(widget); })});
    if (!c.m_timer.isActive())
        c.m_timer.start();
}

void AnimationClock::leave(QWidget* widget)
{
    AnimationClock& c = shared();
    std::erase_if(c.m_widgets, [widget](const Member& m) {
        if (m.widget != widget)
            return false;
        // The connection is dropped with the member, so a widget that left is never removed again
        // on destruction.
        disconnect(m.destroyed);
        return true;
    });
    if (c.m_widgets.empty())
        c.m_timer.stop();
}

size_t AnimationClock::count()
{
    return shared().m_widgets.size();
}

void AnimationClock::tick()
{
    for (const Member& m : m_widgets)
        m.widget->update();
}

} // namespace corvessa
