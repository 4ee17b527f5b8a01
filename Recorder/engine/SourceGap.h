#pragma once

#include "engine/LossSpans.h"
#include "engine/RecordingTimeline.h"
#include "platform/core/MediaTime.h"

#include <optional>

namespace corvessa {

// Where a live source's sound broke off and came back: the sound server
// restarted, the microphone was removed and added again. A source's buffers
// follow each other; one that starts well after the last one ended leaves the
// recording without that source in between (the mixer has nothing to put
// there). A plain value, one per source, owned by the engine queue.
class SourceGap {
public:
    // Shorter breaks are a busy machine's jitter, which the mix glues over.
    static constexpr double breakSeconds = 0.1;
    // A break this long is told when it ends; shorter ones once their sum,
    // not told yet, comes to as much, however many it takes.
    static constexpr double noticeSeconds = 1.0;

    // A new recording: nothing missing yet.
    void reset()
    {
        m_lastEnd = MediaTime::invalid();
        m_endTold = false;
        m_untold = 0;
        m_spans.clear();
    }
    // The source is asked for anew from `since` (host clock): a stream made for
    // it. Until its first buffer, it counts as missing from then on (a source
    // not there when the recording starts); an invalid time waits for the first
    // buffer instead. What was told so far stays in the total.
    void expectFrom(MediaTime since)
    {
        m_lastEnd = since;
        m_endTold = false;
    }
    // A buffer of the source, from `start` for `duration` (host clock), arrived.
    // A break of breakSeconds or more before it counts into total(), in
    // recorded seconds (paused stretches left out); returns its seconds when
    // it, or the short breaks not told yet with it, reach noticeSeconds.
    // Nothing is counted before the timeline's origin.
    std::optional<double> arrived(MediaTime start, MediaTime duration, const RecordingTimeline& timeline);

    // The recording ends at `end` (host clock) with the source still gone: the
    // recorded seconds from its last buffer on (or from when it was expected),
    // when they reach breakSeconds; they count into total(). Only for a source
    // that delivered or was expected, and only once.
    std::optional<double> stillMissing(MediaTime end, const RecordingTimeline& timeline);

    // Every gap of the recording counted so far, in recorded seconds: what the
    // user is told, a source's breaks summed.
    double total() const { return m_spans.seconds(); }
    // What the latest line told, the total at its time; 0 before any.
    double told() const { return m_spans.seconds() - m_untold; }
    // Where in the movie (seconds from its first frame) the source was away.
    const LossSpans& spans() const { return m_spans; }

private:
    // The recorded stretch from `from` to `to`, when it is a break.
    std::optional<double> count(MediaTime from, MediaTime to, const RecordingTimeline& timeline);

    MediaTime m_lastEnd; // of the latest buffer so far, or since when the source is expected
    bool m_endTold = false;
    double m_untold = 0; // short breaks counted and not told yet
    LossSpans m_spans;
};

} // namespace corvessa
