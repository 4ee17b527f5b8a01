#pragma once

#include "engine/RecordingTimeline.h"
#include "platform/core/MediaTime.h"
#include "platform/core/SampleBuffer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace corvessa {

// Places normalised audio (48 kHz float stereo interleaved) of up to two sources
// at sample-exact positions on the movie's audio timeline, counted in 48 kHz
// frames from the first video frame, and hands the mix out in 10 ms blocks.
// Used from the engine queue only.
//
// Time. Both sources are live captures, whose samples follow each other
// without overlap whatever their stamps say: a run stamped within driftFrames
// of where the source's previous run ended is glued right after it, so stamps
// that wander (a busy machine's wake-ups, a camera's clock, latency reports)
// never cut, double or move the sound. Only a sustained offset is followed:
// the stamps' offset from the glued position is smoothed over
// offsetWindowFrames of the source's sound, and only what of it lies beyond
// glueFrames is worked off, by stretching or shrinking runs by that excess
// over correctionSeconds, never faster than 1/slewDivisor. Noise that averages
// out, even tens of milliseconds wide, is never followed: the sound goes out
// sample for sample as it came, at its pitch; the first run's stamp sets
// where the source starts. A device clock that drifts against the host clock
// (parts per million) is followed at the drift's own rate, a few
// milliseconds behind its stamps. A run further off than
// driftFrames is a real break and placed at its own time: a hole stays
// silent, and a run that lands on the source's own audio loses the frames
// already taken (counted in overlap()). So is the first run after a pause
// (only never a jitter's width into the source's own sound before it): the
// source may not have gone on through the pause.
//
// Waiting. A recording is not live: the mix waits for a source for as long
// as it delivers (due()), however late its sound comes and in whatever
// blocks (a sound server under load, a network or Bluetooth source, one that
// hands over seconds at once), so its sound is placed at its own time. A
// source has stopped delivering when nothing came from it for quietSeconds
// while the engine was running (a stall of the engine itself, which holds
// every source's buffers in its queue, is not the source's silence), or when
// told by stop(); the output then goes on without it, its stretch stays
// silent, and what it delivers once back is placed from its own time on. The
// wait is bounded by waitFrames behind the drain's target, what the writer's
// backlog holds. Audio that lands behind the output all the same, or more
// than windowFrames ahead of the drain's target, is dropped and counted.
class AudioTimelineMixer {
public:
    enum class Source { system = 0, microphone = 1 };

    static constexpr int64_t blockFrames = 480;   // 10 ms
    static constexpr int64_t glueFrames = 240;    // an offset left as it is, either way (5 ms)
    // How far a live source's stamps may stray from its sample count before the
    // run counts as a break (0.1 s). Under load the sound server's latency
    // reports and the reading thread's wake-ups move stamps by tens of ms, and
    // the samples are contiguous all the same.
    static constexpr int64_t driftFrames = 4800;
    // The stamps' offset is smoothed over this much of the source's sound (10 s):
    // +-50 ms of noise leaves it within a millisecond, a step shows in seconds.
    static constexpr int64_t offsetWindowFrames = 10 * 48000;
    // The smoothed offset beyond glueFrames is worked off over this long (30 s),
    // so a clock drifting by d parts per million is followed at d, glueFrames
    // plus d x 30 s behind its stamps (9.5 ms at 150 ppm) ...
    static constexpr double correctionSeconds = 30;
    // ... and never faster than one frame in this many (0.2 %, 3.5 cents,
    // beyond any sound card's drift and below what an ear tells).
    static constexpr int64_t slewDivisor = 500;
    static constexpr int64_t windowFrames = 48000; // how far ahead of the drain's target audio is kept (1 s)
    // How far the output may stay behind the drain's target waiting for a
    // source that still delivers (10 s): what the writer's backlog holds. A
    // source that delivers in blocks of a few seconds, late by as much again,
    // and a machine stalled for seconds stay well within it.
    static constexpr int64_t waitFrames = 10 * 48000;
    // A source from which nothing came for this long while the engine ran has
    // stopped (its device went away, its stream ended): the mix goes on
    // without it. Longer than a block source's pause between its blocks (2 s,
    // late by up to 2 s more).
    static constexpr double quietSeconds = 5.0;
    // A look at the mixer this long after the one before: the engine itself
    // was held up, and the time does not count as any source's silence.
    static constexpr double engineStallSeconds = 0.5;

    // Output frame of a movie time: max(0, round(48000 * (time - origin))), exactly.
    static int64_t outputFrame(MediaTime time, MediaTime origin);

    // Writes the buffer's frames into the source's blocks at the positions the
    // timeline gives them. False (and nothing placed) when the buffer is not
    // 48 kHz float stereo interleaved, has no samples or has no time.
    // `arrivedAt`: host seconds the buffer reached the engine (now when absent).
    bool place(const SampleBuffer& buffer, Source source, const RecordingTimeline& timeline,
               std::optional<double> arrivedAt = std::nullopt);

    // Where the drain may mix up to when it aims at output frame `target`: the
    // target, but no further than the end of what a source has delivered while
    // the mix waits for it (waitsFor()); never behind the cursor. Remembers the
    // target, from which the window ahead is counted. `now`: host seconds (now
    // when absent).
    int64_t due(int64_t target, std::optional<double> now = std::nullopt);

    // The source is on and its first buffers are awaited from host time
    // `now`: the mix waits for them as for a source that delivered then (a
    // source that hands over its sound in blocks may take seconds). Nothing
    // once the source has delivered or been expected.
    void expect(Source source, double now);
    // The source has stopped delivering (its stream failed, nothing came for
    // long): it is not waited for until it delivers again.
    void stop(Source source);
    // Whether the mix waits for the source's next buffers at host time `now`:
    // it has delivered, is not stopped, is less than waitFrames behind the
    // drain's last target, and something came from it within quietSeconds of
    // the engine's running time.
    bool waitsFor(Source source, double now) const;

    // The next chunk of the mix, up to output frame `until`, stamped
    // origin + cursor/48000: 480 frames when at least that many are due; with
    // `final`, whatever is due. Does not advance the cursor.
    std::optional<SampleBuffer> sample(int64_t until, MediaTime origin, bool final) const;
    // Advances the cursor past a chunk that was written and forgets what lies behind it.
    void commit(int64_t frames);

    void reset();
    // A copy with the same cursor, audio and run ends, and zero counters.
    AudioTimelineMixer snapshot() const;

    int64_t cursor() const { return m_cursor; }
    int64_t discarded() const { return m_discarded; }
    int64_t overlap() const { return m_overlap; }
    // Input frames that did not make it into the mix, for whatever reason.
    int64_t dropped() const { return m_discarded + m_overlap; }
    int64_t resyncs() const { return m_resyncs; }
    // Host seconds its last buffer came (less the engine's stalls since); none before.
    std::optional<double> lastArrival(Source source) const { return state(source).lastArrival; }
    // Output frame just after the last run placed for the source.
    std::optional<int64_t> lastEnd(Source source) const { return state(source).lastEnd; }

private:
    struct Block {
        std::array<float, 2 * blockFrames> samples{}; // left, right
        std::array<bool, blockFrames> occupied{};
    };
    struct SourceState {
        std::map<int64_t, Block> blocks; // by block index: frames 480 b ... 480 b + 479
        std::optional<int64_t> lastEnd;
        std::optional<MediaTime> lastTime; // capture time just after the last run placed
        std::optional<double> lastArrival; // host seconds its last buffer came, less the engine's stalls since
        double offset = 0;     // the stamps' smoothed offset from where the runs are glued (frames)
        double correction = 0; // frames of stretch (+) or shrink (-) owed, not yet whole
        bool stopped = false;  // told to have stopped, and not delivered since
        bool expected = false; // awaited before its first buffer (expect())
    };

    SourceState& state(Source s) { return m_sources[size_t(s)]; }
    const SourceState& state(Source s) const { return m_sources[size_t(s)]; }
    // Frames to add (positive) or remove from a run of `count` frames stamped
    // `off` frames away from where it is glued: none unless the smoothed
    // offset stays beyond glueFrames.
    static int64_t slew(SourceState& s, int64_t off, int64_t count);
    // The engine looks at the mixer at host time `now`: a long while since
    // its last look was a stall of the engine, not of the sources.
    void look(double now);
    void write(SourceState& s, const float* frames, int64_t count, int64_t at);
    // The first output frame beyond the window of audio kept ahead: counted
    // from the drain's last target, gone on with the time since (a stalled
    // engine places what waited in its queue before it drains again).
    int64_t horizon() const;

    std::array<SourceState, 2> m_sources;
    int64_t m_cursor = 0;
    int64_t m_target = 0; // the drain's last target
    std::optional<double> m_lastLook; // host seconds of the engine's last place() or due()
    std::optional<double> m_targetAt; // host seconds of the drain's last target
    int64_t m_discarded = 0;
    int64_t m_overlap = 0;
    int64_t m_resyncs = 0;
};

} // namespace corvessa
