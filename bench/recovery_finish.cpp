// What finishing a movie a crash left costs at the next launch when its sound
// runs on past its last picture: that picture made again, a sample each frame
// interval (decoded from its last key picture, encoded anew), against the
// control in the same run, one long last sample.
//
//   bench_recovery_finish [--size 1920x1080] [--fps 30] [--seconds 6] [--runs-on 1.0] [--rounds 3]
//
// Prints for each way: the time the finish took (median and worst of the
// rounds), the bytes it added, the pictures that hold the stretch, and the
// picture's and the sound's lengths after it, which must end together.
// Then the same movie with one damaged byte, the highest of the third
// fragment's picture sample count, in a run that lists each sample's fields
// and in one that lists none: the finish's time and the process's peak memory
// (each in a process of its own), and the picture kept.

#include "platform/core/FragmentedMovieFinisher.h"
#include "platform/core/FragmentedMovieLayout.h"
#include "platform/core/PixelBuffer.h"
#include "platform/core/SampleBuffer.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"
#include "platform/ffmpeg/RepeatedLastPicture.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvessa;
using Clock = std::chrono::steady_clock;

namespace {

// A moving picture: every frame differs, as a screen being used does.
std::shared_ptr<PixelBuffer> picture(int w, int h, int index)
{
    auto p = PixelBuffer::create(w, h, PixelFormat::BGRA);
    const int side = h / 4;
    const int x0 = (index * 8) % std::max(1, w - side);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = p->baseAddress() + size_t(y) * p->bytesPerRow();
        for (int x = 0; x < w; ++x) {
            const bool square = x >= x0 && x < x0 + side && y >= h / 3 && y < h / 3 + side;
            row[4 * x] = square ? 40 : uint8_t(x * 255 / w);
            row[4 * x + 1] = square ? 200 : uint8_t(y * 255 / h);
            row[4 * x + 2] = square ? 240 : uint8_t((x + y) & 0xff);
            row[4 * x + 3] = 255;
        }
    }
    return p;
}

void appendWhenReady(FFmpegMovieWriter& w, MovieWriter::Input input, const SampleBuffer& sample)
{
    while (!w.isReadyForMoreMediaData(input))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    w.append(input, sample);
}

// A movie as a crash leaves it: `seconds` of pictures, the sound `runsOn`
// seconds past them, never finished.
QByteArray crashedMovie(const QString& path, int w, int h, int fps, double seconds, double runsOn)
{
    MovieWriter::Settings s;
    s.path = path;
    MovieWriter::VideoSettings v;
    v.width = w;
    v.height = h;
    v.expectedFrameRate = fps;
    v.averageBitRate = 8000000;
    v.colorTags = true;
    s.video = v;
    s.audio = MovieWriter::AudioSettings{};
    FFmpegMovieWriter writer(s);
    writer.startWriting();
    const MediaTime start(1000, 1);
    writer.startSession(start);
    int64_t sound = 0;
    const int frames = int(seconds * fps);
    for (int i = 0; i < frames; ++i) {
        appendWhenReady(writer, MovieWriter::Input::Video,
                        SampleBuffer::video(picture(w, h, i), start + MediaTime(i, fps), MediaTime(1, fps)));
        for (; sound + 480 <= int64_t(((i + 1.0) / fps + runsOn) * 48000); sound += 480) {
            SampleBuffer b = SampleBuffer::audio(AudioFormat::floatFormat(48000, 2), 480, start + MediaTime(sound, 48000));
            float* d = b.floatData(0);
            for (int k = 0; k < 480; ++k)
                d[2 * k] = d[2 * k + 1] = 0.25f * float(std::sin(2 * M_PI * 440 * double(sound + k) / 48000));
            appendWhenReady(writer, MovieWriter::Input::Audio, b);
        }
    }
    writer.flushFragment(start + MediaTime(frames, fps));
    for (int i = 0; i < 1000 && MovieProbe::probe(path).seconds < seconds + runsOn - 0.15; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    writer.cancelWriting();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

double track(const QString& path, MovieProbe::Stream::Kind kind)
{
    const MovieProbe::Result r = MovieProbe::probe(path);
    const MovieProbe::Stream* s = r.firstOf(kind);
    return s ? s->seconds : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int w = 1920, h = 1080, fps = 30, rounds = 3;
    double seconds = 6, runsOn = 1.0;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--size")) {
            w = args[i + 1].section(QLatin1Char('x'), 0, 0).toInt();
            h = args[i + 1].section(QLatin1Char('x'), 1, 1).toInt();
        } else if (args[i] == QLatin1String("--fps")) {
            fps = args[i + 1].toInt();
        } else if (args[i] == QLatin1String("--seconds")) {
            seconds = args[i + 1].toDouble();
        } else if (args[i] == QLatin1String("--runs-on")) {
            runsOn = args[i + 1].toDouble();
        } else if (args[i] == QLatin1String("--rounds")) {
            rounds = args[i + 1].toInt();
        }
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("crashed.mov"));
    const QByteArray crashed = crashedMovie(path, w, h, fps, seconds, runsOn);
    std::printf("movie %dx%d %d fps, %.1f s of pictures, sound %.2f s on (as written: picture %.3f s, sound %.3f s), %lld bytes\n",
                w, h, fps, seconds, runsOn, track(path, MovieProbe::Stream::Kind::Video),
                track(path, MovieProbe::Stream::Kind::Audio), static_cast<long long>(crashed.size()));

    for (const bool again : {true, false}) {
        std::vector<double> ms;
        FragmentedMovieFinisher::Result r;
        qint64 size = 0;
        for (int round = 0; round < rounds; ++round) {
            QFile out(path);
            out.open(QIODevice::WriteOnly | QIODevice::Truncate);
            out.write(crashed);
            out.close();
            FragmentedMovieFinisher::Options options;
            if (again)
                options.lastPictureAgain = [&] { return RepeatedLastPicture::encode(path); };
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
            const auto t0 = Clock::now();
            r = FragmentedMovieFinisher::finish(fd, options);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            ::close(fd);
            size = QFile(path).size();
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%-28s finish %.0f ms median, %.0f ms worst; +%lld bytes; held %.3f s in %lld picture(s), "
                    "trimmed %.3f s; after: picture %.3f s, sound %.3f s%s\n",
                    again ? "last picture made again" : "control: one long sample", ms[ms.size() / 2], ms.back(),
                    static_cast<long long>(size - crashed.size()), r.heldSeconds, static_cast<long long>(r.repeatedPictures),
                    r.trimmedSeconds, track(path, MovieProbe::Stream::Kind::Video), track(path, MovieProbe::Stream::Kind::Audio),
                    r.finished ? "" : " (not finished)");
    }

    // One damaged byte in a sample count.
    int64_t countAt = -1;
    if (const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        if (const auto layout = FragmentedMovieLayout::read(fd); layout && layout->firstOf("vide")
                                                                   && layout->firstOf("vide")->runs.size() >= 3)
            countAt = layout->firstOf("vide")->runs[2].countAt;
        ::close(fd);
    }
    // A process of its own starts with the memory of this one: a child that
    // does nothing is the control.
    double baseline = 0;
    if (const pid_t idle = ::fork(); idle == 0) {
        ::_exit(0);
    } else {
        int status = 0;
        rusage usage{};
        ::wait4(idle, &status, 0, &usage);
        baseline = double(usage.ru_maxrss) / 1024;
    }
    for (const bool fields : {true, false}) {
        if (countAt < 0)
            break;
        QByteArray damaged = crashed;
        if (!fields)
            damaged[countAt - 2] = char(damaged[countAt - 2] & 0xf0);
        damaged[countAt] = '\x01';
        QFile out(path);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(damaged);
        out.close();
        std::fflush(stdout);
        const pid_t child = ::fork();
        if (child == 0) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
            const auto t0 = Clock::now();
            const FragmentedMovieFinisher::Result r = FragmentedMovieFinisher::finish(fd);
            std::printf("damaged count, %-17s finish %.0f ms, %s", fields ? "fields listed:" : "no fields listed:",
                        std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                        r.finished ? "finished" : qPrintable(QStringLiteral("not finished (%1)").arg(r.error)));
            std::fflush(stdout);
            ::_exit(0);
        }
        int status = 0;
        rusage usage{};
        ::wait4(child, &status, 0, &usage);
        std::printf("; peak memory %.0f MB (a child doing nothing: %.0f MB)%s; after: picture %.3f s\n",
                    double(usage.ru_maxrss) / 1024, baseline, WIFSIGNALED(status) ? ", ended by a signal" : "",
                    track(path, MovieProbe::Stream::Kind::Video));
    }
    return 0;
}
