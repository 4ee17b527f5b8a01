// Whether the movie writer keeps the sound when its encoder falls behind: 1080p
// NV12 pictures at 30 fps and 48 kHz stereo sound are fed in real time as the
// engine feeds them (a picture the writer is not ready for is dropped; sound it
// is not ready for waits, as in the engine's mixer, 0.35 s behind real time).
// Meant for a busy machine, where the encoder cannot keep up.
//
//   bench_writer_sound_first [--seconds N]    (default 30)
//
// Prints one figure a line: the pictures dropped, how often the sound found
// the writer not ready, the most sound left waiting for the writer and what
// still waited at the end, and how long the finish took.

#include "BenchWriterFeed.h"

#include "platform/core/PixelBuffer.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace corvessa;
using namespace benchrig;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr int kPictures = 8; // distinct pictures, cycled: the feed costs little

// A busy picture, different for each index: noise that moves.
PixelBufferRef picture(int index)
{
    auto p = PixelBuffer::create(kWidth, kHeight, PixelFormat::NV12VideoRange);
    for (size_t plane = 0; plane < 2; ++plane) {
        const int rows = plane == 0 ? kHeight : kHeight / 2;
        for (int y = 0; y < rows; ++y) {
            uint8_t* row = p->baseAddress(plane) + size_t(y) * p->bytesPerRow(plane);
            for (int x = 0; x < kWidth; ++x)
                row[x] = uint8_t((x * 7 + y * 3 + index * 11 + ((x ^ y) & 31)) & 0xff);
        }
    }
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 30;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::max(1.0, std::atof(argv[++i]));
    }
    QTemporaryDir dir;
    FFmpegMovieWriter w(writerSettings(dir.filePath(QStringLiteral("movie.mov")), kWidth, kHeight, kFps));
    if (!w.startWriting()) {
        std::printf("the writer did not start: %s\n", qPrintable(w.error()->message));
        return 1;
    }
    std::vector<PixelBufferRef> pictures;
    for (int i = 0; i < kPictures; ++i)
        pictures.push_back(picture(i));

    const MediaTime start(1000, 1);
    w.startSession(start);
    const int frames = int(seconds * kFps);
    const WriterFeed fed =
        feedInRealTime(w, start, frames, kFps, [&](int i) { return pictures[size_t(i % kPictures)]; }, false);
    const double finish = finishWriting(w, start + MediaTime(frames, kFps));

    std::printf("writer: %dx%d NV12 @ %d fps with 48 kHz stereo, %.0f s fed in real time, %u cores\n", kWidth, kHeight,
                kFps, seconds, std::thread::hardware_concurrency());
    std::printf("  pictures dropped: %d of %d\n", fed.dropped, frames);
    std::printf("  sound refused: %d times\n", fed.refusals);
    std::printf("  sound waiting at most: %.2f s\n", double(fed.waitingMost) / double(kWriterRate));
    std::printf("  sound waiting at the end: %.2f s\n", double(fed.waitingAtEnd) / double(kWriterRate));
    std::printf("  finish: %.2f s (%s)\n", finish, qPrintable(MovieWriter::statusName(w.status())));
    return w.status() == MovieWriter::Status::Completed ? 0 : 1;
}
