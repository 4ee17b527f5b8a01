#include "platform/core/CaptureClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <vector>

using namespace corvessa;

namespace {

constexpr int64_t ms = 1'000'000;

// A stream of 10-ms buffers at 48 kHz, each stamped with a measurement of its
// first frame: `truth` of the frames before it plus `error` (ms into the stream).
struct Stamps {
    std::vector<int64_t> pts;
    std::vector<int64_t> truth;

    // The steps between one buffer's end and the next one's start that are
    // not exactly zero (beyond the nanosecond of rounding).
    std::vector<int64_t> cuts() const
    {
        std::vector<int64_t> out;
        for (size_t i = 1; i < pts.size(); ++i)
            if (std::llabs(pts[i] - (pts[i - 1] + 10 * ms)) > 1)
                out.push_back(pts[i] - (pts[i - 1] + 10 * ms));
        return out;
    }
    // The greatest distance of a buffer's stamp from its truth at or after buffer `from`.
    int64_t worst(size_t from) const
    {
        int64_t w = 0;
        for (size_t i = from; i < pts.size(); ++i)
            w = std::max<int64_t>(w, std::llabs(pts[i] - truth[i]));
        return w;
    }
};

Stamps play(CaptureClock& clock, int buffers, const std::function<int64_t(uint64_t frame)>& truth,
         const std::function<int64_t(int i)>& error)
{
    Stamps run;
    for (int i = 0; i < buffers; ++i) {
        const uint64_t frame = uint64_t(i) * 480;
        run.truth.push_back(truth(frame));
        run.pts.push_back(clock.stamp(truth(frame) + error(i), 480));
    }
    return run;
}

int64_t nominal(uint64_t frame)
{
    return 1'000 * ms + int64_t(frame) * 1'000'000'000 / 48000;
}

// Late by up to 3 ms, as wake-ups and replies are, and now and then by up to 300 ms.
std::function<int64_t(int)> lateNoise(unsigned seed)
{
    auto random = std::make_shared<std::mt19937>(seed);
    return [random](int) {
        std::uniform_int_distribution<int64_t> small(0, 3 * ms);
        std::uniform_int_distribution<int64_t> large(0, 300 * ms);
        std::uniform_int_distribution<int> spike(0, 49);
        return spike(*random) == 0 ? large(*random) : small(*random);
    };
}

} // namespace

TEST(CaptureClockTest, TheFirstBufferTakesItsMeasuredTime)
{
    CaptureClock clock(48000);
    EXPECT_EQ(clock.stamp(5'000 * ms, 480), 5'000 * ms);
    // A perfect measurement of the next buffer changes nothing.
    EXPECT_EQ(clock.stamp(5'010 * ms, 480), 5'010 * ms);
    clock.reset(44100);
    EXPECT_EQ(clock.stamp(9'999 * ms, 441), 9'999 * ms);
}

TEST(CaptureClockTest, PositionsStayExactOverDays)
{
    CaptureClock clock(48000);
    clock.stamp(0, 0);
    // Ten days of frames in one step: frames * 1e9 exceeds 64 bits.
    const uint64_t frames = 48000ull * 86400 * 10;
    clock.stamp(0, frames);
    EXPECT_EQ(clock.stamp(int64_t(86400) * 10 * 1'000'000'000, 480), int64_t(86400) * 10 * 1'000'000'000);
}

// Measurements are only ever late, by a few milliseconds and now and then by
// a good part of a second: the samples are contiguous, so the times are the
// sample count, exactly, and the pitch is never bent by the noise.
TEST(CaptureClockTest, LateNoiseLeavesTheStampsExactlyTheSampleCountApart)
{
    CaptureClock clock(48000);
    auto noise = lateNoise(7);
    const Stamps run = play(clock, 60'000, nominal, [&](int i) { return i == 0 ? 0 : noise(i); });
    EXPECT_TRUE(run.cuts().empty()) << run.cuts().size() << " steps, the first " << run.cuts().front();
    EXPECT_EQ(run.worst(0), 0);
}

// Latency reports that jump by a second either way for half a second (a timing
// reply that waited its turn, a device that misreports) neither cut the sound
// nor stretch it.
TEST(CaptureClockTest, ReportsThatJumpBySecondsNeitherCutNorBend)
{
    CaptureClock clock(48000);
    auto noise = lateNoise(11);
    const Stamps run = play(clock, 12'000, nominal, [&](int i) -> int64_t {
        if (i >= 2'000 && i < 2'050)
            return 1'050 * ms;
        if (i >= 5'000 && i < 5'050)
            return -1'050 * ms;
        if (i >= 8'000 && i < 8'150)
            return 400 * ms;
        return i == 0 ? 0 : noise(i);
    });
    EXPECT_TRUE(run.cuts().empty()) << run.cuts().size() << " steps, the first " << run.cuts().front();
    EXPECT_EQ(run.worst(0), 0);
    EXPECT_EQ(clock.breaks(), 0);
}

// A device whose clock runs 100 ppm fast against the host's (6 ms a minute),
// measured with late noise of up to 20 ms: the times follow the device, on the
// noise's lower edge, not its middle, and never bend the pitch by more than 0.05 %.
TEST(CaptureClockTest, FollowsASlowRealDriftOnTheLowerEnvelope)
{
    CaptureClock clock(48000);
    std::mt19937 random(3);
    std::uniform_int_distribution<int64_t> late(0, 20 * ms);
    const auto truth = [](uint64_t frame) { return 1'000 * ms + int64_t(double(frame) / 48004.8 * 1e9); };
    const Stamps run = play(clock, 60'000, truth, [&](int i) { return i == 0 ? 0 : late(random); });
    EXPECT_LT(run.worst(0), 3 * ms);
    for (size_t i = 1; i < run.pts.size(); ++i)
        ASSERT_LE(std::llabs(run.pts[i] - run.pts[i - 1] - 10 * ms), 5'000) << "buffer " << i; // 0.05 % of 10 ms
    EXPECT_NEAR(clock.skewPpm(), -100, 20);
    EXPECT_EQ(clock.breaks(), 0);
}

// 0.6 s of samples really missing (a source that dropped them) from the
// 30th second on: every measurement after it is late by that much. The times
// jump forward once, by what is missing, and are right again after it.
TEST(CaptureClockTest, SamplesMissingAreOneForwardBreakOfTheirLength)
{
    CaptureClock clock(48000);
    auto noise = lateNoise(5);
    const auto truth = [](uint64_t frame) { return nominal(frame) + (frame >= 48000 * 30 ? 600 * ms : 0); };
    const Stamps run = play(clock, 9'000, truth, [&](int i) { return i == 0 ? 0 : noise(i) / 10; });
    const auto cuts = run.cuts();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_NEAR(double(cuts[0]), double(600 * ms), double(1 * ms));
    EXPECT_LT(run.worst(3'500), 1 * ms);
    EXPECT_EQ(clock.breaks(), 1);
}

// The stream was not read for 15 s while its server keeps 11 s: 4 s are lost
// at the server, past what it held. Read again, the 11 s held come first, in
// a burst, while the server's timing already says where it writes now. The
// break falls where the samples are missing, not where the reading was.
TEST(CaptureClockTest, ALossAfterAStallBreaksWhereTheSamplesAreMissing)
{
    CaptureClock clock(48000);
    const uint64_t lostAt = 48000 * 21; // 10 s read, then 11 s held
    const int64_t lost = 4'000 * ms;
    const auto truth = [&](uint64_t frame) { return nominal(frame) + (frame >= lostAt ? lost : 0); };
    std::vector<int64_t> pts;
    for (uint64_t frame = 0; frame < 48000 * 10; frame += 480) {
        clock.measure(frame + 960, truth(frame + 960)); // the server writes 20 ms ahead
        pts.push_back(clock.stamp(480));
    }
    clock.mayHaveLost(truth(lostAt) + 20 * ms);
    // A reply from before the stall, then the server's position after it.
    clock.measure(48000 * 10 + 960, truth(48000 * 10 + 960));
    clock.measure(lostAt + 960, truth(lostAt + 960) + 2 * ms);
    for (uint64_t frame = 48000 * 10; frame < 48000 * 30; frame += 480) {
        if (frame > lostAt)
            clock.measure(frame + 960, truth(frame + 960));
        pts.push_back(clock.stamp(480));
    }
    int breaks = 0;
    for (size_t i = 1; i < pts.size(); ++i) {
        const int64_t step = pts[i] - (pts[i - 1] + 10 * ms);
        if (std::llabs(step) <= 1)
            continue;
        ++breaks;
        EXPECT_NEAR(double(uint64_t(i) * 480), double(lostAt + 960), 480.0);
        EXPECT_NEAR(double(step), double(lost), double(0.1 * ms));
    }
    EXPECT_EQ(breaks, 1);
    EXPECT_NEAR(double(pts.back()), double(truth(48000 * 30 - 480)), double(0.1 * ms));
}
