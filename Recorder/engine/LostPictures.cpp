#include "engine/LostPictures.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace corvessa {

void LostPictures::reset()
{
    *this = LostPictures();
}

uint64_t LostPictures::captured(uint64_t missedBefore, double at)
{
    m_waiting.push_back({m_next, missedBefore, at});
    m_lastAt = at;
    // The oldest can no longer be written: it and what it missed go to m_given, counted by the
    // next written or forgive.
    if (m_waiting.size() > maxWaiting) {
        m_given += m_waiting.front().missedBefore + 1;
        m_waiting.pop_front();
    }
    return m_next++;
}

void LostPictures::missedAtLeast(uint64_t number, uint64_t missedBefore)
{
    for (Waiting& w : m_waiting)
        if (w.number == number)
            w.missedBefore = std::max(w.missedBefore, missedBefore);
}

std::optional<QString> LostPictures::written(uint64_t number, double now, double interval)
{
    if (number <= m_written)
        return std::nullopt; // a repeat, or from before a pause
    // Example: waiting 3 (missed 0), 4 (missed 2) and 5 (missed 1), written(5) counts 1 + 3 + 1 =
    // 5, since 5 itself is in the movie; at 1/30 s that is about 0.17 s, a short stretch.
    uint64_t stretch = std::exchange(m_given, 0);
    while (!m_waiting.empty() && m_waiting.front().number <= number) {
        const Waiting w = m_waiting.front();
        m_waiting.pop_front();
        stretch += w.missedBefore + (w.number != number ? 1 : 0);
    }
    m_written = number;
    if (stretch == 0)
        return std::nullopt;
    m_total += int64_t(stretch);
    const double seconds = double(stretch) * interval;
    // A long stretch is logged on its own and leaves m_short untouched.
    if (seconds >= stretchSeconds)
        return QStringLiteral("[capture] no picture for %1 s while the screen changed: about %2 pictures lost, the "
                              "last one stands in")
            .arg(seconds, 0, 'f', 1)
            .arg(stretch);
    if (m_short == 0)
        m_shortSince = now - seconds;
    m_short += int64_t(stretch);
    // At 1/30 s, the line comes once m_short reaches 15 pictures.
    return double(m_short) * interval >= stretchSeconds ? shortLine(now, interval) : std::nullopt;
}

void LostPictures::forgive(double until, double at, uint64_t missedBefore, double interval)
{
    uint64_t stretch = std::exchange(m_given, 0);
    for (const Waiting& w : m_waiting)
        if (w.at < until)
            stretch += w.missedBefore + 1;
    // Slots from the last read picture up to the pause, less the one at each end, capped by what
    // the next picture missed. Example: lastAt 10.0, until 10.1, interval 1/30 gives ceil(3 −
    // 1e-6) − 1 = 2. The 1e-6 keeps a ratio that is meant to be whole from rounding up.
    if (missedBefore > 0 && interval > 0 && m_lastAt < until && at > until)
        stretch += std::min(missedBefore, uint64_t(std::max(0.0, std::ceil((until - m_lastAt) / interval - 1e-6) - 1)));
    m_lastAt = std::max(m_lastAt, at);
    if (stretch > 0) {
        m_total += int64_t(stretch);
        if (m_short == 0)
            m_shortSince = until;
        m_short += int64_t(stretch);
    }
    m_waiting.clear();
    // Everything captured so far is settled, so a later written() of any of it is treated as a
    // repeat.
    m_written = m_next - 1;
}

void LostPictures::beginAt(uint64_t number)
{
    m_given = 0;
    while (!m_waiting.empty() && m_waiting.front().number < number)
        m_waiting.pop_front();
    if (!m_waiting.empty() && m_waiting.front().number == number)
        m_waiting.front().missedBefore = 0;
    m_written = std::max(m_written, number - 1);
}

std::optional<QString> LostPictures::finish(double now, double interval)
{
    if (m_short == 0)
        return std::nullopt;
    return shortLine(now, interval);
}

std::optional<QString> LostPictures::shortLine(double now, double interval)
{
    const QString line = QStringLiteral("[capture] %1 s of pictures lost in gaps under %2 s while the screen changed, "
                                        "over the last %3 s: about %4 pictures")
                             .arg(double(m_short) * interval, 0, 'f', 1)
                             .arg(stretchSeconds, 0, 'f', 1)
                             .arg(std::max(0.0, now - m_shortSince), 0, 'f', 1)
                             .arg(m_short);
    // Reset so each short second is logged once; m_shortSince is set anew by the next short
    // stretch.
    m_short = 0;
    return line;
}

} // namespace corvessa
