#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::test;

namespace {

using RecorderEnginePrepare = EngineTest;

// A capture set up behind a busy X server takes this long to start.
constexpr double kSlowStart = 1.5;

// The movie's first picture, by the engine's own counter: after a start whose
// capture was made ready during the countdown it follows the start at once;
// without that it waits for the capture's setup. Nothing before the start is
// in the movie either way.
TEST(RecorderEngineFirstPicture, FollowsTheStartAtOnceWhenTheCaptureWasMadeReady)
{
    struct Case {
        const char* name;
        bool prepared;
    };
    for (const Case c : {Case{"made ready during the countdown", true}, Case{"set up at the start", false}}) {
        EngineHarness h;
        h.source->setStartDelay(kSlowStart);
        auto config = h.config();
        config.outputURL = QString();
        if (c.prepared)
            h.engine->prepare(config);
        config.outputURL = h.config().outputURL;
        ASSERT_FALSE(h.engine->startInner(config)) << c.name;
        ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 1; }, EngineEvents::generous(kSlowStart))) << c.name;
        const double delay = h.engine->stats().firstPictureDelay;
        EXPECT_GE(delay, 0) << c.name;
        if (c.prepared)
            EXPECT_LT(delay, kSlowStart / 2) << c.name;
        else
            EXPECT_GE(delay, kSlowStart) << c.name;
        EXPECT_EQ(h.source->runningStreams(), 1) << c.name;
        ASSERT_TRUE(h.engine->stop()) << c.name;
    }
}

// A start given up during the countdown (Esc, quit, the folder gone) leaves
// nothing running, nor does a preparation that comes after it was given up.
TEST_F(RecorderEnginePrepare, AGivenUpStartLeavesNothingRunning)
{
    auto config = h.config();
    config.outputURL = QString();
    h.engine->prepare(config);
    EXPECT_EQ(h.source->runningStreams(), 1);
    h.engine->cancelPrepared();
    EXPECT_EQ(h.source->runningStreams(), 0);
    EXPECT_EQ(h.engine->state(), RecorderEngine::State::idle);
    EXPECT_TRUE(h.writers->empty());

    h.engine->prepare(config, [] { return false; });
    EXPECT_EQ(h.source->runningStreams(), 0);

    // After a failed start, its clean-up ends a prepared capture too.
    h.engine->prepare(config);
    h.engine->cleanUpAfterFailedStart();
    EXPECT_EQ(h.source->runningStreams(), 0);
}

// A target gone during the countdown ends the stream made ready for it: the
// start looks for the target again and says it is gone.
TEST_F(RecorderEnginePrepare, ATargetGoneBeforeTheStartIsToldByTheStart)
{
    auto config = h.config();
    config.outputURL = QString();
    h.engine->prepare(config);
    ASSERT_EQ(h.source->runningStreams(), 1);
    h.source->removeDisplay(h.display.id);
    const auto error = h.engine->startInner(h.config());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, QStringLiteral("No screen available to record"));
    h.engine->cleanUpAfterFailedStart();
    EXPECT_EQ(h.source->runningStreams(), 0);
}

// A start that asks for another stream than the one made ready (another rate,
// target or microphone) ends it and records with its own.
TEST_F(RecorderEnginePrepare, AStartThatWantsAnotherStreamEndsThePreparedOne)
{
    auto config = h.config(30);
    config.outputURL = QString();
    h.engine->prepare(config);
    ASSERT_EQ(h.source->runningStreams(), 1);
    ASSERT_FALSE(h.engine->startInner(h.config(15)));
    ASSERT_EQ(h.source->runningConfigurations().size(), 1u);
    EXPECT_EQ(h.source->runningConfigurations()[0].minimumFrameInterval, MediaTime(1, 15));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 3; }, EngineEvents::generous(1)));
    ASSERT_TRUE(h.engine->stop());
    EXPECT_EQ(h.source->runningStreams(), 0);
}

} // namespace
