#include "engine/SourceGap.h"

#include <gtest/gtest.h>

using namespace corvessa;

namespace {

MediaTime ms(int64_t v)
{
    return MediaTime(v, 1000);
}

} // namespace

// The recorded time a source was away: breaks under 0.1 s are jitter, a
// pause inside the break is no missing time, nothing before the first frame counts.
TEST(SourceGapTest, CountsOnlyTheRecordedTimeASourceWasAway)
{
    RecordingTimeline timeline;
    timeline.origin = ms(10000);
    SourceGap gap;
    // Before the origin, and right across it.
    EXPECT_FALSE(gap.arrived(ms(8000), ms(20), timeline));
    EXPECT_FALSE(gap.arrived(ms(10050), ms(20), timeline)) << "0.05 s after the origin is no gap";
    // Steady buffers, then jitter.
    for (int64_t t = 10070; t < 11000; t += 20)
        EXPECT_FALSE(gap.arrived(ms(t), ms(20), timeline));
    EXPECT_FALSE(gap.arrived(ms(11080), ms(20), timeline));
    EXPECT_DOUBLE_EQ(gap.total(), 0);
    for (int64_t t = 11100; t < 11920; t += 20)
        EXPECT_FALSE(gap.arrived(ms(t), ms(20), timeline));
    // Away 3 s: told at the next buffer, once the source goes on.
    EXPECT_FALSE(gap.arrived(ms(14920), ms(20), timeline));
    const auto away = gap.arrived(ms(14940), ms(20), timeline);
    ASSERT_TRUE(away);
    EXPECT_DOUBLE_EQ(*away, 3.0);
    // Away 6 s, 5 of them paused.
    timeline.pause(ms(15440));
    timeline.resume(ms(20440));
    EXPECT_FALSE(gap.arrived(ms(20960), ms(20), timeline));
    const auto paused = gap.arrived(ms(20980), ms(20), timeline);
    ASSERT_TRUE(paused);
    EXPECT_NEAR(*paused, 4.0, 1e-9) << "all told so far";
    // A buffer that overlaps what came before is no gap; nor is an invalid time.
    EXPECT_FALSE(gap.arrived(ms(20900), ms(100), timeline));
    EXPECT_FALSE(gap.arrived(MediaTime::invalid(), ms(20), timeline));
    gap.reset();
    EXPECT_FALSE(gap.arrived(ms(30000), ms(20), timeline)) << "a reset forgets the last buffer";
}

TEST(SourceGapTest, NothingIsCountedBeforeTheFirstFrame)
{
    SourceGap gap;
    const RecordingTimeline noOrigin;
    EXPECT_FALSE(gap.arrived(ms(1000), ms(20), noOrigin));
    EXPECT_FALSE(gap.arrived(ms(9000), ms(20), noOrigin));
}

// A source gone at the end: the recorded time from its last buffer, paused
// stretches left out, told once; a source that never delivered has no gap.
TEST(SourceGapTest, StillMissingAtTheEndCountsRecordedTimeOnce)
{
    RecordingTimeline timeline;
    timeline.origin = ms(10000);
    SourceGap gap;
    EXPECT_FALSE(gap.stillMissing(ms(20000), timeline)) << "nothing ever came";
    gap.arrived(ms(11000), ms(20), timeline);
    EXPECT_FALSE(gap.stillMissing(ms(11100), timeline)) << "jitter";
    timeline.pause(ms(12020));
    timeline.resume(ms(16020));
    const auto gone = gap.stillMissing(ms(18020), timeline);
    ASSERT_TRUE(gone);
    EXPECT_DOUBLE_EQ(*gone, 3.0);
    EXPECT_FALSE(gap.stillMissing(ms(18020), timeline)) << "told once";
    gap.reset();
    gap.arrived(ms(11000), ms(20), timeline);
    EXPECT_TRUE(gap.stillMissing(ms(18020), timeline)) << "a new recording tells it again";
}

// A source asked for from the start that comes 4 s late is missing from the
// origin on; every break counts into the total the user is told, the one still
// open at the end too; a new recording starts from nothing.
TEST(SourceGapTest, ALateSourceAndEveryBreakAreSummed)
{
    RecordingTimeline timeline;
    timeline.origin = ms(10000);
    SourceGap gap;
    gap.expectFrom(ms(9500));
    EXPECT_FALSE(gap.arrived(ms(14000), ms(20), timeline));
    const auto late = gap.arrived(ms(14020), ms(20), timeline);
    ASSERT_TRUE(late);
    EXPECT_DOUBLE_EQ(*late, 4.0) << "from the origin, not from when it was asked for";
    EXPECT_DOUBLE_EQ(gap.total(), 4.0);
    EXPECT_FALSE(gap.arrived(ms(14100), ms(20), timeline)) << "0.06 s is jitter";
    EXPECT_DOUBLE_EQ(gap.total(), 4.0);
    EXPECT_FALSE(gap.arrived(ms(16620), ms(20), timeline));
    ASSERT_TRUE(gap.arrived(ms(16640), ms(20), timeline));
    EXPECT_DOUBLE_EQ(gap.total(), 6.5);
    ASSERT_TRUE(gap.stillMissing(ms(18660), timeline));
    EXPECT_DOUBLE_EQ(gap.total(), 8.5);
    gap.reset();
    EXPECT_DOUBLE_EQ(gap.total(), 0);

    // Expected from the start, never come: the end tells it all.
    gap.expectFrom(ms(9000));
    const auto never = gap.stillMissing(ms(13000), timeline);
    ASSERT_TRUE(never);
    EXPECT_DOUBLE_EQ(*never, 3.0);
}

// Breaks under a second, however many, are counted and told once their sum
// not told yet comes to a second; they used to be left out whatever their number.
TEST(SourceGapTest, ManyShortBreaksAreSummedAndTold)
{
    RecordingTimeline timeline;
    timeline.origin = ms(10000);
    SourceGap gap;
    gap.arrived(ms(10000), ms(20), timeline);
    int told = 0;
    int64_t t = 10020;
    for (int i = 0; i < 10; ++i) {
        t += 400; // away 0.4 s
        for (int b = 0; b < 2; ++b, t += 20)
            if (gap.arrived(ms(t), ms(20), timeline))
                ++told;
    }
    EXPECT_NEAR(gap.total(), 4.0, 1e-9);
    EXPECT_EQ(told, 3) << "at 1.2, 2.4 and 3.6 s";
    EXPECT_NEAR(gap.spans().seconds(), 4.0, 1e-9);
}

// Stamps that jump ahead under load and come back: the buffers stamped back
// fill the break the jump seemed to leave, and the source is not told as away
// for it, which it never was.
TEST(SourceGapTest, AJumpAheadAndBackLeavesNoGap)
{
    RecordingTimeline timeline;
    timeline.origin = ms(10000);
    SourceGap gap;
    for (int64_t t = 10000; t < 11000; t += 20)
        gap.arrived(ms(t), ms(20), timeline);
    gap.arrived(ms(12050), ms(20), timeline); // 1.05 s ahead
    for (int64_t t = 11000; t < 12050; t += 20) // and back
        gap.arrived(ms(t), ms(20), timeline);
    EXPECT_NEAR(gap.total(), 0.0, 1e-9);
}
