/*
 * Adds up pictures taken, refused and encoded, encode time and queue depth over one window, then
 * turns them into at most one log line and starts afresh.
 */
#include "platform/ffmpeg/WriterPace.h"

#include <algorithm>

namespace corvessa {

void WriterPace::taken(int depth)
{
    ++m_taken;
    m_depthSum += depth;
    m_depthMost = std::max(m_depthMost, depth);
}

void WriterPace::refused()
{
    ++m_refused;
}

void WriterPace::encoded(double seconds)
{
    ++m_encoded;
    m_encodeSeconds += seconds;
}

std::optional<QString> WriterPace::report(double now, bool final)
{
    // The first call only opens the window, so no report covers time before the first call.
    if (!m_since) {
        m_since = now;
        return std::nullopt;
    }
    const double span = now - *m_since;
    // A final call with no time passed returns nothing, which also keeps span from being zero in
    // the rates below.
    if (span < reportSeconds && !(final && span > 0))
        return std::nullopt;
    std::optional<QString> line;
    if (m_refused || final)
        line = QStringLiteral("[writer] %1 s: pictures taken %2, refused %3 (queue full), encoded %4 (%5 a second, "
                              "%6 ms each); queue %7 deep on average, at most %8")
                   .arg(span, 0, 'f', 1)
                   .arg(m_taken)
                   .arg(m_refused)
                   .arg(m_encoded)
                   .arg(m_encoded / span, 0, 'f', 1)
                   .arg(m_encoded ? m_encodeSeconds * 1000 / m_encoded : 0.0, 0, 'f', 1)
                   .arg(m_taken ? double(m_depthSum) / m_taken : 0.0, 0, 'f', 1)
                   .arg(m_depthMost);
    *this = WriterPace();
    // The reset above clears m_since with every counter, so the new window is started here.
    m_since = now;
    return line;
}

} // namespace corvessa
