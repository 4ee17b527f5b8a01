#pragma once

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
    // Shorter breaks are a busy machine's jitter or a stream made anew, which
    // nobody hears as a part of the recording gone missing.
    static constexpr double noticeSeconds = 1.0;

    // A new recording: nothing missing yet.
    void reset()
    {
        m_lastEnd = MediaTime::invalid();
        m_endTold = false;
        m_total = 0;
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
    // Returns the recorded seconds (paused stretches left out) the source was
    // missing before it, when they reach noticeSeconds; they count into total().
    // Nothing is counted before the timeline's origin.
    std::optional<double> arrived(MediaTime start, MediaTime duration, const RecordingTimeline& timeline);

    // The recording ends at `end` (host clock) with the source still gone: the
    // recorded seconds from its last buffer on (or from when it was expected),
    // when they reach noticeSeconds; they count into total(). Only for a source
    // that delivered or was expected, and only once.
    std::optional<double> stillMissing(MediaTime end, const RecordingTimeline& timeline);

    // Every gap of the recording counted so far, in recorded seconds: what the
    // user is told, a source's breaks summed.
    double total() const { return m_total; }

private:
    MediaTime m_lastEnd; // of the latest buffer so far, or since when the source is expected
    bool m_endTold = false;
    double m_total = 0;
};

} // namespace corvessa
