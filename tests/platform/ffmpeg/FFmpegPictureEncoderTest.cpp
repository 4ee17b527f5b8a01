#include "platform/MovieBoxes.h"
#include "platform/MovieTestSupport.h"

#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/FFmpegMuxer.h"
#include "platform/ffmpeg/FFmpegPictureEncoder.h"
#include "platform/ffmpeg/MovieProbe.h"

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::test;

namespace {

// An encoder writing into its own movie file, as the writer's thread has one.
struct EncoderOnFile {
    explicit EncoderOnFile(const QString& path, int frameThreads = 0) : path(QFile::encodeName(path))
    {
        EXPECT_GE(muxer.create(this->path), 0);
        MovieWriter::Settings s = movieSettings(path, 320, 240, 30, false);
        s.video->encoderFrameThreads = frameThreads;
        const auto opened = encoder.open(muxer, *s.video);
        EXPECT_FALSE(opened) << opened->message.toStdString();
        EXPECT_GE(muxer.openFile(this->path), 0);
        EXPECT_GE(muxer.writeHeader(1.0), 0);
    }
    void encode(int index)
    {
        const auto failed =
            encoder.encode(*testPicture(320, 240, PixelFormat::BGRA, index), MediaTime(index, 30), MediaTime(1, 30));
        EXPECT_FALSE(failed) << failed->what.toStdString();
    }
    void finish(MediaTime end)
    {
        EXPECT_FALSE(encoder.finish(end));
        EXPECT_GE(muxer.writeTrailer(), 0);
        EXPECT_GE(muxer.closeFile(), 0);
        encoder.close();
        muxer.close();
    }

    QByteArray path;
    FFmpegMuxer muxer;
    FFmpegPictureEncoder encoder;
};

} // namespace

// Frame threads keep the cores busy beside other work, and each holds a
// picture back until later ones come: a pause, after which none may come for
// a long while, must still find every picture before it in the file, however
// many frame threads the encoder runs (the benchmarks try other counts).
TEST(FFmpegPictureEncoder, WorksOnSeveralPicturesAtOnceAndLetsThemAllOutAtAPause)
{
    MovieFolder folder(QStringLiteral("FFmpegPictureEncoder"));
    for (const int asked : {0, 2, 4}) {
        SCOPED_TRACE(asked);
        const QString path = folder.file(QStringLiteral("in-flight-%1.mov").arg(asked));
        EncoderOnFile e(path, asked);
        for (int i = 0; i < 10; ++i)
            e.encode(i);
        EXPECT_EQ(e.encoder.picturesInside(), asked > 0 ? asked : FFmpegMovieWriter::encoderFrameThreads);

        ASSERT_FALSE(e.encoder.writeHeldUntil(MediaTime(12, 30)));
        EXPECT_EQ(e.encoder.picturesInside(), 0);
        ASSERT_GE(e.muxer.cut(12.0 / 30), 0);
        // Read as after a crash during the pause.
        const auto paused = MovieProbe::probe(path);
        const auto* during = paused.firstOf(MovieProbe::Stream::Kind::Video);
        ASSERT_TRUE(during);
        EXPECT_EQ(during->packets, 10);
        EXPECT_NEAR(during->seconds, 12.0 / 30, 1e-6);

        // The movie goes on after the pause, none of what pushed the pictures out in it.
        for (int i = 12; i < 20; ++i)
            e.encode(i);
        e.finish(MediaTime(20, 30));
        const auto probe = MovieProbe::probe(path);
        const auto* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->packets, 18);
        EXPECT_NEAR(video->seconds, 20.0 / 30, 1e-6);
        // The first picture after the pause refers to none before it.
        EXPECT_TRUE(std::any_of(video->keyTimes.begin(), video->keyTimes.end(),
                                [](double t) { return std::abs(t - 12.0 / 30) < 1e-6; }));
        EXPECT_TRUE(decodeErrors(path).isEmpty()) << decodeErrors(path).toStdString();
    }
}
