#pragma once

#include <utility>
#include <vector>

namespace corvessa {

// Stretches of the movie, in seconds from its start, that lack something (a
// source's sound, all of the sound): kept apart and in order, overlapping ones
// joined, so that a second lacking for two reasons counts once. A plain value,
// owned by the engine queue.
class LossSpans {
public:
    void add(double from, double to);
    void add(const LossSpans& other);
    // Only what lies before `end` (the movie's end) and after its start.
    LossSpans before(double end) const;
    // What lies outside `other`.
    LossSpans without(const LossSpans& other) const;
    double seconds() const;
    bool isEmpty() const { return m_spans.empty(); }
    void clear() { m_spans.clear(); }

private:
    std::vector<std::pair<double, double>> m_spans; // in order, apart
};

} // namespace corvessa
