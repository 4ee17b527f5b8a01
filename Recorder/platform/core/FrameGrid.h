#pragma once

#include "platform/core/MediaTime.h"

#include <cstdint>

namespace corvessa {

// When a capture reads its pictures, and the time each one stands for. While
// the screen keeps changing, pictures are read on a grid of slots one frame
// interval apart, and each picture's time is its slot: the rate holds whatever
// the wake-ups' latency, and a read that comes late makes the next one no
// earlier than a whole interval after it, so no two pictures are ever closer
// than the interval. A change after a quiet spell (nothing was wanted at the
// last slot) is read at once and stands for its own moment; the grid starts
// afresh there. Times are host-clock nanoseconds; the slots are exact
// multiples of the interval from where the grid started, so they do not drift
// by rounding. A plain value owned by the capture thread.
class FrameGrid {
public:
    explicit FrameGrid(MediaTime interval) { setInterval(interval); }

    // A new interval, counted from the last picture: a shorter one may make
    // the next picture due at once.
    void setInterval(MediaTime interval);

    // No picture may be read before this.
    int64_t next() const;

    struct Slot {
        int64_t time = 0;  // what the picture stands for
        uint64_t lost = 0; // slots passed, with the screen changed, that had no picture
    };
    // A picture is read at `now` (not before next()) of a screen that first
    // changed at `changedSince` after the picture before.
    Slot take(int64_t now, int64_t changedSince);

private:
    int64_t slot(int64_t index) const;
    int64_t interval() const { return slot(1) - m_anchor; }

    // The interval as num/den seconds.
    int64_t m_num = 1;
    int64_t m_den = 30;
    bool m_started = false;
    int64_t m_anchor = 0; // where the grid started
    int64_t m_index = 0;  // the last picture's slot
};

} // namespace corvessa
