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
        m_told = 0;
        m_spans.clear();
        m_delivered.clear();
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
    // recorded seconds (paused stretches left out), less what buffers stamped
    // back into it deliver. Returns total() to be told when what is missing
    // and not told yet reaches noticeSeconds, at a buffer that goes on from
    // the one before (never at the break itself: stamps that jumped ahead may
    // come back). Nothing is counted before the timeline's origin.
    std::optional<double> arrived(MediaTime start, MediaTime duration, const RecordingTimeline& timeline);

    // The recording ends at `end` (host clock) with the source still gone: the
    // recorded seconds from its last buffer on (or from when it was expected),
    // when they reach breakSeconds; they count into total(). Only for a source
    // that delivered or was expected, and only once.
    std::optional<double> stillMissing(MediaTime end, const RecordingTimeline& timeline);

    // Every gap of the recording counted so far, in recorded seconds: what the
    // user is told, a source's breaks summed.
    double total() const { return spans().seconds(); }
    // Up to where (host clock) the source's sound has come: the end of its
    // latest buffer, or since when it is expected; invalid before either.
    MediaTime reached() const { return m_lastEnd; }
    // What the latest line told, the total at its time; 0 before any.
    double told() const { return m_told; }
    // Where in the movie (seconds from its first frame) the source was away:
    // its breaks, less what buffers stamped back into them delivered (stamps
    // that jumped ahead and back under load leave no hole).
    LossSpans spans() const { return m_spans.without(m_delivered); }

private:
    // The recorded stretch from `from` to `to`, when it is a break.
    std::optional<double> count(MediaTime from, MediaTime to, const RecordingTimeline& timeline);

    MediaTime m_lastEnd; // of the latest buffer so far, or since when the source is expected
    bool m_endTold = false;
    double m_told = 0; // the total the latest line told
    LossSpans m_spans;     // the breaks
    LossSpans m_delivered; // what the buffers covered, in movie seconds
};

} // namespace corvessa
