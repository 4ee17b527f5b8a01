#include "engine/EngineTestSupport.h"

#include "platform/core/XdgPaths.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>

using namespace corvessa;
using namespace corvessa::test;

namespace {

QString logText()
{
    QFile f(XdgPaths::logFile());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// A writer that takes no picture for a while (an encoder behind): the
// pictures of a moving screen it never took are told at the stop, and the log
// says when; while the screen stands still, the repeats it refuses lose
// nothing, so nothing is told.
TEST(RecorderEngineLostPictures, OnlyPicturesOfAChangingScreenTheMovieLacksAreTold)
{
    // Pictures the writer refuses: two seconds at 30 a second, repeats among
    // them where a busy machine holds the capture up.
    constexpr int64_t kRefused = 60;
    // What the stop tells at the least.
    constexpr int64_t kTold = 15;
    for (const bool still : {true, false}) {
        EngineHarness h;
        ASSERT_FALSE(h.engine->startInner(h.config(30, false)));
        ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 3; }, EngineEvents::generous(1))) << still;
        h.source->setDeliveryPaused(still);
        if (still) {
            ASSERT_TRUE(waitUntil([&] { return h.engine->stats().repeatedVideo >= 1; }, EngineEvents::generous(1)));
        }
        h.writer()->setReady(MovieWriter::Input::Video, false);
        const int64_t dropped = h.engine->stats().droppedVideo;
        ASSERT_TRUE(waitUntil([&] { return h.engine->stats().droppedVideo >= dropped + kRefused; },
                              EngineEvents::generous(1)))
            << still;
        h.writer()->setReady(MovieWriter::Input::Video, true);
        const int64_t written = h.engine->stats().writtenVideo;
        ASSERT_TRUE(waitUntil([&] { return h.engine->stats().writtenVideo >= written + 3; }, EngineEvents::generous(1)))
            << still;
        ASSERT_TRUE(h.engine->stop()) << still;

        const RecorderEngine::Stats stats = h.engine->stats();
        const auto lines = h.events.lines();
        const bool told = std::any_of(lines.begin(), lines.end(), [](const QString& l) {
            return l.contains(QStringLiteral(" s of the screen could not be recorded in time"));
        });
        if (still) {
            EXPECT_EQ(stats.lostVideo, 0);
            EXPECT_FALSE(told);
        } else {
            EXPECT_GE(stats.lostVideo, kTold);
            EXPECT_LE(stats.lostVideo, stats.droppedVideo);
            EXPECT_TRUE(told);
            EXPECT_TRUE(logText().contains(QStringLiteral("[capture] no picture for ")));
        }
    }
}

// A writer behind gives up pictures it took at the finish, to end in time:
// the saved row counts them with the pictures lost.
TEST(RecorderEngineLostPictures, PicturesTheWritersFinishGaveUpAreTold)
{
    constexpr int64_t kGivenUp = 45; // 1.5 s at 30 a second
    EngineHarness h;
    ASSERT_FALSE(h.engine->startInner(h.config(30, false)));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 3; }, EngineEvents::generous(1)));
    h.writer()->setPicturesGivenUp(kGivenUp);
    const int64_t lostBefore = h.engine->stats().lostVideo;
    ASSERT_TRUE(h.engine->stop());
    EXPECT_GE(h.engine->stats().lostVideo, lostBefore + kGivenUp);
    const auto lines = h.events.lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QString& l) {
        return l.contains(QStringLiteral(" s of the screen could not be recorded in time"));
    }));
}
