#include "platform/core/FrameGrid.h"

#include <gtest/gtest.h>

#include <vector>

using namespace corvessa;

namespace {

constexpr int64_t kMs = 1000000;

// Reads at the times of `reads` (ms) of a screen that changed just before
// each; the slots they stand for (ms, rounded down) and the pictures lost.
struct Walk {
    std::vector<double> slots;
    uint64_t lost = 0;
};
Walk walk(FrameGrid& grid, const std::vector<double>& reads, double changedBefore = 1)
{
    Walk w;
    for (double at : reads) {
        const int64_t now = int64_t(at * kMs);
        const FrameGrid::Slot s = grid.take(now, now - int64_t(changedBefore * kMs));
        w.slots.push_back(double(s.time / 1000) / 1000);
        w.lost += s.lost;
    }
    return w;
}

} // namespace

// While the screen keeps changing, a late wake-up does not move the grid: the
// picture stands for its slot, and the next comes a whole interval later.
TEST(FrameGrid, LateReadsKeepTheirSlots)
{
    FrameGrid grid(MediaTime(1, 30));
    const Walk w = walk(grid, {1000, 1034, 1070, 1100.1, 1133.4}, 40);
    EXPECT_EQ(w.slots, (std::vector<double>{1000, 1033.333, 1066.666, 1100, 1133.333}));
    EXPECT_EQ(w.lost, 0u);
    EXPECT_EQ(grid.next(), 1000 * kMs + 5 * 1000 * kMs / 30);
}

// A change after a quiet spell is read at once and stands for its own moment;
// so does a read too late for its slot, which counts the slots it missed.
TEST(FrameGrid, AQuietSpellOrAStallStartsTheGridAfresh)
{
    FrameGrid grid(MediaTime(1, 30));
    walk(grid, {1000});
    // Quiet at the slot of 1033.3: the change at 1040 is no picture of that slot.
    EXPECT_EQ(walk(grid, {1045}, 5).slots, std::vector<double>{1045});
    // Changing all along, read 2.5 intervals late: two slots had no picture.
    const Walk stalled = walk(grid, {1078.333 + 83.333}, 100);
    EXPECT_EQ(stalled.slots, std::vector<double>{1161.666});
    EXPECT_EQ(stalled.lost, 2u);
}

// A faster rate counts from the last picture; the slots stay exact however
// long the recording, never drifting by the rounding of an interval.
TEST(FrameGrid, RateChangesAndLongRecordings)
{
    FrameGrid grid(MediaTime(1, 1));
    walk(grid, {0});
    grid.setInterval(MediaTime(1, 30));
    EXPECT_EQ(grid.next(), 1000 * kMs / 30);
    int64_t now = 0;
    for (int i = 1; i <= 30 * 3600; ++i) { // an hour at 30 a second
        now = grid.next();
        grid.take(now, now - 1);
    }
    EXPECT_EQ(now, 3600 * 1000 * kMs);
}
