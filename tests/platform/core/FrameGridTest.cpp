#include "platform/core/FrameGrid.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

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
// A read late by whole slots of a changing screen counts them as lost.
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
        for (double at = s.changed; at < s.readAt; at += 5)
            grid.changed(t0 + int64_t(at * kMs));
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

std::vector<double> operator+(std::vector<double> a, const std::vector<double>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only pictures of a changing screen that no read showed are lost: a read that
// comes late but still shows what stood on the screen since its due slot
// loses none (a pager turning a page every 100 ms, a single change), and a
// screen that changes all through a late read's wait loses every slot missed,
// also where the server tells only the first change after each read.
// Times in ms from a slot; the pictures at 30 a second, each read at `readAt`.
TEST(FrameGrid, LostPicturesAreThoseOfAChangingScreenNoReadShowed)
{
    struct Scene {
        const char* name;
        std::vector<double> changes;
        std::vector<double> reads;
        uint64_t lost;
    };
    const auto every = [](double from, double to, double step) {
        std::vector<double> t;
        for (double at = from; at < to; at += step)
            t.push_back(at);
        return t;
    };
    std::vector<double> pager; // a page every 100 ms, drawn in 8 ms
    for (double page = 20; page < 1000; page += 100)
        for (double at = page; at < page + 8; at += 2)
            pager.push_back(at);
    const Scene scenes[] = {
        {"pager, every read 50 ms late", pager, every(33.4 + 50, 1000, 100), 0},
        {"one change, read 5 slots late", {10}, {200}, 0},
        {"still since its slot, changed just before the late read", {10, 190}, {200}, 1},
        {"changing all through, read 6 slots late", every(10, 240, 4), {233.4}, 6},
        {"changing all through, every read on time", every(10, 1000, 4), every(33.4, 1000, 33.3334), 0},
        {"changing all through, a read each 100 ms", every(10, 1000, 4), every(33.4, 1000, 100), 2 * 9},
        {"changing all through, told once after each read", std::vector<double>{1} + every(34.4, 1000, 100),
         every(33.4, 1000, 100), 2 * 9},
        {"a page 20 ms after each read, told once", every(53.4, 1000, 100), every(33.4 + 100, 1000, 100), 0},
        // A client short of time on a busy machine goes on drawing only some
        // milliseconds after each read, the one change told: the slots missed
        // are lost as often as the screen changed while reads came on time.
        {"changing all through, then told 20 ms after each read 100 ms apart",
         every(10, 500, 4) + every(500.1 + 20, 1500, 100), every(33.4, 500, 33.3334) + every(600.1, 1500, 100),
         3 + 2 * 8},
        {"a page every 100 ms read on time, then each read two slots late",
         every(20, 1000, 100) + every(1020, 2000, 100), every(33.4, 1000, 100) + every(1020 + 70, 2000, 100), 0},
        {"changing all through, then still, changed once and read late",
         every(10, 500, 4) + std::vector<double>{2600}, every(33.4, 540, 33.3334) + std::vector<double>{2800}, 0},
    };
    for (const Scene& scene : scenes) {
        FrameGrid grid(kThirtieth);
        const int64_t t0 = 3000 * kMs;
        grid.take(t0, t0); // the picture before
        uint64_t lost = 0;
        size_t c = 0;
        std::optional<int64_t> changedSince;
        for (const double readAt : scene.reads) {
            for (; c < scene.changes.size() && scene.changes[c] <= readAt; ++c) {
                const int64_t at = t0 + int64_t(scene.changes[c] * kMs);
                grid.changed(at);
                if (!changedSince)
                    changedSince = at;
            }
            if (!changedSince)
                continue;
            const int64_t now = t0 + int64_t(readAt * kMs);
            ASSERT_GE(now, grid.next(*changedSince)) << scene.name;
            lost += grid.take(now, *changedSince).lost;
            changedSince.reset();
        }
        EXPECT_EQ(lost, scene.lost) << scene.name;
    }
}

// A change the capture's thread notices late (it was short of time) was made
// on the server's earlier slot: the slots from there to the read are missed,
// though the read comes on the slot after the noticing.
TEST(FrameGrid, AChangeNoticedLateCountsFromWhenTheServerMadeIt)
{
    FrameGrid grid(kThirtieth);
    const int64_t t0 = 3000 * kMs;
    grid.take(t0, t0);
    grid.readUntil(t0 + 2 * kMs);
    for (double at = 5; at < 70; at += 4) // changing all the time from 5 ms on
        grid.changed(t0 + int64_t(at * kMs));
    const int64_t noticed = t0 + 50 * kMs;
    EXPECT_EQ(grid.take(grid.next(noticed), noticed).lost, 1u);
}

// A client that changes the screen halfway between slots, short of time now
// and then (it skips a change), while the capture notices some changes only
// after their slot and reads them one or more slots late; the server tells
// the first change after each read. What the late reads missed is lost as
// often as it truly was: a slot whose content no read showed, also where a
// skipped change left it on the screen for two. Skips and late notices fall
// at random (a fixed seed), and the count is an estimate: within a slot and a
// twentieth. A pager whose pages stand three slots loses nothing however late
// its reads.
TEST(FrameGrid, LateReadsOfAScreenChangingEverySlotCountWhatNoReadShowed)
{
    struct Scene {
        const char* name;
        int changeEvery; // slots from one change to the next
        double skipped;  // the share of changes the client skips
        double late;     // the share of changes noticed after their slot
        int lateBy;      // and read this many slots late
        uint64_t lost;   // slots whose content no read showed, of 300
    };
    const Scene scenes[] = {
        {"every slot, all on time", 1, 0, 0, 1, 0},
        {"every slot, 1 in 7 noticed late", 1, 0, 1.0 / 7, 1, 36},
        {"1 in 10 skipped, 1 in 7 noticed late", 1, 0.1, 1.0 / 7, 1, 27},
        {"1 in 4 skipped, 1 in 5 noticed late", 1, 0.25, 0.2, 1, 28},
        {"1 in 4 skipped, 1 in 5 read 8 slots late", 1, 0.25, 0.2, 8, 162},
        {"1 in 10 skipped, 1 in 3 read 4 slots late", 1, 0.1, 1.0 / 3, 4, 178},
        {"a page every 3rd slot, every page noticed late", 3, 0, 1, 1, 0},
        {"a page every 3rd slot, every page read 2 slots late", 3, 0, 1, 2, 0},
    };
    constexpr int kSlots = 300;
    const int64_t slotNs = 1000 * kMs / 30;
    for (const Scene& scene : scenes) {
        std::mt19937 random(62);
        const auto chance = [&](double share) { return std::uniform_real_distribution<double>()(random) < share; };
        FrameGrid grid(kThirtieth);
        const int64_t t0 = FrameGrid::slotAtOrAfter(3000 * kMs, kThirtieth);
        const auto slotAt = [&](int k) { return FrameGrid::slotAtOrBefore(t0 + k * slotNs + kMs / 2, kThirtieth); };
        grid.take(t0, t0);
        grid.readUntil(t0 + kMs / 5);
        // Change n is made halfway before slot `changedAt[n]`, and noticed at
        // `noticedAt[n]`; the number each slot shows.
        std::vector<int> shownAt(kSlots + 2 * size_t(scene.lateBy) + 2, 0);
        std::vector<int> changedAt;
        std::vector<int64_t> noticedAt;
        for (int k = 1; k < int(shownAt.size()); ++k) {
            if (k % scene.changeEvery == 0 && !chance(scene.skipped)) {
                changedAt.push_back(k);
                noticedAt.push_back(chance(scene.late) ? slotAt(k + scene.lateBy - 1) + 3 * kMs
                                                       : slotAt(k) - slotNs / 2 + kMs);
            }
            shownAt[size_t(k)] = int(changedAt.size());
        }
        std::vector<bool> read(changedAt.size() + 1, false);
        read[0] = true;
        uint64_t counted = 0;
        size_t next = 0; // the first change not read yet
        bool told = false;
        for (int k = 1; k < int(shownAt.size()); ++k) {
            // Changes made before this slot; the first after each read is told.
            if (next >= changedAt.size() || changedAt[next] > k)
                continue;
            if (!told)
                grid.changed(slotAt(changedAt[next]) - slotNs / 2);
            told = true;
            if (grid.next(noticedAt[next]) > slotAt(k) + kMs)
                continue;
            const int64_t now = slotAt(k) + kMs / 5;
            const uint64_t lost = grid.take(now, noticedAt[next]).lost;
            if (k <= kSlots)
                counted += lost;
            grid.readUntil(now + kMs);
            read[size_t(shownAt[size_t(k)])] = true;
            next = size_t(shownAt[size_t(k)]);
            told = false;
        }
        uint64_t truth = 0;
        for (int k = 1; k <= kSlots; ++k)
            truth += read[size_t(shownAt[size_t(k)])] ? 0 : 1;
        EXPECT_EQ(truth, scene.lost) << scene.name;
        EXPECT_NEAR(double(counted), double(truth), 1 + double(truth) / 20) << scene.name;
    }
}

// A read the server answers late takes in what was drawn after its slot: a
// client changing the screen halfway between slots at 60 a second, read on
// the slot and answered 12 ms late, shows the change made after the slot,
// and what the screen showed at the slot, changed since the picture before,
// is in no picture. Lost only then: not where the slot showed what the last
// picture did (that read took in the slot's change early), nor where the change
// taken in came within a quarter of a slot, as any read on time does, nor
// for a pager whose read comes late with no change after it.
// Times in ms from a slot; the picture before read at 0 and answered at 1.
TEST(FrameGrid, ALateReadThatTakesInTheNextChangeLosesItsSlot)
{
    struct Read {
        std::vector<double> told; // changes told before the read
        double at;                // sent, on the slot at or before
        double end;               // answered
        std::optional<double> tookIn; // the latest change told before the server read it
    };
    struct Scene {
        const char* name;
        std::vector<Read> reads;
        uint64_t lost;
    };
    const double slot = 1000.0 / 60;
    const Scene scenes[] = {
        {"changed halfway, read 12 ms late", {{{slot / 2}, slot, slot + 12, 1.5 * slot}}, 1},
        // Each read after the first shows what the last one took in late.
        {"changed halfway, every slot read 12 ms late taking in the next change",
         {{{slot / 2}, slot, slot + 12, 1.5 * slot},
          {{}, 2 * slot, 2 * slot + 12, 2.5 * slot},
          {{}, 3 * slot, 3 * slot + 12, 3.5 * slot},
          {{}, 4 * slot, 4 * slot + 12, 4.5 * slot}},
         1},
        {"every other slot read 12 ms late, the change after each told",
         {{{slot / 2}, slot, slot + 12, 1.5 * slot},
          {{2.5 * slot}, 3 * slot, 3 * slot + 12, 3.5 * slot},
          {{4.5 * slot}, 5 * slot, 5 * slot + 12, 5.5 * slot}},
         3},
        {"the change taken in came 2 ms after the slot", {{{slot / 2}, slot, slot + 4, slot + 2}}, 0},
        {"a page, read 27 ms late with none after it", {{{20}, 2 * slot, 2 * slot + 27, std::nullopt}}, 0},
    };
    const MediaTime sixtieth(1, 60);
    for (const Scene& scene : scenes) {
        FrameGrid grid(sixtieth);
        const int64_t t0 = FrameGrid::slotAtOrAfter(3000 * kMs, sixtieth);
        const auto ms = [&](double at) { return t0 + int64_t(at * kMs); };
        grid.take(t0, t0);
        grid.readUntil(ms(1));
        uint64_t lost = 0;
        for (const Read& r : scene.reads) {
            for (const double at : r.told)
                grid.changed(ms(at));
            const int64_t since = r.told.empty() ? ms(r.at - slot) : ms(r.told.front());
            ASSERT_LE(grid.next(since), ms(r.at) + kMs / 10) << scene.name;
            lost += grid.take(ms(r.at), since).lost;
            grid.readUntil(ms(r.end));
            lost += grid.tookIn(r.tookIn ? ms(*r.tookIn) : INT64_MIN);
            if (r.tookIn)
                grid.changed(ms(*r.tookIn)); // told on the next round, as the capture does
        }
        EXPECT_EQ(lost, scene.lost) << scene.name;
    }
}
