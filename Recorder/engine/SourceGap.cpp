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
    std::optional<double> missing;
    if (m_lastEnd.isValid()) {
        if (const auto away = count(m_lastEnd, start, timeline)) {
            m_untold += *away;
            if (*away >= noticeSeconds || m_untold >= noticeSeconds) {
                missing = *away >= noticeSeconds ? *away : m_untold;
                m_untold = 0;
            }
        }
    }
    const MediaTime end = duration.isValid() ? start + duration : start;
    m_lastEnd = MediaTime::max(m_lastEnd, end);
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
    m_untold += *away;
    return away;
}

} // namespace corvessa
