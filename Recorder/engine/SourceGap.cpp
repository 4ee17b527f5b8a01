#include "engine/SourceGap.h"

namespace corvessa {

std::optional<double> SourceGap::count(MediaTime from, MediaTime to, const RecordingTimeline& timeline)
{
    from = MediaTime::max(from, timeline.origin);
    if (!(to > from))
        return std::nullopt;
    const double movieFrom = (timeline.boundary(from) - timeline.origin).seconds();
    const double movieTo = (timeline.boundary(to) - timeline.origin).seconds();
    if (movieTo - movieFrom < breakSeconds)
        return std::nullopt;
    m_spans.add(movieFrom, movieTo);
    return movieTo - movieFrom;
}

std::optional<double> SourceGap::arrived(MediaTime start, MediaTime duration, const RecordingTimeline& timeline)
{
    if (!start.isValid() || !timeline.origin.isValid())
        return std::nullopt;
    const MediaTime end = duration.isValid() ? start + duration : start;
    if (end > timeline.origin)
        m_delivered.add((timeline.boundary(MediaTime::max(start, timeline.origin)) - timeline.origin).seconds(),
                        (timeline.boundary(end) - timeline.origin).seconds());
    // A buffer that goes on from the latest one, not one stamped back into a
    // break: what is still missing behind it stays missing.
    bool onward = true;
    if (m_lastEnd.isValid()) {
        onward = !(start < m_lastEnd - MediaTime::fromSeconds(breakSeconds));
        if (count(m_lastEnd, start, timeline))
            onward = false; // told once the source goes on after it
    }
    m_lastEnd = MediaTime::max(m_lastEnd, end);
    // Told when what is missing and not told yet comes to noticeSeconds.
    const double missing = total();
    if (!onward || missing - m_told < noticeSeconds)
        return std::nullopt;
    m_told = missing;
    return missing;
}

std::optional<double> SourceGap::stillMissing(MediaTime end, const RecordingTimeline& timeline)
{
    if (m_endTold || !m_lastEnd.isValid() || !end.isValid() || !timeline.origin.isValid())
        return std::nullopt;
    const auto away = count(m_lastEnd, end, timeline);
    if (!away)
        return std::nullopt;
    m_endTold = true;
    return away;
}

} // namespace corvessa
