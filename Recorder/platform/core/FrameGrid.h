#pragma once

#include "platform/core/MediaTime.h"

#include <cstdint>
#include <vector>

namespace corvessa {

// When a capture reads its pictures, and the time each one stands for. Every
// picture of a recording stands on one grid: the whole multiples of the frame
// interval on the host clock. The capture reads a changed screen at the first
// slot after its last picture's and not before the change, and the picture
// stands for that slot: the rate holds whatever the wake-ups' latency, a read
// that comes late makes the next one no earlier, and no two pictures are ever
// closer than the interval. The engine's repeats of the last picture take
// slots of the same grid, so repeats and captured pictures keep the interval
// between them too. Times are host-clock nanoseconds; the slots are exact
// multiples of the interval, so they never drift by rounding. A plain value
// owned by the capture thread.
class FrameGrid {
public:
    explicit FrameGrid(MediaTime interval) { setInterval(interval); }

    // A new interval; the next slot counts from the last picture's.
    void setInterval(MediaTime interval);

    // The slot at or before `t`, and at or after it.
    static int64_t slotAtOrBefore(int64_t t, MediaTime interval);
    static int64_t slotAtOrAfter(int64_t t, MediaTime interval);
    static MediaTime slotAtOrBefore(MediaTime t, MediaTime interval);
    static MediaTime slotAtOrAfter(MediaTime t, MediaTime interval);

    // When the picture of a screen that first changed at `changedSince` may
    // be read: the first slot after the last picture's, not before the change.
    int64_t next(int64_t changedSince) const;

    // The screen changed at `at` (the server's own time of the change where
    // it tells it). Only a change after a slot that had no picture makes that
    // slot's picture a lost one: a picture read late that still shows what
    // was on the screen since its due slot loses none. The server tells only
    // the first change after each read (its damage is taken back with the
    // picture), so a screen that changed again while it was read, or within
    // a quarter of a slot of it, is taken to change all the time (a terminal
    // flooding text, an animation drawn as fast as the server takes it): every
    // slot missed until the next read is then lost. A client that is itself
    // short of time on a busy machine draws its next change some milliseconds
    // after the read, though, and skips one now and then: a screen that
    // changed again within two slots of the read is taken to go on changing
    // as often as, while reads came on their slots, the slot after a change
    // held another, and a missed slot is lost unless the screen likely stood
    // still from it to the read.
    void changed(int64_t at);

    struct Slot {
        int64_t time = 0;  // what the picture stands for
        uint64_t lost = 0; // pictures of the changing screen no read showed, before this one
    };
    // A picture is read at `now`, not before next(changedSince): it stands for
    // the slot at or before `now`.
    Slot take(int64_t now, int64_t changedSince);
    // The picture take() gave a slot to was read by `end` (the server's answer came).
    void readUntil(int64_t end) { m_readEnd = end; }
    // That picture took in a change made at `at`, before the server read it
    // (INT64_MIN: none told). A read the server answered late shows a change
    // made after its slot; where the screen had changed for the slot too,
    // what it showed then is in no picture. Returns the pictures so lost.
    uint64_t tookIn(int64_t at);

private:
    // Changes kept between two pictures at most: one a slot, for 9 minutes at 30 a second.
    static constexpr size_t kMaxChanges = 16384;
    // How many slots after a change, read on time, tell how often the screen
    // changes again at once: two seconds at 30 a second, so a screen that stops
    // changing is soon known still.
    static constexpr double kRateSlots = 60;

    // How many of the slots missed since the first known change likely showed
    // what no read showed, at the rate of changes seen while reads came on time.
    uint64_t likelyLost(int64_t first, int64_t read);

    MediaTime m_interval = MediaTime(1, 30);
    int64_t m_last = INT64_MIN; // the last picture's slot
    int64_t m_lastRead = INT64_MIN; // when its read began
    int64_t m_readEnd = INT64_MIN;  // and ended
    bool m_changing = false;        // changed again at once after the last read
    bool m_soon = false;            // or within two slots of it
    int64_t m_firstFresh = INT64_MAX; // the first change after the last read ended
    bool m_lastChanged = false;     // the screen had changed for the last picture
    bool m_slotChanged = false;     // since the picture before, by the last picture's slot
    // Of recent slots after a picture of a changed screen, read on time, how
    // many the screen changed again in.
    double m_seenSlots = 0;
    double m_seenChanges = 0;
    double m_likelyCarry = 0; // the fraction of a likely change not counted yet
    // Slots (their indices) after which the screen changed before the next
    // slot, since the last picture; ascending.
    std::vector<int64_t> m_changedAfter;
};

} // namespace corvessa
