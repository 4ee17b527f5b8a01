#include "engine/EngineTestSupport.h"
#include "platform/core/HostClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace corvessa;
using namespace corvessa::test;

namespace {

using RecorderEnginePrepare = EngineTest;
using Line = RecorderEngine::Line;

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

// Where the capture's first read comes late (a busy X server), the movie
// still begins with the start: its first picture stands in from the start's
// slot and the sound caught since the start is kept. The movie used to begin
// with that late picture and leave the first words out.
TEST(RecorderEngineFirstPicture, ALateFirstPictureStandsInFromTheStartAndTheSoundSinceIsKept)
{
    EngineHarness h;
    h.audio->setTone(440, 0.5f);
    h.source->setDeliveryPaused(true);
    const MediaTime asked = HostClock::now();
    ASSERT_FALSE(h.engine->startInner(h.config()));
    // The stream and its microphone run; the first read is answered late.
    std::this_thread::sleep_for(std::chrono::duration<double>(kSlowStart));
    h.source->setDeliveryPaused(false);
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 2; }, EngineEvents::generous(1)));
    EXPECT_GE(h.engine->stats().firstPictureDelay, kSlowStart) << "the counter tells when the capture read it";
    // The screen changed all along (each picture differs): what it showed
    // in the slots the first picture stands in for is lost.
    EXPECT_GE(double(h.engine->stats().lostVideo), kSlowStart * 30 * 0.8);
    ASSERT_TRUE(h.engine->stop());

    const auto writer = h.writer();
    ASSERT_TRUE(writer && writer->sessionStart());
    EXPECT_LT((*writer->sessionStart() - asked).seconds(), kSlowStart / 2) << "the movie begins with the start";
    const auto video = writer->appended(MovieWriter::Input::Video);
    ASSERT_GE(video.size(), 2u);
    EXPECT_EQ(video[0].time, *writer->sessionStart());
    EXPECT_GE((video[1].time - video[0].time).seconds(), kSlowStart / 2) << "it stands in until the next read";
    size_t sounding = 0;
    for (const auto& call : writer->appended(MovieWriter::Input::Audio))
        sounding += call.audioFrames - call.silentFrames;
    EXPECT_GE(double(sounding), 48000 * kSlowStart * 0.8) << "the sound since the start";
}

// The movie begins with the screen as it was when the start was asked for,
// however long the start's own setup (the writer, the sound tap) takes on a
// busy machine; it used to begin with the capture's first picture after the
// setup. The pictures the setup left out count as lost.
// The capture's first picture comes after the stand-in began, carrying a time
// before the stand-in's last picture, and the screen stays still: the movie
// shows it from the heartbeat's next picture on, and the black is told for as
// long as the movie shows it. It used to be told to the end of the movie.
TEST(RecorderEngineFirstPicture, ALateFirstPictureEndsTheStandInWhereTheMovieShowsIt)
{
    EngineHarness h;
    h.audio->setTone(440, 0.5f);
    h.source->setFirstFrameDelay(3.0);
    ASSERT_FALSE(h.engine->startInner(h.config()));
    // The stand-in begins once the sound kept for the picture is full (2 s);
    // no picture comes after the late first one.
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 1; }, EngineEvents::generous(2.5)));
    h.source->setDeliveryPaused(true);
    const auto writer = h.writer();
    ASSERT_TRUE(waitUntil([&] { return h.source->framesDelivered() >= 1; }, EngineEvents::generous(3.0)));
    // Some still seconds after it.
    const size_t frames = h.videoFrames();
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= frames + 3; }, EngineEvents::generous(3.0)));
    ASSERT_TRUE(h.engine->stop());
    ASSERT_TRUE(writer->sessionStart() && writer->sessionEnd());
    const double movie = (*writer->sessionEnd() - *writer->sessionStart()).seconds();
    // Where the movie first shows something other than the black picture.
    const auto video = writer->appended(MovieWriter::Input::Video);
    ASSERT_GE(video.size(), 2u);
    const QString said = Line::standInPicture({QString()});
    double told = -1;
    for (const QString& l : h.events.lines())
        if (l.endsWith(said))
            told = l.section(QLatin1Char(' '), 0, 0).toDouble();
    ASSERT_GE(told, 0);
    EXPECT_LT(told, movie - 1.5) << "the black ended where the picture came, " << movie << " s movie";
    EXPECT_GE(told, 1.5);
}

// The capture never delivers a picture (a thread starved behind a flood of
// windows, a screen that cannot be read) while the microphone hears all along.
// The stop used to find no first picture and throw the recording away, its
// sound with it, after keeping no more than the last 2 s of that sound.
TEST(RecorderEngineFirstPicture, ASoundWithoutPicturesIsSavedWithABlackStandInAndTold)
{
    constexpr double kSeconds = 4;
    EngineHarness h;
    h.audio->setTone(440, 0.5f);
    h.source->setDeliveryPaused(true);
    ASSERT_FALSE(h.engine->startInner(h.config()));
    // The movie runs on its stand-in: the sound is written as it comes.
    ASSERT_TRUE(waitUntil([&] { return h.writer()->appendedAudioFrames() >= size_t(48000 * kSeconds); },
                          EngineEvents::generous(kSeconds)));
    const auto path = h.engine->stop();
    ASSERT_TRUE(path) << "the movie is saved";
    EXPECT_EQ(h.source->framesDelivered(), 0u) << "no picture came from the capture";
    EXPECT_EQ(h.engine->state(), RecorderEngine::State::idle);

    const auto writer = h.writer();
    ASSERT_TRUE(writer->sessionStart() && writer->sessionEnd());
    const auto video = writer->appended(MovieWriter::Input::Video);
    ASSERT_FALSE(video.empty());
    EXPECT_EQ(video.front().time, *writer->sessionStart()) << "the stand-in begins the movie";
    EXPECT_EQ(QSize(video.front().width, video.front().height), h.engine->outputSize());
    // Sound for the whole movie, none of it given up by the stop.
    const double movie = (*writer->sessionEnd() - *writer->sessionStart()).seconds();
    EXPECT_GE(movie, kSeconds);
    size_t sounding = 0;
    for (const auto& call : writer->appended(MovieWriter::Input::Audio))
        sounding += call.audioFrames - call.silentFrames;
    EXPECT_GE(double(sounding), 48000 * (movie - 0.2)) << "of " << movie << " s";
    EXPECT_EQ(h.engine->stats().audioMissing, 0);
    EXPECT_EQ(h.events.countSaying(Line::soundMissing), 0);
    EXPECT_EQ(h.events.countSaying(Line::soundDropped), 0);
    // The saved row tells how long the screen is missing.
    const auto told = h.events.firstSaying(Line::standInPicture);
    ASSERT_TRUE(told);
    bool ok = false;
    const double standIn = told->section(QLatin1Char(' '), 0, 0).toDouble(&ok);
    ASSERT_TRUE(ok) << told->toStdString();
    EXPECT_NEAR(standIn, movie, 0.1) << told->toStdString();
    EXPECT_EQ(h.events.count(line(Line::completed)), 1);
}

// The capture's first picture comes after the stand-in began: the movie goes
// on with it, and the row tells the stand-in's time only.
TEST(RecorderEngineFirstPicture, TheCapturesFirstPictureFollowsTheStandIn)
{
    EngineHarness h;
    h.audio->setTone(440, 0.5f);
    h.source->setDeliveryPaused(true);
    const MediaTime asked = HostClock::now();
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.writer()->sessionStart().has_value(); }, EngineEvents::generous(3)));
    const MediaTime standInFrom = *h.writer()->sessionStart();
    EXPECT_LT(h.engine->stats().firstPictureDelay, 0) << "no picture came yet";
    h.source->setDeliveryPaused(false);
    ASSERT_TRUE(waitUntil([&] { return h.engine->stats().firstPictureDelay > 0; }, EngineEvents::generous(1)));
    const double delay = h.engine->stats().firstPictureDelay;
    ASSERT_TRUE(waitUntil([&] { return h.source->framesDelivered() >= 10; }, EngineEvents::generous(1)));
    ASSERT_TRUE(h.engine->stop());

    const auto told = h.events.firstSaying(Line::standInPicture);
    ASSERT_TRUE(told);
    const double standIn = told->section(QLatin1Char(' '), 0, 0).toDouble();
    // From the stand-in's start to the capture's first picture, which came `delay` after the start.
    EXPECT_NEAR(standIn, delay - (standInFrom - asked).seconds(), 0.1) << told->toStdString();
    const auto video = h.writer()->appended(MovieWriter::Input::Video);
    ASSERT_GE(video.size(), 10u);
    EXPECT_EQ(h.events.countSaying(Line::picturesLost), 0);
}

TEST(RecorderEngineFirstPicture, TheStartsOwnSetupDelaysNoPicture)
{
    constexpr auto kSlowSetup = std::chrono::milliseconds(500);
    EngineHarness h;
    h.configureWriter = [&](RecordingMovieWriter&) { std::this_thread::sleep_for(kSlowSetup); };
    auto config = h.config();
    config.outputURL = QString();
    h.engine->prepare(config);
    // The countdown: the capture made ready has read the screen.
    ASSERT_TRUE(waitUntil([&] { return h.source->framesDelivered() >= 1; }, EngineEvents::generous(1)));
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 2; }, EngineEvents::generous(1)));
    const RecorderEngine::Stats stats = h.engine->stats();
    EXPECT_GE(stats.firstPictureDelay, 0);
    EXPECT_LT(stats.firstPictureDelay, std::chrono::duration<double>(kSlowSetup).count() / 2);
    EXPECT_GT(stats.lostVideo, 0);
    ASSERT_TRUE(h.engine->stop());
}

// A start asked for while its capture is still being made ready (a start cue
// shorter than the capture's setup behind a busy server) is waited for from
// when it was asked for; the first picture's delay used to count only from
// when the capture was ready.
TEST(RecorderEngineFirstPicture, CountsTheWaitForACaptureStillBeingMadeReady)
{
    EngineHarness h;
    h.source->setStartDelay(kSlowStart);
    auto config = h.config();
    config.outputURL = QString();
    std::promise<void> preparing;
    std::thread prepare([&] {
        h.engine->prepare(config, [&] {
            preparing.set_value();
            return true;
        });
    });
    preparing.get_future().wait();
    const auto error = h.engine->startInner(h.config());
    prepare.join();
    ASSERT_FALSE(error);
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 1; }, EngineEvents::generous(1)));
    EXPECT_GE(h.engine->stats().firstPictureDelay, kSlowStart / 2);
    EXPECT_EQ(h.source->runningStreams(), 1);
    ASSERT_TRUE(h.engine->stop());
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
