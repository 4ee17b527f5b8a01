#include "platform/core/FrameGrid.h"

#include <gtest/gtest.h>

using namespace corvessa;

namespace {

constexpr int64_t kMs = 1000000;
const MediaTime kThirtieth(1, 30);

} // namespace

// Slots are the whole multiples of the interval, to the nanosecond below,
// however far the host clock has run: no drift by rounding.
TEST(FrameGrid, SlotsAreExactMultiplesOfTheInterval)
{
    const int64_t hour = 3600 * 1000 * kMs;
    EXPECT_EQ(FrameGrid::slotAtOrBefore(hour, kThirtieth), hour);
    EXPECT_EQ(FrameGrid::slotAtOrBefore(hour + 33333333, kThirtieth), hour + 33333333);
    EXPECT_EQ(FrameGrid::slotAtOrBefore(hour + 33333332, kThirtieth), hour);
    EXPECT_EQ(FrameGrid::slotAtOrAfter(hour + 1, kThirtieth), hour + 33333333);
    EXPECT_EQ(FrameGrid::slotAtOrAfter(hour + 33333333, kThirtieth), hour + 33333333);
    const int64_t days = int64_t(40) * 24 * hour; // a machine up for 40 days, at 60 a second
    EXPECT_EQ(FrameGrid::slotAtOrBefore(days + 16666667, MediaTime(1, 60)), days + 16666666);
}

// While the screen keeps changing, each picture stands for its slot: a late
// wake-up (or a timer a moment early) moves nothing, and the next picture is
// due on the next slot. A change after a quiet spell waits for the next slot.
// A read late by whole slots counts them as lost.
TEST(FrameGrid, PicturesStandForTheirSlots)
{
    FrameGrid grid(kThirtieth);
    const int64_t t0 = 1000 * kMs;
    EXPECT_EQ(grid.next(t0 - 5 * kMs), t0);
    struct Step {
        double readAt;  // ms after t0
        double changed; // ms after t0
        int64_t slot;   // index after t0
        uint64_t lost;
    };
    const Step steps[] = {
        {0.4, -5, 0, 0},  // on time
        {37.0, 1, 1, 0},  // 3.7 ms late
        {66.6, 40, 2, 0}, // 60 µs early
        {150.0, 120, 4, 0}, // quiet until 120: the slot of 133.3
        {270.0, 150, 8, 3}, // changing since 150, read at 270: slots 5, 6, 7 had none
    };
    for (const Step& s : steps) {
        const int64_t changed = t0 + int64_t(s.changed * kMs);
        const int64_t due = grid.next(changed);
        const FrameGrid::Slot slot = grid.take(t0 + int64_t(s.readAt * kMs), changed);
        SCOPED_TRACE(s.readAt);
        EXPECT_EQ(slot.time, FrameGrid::slotAtOrBefore(t0 + s.slot * 33333334, kThirtieth));
        EXPECT_LE(due, slot.time);
        EXPECT_EQ(slot.lost, s.lost);
    }
    // A slower rate counts from the last picture.
    grid.setInterval(MediaTime(1, 1));
    EXPECT_EQ(grid.next(t0), 2000 * kMs);
}
