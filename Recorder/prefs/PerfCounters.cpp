/*
 * Keeps three running sums behind one mutex: each add call updates the count, total and maximum of
 * its sum, and drain() takes all three under the same lock, so a report never mixes figures from
 * two periods.
 */
#include "prefs/PerfCounters.h"

#include <algorithm>

namespace corvessa {

PerfCounters& PerfCounters::shared()
{
    static PerfCounters counters;
    return counters;
}

void PerfCounters::Sum::add(double ms)
{
    n += 1;
    sum += ms;
    max = std::max(max, ms);
}

PerfCounters::Stats PerfCounters::Sum::take()
{
    // A zero count gives an average of 0 instead of dividing by zero.
    const Stats s{n, n < 1 ? 0.0 : sum / n, max};
    *this = Sum{};
    return s;
}

void PerfCounters::addRender(double ms)
{
    std::lock_guard lock(l);
    m_render.add(ms);
}

void PerfCounters::addPen(double ms)
{
    std::lock_guard lock(l);
    m_pen.add(ms);
}

void PerfCounters::addCapture(double roundTrips)
{
    std::lock_guard lock(l);
    m_capture.add(roundTrips);
}

PerfCounters::Drained PerfCounters::drain()
{
    std::lock_guard lock(l);
    return {m_render.take(), m_pen.take(), m_capture.take()};
}

} // namespace corvessa
