#include "platform/ffmpeg/WriterPace.h"

#include <gtest/gtest.h>

using namespace corvessa;

// Where a busy machine's pictures went: taken, refused at a full queue, or
// encoded at what pace, told for every few seconds in which some were refused,
// and at the finish.
TEST(WriterPace, TellsWherePicturesWentWhileItGivesThemUp)
{
    WriterPace pace;
    EXPECT_FALSE(pace.report(100.0)); // the count starts
    for (int depth : {1, 2, 3, 2})
        pace.taken(depth);
    pace.refused();
    pace.encoded(0.030);
    pace.encoded(0.050);
    EXPECT_FALSE(pace.report(100.0 + WriterPace::reportSeconds - 0.1));
    EXPECT_EQ(pace.report(100.0 + WriterPace::reportSeconds).value_or(QString()),
              QStringLiteral("[writer] 5.0 s: pictures taken 4, refused 1 (queue full), encoded 2 (0.4 a second, "
                             "40.0 ms each); queue 2.0 deep on average, at most 3"));

    // A span in which it kept pace says nothing, and counts afresh after; the
    // finish tells a shorter span whatever happened in it.
    pace.taken(1);
    pace.encoded(0.010);
    EXPECT_FALSE(pace.report(110.0));
    pace.encoded(0.020);
    EXPECT_FALSE(pace.report(111.0));
    EXPECT_EQ(pace.report(112.0, true).value_or(QString()),
              QStringLiteral("[writer] 2.0 s: pictures taken 0, refused 0 (queue full), encoded 1 (0.5 a second, "
                             "20.0 ms each); queue 0.0 deep on average, at most 0"));
    EXPECT_FALSE(pace.report(112.0, true)); // nothing more since
}
