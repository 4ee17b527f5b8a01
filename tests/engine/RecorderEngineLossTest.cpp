/*
 * Tests how the recorder engine behaves when its capture stream is lost. Each test starts a
 * recording on the harness's fake source and then injects something: a stream interruption, a
 * start error that makes rebuilds fail, a removed display or window, or a pause. It then checks
 * the engine's event lines, its running streams and their configurations. While the start error is
 * set, every rebuild fails; clearing it lets the next retry succeed. Every wait has a limit in
 * seconds, so an event that never comes fails the test instead of hanging it.
 */
#include "engine/EngineTestSupport.h"

#include "platform/core/HostClock.h"

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::test;
using Line = RecorderEngine::Line;
using Tier = RecorderEngine::PauseTier;

namespace {

// Each test starts with a fresh harness `h`.
using RecorderEngineLoss = EngineTest;

// The one error given to every injected loss and failed start; the tests only compare it by the
// message the engine passes on.
RecorderError lostError()
{
    return RecorderError{QStringLiteral("ScreenCapture"), 3, QStringLiteral("The display went to sleep")};
}

} // namespace

// MARK: - Stream loss and retry

TEST_F(RecorderEngineLoss, LostStreamIsRetriedUntilItComesBack)
{
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));

    // Setting the start error before the interruption makes the first retry fail too, so the loss
    // outlasts at least one retry.
    h.source->setStartError(lostError());
    h.source->interruptStreams(lostError());
    ASSERT_TRUE(h.events.waitFor(line(Line::screenLost), 2));
    // Repeats counted from the loss onwards show the heartbeat goes on filling the gap with the
    // frozen picture.
    const int64_t repeatedBefore = h.engine->stats().repeatedVideo;
    // The first retry fails; the heartbeat keeps the frozen picture going.
    spin(2.6);
    EXPECT_EQ(h.events.count(line(Line::screenRestored)), 0);
    EXPECT_GT(h.engine->stats().repeatedVideo, repeatedBefore);
    EXPECT_EQ(h.engine->state(), RecorderEngine::State::recording);

    // With the error cleared, the next retry succeeds; screenLost staying at one shows the failed
    // retry reported no second loss.
    h.source->setStartError(std::nullopt);
    ASSERT_TRUE(h.events.waitFor(line(Line::screenRestored), 3));
    EXPECT_EQ(h.events.count(line(Line::screenLost)), 1);
    EXPECT_EQ(h.source->runningStreams(), 1);
    // Ten new frames after the restore show that the live stream delivers again, not only the
    // heartbeat.
    const size_t restored = h.videoFrames();
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= restored + 10; }, 3));
    ASSERT_TRUE(h.engine->stop());
}

TEST_F(RecorderEngineLoss, GoneMicrophoneIsDroppedAtTheRetry)
{
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));
    // With no audio sources left, the rebuild finds no microphone: micGone is reported once and
    // the one running configuration leaves the microphone out.
    h.audio->setSources({});
    h.source->interruptStreams(lostError());
    ASSERT_TRUE(h.events.waitFor(line(Line::screenRestored), 4));
    EXPECT_EQ(h.events.count(line(Line::micGone)), 1);
    ASSERT_EQ(h.source->runningConfigurations().size(), 1u);
    EXPECT_FALSE(h.source->runningConfigurations()[0].captureMicrophone);
}

TEST_F(RecorderEngineLoss, ThirdFailedRebuildGivesUpTheMicrophone)
{
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));
    h.source->setStartError(lostError());
    h.source->interruptStreams(lostError());
    // The 8.5 s limit leaves room for several failed rebuilds. Once the microphone is given up,
    // the next successful rebuild runs without it.
    ASSERT_TRUE(h.events.waitFor(line(Line::micCouldNotConnect), 8.5));
    EXPECT_EQ(h.events.count(line(Line::micCouldNotConnect)), 1);
    h.source->setStartError(std::nullopt);
    ASSERT_TRUE(h.events.waitFor(line(Line::screenRestored), 3));
    EXPECT_FALSE(h.source->runningConfigurations()[0].captureMicrophone);
}

// An unplugged display is waited for, however long: no stream on another
// display meanwhile, and the microphone is no cause of the failed rebuilds.
TEST_F(RecorderEngineLoss, AnUnpluggedDisplayIsWaitedForAndNeverReplaced)
{
    // A second display at negative x, left of the main one, so that removing it leaves a display
    // the engine could wrongly fall back to.
    const DisplayInfo other = testDisplay(QStringLiteral("OTHER-1"), GlobalRect(-1280, 0, 1280, 1024), 1, false);
    h.source->setDisplays({h.display, other});
    auto config = h.config();
    config.target = RecorderEngine::Target::display(other.id);
    ASSERT_FALSE(h.engine->startInner(config));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));
    h.source->removeDisplay(other.id);
    ASSERT_TRUE(h.events.waitFor(line(Line::screenLost), 2));
    // Four retry delays with no stream and no micCouldNotConnect: a missing display neither moves
    // the recording nor counts against the microphone.
    spin(4 * RecorderEngine::streamRetryDelay);
    EXPECT_EQ(h.source->runningStreams(), 0);
    EXPECT_EQ(h.events.count(line(Line::screenRestored)), 0);
    EXPECT_EQ(h.events.count(line(Line::micCouldNotConnect)), 0);

    // Back: tried at once, not at the next of the (here very slow) retries.
    h.engine->setRetryDelay(60);
    // With retries now 60 s apart, restoring within 3 s shows that the display's return alone
    // triggers the rebuild.
    spin(RecorderEngine::streamRetryDelay); // the last quick retry found nothing
    h.source->setDisplays({h.display, other});
    ASSERT_TRUE(h.events.waitFor(line(Line::screenRestored), 3));
    EXPECT_EQ(h.source->runningStreams(), 1);
    // The rebuild keeps the microphone because the failed attempts were blamed on the display.
    EXPECT_TRUE(h.source->runningConfigurations()[0].captureMicrophone);
    ASSERT_TRUE(h.engine->stop());
}

TEST_F(RecorderEngineLoss, RetryOfAnEarlierRecordingNeverStartsAStreamInALaterOne)
{
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));
    h.source->interruptStreams(lostError());
    ASSERT_TRUE(h.events.waitFor(line(Line::screenLost), 2));
    ASSERT_TRUE(h.engine->stop());

    auto second = h.config();
    // A different output file keeps the second recording apart from the first, whose pending retry
    // must stay with it.
    second.outputURL = QDir(h.home.path()).filePath(QStringLiteral("Second.mov"));
    ASSERT_FALSE(h.engine->startInner(second));
    // Cleared after the start, so any screenRestored counted later could only come from the old
    // recording's retry.
    h.events.clear();
    spin(2.8); // past the old retry's time
    EXPECT_EQ(h.source->runningStreams(), 1);
    EXPECT_EQ(h.events.count(line(Line::screenRestored)), 0);
    ASSERT_TRUE(h.engine->stop());
    EXPECT_EQ(h.source->runningStreams(), 0);
}

TEST_F(RecorderEngineLoss, StopDuringLossEndsTheRetries)
{
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));
    h.source->interruptStreams(lostError());
    ASSERT_TRUE(h.events.waitFor(line(Line::screenLost), 2));
    // Stopping while a retry is pending must cancel it: 2.5 s later no stream has been started and
    // nothing was restored.
    ASSERT_TRUE(h.engine->stop());
    spin(2.5);
    EXPECT_EQ(h.source->runningStreams(), 0);
    EXPECT_EQ(h.events.count(line(Line::screenRestored)), 0);
}

TEST_F(RecorderEngineLoss, LossWhilePausedIsSilentAndResumeRebuilds)
{
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));
    h.engine->pause();
    ASSERT_TRUE(h.events.waitFor(line(Line::paused), 2));
    // A loss while paused has no stream to mourn, so no screenLost; resume rebuilds the stream
    // anyway.
    h.source->interruptStreams(lostError());
    spin(0.3);
    EXPECT_EQ(h.events.count(line(Line::screenLost)), 0);
    h.engine->resume();
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("Resumed (previous level: instant)"), 3));
    EXPECT_EQ(h.source->runningStreams(), 1);
}

TEST_F(RecorderEngineLoss, PauseAndResumeDuringLossLeaveOneRebuild)
{
    // Pause reaches eco after 0.2 s but never deep within the test, which the 60 s delay puts out
    // of reach.
    h.engine->setTierDelays(0.2, 60);
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));
    h.source->interruptStreams(lostError());
    ASSERT_TRUE(h.events.waitFor(line(Line::screenLost), 2));
    h.engine->pause();
    ASSERT_TRUE(h.events.waitFor(line(Line::eco), 2));
    h.engine->resume();
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("Resumed (previous level: eco)"), 2));
    ASSERT_TRUE(h.events.waitFor(line(Line::screenRestored), 3));
    spin(0.3);
    EXPECT_EQ(h.source->runningStreams(), 1);
    EXPECT_EQ(h.events.count(line(Line::screenRestored)), 1);
    EXPECT_EQ(h.events.countStartingWith(line(Line::resumeFailed)), 0);
    // One configuration and one restore show that the retry and the resume did not each rebuild a
    // stream.
    ASSERT_EQ(h.source->runningConfigurations().size(), 1u);
    EXPECT_EQ(h.source->runningConfigurations()[0].minimumFrameInterval, MediaTime(1, 30));
}

TEST_F(RecorderEngineLoss, FailedResumeGoesIntoTheLossPath)
{
    // Short tier delays take the pause to deep within the 2 s wait.
    h.engine->setTierDelays(0.2, 0.4);
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));
    h.engine->pause();
    ASSERT_TRUE(h.events.waitFor(line(Line::deep), 2));

    const RecorderError refused{QStringLiteral("ScreenCapture"), 4, QStringLiteral("Capture refused")};
    // Resume must start a new stream; with the start refused, it reports the failure, enters the
    // loss path and never says it resumed.
    h.source->setStartError(refused);
    h.engine->resume();
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("Failed to resume capture: Capture refused"), 3));
    ASSERT_TRUE(h.events.waitFor(line(Line::screenLost), 1));
    EXPECT_EQ(h.events.countStartingWith(QStringLiteral("Resumed (previous level:")), 0);
    const size_t frames = h.videoFrames();
    // The last picture keeps the recording going meanwhile.
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() > frames; }, 2.5));

    h.source->setStartError(std::nullopt);
    ASSERT_TRUE(h.events.waitFor(line(Line::screenRestored), 3));
    EXPECT_EQ(h.source->runningStreams(), 1);
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 3; }, 5));
    ASSERT_TRUE(h.engine->stop());
}

// Records a window of the synthetic display until frames flow.
static WindowInfo startOnWindow(EngineHarness& h)
{
    // A 200 by 100 window on the harness display, known to the fake source so a window target
    // resolves.
    WindowInfo window;
    window.id = 0x500001;
    window.frame = QRectF(0, 0, 200, 100);
    window.displayId = h.display.id;
    h.source->setWindows({window});
    auto config = h.config(30, false);
    config.target = RecorderEngine::Target::window(window.id);
    // EXPECT rather than ASSERT because gtest's ASSERT macros only compile in functions returning
    // void.
    EXPECT_FALSE(h.engine->startInner(config));
    EXPECT_TRUE(waitUntil([&] { return h.videoFrames() >= 5; }, 5));
    return window;
}

// A closed window never comes back: it is said as such, once, and nothing
// retries; the last picture goes on until the owner stops.
TEST_F(RecorderEngineLoss, ClosedWindowIsSaidAndNotRetried)
{
    const WindowInfo window = startOnWindow(h);
    // Removing the window ends the stream; the engine says windowClosed rather than screenLost and
    // schedules no retry.
    h.source->removeWindow(window.id);
    ASSERT_TRUE(h.events.waitFor(line(Line::windowClosed), 3));
    const size_t frames = h.videoFrames();
    // Frames keep growing with no stream, from the heartbeat repeating the last picture.
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() > frames; }, 2.5));
    spin(2.5); // past a retry's time
    EXPECT_EQ(h.events.count(line(Line::windowClosed)), 1);
    EXPECT_EQ(h.events.count(line(Line::screenLost)), 0);
    EXPECT_EQ(h.source->runningStreams(), 0);
    EXPECT_EQ(h.engine->state(), RecorderEngine::State::recording);
    ASSERT_TRUE(h.engine->stop());
}

// The stream ended for another reason and the window went meanwhile: the
// retry finds it gone and stops retrying.
TEST_F(RecorderEngineLoss, WindowClosedDuringALossEndsTheRetries)
{
    const WindowInfo window = startOnWindow(h);
    // The loss comes first, so a retry is pending; the window then goes, and that retry reports it
    // closed and stops.
    h.source->interruptStreams(lostError());
    ASSERT_TRUE(h.events.waitFor(line(Line::screenLost), 2));
    h.source->removeWindow(window.id);
    ASSERT_TRUE(h.events.waitFor(line(Line::windowClosed), 4));
    spin(2.5);
    EXPECT_EQ(h.events.count(line(Line::windowClosed)), 1);
    EXPECT_EQ(h.source->runningStreams(), 0);
    ASSERT_TRUE(h.engine->stop());
}

TEST_F(RecorderEngineLoss, ClosedWindowDuringDeepPause)
{
    // Deep is reached after 0.4 s. After that, resuming must find the window, and the window has
    // been removed meanwhile.
    h.engine->setTierDelays(0.2, 0.4);
    const WindowInfo window = startOnWindow(h);
    h.engine->pause();
    ASSERT_TRUE(h.events.waitFor(line(Line::deep), 2));
    h.source->removeWindow(window.id);
    h.engine->resume();
    // The failed resume reports the missing window, then windowClosed instead of a loss, so no
    // retries follow.
    ASSERT_TRUE(h.events.waitFor(QStringLiteral("Failed to resume capture: Can't find this window."), 3));
    EXPECT_TRUE(h.events.waitFor(line(Line::windowClosed), 1));
    EXPECT_EQ(h.events.count(line(Line::screenLost)), 0);
}
