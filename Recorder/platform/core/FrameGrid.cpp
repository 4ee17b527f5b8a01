#include "platform/core/FrameGrid.h"

#include <algorithm>

namespace corvessa {

void FrameGrid::setInterval(MediaTime interval)
{
    if (m_started) {
        m_anchor = slot(m_index);
        m_index = 0;
    }
    if (interval.isValid() && interval.value() > 0) {
        m_num = interval.value();
        m_den = interval.timescale();
    }
}

int64_t FrameGrid::slot(int64_t index) const
{
    // Exact to the nanosecond, rounded down; index × num × 1e9 stays far
    // within 64 bits for any recording's length at any rate.
    const __int128 ns = __int128(index) * m_num * 1000000000 / m_den;
    return m_anchor + int64_t(ns);
}

int64_t FrameGrid::next() const
{
    return m_started ? slot(m_index + 1) : INT64_MIN;
}

FrameGrid::Slot FrameGrid::take(int64_t now, int64_t changedSince)
{
    if (m_started && now >= next()) {
        const int64_t due = next();
        const int64_t late = now - due;
        if (late < interval()) {
            if (changedSince <= due) {
                // The screen changed before its slot came: the picture is that slot's.
                ++m_index;
                return {due, 0};
            }
        } else {
            // Read too late for its slot (a machine with no time to spare):
            // the slots that went by while the screen was changing had no
            // picture, and this one stands for its own moment.
            const uint64_t lost = uint64_t((now - std::max(due, changedSince)) / interval());
            m_anchor = now;
            m_index = 0;
            return {now, lost};
        }
    }
    m_started = true;
    m_anchor = now;
    m_index = 0;
    return {now, 0};
}

} // namespace corvessa
