#pragma once

#include <QString>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>

namespace corvessa {

// The pictures of a changing screen that the movie lacks, and the log lines
// that say when. A picture goes missing in two ways: the capture could not
// read the screen on its slot while it changed (it counts those before each
// picture it delivers), or it read it and the writer took it before the next
// one came, neither as it came nor as a repeat (an encoder behind, a refused
// frame). A picture written late, on a later slot or as a repeat, is in the
// movie; a repeat refused, or a slot missed while the screen stood still, lose
// nothing.
//
// A stretch of `stretchSeconds` or more without a picture is logged on its own
// ("[capture] no picture for …"); shorter ones are summed and logged once they
// come to as much, and at the finish, so every lost second is in the log.
//
// A plain value owned by the engine queue.
class LostPictures {
public:
    // A stretch shorter than this is a stutter on a busy moment, not told alone.
    static constexpr double stretchSeconds = 0.5;
    // Captured pictures that may still be written: the last one (the heartbeat
    // repeats it) and those the camera sync holds back. An older one is lost.
    static constexpr size_t maxWaiting = 16;

    // A new recording.
    void reset();
    // A picture came from the capture, read at host second `at`, `missedBefore`
    // pictures of the changing screen after the one before it; its number.
    uint64_t captured(uint64_t missedBefore, double at = 0);
    // Picture `number`, not written yet, is known to have missed at least
    // `missedBefore` pictures before it.
    void missedAtLeast(uint64_t number, uint64_t missedBefore);
    // Picture `number` went into the movie at host second `now`, at
    // `interval` seconds a picture: a line for the log when one is due.
    std::optional<QString> written(uint64_t number, double now, double interval);
    // The recording paused at host second `until`: what was captured before it
    // and never written is lost, the movie holding the picture before up to
    // the pause; so are the pictures the capture missed before it, of those a
    // picture read after it at `at` missed (`missedBefore`, one every
    // `interval` seconds). What came after the pause counts no more.
    void forgive(double until, double at, uint64_t missedBefore, double interval);
    // Picture `number` is the first of the movie after a stand-in: what was
    // captured or missed before it is told as the stand-in, not as lost.
    void beginAt(uint64_t number);
    // At the stop that tells the loss: the short stretches not logged yet.
    std::optional<QString> finish(double now, double interval);
    // Pictures written and then given up by the writer's finish, to end in
    // time (the writer logs them).
    void givenUp(int64_t pictures) { m_total += std::max<int64_t>(0, pictures); }
    // Pictures lost so far.
    int64_t total() const { return m_total; }

private:
    struct Waiting {
        uint64_t number = 0;
        uint64_t missedBefore = 0;
        double at = 0;
    };
    std::optional<QString> shortLine(double now, double interval);

    uint64_t m_next = 1;           // the next captured picture's number
    uint64_t m_written = 0;        // the newest picture written
    std::deque<Waiting> m_waiting; // captured, not written yet, oldest first
    uint64_t m_given = 0;          // pictures lost with those let go from m_waiting, not counted yet
    int64_t m_total = 0;
    int64_t m_short = 0;           // lost in short stretches and not logged yet
    double m_shortSince = 0;       // host second the first of them was known
    double m_lastAt = 0;           // host second the newest picture was read
};

} // namespace corvessa
