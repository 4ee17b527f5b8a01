#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace corvessa {

// Where the pictures handed to the movie writer go, told in the log for each
// reportSeconds of wall time in which it refused some, and at the finish:
// those taken into its queue, those refused while the queue was full, those
// encoded (a second of wall time: the encoder's real pace) and how long each
// took, and the queue's depth as each picture came. A writer that gives
// pictures up beside other work says so, and whether its encoder or its feed
// fell short; one that keeps pace stays quiet, so the log, started afresh
// past its size limit, keeps its room. Fed by the callers' threads and the
// writer thread under the writer's own lock; not locked itself.
class WriterPace {
public:
    // Often enough to follow a burst of load, as the "[perf]" lines do.
    static constexpr double reportSeconds = 5.0;

    // A picture taken into a queue now `depth` pictures deep (itself included).
    void taken(int depth);
    // A picture refused: the queue was full.
    void refused();
    // A picture encoded in `seconds` of wall time.
    void encoded(double seconds);

    // Once reportSeconds have passed by `now` (seconds of any steady clock;
    // the first call starts the count), or with `final` whatever the time: the
    // line for the time since the last count, if pictures were refused in it
    // or with `final`; the count then starts afresh.
    std::optional<QString> report(double now, bool final = false);

private:
    std::optional<double> m_since;
    int m_taken = 0;
    int m_refused = 0;
    int m_encoded = 0;
    double m_encodeSeconds = 0;
    int64_t m_depthSum = 0;
    int m_depthMost = 0;
};

} // namespace corvessa
