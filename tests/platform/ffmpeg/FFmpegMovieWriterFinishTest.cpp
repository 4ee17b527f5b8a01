#include "platform/MovieBoxes.h"
#include "platform/MovieTestSupport.h"

#include "platform/ffmpeg/FFmpegMovieWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace corvessa;
using namespace corvessa::test;
using Input = MovieWriter::Input;
using Status = MovieWriter::Status;

// A busy machine's 4K encoder takes seconds a picture, and the writer's queue
// holds a second of pictures: encoding them all at the stop made it tens of
// seconds. The finish encodes what fits in its bound at the pace the encoder
// last kept, and the newest picture, held to the end; the middle is given up
// and told, and the sound is kept whole to the end.
TEST(FFmpegMovieWriter, AFinishBehindItsPicturesGivesUpTheMiddleAndKeepsTheSound)
{
    constexpr int fps = 30;
    constexpr double slow = 0.5; // seconds an encode
    constexpr int pictures = 22;
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("finish behind.mov"));
    FFmpegMovieWriter w(movieSettings(path, 160, 120, fps));
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    w.simulateSlowPictures(slow);
    const MediaTime start = hostBase();
    w.startSession(start);
    const auto picture = [&](int i) {
        return *MediaTime::image(testPicture(160, 120, PixelFormat::NV12VideoRange, i), start + MediaTime(i, fps),
                                 MediaTime(1, fps));
    };
    // Two pictures tell the writer its pace; the rest wait in its queue.
    ASSERT_TRUE(w.append(Input::Video, picture(0)));
    ASSERT_TRUE(w.append(Input::Video, picture(1)));
    for (int waited = 0; w.picturesEncoded() < 2 && waited < 3000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(w.picturesEncoded(), 2);
    for (int i = 2; i < pictures; ++i)
        ASSERT_TRUE(w.append(Input::Video, picture(i))) << "picture " << i;
    const int64_t soundEnd = std::llround((double(pictures) / fps + 0.5) * 48000);
    int64_t soundDone = 0;
    ASSERT_TRUE(appendToneUntil(w, soundDone, soundEnd, start));
    const int64_t beforeTheFinish = w.picturesEncoded();

    w.markAsFinished(Input::Video);
    w.markAsFinished(Input::Audio);
    const MediaTime end = start + MediaTime(soundEnd, 48000);
    w.endSession(end);
    ASSERT_TRUE(finishAndWait(w, std::chrono::seconds(120)));
    ASSERT_EQ(w.status(), Status::Completed) << writerError(w);

    // What fits in the bound at the pace of late, the newest, and its key copy.
    EXPECT_LE(w.picturesEncoded() - beforeTheFinish, int(FFmpegMovieWriter::finishEncodeSeconds / slow) + 2);
    // Every picture differs from the one before: each one given up is told.
    EXPECT_GT(w.picturesGivenUp(), 0);
    EXPECT_GE(w.picturesGivenUp(), pictures + 1 - w.picturesEncoded());

    // The movie plays to its end, the picture held with the sound, which is whole.
    const double length = (end - start).seconds();
    const PacketEnds packets = packetEnds(path);
    EXPECT_NEAR(packets.audio, length, kHalfAacFrame + 1e-3);
    EXPECT_NEAR(packets.video, packets.audio, 1.0 / fps + 1e-3) << "the picture ends with the sound";
    EXPECT_EQ(decodeErrors(path), QString());
    const std::optional<double> silence = longestSilence(path, 0.05, 0.05);
    ASSERT_TRUE(silence);
    EXPECT_LT(*silence, 0.01) << "the sound has no hole";
}
