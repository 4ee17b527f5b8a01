// How long the movie writer takes from the stop to a finished movie, with a
// still or a moving last stretch: pictures fed in real time with the sound,
// as the engine feeds them (a picture the writer is not ready for is dropped),
// for `--moving` seconds; then, for a still last stretch, `--held` seconds of
// sound alone, as when the screen stood still or a busy writer refused every
// picture before the stop (the last picture is held to the end); the stop
// then ends the movie with the sound. Quiet and beside 8 busy loops.
//
//   bench_held_finish [--sizes 1920x1080@30,1920x1080@60,3840x2160@30]
//                     [--moving 3] [--held 6] [--rounds 1] [--busy 8]
//
// Prints per movie: the finish's seconds (stop to completed: what the stop
// adds to the saved row after the sound's drain), the picture's and the
// sound's ends as libavformat reads them, the picture samples, the pictures
// taken, refused and given up by the finish, the file's size, and the load.

#include "BenchRig.h"
#include "BenchWriterFeed.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace corvessa;
using benchrig::BusyThreads;
using Clock = std::chrono::steady_clock;

namespace {

struct Size {
    int width = 0;
    int height = 0;
    int fps = 0;
};

// A few NV12 pictures of a desktop with a block moving across it, cycled.
std::vector<PixelBufferRef> pictures(const Size& s)
{
    std::vector<PixelBufferRef> out;
    for (int k = 0; k < 8; ++k) {
        auto p = PixelBuffer::create(s.width, s.height, PixelFormat::NV12VideoRange);
        for (int y = 0; y < s.height; ++y) {
            uint8_t* row = p->baseAddress(0) + size_t(y) * p->bytesPerRow(0);
            for (int x = 0; x < s.width; ++x) {
                const bool block = x >= k * s.width / 10 && x < k * s.width / 10 + s.width / 8 && y > s.height / 3
                                   && y < s.height / 2;
                row[x] = block ? 200 : uint8_t(16 + ((x / 64 + y / 48) % 2) * 40 + (y * 100) / s.height);
            }
        }
        for (int y = 0; y < s.height / 2; ++y)
            std::memset(p->baseAddress(1) + size_t(y) * p->bytesPerRow(1), 128, size_t(s.width));
        out.push_back(p);
    }
    return out;
}

struct Outcome {
    double finish = -1;
    double picture = 0;
    double sound = 0;
    int samples = 0;
    int64_t bytes = 0;
    int taken = 0;
    int dropped = 0;
    int64_t givenUp = 0; // taken, then given up by the finish
};

Outcome recordOne(const QString& path, const Size& s, double moving, double held)
{
    Outcome o;
    FFmpegMovieWriter w(benchrig::writerSettings(path, s.width, s.height, s.fps));
    if (!w.startWriting())
        return o;
    const MediaTime start(int64_t(1000) * s.fps, s.fps);
    w.startSession(start);
    const std::vector<PixelBufferRef> pics = pictures(s);
    const int frames = int(std::lround((moving + held) * s.fps));
    const int movingFrames = int(std::lround(moving * s.fps));
    int64_t soundDone = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(i) * 1000000 / s.fps));
        if (i < movingFrames) {
            if (w.isReadyForMoreMediaData(MovieWriter::Input::Video)
                && w.append(MovieWriter::Input::Video,
                            SampleBuffer::video(pics[size_t(i) % pics.size()], start + MediaTime(i, s.fps), MediaTime(1, s.fps))))
                ++o.taken;
            else
                ++o.dropped;
        }
        const int64_t due = std::max<int64_t>(0, int64_t(i + 1) * benchrig::kWriterRate / s.fps - benchrig::kMixLag);
        while (soundDone + benchrig::kMixChunk <= due && w.isReadyForMoreMediaData(MovieWriter::Input::Audio)) {
            SampleBuffer a = SampleBuffer::audio(AudioFormat::floatFormat(double(benchrig::kWriterRate), 2),
                                                 size_t(benchrig::kMixChunk),
                                                 start + MediaTime(soundDone, int32_t(benchrig::kWriterRate)));
            std::fill(a.floatData(0), a.floatData(0) + 2 * benchrig::kMixChunk, 0.1f);
            w.append(MovieWriter::Input::Audio, a);
            soundDone += benchrig::kMixChunk;
        }
    }
    // The stop: the rest of the sound as the writer takes it, then the finish.
    const int64_t soundEnd = int64_t(frames) * benchrig::kWriterRate / s.fps;
    const auto stopAt = Clock::now();
    while (soundDone < soundEnd && Clock::now() - stopAt < std::chrono::seconds(30)) {
        if (!w.isReadyForMoreMediaData(MovieWriter::Input::Audio)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        SampleBuffer a = SampleBuffer::audio(AudioFormat::floatFormat(double(benchrig::kWriterRate), 2),
                                             size_t(benchrig::kMixChunk),
                                             start + MediaTime(soundDone, int32_t(benchrig::kWriterRate)));
        std::fill(a.floatData(0), a.floatData(0) + 2 * benchrig::kMixChunk, 0.1f);
        w.append(MovieWriter::Input::Audio, a);
        soundDone += benchrig::kMixChunk;
    }
    const double drained = std::chrono::duration<double>(Clock::now() - stopAt).count();
    o.finish = drained + benchrig::finishWriting(w, start + MediaTime(soundEnd, int32_t(benchrig::kWriterRate)));
    if (w.status() != MovieWriter::Status::Completed)
        return Outcome{};
    o.givenUp = w.picturesGivenUp();
    const auto probe = MovieProbe::probe(path);
    if (const auto* v = probe.firstOf(MovieProbe::Stream::Kind::Video)) {
        o.picture = v->seconds;
        o.samples = v->packets;
    }
    if (const auto* a = probe.firstOf(MovieProbe::Stream::Kind::Audio))
        o.sound = a->seconds;
    o.bytes = QFileInfo(path).size();
    return o;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<Size> sizes{{1920, 1080, 30}, {1920, 1080, 60}, {3840, 2160, 30}};
    double moving = 3, held = 6;
    int rounds = 1, busy = 8;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--sizes")) {
            sizes.clear();
            for (const QString& one : args[i + 1].split(QLatin1Char(','))) {
                const QStringList wh = one.section(QLatin1Char('@'), 0, 0).split(QLatin1Char('x'));
                sizes.push_back({wh.value(0).toInt(), wh.value(1).toInt(), one.section(QLatin1Char('@'), 1).toInt()});
            }
        } else if (args[i] == QStringLiteral("--moving")) {
            moving = args[i + 1].toDouble();
        } else if (args[i] == QStringLiteral("--held")) {
            held = args[i + 1].toDouble();
        } else if (args[i] == QStringLiteral("--rounds")) {
            rounds = args[i + 1].toInt();
        } else if (args[i] == QStringLiteral("--busy")) {
            busy = args[i + 1].toInt();
        } else {
            std::fprintf(stderr, "usage: %s [--sizes WxH@fps,...] [--moving s] [--held s] [--rounds n] [--busy n]\n",
                         argv[0]);
            return 2;
        }
    }
    QTemporaryDir dir;
    std::printf("size           fps  last    load     finish s  picture s  sound s  samples  taken/dropped/given up  MB\n");
    int failed = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const Size& s : sizes) {
            for (const bool loaded : {false, true}) {
                for (const bool still : {false, true}) {
                    std::unique_ptr<BusyThreads> load;
                    if (loaded)
                        load = std::make_unique<BusyThreads>(busy);
                    const QString path = dir.filePath(QStringLiteral("held.mov"));
                    const Outcome o = still ? recordOne(path, s, moving, held) : recordOne(path, s, moving + held, 0);
                    const double avg = benchrig::loadAverage();
                    load.reset();
                    if (o.finish < 0) {
                        ++failed;
                        std::printf("%5dx%-5d  %3d  %-6s  %-7s  failed\n", s.width, s.height, s.fps, still ? "still" : "moving",
                                    loaded ? "loaded" : "quiet");
                        continue;
                    }
                    std::printf("%5dx%-5d  %3d  %-6s  %-7s  %8.2f  %9.3f  %7.3f  %7d  %5d/%4d/%-3lld  %5.1f   (load %.0f)\n",
                                s.width, s.height, s.fps, still ? "still" : "moving", loaded ? "loaded" : "quiet",
                                o.finish, o.picture, o.sound, o.samples, o.taken, o.dropped, (long long)o.givenUp,
                                double(o.bytes) / 1048576, avg);
                    std::fflush(stdout);
                    QFile::remove(path);
                }
            }
        }
    }
    return failed == 0 ? 0 : 1;
}
