// Whether the movie writer keeps pace with the pictures beside other work: a
// terminal flooding text (every picture new: the screen scrolled by three
// lines of random characters) as NV12 pictures at the recording's rate, with
// 48 kHz stereo sound, fed in real time as the engine feeds them (a picture the
// writer is not ready for is dropped; sound it is not ready for waits, 0.35 s
// behind real time, as in the engine's mixer), optionally beside busy threads
// in the same process, as a build or a game would keep the machine busy.
//
//   bench_encoder_pace [--seconds N] [--fps F] [--busy N] [--size WxH]
//
// Defaults: 10 s, 30 fps, quiet, 1920x1080. Prints the pictures the writer
// took (a second, and of those fed), the movie's length beside its sound's,
// how often the sound found the writer not ready and the most it left
// waiting, the writer's CPU seconds a second (the busy threads' left out),
// how long the stop took (the rest of the sound and the finish) and the load
// average.

#include "platform/core/PixelBuffer.h"
#include "platform/core/SampleBuffer.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <random>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>

using namespace corvessa;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int64_t kRate = 48000;
constexpr int64_t kChunk = 480;            // the mixer's 10 ms blocks
constexpr int64_t kLag = kRate * 35 / 100; // the mix runs 0.35 s behind real time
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

// Threads that keep a CPU each busy, counting the CPU time they took.
class Busy {
public:
    explicit Busy(int n)
    {
        for (int i = 0; i < n; ++i)
            m_threads.emplace_back([this] {
                volatile uint64_t x = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    x = x + 1;
                timespec t{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                m_cpuNs += int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
            });
    }
    // Stops them; the CPU seconds they took.
    double stop()
    {
        m_stop = true;
        for (auto& t : m_threads)
            t.join();
        m_threads.clear();
        return double(m_cpuNs.load()) / 1e9;
    }
    ~Busy() { stop(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int64_t> m_cpuNs{0};
    std::vector<std::thread> m_threads;
};

double processCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 10;
    int fps = 30;
    int busy = 0;
    int width = 1920;
    int height = 1080;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && more) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--fps") == 0 && more) {
            fps = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--busy") == 0 && more) {
            busy = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--size") == 0 && more && std::sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            ++i;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--fps F] [--busy N] [--size WxH]\n", argv[0]);
            return 2;
        }
    }
    if (!(seconds >= 1) || fps < 1 || fps > 120 || busy < 0 || busy > 256 || width < 64 || height < 64) {
        std::fprintf(stderr, "--seconds at least 1, --fps 1 to 120, --busy 0 to 256, --size at least 64x64\n");
        return 2;
    }

    QTemporaryDir dir;
    MovieWriter::Settings s;
    s.path = dir.filePath(QStringLiteral("movie.mov"));
    MovieWriter::VideoSettings v;
    v.width = width;
    v.height = height;
    v.expectedFrameRate = fps;
    v.averageBitRate = 6000000;
    v.colorTags = true;
    s.video = v;
    s.audio = MovieWriter::AudioSettings{};

    Terminal terminal(width, height);
    Busy load(busy);
    const double cpu0 = processCpuSeconds();
    FFmpegMovieWriter w(s);
    if (!w.startWriting()) {
        std::printf("the writer did not start: %s\n", qPrintable(w.error()->message));
        return 1;
    }
    const MediaTime start(1000, 1);
    w.startSession(start);
    const int frames = int(seconds * fps);
    int taken = 0;
    int refusals = 0;
    int64_t soundDone = 0;
    int64_t waitingMost = 0;
    const auto appendSound = [&] {
        SampleBuffer a = SampleBuffer::audio(AudioFormat::floatFormat(double(kRate), 2), size_t(kChunk),
                                             start + MediaTime(soundDone, int32_t(kRate)));
        float* d = a.floatData(0);
        for (int64_t k = 0; k < kChunk; ++k)
            d[2 * k] = d[2 * k + 1] = 0.2f * float(std::sin(2 * M_PI * 440 * double(soundDone + k) / double(kRate)));
        w.append(MovieWriter::Input::Audio, a);
        soundDone += kChunk;
    };
    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(i) * 1000000 / fps));
        if (w.isReadyForMoreMediaData(MovieWriter::Input::Video)
            && w.append(MovieWriter::Input::Video, SampleBuffer::video(terminal.next(), start + MediaTime(i, fps),
                                                                       MediaTime(1, fps))))
            ++taken;
        const int64_t due = std::max<int64_t>(0, int64_t(i + 1) * kRate / fps - kLag);
        while (soundDone + kChunk <= due) {
            if (!w.isReadyForMoreMediaData(MovieWriter::Input::Audio)) {
                ++refusals;
                break;
            }
            appendSound();
        }
        waitingMost = std::max(waitingMost, due - soundDone);
    }
    const double fed = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto f0 = Clock::now();
    // The stop: the rest of the sound, for as long as the writer takes it.
    while (soundDone < int64_t(frames) * kRate / fps && Clock::now() - f0 < std::chrono::seconds(10)) {
        if (w.isReadyForMoreMediaData(MovieWriter::Input::Audio))
            appendSound();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    w.markAsFinished(MovieWriter::Input::Video);
    w.markAsFinished(MovieWriter::Input::Audio);
    w.endSession(start + MediaTime(frames, fps));
    std::promise<void> done;
    w.finishWriting([&done] { done.set_value(); });
    done.get_future().wait();
    const double finish = std::chrono::duration<double>(Clock::now() - f0).count();
    const double busyCpu = load.stop();
    const double writerCpu = processCpuSeconds() - cpu0 - busyCpu;
    double loadAverage = 0;
    getloadavg(&loadAverage, 1);

    const auto probe = MovieProbe::probe(s.path);
    const auto* mv = probe.firstOf(MovieProbe::Stream::Kind::Video);
    const auto* ma = probe.firstOf(MovieProbe::Stream::Kind::Audio);
    std::printf("writer: a flooding terminal %dx%d NV12 @ %d fps with 48 kHz stereo, %.0f s in real time, %s, load %.1f\n",
                width, height, fps, seconds,
                busy ? qPrintable(QStringLiteral("beside %1 busy threads").arg(busy)) : "quiet", loadAverage);
    std::printf("  pictures taken: %d of %d, %.1f a second\n", taken, frames, taken / seconds);
    std::printf("  in the movie: %d pictures, %.2f s of picture, %.2f s of sound\n", mv ? int(mv->packets) : 0,
                mv ? mv->seconds : 0.0, ma ? ma->seconds : 0.0);
    std::printf("  sound refused: %d times, waiting at most %.2f s\n", refusals, double(waitingMost) / double(kRate));
    std::printf("  writer CPU: %.2f s a second\n", writerCpu / (fed + finish));
    std::printf("  stop: %.2f s (%s)\n", finish, qPrintable(MovieWriter::statusName(w.status())));
    return w.status() == MovieWriter::Status::Completed ? 0 : 1;
}
