/*
 * Keeps stretches as a vector of [from, to) pairs sorted by start and kept apart: add inserts each
 * new span at its sorted place and joins it with the neighbours it touches or overlaps, so before,
 * without and seconds can each walk the list once in order. Two spans that only touch, as [1, 2]
 * and [2, 3], become one.
 */
#include "engine/LossSpans.h"

#include <algorithm>

namespace corvessa {

void LossSpans::add(double from, double to)
{
    // Empty or reversed spans are dropped, and so is a NaN end, since any comparison with it is
    // false.
    if (!(to > from))
        return;
    auto at = std::lower_bound(m_spans.begin(), m_spans.end(), std::make_pair(from, to));
    // Example: with [1, 2] and [4, 5], add(1.5, 4.5) lands between them, grows [1, 2] to [1, 4.5],
    // then swallows [4, 5] into [1, 5].
    at = m_spans.insert(at, {from, to});
    // Join with the one before, then swallow those it reaches.
    if (at != m_spans.begin() && std::prev(at)->second >= at->first) {
        std::prev(at)->second = std::max(std::prev(at)->second, at->second);
        at = std::prev(m_spans.erase(at));
    }
    auto next = std::next(at);
    while (next != m_spans.end() && next->first <= at->second) {
        at->second = std::max(at->second, next->second);
        next = m_spans.erase(next);
        // Erasing invalidates iterators past the erased one, so `at` is found again from the
        // returned iterator.
        at = std::prev(next);
    }
}

void LossSpans::add(const LossSpans& other)
{
    for (const auto& [from, to] : other.m_spans)
        add(from, to);
}

LossSpans LossSpans::before(double end) const
{
    LossSpans kept;
    for (const auto& [from, to] : m_spans)
        kept.add(std::max(0.0, from), std::min(end, to));
    return kept;
}

LossSpans LossSpans::without(const LossSpans& other) const
{
    LossSpans left;
    for (auto [from, to] : m_spans) {
        for (const auto& [cutFrom, cutTo] : other.m_spans) {
            // Both lists are sorted: [0, 10] without [2, 3] and [5, 6] gives [0, 2], [3, 5] and
            // [6, 10].
            if (cutTo <= from || cutFrom >= to)
                continue;
            left.add(from, cutFrom);
            // A cut reaching past `to` leaves `from` at or beyond it, so the add after the loop
            // drops the remainder.
            from = std::max(from, cutTo);
        }
        left.add(from, to);
    }
    return left;
}

double LossSpans::seconds() const
{
    double sum = 0;
    for (const auto& [from, to] : m_spans)
        sum += to - from;
    return sum;
}

} // namespace corvessa
