// Whether the movie writer keeps pace with the pictures beside other work: a
// terminal flooding text (every picture new: the screen scrolled by three
// lines of random characters) as NV12 pictures at the recording's rate, with
// 48 kHz stereo sound, fed in real time as the engine feeds them (a picture the
// writer is not ready for is dropped; sound it is not ready for waits, 0.35 s
// behind real time, as in the engine's mixer), optionally beside busy threads
// in the same process, as a build or a game would keep the machine busy.
//
//   bench_encoder_pace [--seconds N] [--fps F] [--busy N] [--burst S:D] [--size WxH]
//                      [--frame-threads N] [--x265 PARAMS]
//
// Defaults: 10 s, 30 fps, quiet, 1920x1080; --burst runs the busy threads only
// from second S of the feed for D seconds, as a build step or a page load
// comes and goes; --frame-threads and --x265 try the encoder with other
// frame threads or parameters of its own added. Prints the pictures the
// writer took (a second, and of those fed), the longest run of pictures given
// up one after another (a picture held that long in the movie), what a crash
// would have lost at most (the file read back once a second against the time
// fed), the writer's own "[writer]"
// lines (where the pictures went, the encoder's pace and the queue's depth,
// for each 5 s in which it gave pictures up, and at the finish), the movie's
// length beside its sound's,
// how often the sound found the writer not ready and the most it left
// waiting, the writer's CPU seconds a second and a picture (the busy threads'
// left out), the process's peak memory, how long the finish took and the load
// average.

#include "BenchRig.h"
#include "BenchWriterFeed.h"

#include "platform/core/PixelBuffer.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

using namespace corvessa;
using namespace benchrig;

namespace {

// A character cell of the "fixed" font, and the lines a jump scroll moves at once.
constexpr int kCellW = 6;
constexpr int kCellH = 13;
constexpr int kLinesPerPicture = 3;

// The terminal: each picture is the one before moved up by three lines, with
// three new lines of random characters at the bottom.
class Terminal {
public:
    Terminal(int width, int height) : m_width(width), m_height(height), m_random(7)
    {
        // 64 characters: random strokes in a cell, as glyphs are.
        for (int g = 0; g < 64; ++g) {
            std::vector<uint8_t> glyph(kCellW * kCellH, 16);
            for (int k = 0; k < 14; ++k)
                glyph[size_t(2 + m_random() % (kCellH - 4)) * kCellW + m_random() % (kCellW - 1)] = 208;
            m_glyphs.push_back(std::move(glyph));
        }
        m_last = PixelBuffer::create(width, height, PixelFormat::NV12VideoRange);
        fill(*m_last, 0, height);
    }

    PixelBufferRef next()
    {
        auto p = PixelBuffer::create(m_width, m_height, PixelFormat::NV12VideoRange);
        const int shift = kLinesPerPicture * kCellH;
        for (int y = 0; y + shift < m_height; ++y)
            std::memcpy(p->baseAddress(0) + size_t(y) * p->bytesPerRow(0),
                        m_last->baseAddress(0) + size_t(y + shift) * m_last->bytesPerRow(0), size_t(m_width));
        fill(*p, std::max(0, m_height - shift), m_height);
        m_last = p;
        return p;
    }

private:
    void fill(PixelBuffer& p, int top, int bottom)
    {
        for (int y = top; y < bottom; y += kCellH)
            for (int x = 0; x + kCellW <= m_width; x += kCellW) {
                const std::vector<uint8_t>& glyph = m_glyphs[m_random() % m_glyphs.size()];
                for (int r = 0; r < kCellH && y + r < bottom; ++r)
                    std::memcpy(p.baseAddress(0) + size_t(y + r) * p.bytesPerRow(0) + x, &glyph[size_t(r) * kCellW],
                                kCellW);
            }
        for (int y = 0; y < m_height / 2; ++y)
            std::memset(p.baseAddress(1) + size_t(y) * p.bytesPerRow(1), 128, size_t(m_width));
    }

    const int m_width;
    const int m_height;
    std::mt19937 m_random;
    std::vector<std::vector<uint8_t>> m_glyphs;
    PixelBufferRef m_last;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 10;
    int fps = 30;
    int busy = 0;
    double burstFrom = 0;
    double burstFor = 0;
    int width = 1920;
    int height = 1080;
    int frameThreads = 0;
    QString x265;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && more) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--fps") == 0 && more) {
            fps = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--busy") == 0 && more) {
            busy = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--burst") == 0 && more
                   && std::sscanf(argv[i + 1], "%lf:%lf", &burstFrom, &burstFor) == 2) {
            ++i;
        } else if (std::strcmp(argv[i], "--size") == 0 && more && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            ++i;
        } else if (std::strcmp(argv[i], "--frame-threads") == 0 && more) {
            frameThreads = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--x265") == 0 && more) {
            x265 = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--fps F] [--busy N] [--burst S:D] [--size WxH] [--frame-threads N] "
                         "[--x265 PARAMS]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!(seconds >= 1) || fps < 1 || fps > 120 || busy < 0 || busy > 256 || width < 64 || height < 64
        || burstFrom < 0 || burstFor < 0 || frameThreads < 0 || frameThreads > 16) {
        std::fprintf(stderr, "--seconds at least 1, --fps 1 to 120, --busy 0 to 256, --burst from 0, --size at least "
                             "64x64, --frame-threads 0 to 16\n");
        return 2;
    }

    QTemporaryDir dir;
    // The writer's log lines, read back below.
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toUtf8());
    MovieWriter::Settings s = writerSettings(dir.filePath(QStringLiteral("movie.mov")), width, height, fps);
    s.video->encoderFrameThreads = frameThreads;
    s.video->encoderParameters = x265;
    Terminal terminal(width, height);
    const bool burst = burstFor > 0;
    std::optional<BusyThreads> load;
    if (!burst)
        load.emplace(busy);
    double busyCpu = 0;
    const double cpu0 = processCpu();
    FFmpegMovieWriter w(s);
    if (!w.startWriting()) {
        std::printf("the writer did not start: %s\n", qPrintable(w.error()->message));
        return 1;
    }
    const MediaTime start(1000, 1);
    w.startSession(start);
    const int frames = int(seconds * fps);
    // What a crash would lose: once a second, the file as it is read back
    // against the time fed so far; the most it lacked of picture and of sound.
    double pictureLacking = 0;
    double soundLacking = 0;
    const WriterFeed fed = feedInRealTime(w, start, frames, fps, [&](int) { return terminal.next(); }, true, [&](int i) {
        if (i > 0 && i % fps == 0) {
            const auto now = MovieProbe::probe(s.path);
            const auto* v = now.firstOf(MovieProbe::Stream::Kind::Video);
            const auto* a = now.firstOf(MovieProbe::Stream::Kind::Audio);
            pictureLacking = std::max(pictureLacking, double(i) / fps - (v ? v->seconds : 0.0));
            soundLacking = std::max(soundLacking, double(i) / fps - (a ? a->seconds : 0.0));
        }
        if (burst && i >= burstFrom * fps && i < (burstFrom + burstFor) * fps && !load)
            load.emplace(busy);
        if (burst && i >= (burstFrom + burstFor) * fps && load) {
            busyCpu += load->stop();
            load.reset();
        }
    });
    const double finish = finishWriting(w, start + MediaTime(frames, fps));
    if (load)
        busyCpu += load->stop();
    const double writerCpu = processCpu() - cpu0 - busyCpu;
    double loadAverage = 0;
    getloadavg(&loadAverage, 1);

    const auto probe = MovieProbe::probe(s.path);
    const auto* mv = probe.firstOf(MovieProbe::Stream::Kind::Video);
    const auto* ma = probe.firstOf(MovieProbe::Stream::Kind::Audio);
    std::printf("writer: a flooding terminal %dx%d NV12 @ %d fps with 48 kHz stereo, %.0f s in real time, %s, load %.1f\n",
                width, height, fps, seconds,
                busy ? qPrintable(QStringLiteral("beside %1 busy threads").arg(busy)) : "quiet", loadAverage);
    std::printf("  encoder: %d frame threads%s%s\n",
                frameThreads > 0 ? frameThreads : FFmpegMovieWriter::encoderFrameThreads, x265.isEmpty() ? "" : ", ",
                qPrintable(x265));
    if (burst)
        std::printf("  busy from %.1f s for %.1f s\n", burstFrom, burstFor);
    std::printf("  pictures taken: %d of %d, %.1f a second; at most %d given up one after another\n", fed.taken,
                frames, fed.taken / seconds, fed.droppedInARowMost);
    QFile log(dir.filePath(QStringLiteral("state/Recorder/recorder.log")));
    if (log.open(QIODevice::ReadOnly))
        for (const QByteArray& line : log.readAll().split('\n'))
            if (line.contains("[writer] "))
                std::printf("  %s\n", line.mid(line.indexOf("[writer] ") + 9).constData());
    std::printf("  in the movie: %d pictures, %.2f s of picture, %.2f s of sound\n", mv ? int(mv->packets) : 0,
                mv ? mv->seconds : 0.0, ma ? ma->seconds : 0.0);
    std::printf("  sound refused: %d times, waiting at most %.2f s\n", fed.refusals,
                double(fed.waitingMost) / double(kWriterRate));
    std::printf("  a crash would have lost at most %.2f s of picture, %.2f s of sound\n", pictureLacking, soundLacking);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("  writer CPU: %.2f s a second, %.1f ms a picture taken; peak memory %.0f MB\n",
                writerCpu / (fed.fedSeconds + finish), fed.taken ? 1000 * writerCpu / fed.taken : 0.0,
                double(usage.ru_maxrss) / 1024.0);
    std::printf("  finish: %.2f s (%s)\n", finish, qPrintable(MovieWriter::statusName(w.status())));
    return w.status() == MovieWriter::Status::Completed ? 0 : 1;
}
