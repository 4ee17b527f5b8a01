#include "platform/core/FrameGrid.h"

#include <algorithm>
#include <cmath>

namespace corvessa {

namespace {

// Slot k lies at floor(k × interval) nanoseconds. Exact in 128 bits for any
// host time and rate; host times are positive.
__int128 perSlot(MediaTime interval)
{
    return __int128(interval.value()) * 1000000000;
}

int64_t slotTime(int64_t k, MediaTime interval)
{
    return int64_t(__int128(k) * perSlot(interval) / interval.timescale());
}

// The last slot at or before `t`.
int64_t indexAtOrBefore(int64_t t, MediaTime interval)
{
    return int64_t(((__int128(t) + 1) * interval.timescale() - 1) / perSlot(interval));
}

// The first slot at or after `t`.
int64_t indexAtOrAfter(int64_t t, MediaTime interval)
{
    const __int128 scaled = __int128(t) * interval.timescale();
    return int64_t((scaled + perSlot(interval) - 1) / perSlot(interval));
}

} // namespace

void FrameGrid::setInterval(MediaTime interval)
{
    if (interval.isValid() && interval.value() > 0 && interval != m_interval) {
        m_interval = interval;
        m_changedAfter.clear(); // counted in slots of the old interval
        m_seenSlots = m_seenChanges = m_likelyCarry = 0;
    }
}

void FrameGrid::changed(int64_t at)
{
    // While the last picture was read, or about then: what changed well
    // before it is in its picture.
    const int64_t slot = int64_t(perSlot(m_interval) / m_interval.timescale());
    const int64_t quarter = slot / 4;
    if (m_lastRead != INT64_MIN && at >= m_lastRead - quarter && at <= m_readEnd + quarter)
        m_changing = true;
    else if (m_lastRead != INT64_MIN && at > m_readEnd && at <= m_readEnd + 2 * slot)
        m_soon = true;
    if (at > m_readEnd)
        m_firstFresh = std::min(m_firstFresh, at);
    const int64_t after = indexAtOrAfter(at, m_interval) - 1;
    const auto it = std::lower_bound(m_changedAfter.begin(), m_changedAfter.end(), after);
    if ((it == m_changedAfter.end() || *it != after) && m_changedAfter.size() < kMaxChanges)
        m_changedAfter.insert(it, after);
}

int64_t FrameGrid::slotAtOrBefore(int64_t t, MediaTime interval)
{
    return slotTime(indexAtOrBefore(t, interval), interval);
}

int64_t FrameGrid::slotAtOrAfter(int64_t t, MediaTime interval)
{
    return slotTime(indexAtOrAfter(t, interval), interval);
}

MediaTime FrameGrid::slotAtOrBefore(MediaTime t, MediaTime interval)
{
    return MediaTime(slotAtOrBefore(t.convertScale(1000000000).value(), interval), 1000000000);
}

MediaTime FrameGrid::slotAtOrAfter(MediaTime t, MediaTime interval)
{
    return MediaTime(slotAtOrAfter(t.convertScale(1000000000).value(), interval), 1000000000);
}

int64_t FrameGrid::next(int64_t changedSince) const
{
    const int64_t afterLast = m_last == INT64_MIN ? INT64_MIN : slotAtOrAfter(m_last + 1, m_interval);
    return std::max(afterLast, slotAtOrAfter(changedSince, m_interval));
}

uint64_t FrameGrid::likelyLost(int64_t first, int64_t read)
{
    // Only a change of the screen itself (our own windows' painting is none)
    // says it changes at all.
    if (m_changedAfter.empty() || m_seenChanges <= 0)
        return 0;
    const int64_t from = std::max(first, m_changedAfter.front() + 1);
    if (read <= from)
        return 0;
    // A slot missed after the first change is lost unless the screen stood
    // still from it to the read, each slot after changing as often as a slot
    // after a change did while reads came on time (p): of m slots missed,
    // m − Σ(1−p)^j for j = 1…m. A screen changing at nine slots in ten
    // loses nearly all of a long gap, not nine tenths of it. The fractions
    // are carried to the next late read, so single missed slots count as
    // often as they were lost, not never.
    const double p = std::min(1.0, m_seenChanges / m_seenSlots);
    const double missed = double(read - from);
    const double still = p >= 1 ? 0 : (1 - p) * (1 - std::pow(1 - p, missed)) / p;
    m_likelyCarry += missed - still;
    const auto likely = uint64_t(m_likelyCarry + 1e-6); // a millionth for the rounding of the rate's decay
    m_likelyCarry = std::max(0.0, m_likelyCarry - double(likely));
    return likely;
}

FrameGrid::Slot FrameGrid::take(int64_t now, int64_t changedSince)
{
    const int64_t due = next(changedSince);
    Slot slot{slotAtOrBefore(now, m_interval), 0};
    if (slot.time < due)
        slot.time = due; // read a moment before its slot (a timer's leeway): it stands for it all the same
    // Read too late for the slots since the first that could show the change
    // (a machine with no time to spare, a server answering late, a change
    // noticed late): each slot missed after which the screen changed again
    // held a picture no read showed. Changes after the read's own slot count
    // for the slot before it.
    const int64_t read = indexAtOrBefore(slot.time, m_interval);
    int64_t first = indexAtOrBefore(due, m_interval);
    if (m_firstFresh != INT64_MAX && m_last != INT64_MIN)
        first = std::clamp(indexAtOrAfter(m_firstFresh, m_interval), indexAtOrBefore(m_last, m_interval) + 1, first);
    if (read > first) {
        const auto from = std::lower_bound(m_changedAfter.begin(), m_changedAfter.end(), first);
        const auto to = std::lower_bound(from, m_changedAfter.end(), read);
        const uint64_t changed = uint64_t(to - from) + (to != m_changedAfter.end() ? 1 : 0);
        const uint64_t likely = m_soon ? likelyLost(first, read) : 0;
        slot.lost = m_changing ? uint64_t(read - first) : std::min(std::max(changed, likely), uint64_t(read - first));
    } else if (m_last != INT64_MIN && m_lastChanged) {
        // On time after a picture of a changed screen: whether the slot after
        // it changed again. A pager that turns a page every third slot never
        // does, a counter or a flooding terminal nearly always.
        m_seenSlots += 1;
        m_seenChanges += !m_changedAfter.empty() && read == indexAtOrBefore(m_last, m_interval) + 1 ? 1 : 0;
        if (m_seenSlots > kRateSlots) {
            m_seenChanges *= kRateSlots / m_seenSlots;
            m_seenSlots = kRateSlots;
        }
    }
    m_lastChanged = !m_changedAfter.empty();
    m_slotChanged = m_last != INT64_MIN && m_firstFresh <= slot.time;
    m_changedAfter.clear();
    m_changing = m_soon = false;
    m_firstFresh = INT64_MAX;
    m_lastRead = m_readEnd = now;
    m_last = slot.time;
    return slot;
}

uint64_t FrameGrid::tookIn(int64_t at)
{
    // Within a quarter of a slot the picture stands for its slot: a read on
    // time takes in what is drawn while it is made.
    const int64_t quarter = int64_t(perSlot(m_interval) / m_interval.timescale()) / 4;
    if (at == INT64_MIN || !m_slotChanged || at <= m_last + quarter)
        return 0;
    m_slotChanged = false; // one slot a picture
    return 1;
}

} // namespace corvessa
