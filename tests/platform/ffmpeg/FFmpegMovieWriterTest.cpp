#include "platform/MovieBoxes.h"
#include "platform/MovieTestSupport.h"
#include "platform/ffmpeg/DecodedFrames.h"

#include "platform/core/ThreadPriority.h"

#include "platform/ffmpeg/FFmpegHandles.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"
#include "support/DrivenTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvessa;
using namespace corvessa::test;
using Input = MovieWriter::Input;
using Status = MovieWriter::Status;

namespace {

struct Recording {
    double seconds = 5;
    int fps = 30;
    int width = 320;
    int height = 240;
    PixelFormat format = PixelFormat::BGRA;
    bool audio = true;
    std::optional<double> endAt{};// seconds; default: one frame after the last
    double soundFrom = 0;        // seconds: the tone's first sample comes this late
};

// Records `r` as fast as the writer takes it: frames at exact 1/fps steps from
// the session start, audio in 10 ms pieces.
void record(MovieWriter& w, const Recording& r)
{
    ASSERT_TRUE(w.startWriting()) << w.error().value_or(RecorderError{}).message.toStdString();
    const MediaTime start = hostBase();
    w.startSession(start);
    const int frames = int(std::lround(r.seconds * r.fps));
    const MediaTime interval(1, r.fps);
    int64_t audioDone = int64_t(std::llround(r.soundFrom * 48000));
    const int64_t audioTotal = int64_t(std::llround(r.seconds * 48000));
    for (int i = 0; i < frames; ++i) {
        const MediaTime pts = start + interval.multiplied(i);
        auto sample = MediaTime::image(testPicture(r.width, r.height, r.format, i), pts, interval);
        ASSERT_TRUE(appendWhenReady(w, Input::Video, *sample)) << "frame " << i;
        // Audio up to the end of this frame.
        const int64_t until = std::min(audioTotal, int64_t(std::llround((i + 1) * 48000.0 / r.fps)));
        if (r.audio)
            ASSERT_TRUE(appendToneUntil(w, audioDone, until, start));
    }
    w.markAsFinished(Input::Video);
    if (r.audio)
        w.markAsFinished(Input::Audio);
    w.endSession(start + (r.endAt ? seconds(*r.endAt) : interval.multiplied(frames)));
    ASSERT_TRUE(finishAndWait(w));
}

struct Yuv {
    int y = -1, u = -1, v = -1;
};

// Decodes the first video frame and reads one pixel of it.
Yuv firstFramePixel(const QString& path, int x, int y)
{
    Yuv out;
    eachDecodedFrame(path, AVMEDIA_TYPE_VIDEO, [&](const AVCodecContext&, const AVFrame& frame) {
        out.y = frame.data[0][y * frame.linesize[0] + x];
        out.u = frame.data[1][(y / 2) * frame.linesize[1] + x / 2];
        out.v = frame.data[2][(y / 2) * frame.linesize[2] + x / 2];
        return false;
    });
    return out;
}

QStringList threadIds()
{
    return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

TEST(FFmpegMovieWriter, WritesFragmentedHevcAndAacThatReadBack)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("hevc-aac-320x240-30fps-5s.mov"));
    FFmpegMovieWriter w(movieSettings(path, 320, 240, 30));
    record(w, {});
    ASSERT_EQ(w.status(), Status::Completed) << writerError(w);

    const MovieProbe::Result probe = MovieProbe::probe(path);
    ASSERT_TRUE(probe.opened) << probe.error.toStdString();
    EXPECT_TRUE(probe.playable);
    ASSERT_EQ(probe.streams.size(), 2u);
    const auto* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
    const auto* audio = probe.firstOf(MovieProbe::Stream::Kind::Audio);
    ASSERT_TRUE(video && audio);
    EXPECT_EQ(video->codec, "hevc");
    EXPECT_EQ(video->codecTag, "hvc1");
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->height, 240);
    EXPECT_EQ(video->packets, 150);
    EXPECT_NEAR(video->seconds, 5.0, 0.001);
    EXPECT_EQ(video->colorPrimaries, "bt709");
    EXPECT_EQ(video->colorTransfer, "iec61966-2-1");
    EXPECT_EQ(video->colorSpace, "bt709");
    EXPECT_EQ(video->colorRange, "tv");
    // A key frame at least every 2 s: at 0, 2 and 4 s.
    ASSERT_GE(video->keyTimes.size(), 3u);
    EXPECT_EQ(video->keyTimes.front(), 0.0);
    for (size_t i = 1; i < video->keyTimes.size(); ++i)
        EXPECT_LE(video->keyTimes[i] - video->keyTimes[i - 1], 2.0 + 1e-6);
    EXPECT_EQ(audio->codec, "aac");
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->channels, 2);
    // AAC comes in 1024-sample packets: the sound ends on the one nearest the end.
    EXPECT_NEAR(audio->seconds, 5.0, kHalfAacFrame + 1e-6);
    EXPECT_NEAR(probe.seconds, std::max(audio->seconds, video->seconds), 1e-9);

    // Written in fragments: 0-2, 2-4 and 4-5 s.
    EXPECT_GE(countBoxes(path, "moof"), 3);

    // An independent reader agrees.
    const QJsonObject json = ffprobe(path, {QStringLiteral("-count_packets")});
    if (json.isEmpty())
        GTEST_SKIP() << "ffprobe not available for the cross-check";
    const QJsonArray streams = json[QStringLiteral("streams")].toArray();
    ASSERT_EQ(streams.size(), 2);
    for (const auto& v : streams) {
        const QJsonObject s = v.toObject();
        if (s[QStringLiteral("codec_type")].toString() == QStringLiteral("video")) {
            EXPECT_EQ(s[QStringLiteral("codec_name")].toString(), "hevc");
            EXPECT_EQ(s[QStringLiteral("codec_tag_string")].toString(), "hvc1");
            EXPECT_EQ(s[QStringLiteral("nb_read_packets")].toString(), "150");
            EXPECT_EQ(s[QStringLiteral("color_primaries")].toString(), "bt709");
            EXPECT_EQ(s[QStringLiteral("color_transfer")].toString(), "iec61966-2-1");
            EXPECT_EQ(s[QStringLiteral("color_space")].toString(), "bt709");
            EXPECT_EQ(s[QStringLiteral("start_time")].toString().toDouble(), 0.0);
        } else {
            EXPECT_EQ(s[QStringLiteral("codec_name")].toString(), "aac");
            EXPECT_EQ(s[QStringLiteral("sample_rate")].toString(), "48000");
            EXPECT_EQ(s[QStringLiteral("channels")].toInt(), 2);
            EXPECT_EQ(s[QStringLiteral("start_time")].toString().toDouble(), 0.0);
        }
    }
    EXPECT_NEAR(json[QStringLiteral("format")].toObject()[QStringLiteral("duration")].toString().toDouble(), 5.0, 0.03);
}

TEST(FFmpegMovieWriter, KeepsKeyFramesCloseWhenFramesComeSeldom)
{
    // A still screen: the heartbeat repeats the picture about every 0.9 s, far
    // fewer frames than the encoder's key frame interval counts on.
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("sparse-frames.mov"));
    FFmpegMovieWriter w(movieSettings(path, 160, 120, 30, false));
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    const MediaTime start = hostBase();
    w.startSession(start);
    const MediaTime step(9, 10);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + step.multiplied(i), MediaTime(1, 30))));
    w.endSession(start + seconds(10.8));
    ASSERT_TRUE(finishAndWait(w));
    ASSERT_EQ(w.status(), Status::Completed) << writerError(w);

    const auto probe = MovieProbe::probe(path);
    const auto* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
    ASSERT_TRUE(video);
    // The last picture lasts until the end of the session, held as pictures
    // one interval long (9.9 s to 10.8 s: 26 more).
    EXPECT_EQ(video->packets, 12 + 26);
    EXPECT_NEAR(video->seconds, 10.8, 0.001);
    // A key frame comes with the first frame 2 s or more after the last one.
    ASSERT_GE(video->keyTimes.size(), 4u);
    for (size_t i = 1; i < video->keyTimes.size(); ++i)
        EXPECT_LE(video->keyTimes[i] - video->keyTimes[i - 1], 2.0 + 0.9 + 1e-6);
}

TEST(FFmpegMovieWriter, ConvertsColoursWithTheBt709VideoRangeMatrix)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    for (PixelFormat format : {PixelFormat::BGRA, PixelFormat::NV12VideoRange}) {
        SCOPED_TRACE(format == PixelFormat::BGRA ? "BGRA" : "NV12");
        const QString path = folder.file(format == PixelFormat::BGRA ? QStringLiteral("red-bgra.mov") : QStringLiteral("red-nv12.mov"));
        FFmpegMovieWriter w(movieSettings(path, 64, 64, 30, false));
        ASSERT_TRUE(w.startWriting()) << writerError(w);
        w.startSession(hostBase());
        auto red = PixelBuffer::create(64, 64, format);
        red->fill(255, 0, 0);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(red, hostBase() + MediaTime(i, 30), MediaTime(1, 30))));
        ASSERT_TRUE(finishAndWait(w));
        ASSERT_EQ(w.status(), Status::Completed) << writerError(w);
        // Red in BT.709 video range is Y 63, Cb 102, Cr 240 (BT.601 would give Y 81).
        const Yuv px = firstFramePixel(path, 32, 32);
        EXPECT_NEAR(px.y, 63, 3);
        EXPECT_NEAR(px.u, 102, 3);
        EXPECT_NEAR(px.v, 240, 3);
    }
}

TEST(FFmpegMovieWriter, EndsTheMovieWhereTheSessionEnds)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("end-session.mov"));
    FFmpegMovieWriter w(movieSettings(path, 160, 120, 30));
    // One second of pictures, a session that ends at 3 s: the last picture
    // stays on screen until then, as 60 pictures more.
    record(w, {.seconds = 1, .width = 160, .height = 120, .endAt = 3.0});
    ASSERT_EQ(w.status(), Status::Completed) << writerError(w);
    const auto probe = MovieProbe::probe(path);
    const auto* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->packets, 30 + 60);
    EXPECT_NEAR(video->seconds, 3.0, kHalfAacFrame + 1e-6);
    EXPECT_NEAR(probe.seconds, 3.0, kHalfAacFrame + 1e-6);

    // Samples that come after the session has ended are taken and dropped.
    const QString path2 = folder.file(QStringLiteral("end-session-early.mov"));
    FFmpegMovieWriter w2(movieSettings(path2, 160, 120, 30));
    ASSERT_TRUE(w2.startWriting()) << writerError(w2);
    const MediaTime start = hostBase();
    w2.startSession(start);
    for (int i = 0; i < 60; ++i) {
        if (i == 30)
            w2.endSession(start + seconds(1.0));
        EXPECT_TRUE(appendWhenReady(w2, Input::Video, *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + MediaTime(i, 30), MediaTime(1, 30))));
        EXPECT_TRUE(appendWhenReady(w2, Input::Audio, tone(i * 1600, 1600, start + MediaTime(i * 1600, 48000))));
    }
    ASSERT_TRUE(finishAndWait(w2));
    ASSERT_EQ(w2.status(), Status::Completed) << writerError(w2);
    const auto probe2 = MovieProbe::probe(path2);
    ASSERT_TRUE(probe2.firstOf(MovieProbe::Stream::Kind::Video) && probe2.firstOf(MovieProbe::Stream::Kind::Audio));
    EXPECT_EQ(probe2.firstOf(MovieProbe::Stream::Kind::Video)->packets, 30);
    EXPECT_NEAR(probe2.firstOf(MovieProbe::Stream::Kind::Video)->seconds, 1.0, kHalfAacFrame + 1e-6);
    EXPECT_NEAR(probe2.firstOf(MovieProbe::Stream::Kind::Audio)->seconds, 1.0, kHalfAacFrame + 1e-6);
}

// The sound ended up to an AAC frame past the picture (its last frame listed
// whole) or short of it (the sound handed over stopped early). Every stop ends
// both tracks within one picture interval, as libavformat and the header read
// them: frame rates, stops within a frame, a sound short by 78 ms or running
// on, a stop after a pause that wrote out everything before it.
TEST(FFmpegMovieWriter, EndsTheSoundWithThePicture)
{
    struct Row {
        const char* name;
        int fps;
        double seconds;    // of pictures
        double soundShort; // the sound handed over stops this much before the end
        // A pause this long after the last picture's end wrote out everything
        // up to it, the last picture held there; none when negative.
        double pausedAfter;
    };
    const Row rows[] = {
        {"30 fps", 30, 2.0, 0, -1},
        {"60 fps, end within an AAC frame", 60, 2.05, 0, -1},
        {"24 fps", 24, 1.5, 0, -1},
        {"sound 78 ms short", 60, 2.1, 0.078, -1},
        {"sound 1 s short", 30, 2.0, 1.0, -1},
        {"paused, then stopped", 60, 1.95, 0, 0},
        {"paused 50 ms after the last picture", 60, 2.0, 0, 0.05},
    };
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder.file(QStringLiteral("ends %1.mov").arg(QString::fromLatin1(row.name)));
        FFmpegMovieWriter w(movieSettings(path, 160, 120, row.fps));
        ASSERT_TRUE(w.startWriting()) << writerError(w);
        const MediaTime start = hostBase();
        w.startSession(start);
        const int frames = int(std::lround(row.seconds * row.fps));
        const MediaTime end = start + MediaTime(frames, row.fps);
        const int64_t soundEnd = std::llround((double(frames) / row.fps - row.soundShort) * 48000);
        int64_t soundDone = 0;
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + MediaTime(i, row.fps), MediaTime(1, row.fps))));
            const int64_t until = std::min(soundEnd, int64_t(std::llround((i + 1) * 48000.0 / row.fps)));
            ASSERT_TRUE(appendToneUntil(w, soundDone, until, start));
        }
        if (row.pausedAfter >= 0) {
            const int64_t pausedAt = std::llround((double(frames) / row.fps + row.pausedAfter) * 48000);
            ASSERT_TRUE(appendToneUntil(w, soundDone, pausedAt, start));
            w.flushFragment(start + MediaTime(pausedAt, 48000));
        }
        w.markAsFinished(Input::Video);
        w.markAsFinished(Input::Audio);
        w.endSession(end);
        ASSERT_TRUE(finishAndWait(w));
        ASSERT_EQ(w.status(), Status::Completed) << writerError(w);

        const auto probe = MovieProbe::probe(path);
        const auto* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
        const auto* audio = probe.firstOf(MovieProbe::Stream::Kind::Audio);
        ASSERT_TRUE(video && audio);
        const double interval = 1.0 / row.fps;
        EXPECT_NEAR(video->seconds, (end - start).seconds() + std::max(0.0, row.pausedAfter), kHalfAacFrame + 1e-6);
        EXPECT_NEAR(audio->seconds, video->seconds, interval) << "picture " << video->seconds;
        const MovieBoxes boxes = MovieBoxes::read(path);
        ASSERT_TRUE(boxes.track("soun") && boxes.track("vide"));
        EXPECT_NEAR(boxes.track("soun")->mdhdSeconds, boxes.track("vide")->mdhdSeconds, interval);
        EXPECT_EQ(decodeErrors(path), QString());
    }
}

// Where the pictures stopped coming a while before the stop (a starved
// capture), the last one was stored as one long sample: the sample tables
// ended it with the sound, but libavformat gives a fragmented movie's last
// packet one picture interval, so ffprobe, a transcode or a concatenation saw
// the picture end up to 0.3 s before the sound. The held stretch is listed as
// pictures one interval long, at a plain stop and at one after a pause. And
// where the session ended with the last picture while the sound handed over
// went on (0.5-0.7 s under load), that sound, already written, ran on past
// the picture in every reader: the picture is held to its end.
TEST(FFmpegMovieWriter, ALastPictureHeldLongEndsWithTheSoundInItsPackets)
{
    struct Row {
        const char* name;
        int fps;
        double seconds; // of pictures
        double held;    // the sound goes on this much longer
        bool paused;    // everything written out at the end before the stop
        bool endsWithPictures = false; // the session ends one interval after the last picture
    };
    const Row rows[] = {
        {"stopped, 30 fps", 30, 2.0, 0.32, false},
        {"stopped, 60 fps", 60, 1.5, 0.296, false},
        {"paused, then stopped", 30, 2.0, 0.4, true},
        {"held a little over a picture", 60, 1.5, 1.2 / 60, false},
        {"paused under half a picture after the last, 60 fps", 60, 1.5, 0.45 / 60, true},
        {"the session ends with the pictures, the sound went on", 60, 1.5, 0.5, false, true},
    };
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder.file(QStringLiteral("held %1.mov").arg(QString::fromLatin1(row.name)));
        FFmpegMovieWriter w(movieSettings(path, 160, 120, row.fps));
        ASSERT_TRUE(w.startWriting()) << writerError(w);
        const MediaTime start = hostBase();
        w.startSession(start);
        const int frames = int(std::lround(row.seconds * row.fps));
        const int64_t soundEnd = std::llround((double(frames) / row.fps + row.held) * 48000);
        int64_t soundDone = 0;
        for (int i = 0; i < frames; ++i) {
            ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + MediaTime(i, row.fps), MediaTime(1, row.fps))));
            const int64_t until = std::llround((i + 1) * 48000.0 / row.fps);
            for (; soundDone < until; soundDone += 480)
                ASSERT_TRUE(appendWhenReady(w, Input::Audio, tone(soundDone, 480, start + MediaTime(soundDone, 48000))));
        }
        ASSERT_TRUE(appendToneUntil(w, soundDone, soundEnd, start));
        const MediaTime end = start + MediaTime(soundEnd, 48000);
        if (row.paused)
            w.flushFragment(end);
        w.markAsFinished(Input::Video);
        w.markAsFinished(Input::Audio);
        w.endSession(row.endsWithPictures ? start + MediaTime(frames, row.fps) : end);
        ASSERT_TRUE(finishAndWait(w));
        ASSERT_EQ(w.status(), Status::Completed) << writerError(w);

        const double interval = 1.0 / row.fps;
        const double length = (end - start).seconds();
        // Past the session's end, the sound ends with its last whole AAC frame.
        const double soundSlack = (row.endsWithPictures ? 2 * kHalfAacFrame : kHalfAacFrame) + 1e-3;
        const PacketEnds packets = packetEnds(path);
        EXPECT_NEAR(packets.audio, length, soundSlack);
        EXPECT_NEAR(packets.video, packets.audio, interval + 1e-3) << "the picture ends with the sound";
        EXPECT_GE(packets.videoPackets, frames + int(std::ceil(row.held / interval - 1.5)));
        // The sample tables say so too, and every picture decodes.
        const MovieBoxes boxes = MovieBoxes::read(path);
        ASSERT_TRUE(boxes.track("soun") && boxes.track("vide"));
        EXPECT_NEAR(boxes.track("vide")->seconds(), boxes.track("soun")->seconds(), interval);
        const MovieProbe::Result probe = MovieProbe::probe(path);
        EXPECT_NEAR(probe.seconds, length, soundSlack);
        EXPECT_NEAR(probe.firstOf(MovieProbe::Stream::Kind::Video)->packetSeconds, packets.video, 1e-3);
        EXPECT_EQ(decodeErrors(path), QString());
    }
}

namespace {

// A movie of `pictures` moving pictures at `fps` whose sound goes on `held`
// seconds past them, the last picture held to its end; written out at a
// pause there first where `paused`, as the stop question does. Returns the
// writer's encodes; the movie's picture length in `lastPicture`.
int64_t recordHeld(const QString& path, int width, int height, int fps, int pictures, double held, bool paused,
                   double* lastPicture = nullptr)
{
    FFmpegMovieWriter w(movieSettings(path, width, height, fps));
    EXPECT_TRUE(w.startWriting()) << writerError(w);
    const MediaTime start = hostBase();
    w.startSession(start);
    const int64_t soundEnd = std::llround((double(pictures) / fps + held) * 48000);
    int64_t soundDone = 0;
    for (int i = 0; i < pictures; ++i) {
        EXPECT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(width, height, PixelFormat::NV12VideoRange, i), start + MediaTime(i, fps), MediaTime(1, fps))));
        EXPECT_TRUE(appendToneUntil(w, soundDone, std::llround((i + 1) * 48000.0 / fps), start));
    }
    EXPECT_TRUE(appendToneUntil(w, soundDone, soundEnd, start));
    const MediaTime end = start + MediaTime(soundEnd, 48000);
    if (paused)
        w.flushFragment(end);
    w.markAsFinished(Input::Video);
    w.markAsFinished(Input::Audio);
    w.endSession(end);
    EXPECT_FALSE(w.finishProgress()) << "none before the finish";
    EXPECT_TRUE(finishAndWait(w, std::chrono::seconds(600)));
    EXPECT_EQ(w.status(), Status::Completed) << writerError(w);
    EXPECT_EQ(w.finishProgress().value_or(-1), 1.0);
    if (lastPicture)
        *lastPicture = double(pictures - 1) / fps;
    return w.picturesEncoded();
}

// What ffmpeg says while it converts the movie's pictures to `fps` frames a second.
QString conversionWarnings(const QString& path, int fps)
{
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
            {QStringLiteral("-v"), QStringLiteral("warning"), QStringLiteral("-i"), path, QStringLiteral("-map"),
             QStringLiteral("0:v"), QStringLiteral("-r"), QString::number(fps), QStringLiteral("-c:v"),
             QStringLiteral("rawvideo"), QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    if (!p.waitForFinished(120000))
        return QStringLiteral("ffmpeg did not finish");
    return QString::fromUtf8(p.readAllStandardError()).trimmed();
}

// Where GStreamer's decoder ends the pictures (the last one's time and
// duration) and how many it gives; none without gst-launch-1.0.
std::optional<std::pair<double, int>> gstreamerPictureEnd(const QString& path)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("gst-launch-1.0"));
    if (exe.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(exe, {QStringLiteral("-v"), QStringLiteral("filesrc"), QStringLiteral("location=") + path, QStringLiteral("!"),
                  QStringLiteral("qtdemux"), QStringLiteral("!"), QStringLiteral("avdec_h265"), QStringLiteral("!"),
                  QStringLiteral("identity"), QStringLiteral("silent=false"), QStringLiteral("!"), QStringLiteral("fakesink")});
    if (!p.waitForFinished(120000))
        return std::nullopt;
    // "pts: 0:00:02.292000000, duration: 0:00:00.033333333"
    const auto seconds = [](const QString& hms) {
        const QStringList parts = hms.split(QLatin1Char(':'));
        return parts.size() == 3 ? parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble() : -1.0;
    };
    const QRegularExpression buffer(QStringLiteral("identity0.*chain.*pts: ([0-9:.]+), duration: ([0-9:.]+)"));
    double end = -1;
    int pictures = 0;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (const QRegularExpressionMatch m = buffer.match(line); m.hasMatch()) {
            end = std::max(end, seconds(m.captured(1)) + seconds(m.captured(2)));
            ++pictures;
        }
    }
    return std::pair(end, pictures);
}

} // namespace

// Under load the stop's held stretch is every second the writer refused
// before it: each picture that held it was encoded again, 183 of them for 6 s
// at 4K, minutes of a stop. The stretch is held by one key copy, read by
// every sample that holds it: a stop with 6 s held costs the encoder no more
// than one with half a second.
TEST(FFmpegMovieWriter, AHeldStretchCostsOneEncodeHoweverLongItIs)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString shortPath = folder.file(QStringLiteral("4k held 0.5 s.mov"));
    const QString longPath = folder.file(QStringLiteral("4k held 6 s.mov"));
    const int64_t shortHeld = recordHeld(shortPath, 3840, 2160, 30, 3, 0.5, true);
    const int64_t longHeld = recordHeld(longPath, 3840, 2160, 30, 3, 6.0, true);
    EXPECT_EQ(longHeld, shortHeld) << "encodes";
    EXPECT_LE(longHeld, 3 + FFmpegMovieWriter::encoderFrameThreads + 2);
    const MovieBoxes boxes = MovieBoxes::read(longPath);
    ASSERT_TRUE(boxes.track("vide") && boxes.track("soun"));
    EXPECT_NEAR(boxes.track("vide")->seconds(), boxes.track("soun")->seconds(), kHalfAacFrame + 1e-3);
    EXPECT_GE(boxes.track("vide")->samples, 3 + 6 * 30 - 1);
    // The copy is stored once: beside the 5.5 s more of sound (128 kbit/s),
    // the 6 s cost the file little more than the half second.
    EXPECT_LT(QFileInfo(longPath).size() - QFileInfo(shortPath).size(), 5.5 * 128000 / 8 * 1.1 + 16 * 1024);
}

// The held stretch, whether written out at a pause before the stop or at the
// stop, is read to its end by every reader, and a seek into it finds the
// last picture: ffprobe's packets, ffmpeg seeking and decoding, GStreamer
// decoding and reading the length. Its copies stand on the frame grid: a
// copy 9.3 ms after the last picture made ffmpeg's conversion to 30 frames a
// second find timestamps that did not increase.
TEST(FFmpegMovieWriter, AHeldStretchIsReadToItsEndOnTheFrameGridAndCanBeSoughtInto)
{
    struct Row {
        const char* name;
        int fps;
        int pictures;
        double held;
        bool paused;
    };
    const Row rows[] = {
        {"stopped, 30 fps", 30, 20, 2.0, false},
        {"paused, then stopped, 30 fps", 30, 20, 2.0, true},
        {"paused, then stopped, 60 fps", 60, 40, 1.5, true},
        {"a little more than a picture and a quarter", 30, 20, 0.043, true},
    };
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder.file(QStringLiteral("held on the grid, %1.mov").arg(QLatin1String(row.name)));
        double lastPicture = 0;
        recordHeld(path, 320, 240, row.fps, row.pictures, row.held, row.paused, &lastPicture);
        const double interval = 1.0 / row.fps;
        const MovieBoxes boxes = MovieBoxes::read(path);
        ASSERT_TRUE(boxes.track("vide") && boxes.track("soun"));
        // The sound ends on its last whole AAC frame, within half a frame of the picture.
        const double end = boxes.track("vide")->seconds();
        EXPECT_NEAR(boxes.track("soun")->seconds(), end, kHalfAacFrame + 1e-3) << "by the header";
        const QByteArray last = pictureFrom(path, {QStringLiteral("-ss"), QString::number(lastPicture, 'f', 4)});
        ASSERT_EQ(last.size(), 320 * 240);

        expectHeldOnTheGrid(path, lastPicture, interval, end);
        EXPECT_EQ(conversionWarnings(path, row.fps).toStdString(), "");
        EXPECT_EQ(decodeErrors(path), QString());
        const PacketEnds packets = packetEnds(path);
        EXPECT_NEAR(packets.video, end, 1e-3) << "by the packets";
        EXPECT_NEAR(packets.audio, end, kHalfAacFrame + 1e-3) << "by the packets";
        if (const auto gstreamer = gstreamerPictureEnd(path)) {
            EXPECT_NEAR(gstreamer->first, end, 1e-3) << "GStreamer's pictures";
            EXPECT_EQ(gstreamer->second, packets.videoPackets);
        }
        if (const auto length = gstreamerSeconds(path))
            EXPECT_NEAR(*length, end, 2e-3);
        // (ffmpeg gives no picture that starts before where it is told to
        // start: none within the last picture's interval, as in any movie.)
        std::vector<QStringList> seeks{{QStringLiteral("-ss"), QString::number(lastPicture + row.held / 2, 'f', 4)}};
        if (row.held > 0.5)
            seeks.push_back({QStringLiteral("-sseof"), QStringLiteral("-0.2")});
        for (const QStringList& where : seeks) {
            SCOPED_TRACE(where.join(QLatin1Char(' ')).toStdString());
            EXPECT_LT(meanDifference(pictureFrom(path, where), last), 2.0) << "the last picture";
        }
    }
}

TEST(FFmpegMovieWriter, WritesFragmentsWhileTheSoundTrackGetsNothing)
{
    // A recording without any sound source never feeds the audio input: the
    // pictures must still reach the file fragment by fragment, not wait for it.
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("silent-track.mov"));
    FFmpegMovieWriter w(movieSettings(path, 160, 120, 30));
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    const MediaTime start = hostBase();
    w.startSession(start);
    for (int i = 0; i < 6 * 30; ++i)
        ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + MediaTime(i, 30), MediaTime(1, 30))));
    bool written = false;
    for (int i = 0; i < 10000 && !written; ++i) {
        written = countBoxes(path, "moof") >= 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(written) << "fragments before the finish";
    ASSERT_TRUE(finishAndWait(w));
    ASSERT_EQ(w.status(), Status::Completed) << writerError(w);
    const auto probe = MovieProbe::probe(path);
    EXPECT_TRUE(probe.playable);
    EXPECT_NEAR(probe.seconds, 6.0, 0.001);
    ASSERT_TRUE(probe.firstOf(MovieProbe::Stream::Kind::Audio));
    EXPECT_EQ(probe.firstOf(MovieProbe::Stream::Kind::Audio)->packets, 0);
}

TEST(FFmpegMovieWriter, KeepsTheSoundContinuousAcrossGapsAndOverlaps)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("audio-gaps.mov"));
    MovieWriter::Settings s;
    s.path = path;
    s.audio = MovieWriter::AudioSettings{};
    FFmpegMovieWriter w(s);
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    const MediaTime start = hostBase();
    w.startSession(start);
    // 0-0.5 s, a gap to 1.0 s, 1.0-1.5 s, then a piece reaching back to 1.4 s.
    ASSERT_TRUE(appendWhenReady(w, Input::Audio, tone(0, 24000, start)));
    ASSERT_TRUE(appendWhenReady(w, Input::Audio, tone(48000, 24000, start + seconds(1.0))));
    ASSERT_TRUE(appendWhenReady(w, Input::Audio, tone(67200, 28800, start + seconds(1.4))));
    // A piece that begins before the session loses its early part.
    w.endSession(start + seconds(2.0));
    ASSERT_TRUE(finishAndWait(w));
    ASSERT_EQ(w.status(), Status::Completed) << writerError(w);
    const auto probe = MovieProbe::probe(path);
    ASSERT_EQ(probe.streams.size(), 1u);
    const auto* audio = probe.firstOf(MovieProbe::Stream::Kind::Audio);
    ASSERT_TRUE(audio);
    EXPECT_GE(audio->seconds, 2.0 - 1e-6);
    EXPECT_LE(audio->seconds, 2.0 + 1024.0 / 48000 + 1e-6);
}

namespace {

// Seconds from the start of the movie's sound to its first sample above a
// twentieth of full scale, as ffmpeg decodes it (-1: none); nothing without ffmpeg.
std::optional<double> firstSoundSeconds(const QString& path)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (exe.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(exe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
                  QStringLiteral("0:a"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-f"),
                  QStringLiteral("s16le"), QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return std::nullopt;
    const QByteArray pcm = p.readAllStandardOutput();
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        if (std::abs(int(samples[i])) > 32768 / 20)
            return double(i) / 48000;
    return -1;
}

} // namespace

TEST(FFmpegMovieWriter, ASoundThatStartsLateIsLedInBySilence)
{
    // The first sound reaches the writer a tenth of a second after the session
    // start, in the screen movie and in the camera file (its own pace, no colour
    // tags): the track is silent until then, and the tone keeps its time.
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    MovieWriter::Settings screen = movieSettings(folder.file(QStringLiteral("late-sound-screen.mov")), 160, 120, 30);
    MovieWriter::Settings camera = movieSettings(folder.file(QStringLiteral("late-sound-camera.mov")), 160, 120, 0);
    camera.video->colorTags = false;
    for (const MovieWriter::Settings& settings : {screen, camera}) {
        SCOPED_TRACE(settings.path.toStdString());
        FFmpegMovieWriter w(settings);
        Recording r;
        r.seconds = 2;
        r.width = 160;
        r.height = 120;
        r.soundFrom = 0.1;
        record(w, r);
        ASSERT_EQ(w.status(), Status::Completed) << writerError(w);
        const auto probe = MovieProbe::probe(settings.path);
        const auto* audio = probe.firstOf(MovieProbe::Stream::Kind::Audio);
        ASSERT_TRUE(audio);
        EXPECT_GE(audio->seconds, 2.0 - 1e-6);
        EXPECT_LE(audio->seconds, 2.0 + 1024.0 / 48000 + 1e-6);
        if (const std::optional<double> first = firstSoundSeconds(settings.path)) {
            EXPECT_NEAR(*first, 0.1, 0.002);
        }
    }
}

TEST(FFmpegMovieWriter, RefusesSamplesItCannotPlace)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    FFmpegMovieWriter w(movieSettings(folder.file(QStringLiteral("refusals.mov")), 64, 64, 30));
    const MediaTime start = hostBase();
    auto picture = [](MediaTime t) { return *MediaTime::image(testPicture(64, 64, PixelFormat::BGRA, 0), t, MediaTime(1, 30)); };

    EXPECT_FALSE(w.isReadyForMoreMediaData(Input::Video)); // not started
    EXPECT_FALSE(w.append(Input::Video, picture(start)));
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    EXPECT_FALSE(w.startWriting()); // only once
    EXPECT_TRUE(w.isReadyForMoreMediaData(Input::Video));
    EXPECT_FALSE(w.append(Input::Video, picture(start))) << "no session yet";
    w.startSession(start);

    EXPECT_TRUE(w.append(Input::Video, picture(start + MediaTime(1, 30))));
    EXPECT_FALSE(w.append(Input::Video, picture(start + MediaTime(1, 30)))) << "same time";
    EXPECT_FALSE(w.append(Input::Video, picture(start))) << "earlier time";
    EXPECT_FALSE(w.append(Input::Video, SampleBuffer::video(nullptr, start + MediaTime(2, 30), MediaTime(1, 30))));
    EXPECT_TRUE(w.append(Input::Video, picture(start + MediaTime(2, 30))));

    EXPECT_FALSE(w.append(Input::Audio, tone(0, 480, start, 48000, 1))) << "mono";
    EXPECT_FALSE(w.append(Input::Audio, tone(0, 441, start, 44100, 2))) << "44.1 kHz";
    EXPECT_FALSE(w.append(Input::Audio, SampleBuffer::audio(AudioFormat::integerFormat(48000, 2, 16), 480, start))) << "16-bit";
    EXPECT_FALSE(w.append(Input::Audio, SampleBuffer::audio(AudioFormat::floatFormat(48000, 2, false), 480, start))) << "planar";
    EXPECT_FALSE(w.append(Input::Audio, tone(0, 0, start))) << "empty";
    EXPECT_TRUE(w.append(Input::Audio, tone(0, 480, start)));
    EXPECT_EQ(w.status(), Status::Writing) << "refusals do not fail the writer";

    w.markAsFinished(Input::Video);
    EXPECT_FALSE(w.isReadyForMoreMediaData(Input::Video));
    EXPECT_FALSE(w.append(Input::Video, picture(start + MediaTime(3, 30))));
    EXPECT_TRUE(w.isReadyForMoreMediaData(Input::Audio));
    ASSERT_TRUE(finishAndWait(w));
    EXPECT_EQ(w.status(), Status::Completed) << writerError(w);
    EXPECT_FALSE(w.isReadyForMoreMediaData(Input::Audio));
    EXPECT_FALSE(w.error());
}

TEST(FFmpegMovieWriter, SaysItIsBusyWhileItsQueueIsFull)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    FFmpegMovieWriter w(movieSettings(folder.file(QStringLiteral("busy.mov")), 1920, 1080, 30, false));
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    const MediaTime start = hostBase();
    w.startSession(start);
    auto picture = testPicture(1920, 1080, PixelFormat::BGRA, 0);
    int accepted = 0;
    bool sawBusy = false;
    for (int i = 0; i < 200 && !sawBusy; ++i) {
        if (!w.isReadyForMoreMediaData(Input::Video)) {
            sawBusy = true;
            EXPECT_FALSE(w.append(Input::Video, *MediaTime::image(picture, start + MediaTime(i, 30), MediaTime(1, 30))));
        } else if (w.append(Input::Video, *MediaTime::image(picture, start + MediaTime(i, 30), MediaTime(1, 30)))) {
            ++accepted;
        }
    }
    EXPECT_TRUE(sawBusy);
    EXPECT_LE(accepted, w.queuedFrameLimit() + 8);
    // It catches up and takes more.
    bool ready = false;
    for (int i = 0; i < 10000 && !ready; ++i) {
        ready = w.isReadyForMoreMediaData(Input::Video);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(ready);
    ASSERT_TRUE(finishAndWait(w));
    EXPECT_EQ(w.status(), Status::Completed) << writerError(w);
    EXPECT_EQ(MovieProbe::probe(folder.file(QStringLiteral("busy.mov"))).firstOf(MovieProbe::Stream::Kind::Video)->packets, accepted);
}

// libx265 lowers its worker threads' priority by ten steps, which starves the
// encoder whenever every CPU is busy; a couple of steps below the writer's own
// threads keep the sound ahead of the picture without starving it.
TEST(FFmpegMovieWriter, TheEncodersThreadsRunJustBelowTheWritersPriority)
{
    if (!runWithPriorityKept([] {}))
        GTEST_SKIP() << "this kernel cannot keep a thread's priority";
    const QStringList before = threadIds();
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    FFmpegMovieWriter w(movieSettings(folder.file(QStringLiteral("priority.mov")), 1920, 1080, 30, false));
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    const MediaTime start = hostBase();
    w.startSession(start);
    auto picture = testPicture(1920, 1080, PixelFormat::NV12VideoRange, 0);
    // Past the queue's limit: the encoder has worked on some of them.
    for (int i = 0; i < w.queuedFrameLimit() + 5; ++i)
        ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(picture, start + MediaTime(i, 30), MediaTime(1, 30))));
    const int own = getpriority(PRIO_PROCESS, 0);
    const int lowered = std::min(own + FFmpegMovieWriter::encoderNiceSteps, 19);
    int started = 0;
    int encoders = 0;
    for (const QString& tid : threadIds()) {
        if (before.contains(tid))
            continue;
        ++started;
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(tid.toInt()));
        if (errno == 0) { // else it has ended
            EXPECT_TRUE(nice == own || nice == lowered) << "thread " << tid.toStdString() << " at " << nice;
            encoders += nice == lowered && lowered != own;
        }
    }
    EXPECT_GT(started, 1);
    if (lowered != own) {
        EXPECT_GT(encoders, 0);
    }
    ASSERT_TRUE(finishAndWait(w));
    EXPECT_EQ(w.status(), Status::Completed) << writerError(w);
}

TEST(FFmpegMovieWriter, WritesPicturesTooSmallForTheEncoderAtItsSmallestSize)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("tiny.mov"));
    auto settings = movieSettings(path, 2, 2, 30, false);
    settings.video->averageBitRate = 80; // what the quality formula gives for 2x2 pixels
    FFmpegMovieWriter w(settings);
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    w.startSession(hostBase());
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(2, 2, PixelFormat::BGRA, i), hostBase() + MediaTime(i, 30), MediaTime(1, 30))));
    ASSERT_TRUE(finishAndWait(w));
    ASSERT_EQ(w.status(), Status::Completed) << writerError(w);
    const auto movie = MovieProbe::probe(path); // the stream below points into it
    const auto* video = movie.firstOf(MovieProbe::Stream::Kind::Video);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, FFmpegMovieWriter::minimumVideoSide);
    EXPECT_EQ(video->height, FFmpegMovieWriter::minimumVideoSide);
    EXPECT_EQ(video->packets, 10);
    EXPECT_EQ(FFmpegMovieWriter::encodedSide(1919), 1920);
    EXPECT_EQ(FFmpegMovieWriter::encodedSide(1080), 1080);
}

TEST(FFmpegMovieWriter, FailsToStartWhereNothingCanBeWritten)
{
    // A device that is always full: the header cannot be written.
    {
        FFmpegMovieWriter w(movieSettings(QStringLiteral("/dev/full"), 64, 64, 30));
        EXPECT_FALSE(w.startWriting());
        EXPECT_EQ(w.status(), Status::Failed);
        ASSERT_TRUE(w.error());
        EXPECT_TRUE(w.error()->message.contains(QStringLiteral("No space left on device"))) << writerError(w);
        EXPECT_EQ(w.error()->domain, MovieWriter::errorDomain);
        EXPECT_FALSE(w.isReadyForMoreMediaData(Input::Video));
        struct stat st{};
        ASSERT_EQ(::stat("/dev/full", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device is left alone";
        // Finishing a writer that never wrote only runs the completion.
        EXPECT_TRUE(finishAndWait(w));
        EXPECT_EQ(w.status(), Status::Failed);
    }
    // A folder that does not exist.
    {
        FFmpegMovieWriter w(movieSettings(QStringLiteral("/nonexistent-corvessa/movie.mov"), 64, 64, 30));
        EXPECT_FALSE(w.startWriting());
        EXPECT_EQ(w.status(), Status::Failed);
        EXPECT_TRUE(w.error() && w.error()->message.contains(QStringLiteral("No such file or directory"))) << writerError(w);
    }
    // Nothing to write.
    {
        MovieWriter::Settings s;
        s.path = QStringLiteral("/tmp/corvessa-never.mov");
        FFmpegMovieWriter w(s);
        EXPECT_FALSE(w.startWriting());
        EXPECT_EQ(w.status(), Status::Failed);
        EXPECT_FALSE(QFile::exists(s.path));
    }
}

TEST(FFmpegMovieWriter, CancelStopsWritingAndLeavesTheFile)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("cancelled.mov"));
    FFmpegMovieWriter w(movieSettings(path, 64, 64, 30));
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    w.startSession(hostBase());
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(64, 64, PixelFormat::BGRA, i), hostBase() + MediaTime(i, 30), MediaTime(1, 30))));
    w.cancelWriting();
    EXPECT_EQ(w.status(), Status::Cancelled);
    EXPECT_FALSE(w.error());
    EXPECT_FALSE(w.isReadyForMoreMediaData(Input::Video));
    EXPECT_FALSE(w.append(Input::Video, *MediaTime::image(testPicture(64, 64, PixelFormat::BGRA, 0), hostBase() + seconds(1), MediaTime(1, 30))));
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_TRUE(finishAndWait(w));
    EXPECT_EQ(w.status(), Status::Cancelled);
    w.cancelWriting(); // again: nothing happens
    EXPECT_EQ(w.status(), Status::Cancelled);
}

TEST(FFmpegMovieWriter, CanBeDestroyedInAnyState)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    {
        FFmpegMovieWriter never(movieSettings(folder.file(QStringLiteral("never.mov")), 64, 64, 30));
    }
    {
        FFmpegMovieWriter busy(movieSettings(folder.file(QStringLiteral("abandoned.mov")), 640, 480, 30));
        ASSERT_TRUE(busy.startWriting());
        busy.startSession(hostBase());
        for (int i = 0; i < 6; ++i)
            busy.append(Input::Video, *MediaTime::image(testPicture(640, 480, PixelFormat::BGRA, i), hostBase() + MediaTime(i, 30), MediaTime(1, 30)));
    }
    // A finish still running when the writer goes away completes first.
    std::promise<MovieWriter::Status> finished;
    {
        auto w = std::make_shared<FFmpegMovieWriter>(movieSettings(folder.file(QStringLiteral("finishing.mov")), 64, 64, 30));
        ASSERT_TRUE(w->startWriting());
        w->startSession(hostBase());
        for (int i = 0; i < 6; ++i)
            w->append(Input::Video, *MediaTime::image(testPicture(64, 64, PixelFormat::BGRA, i), hostBase() + MediaTime(i, 30), MediaTime(1, 30)));
        std::weak_ptr<FFmpegMovieWriter> weak = w;
        w->finishWriting([&finished, weak] { finished.set_value(weak.expired() ? Status::Unknown : weak.lock()->status()); });
    }
    auto f = finished.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(MovieProbe::probe(folder.file(QStringLiteral("finishing.mov"))).playable);
}

// Every player reads the whole length of a finished movie from its header:
// GStreamer's reads it there (and, with no length there, took the start of the
// last fragment for the end).
TEST(FFmpegMovieWriter, TheHeaderSaysTheWholeLength)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    struct Row {
        const char* name;
        Recording recording;
        double seconds;
    };
    const std::vector<Row> rows{
        {"picture and sound", {.seconds = 5}, 5.0},
        {"picture alone", {.seconds = 2.5, .audio = false}, 2.5},
        {"last picture held to the end", {.seconds = 3, .endAt = 3.5}, 3.5},
        {"sound from 1.2 s", {.seconds = 2, .soundFrom = 1.2}, 2.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder.file(QString::fromLatin1(row.name) + QStringLiteral(".mov"));
        FFmpegMovieWriter w(movieSettings(path, row.recording.width, row.recording.height, row.recording.fps,
                                          row.recording.audio));
        record(w, row.recording);
        ASSERT_EQ(w.status(), Status::Completed) << writerError(w);
        // AAC's last packet may reach past the end by less than a frame.
        expectLengthInHeader(path, MovieBoxes::read(path).mvhdSeconds);
        EXPECT_NEAR(MovieBoxes::read(path).mvhdSeconds, row.seconds, 1024.0 / 48000 + 0.001);
        EXPECT_NEAR(MovieProbe::probe(path).seconds, row.seconds, 1024.0 / 48000 + 0.001);
    }
}
