#pragma once

// What the benchmarks that pair a picture with a sound share: reading a
// movie's frame times, its flashes and its sound back with ffprobe and ffmpeg,
// and finding the loud onsets in that sound.

#include "BenchRig.h"
#include "BenchTell.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <vector>

namespace benchrig {

constexpr int kMovieRate = 48000;

// One field of the first stream `stream` ("v:0", "a:0") of `movie`, as ffprobe prints it.
inline QByteArray probeStream(const QString& movie, const QString& stream, const QString& entries,
                              bool countFrames = false)
{
    QStringList a{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"), stream};
    if (countFrames)
        a << QStringLiteral("-count_frames");
    a << QStringLiteral("-show_entries") << entries << QStringLiteral("-of") << QStringLiteral("csv=p=0") << movie;
    return run(QStringLiteral("ffprobe"), a).trimmed();
}

// The movie's first sound track as 48 kHz mono 16-bit samples.
inline QByteArray soundOf(const QString& movie)
{
    return run(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie,
                                          QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
                                          QStringLiteral("1"), QStringLiteral("-ar"), QString::number(kMovieRate),
                                          QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
}

// A flash: the time of its first frame, and the second its dark column tells
// (-1 where it shows none).
struct Flash {
    double time = 0;
    int tells = -1;
};

// Flashes among pictures at `pts` whose 32x18 grey thumbnails are `luma`, one
// after the other: the pictures whose mean luma jumps by more than 80 over the
// one before, white flashes. The column a flash tells its second by (one of
// `columns` across) is read two pictures on, once the flash is whole.
inline std::vector<Flash> flashesIn(const std::vector<double>& pts, const QByteArray& luma, int columns = 0)
{
    std::vector<Flash> flashes;
    const int px = 32 * 18;
    const size_t frames = std::min(pts.size(), size_t(luma.size() / px));
    const auto* all = reinterpret_cast<const uint8_t*>(luma.constData());
    double prev = -1;
    for (size_t i = 0; i < frames; ++i) {
        const auto* p = all + i * px;
        const double mean = std::accumulate(p, p + px, 0.0) / px;
        if (prev >= 0 && mean - prev > 80) {
            Flash f{pts[i], -1};
            if (columns > 0) {
                const uint8_t* whole = all + std::min(i + 2, frames - 1) * px;
                std::vector<double> column(size_t(columns), 0.0);
                for (int y = 0; y < 18; ++y)
                    for (int x = 0; x < 32; ++x)
                        column[size_t(x * columns / 32)] += whole[y * 32 + x];
                f.tells = int(std::min_element(column.begin(), column.end()) - column.begin());
            }
            flashes.push_back(f);
        }
        prev = mean;
    }
    return flashes;
}

// The white flashes of the movie's picture (flashesIn).
inline std::vector<Flash> flashesOf(const QString& movie, int columns = 0)
{
    std::vector<double> pts;
    for (const auto& l : probeStream(movie, QStringLiteral("v:0"), QStringLiteral("frame=pts_time")).split('\n'))
        if (!l.trimmed().isEmpty())
            pts.push_back(l.trimmed().toDouble());
    const QByteArray luma = run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie, QStringLiteral("-map"),
         QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-vf"),
         QStringLiteral("scale=32:18,format=gray"), QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
    return flashesIn(pts, luma, columns);
}

inline std::vector<double> flashTimes(const QString& movie)
{
    std::vector<double> times;
    for (const Flash& f : flashesOf(movie))
        times.push_back(f.time);
    return times;
}

// The times (from `start`, the sound's own start) of the first sample above
// `threshold` after at least `quietSeconds` without one.
inline std::vector<double> loudOnsets(const QByteArray& pcm, double start, int threshold, double quietSeconds)
{
    std::vector<double> onsets;
    const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
    const long n = long(pcm.size() / 2);
    const long quiet = long(quietSeconds * kMovieRate);
    long lastLoud = -quiet - 1;
    for (long i = 0; i < n; ++i) {
        if (std::abs(int(s[i])) > threshold) {
            if (i - lastLoud > quiet)
                onsets.push_back(start + double(i) / kMovieRate);
            lastLoud = i;
        }
    }
    return onsets;
}

// A beep of a scene whose beeps tell their second (BenchTell.h): its onset, and
// the second its pitch tells (-1: none read).
struct Beep {
    double time = 0;
    int tells = -1;
};

// The second a beep at `onset` tells by its pitch: zero crossings over 60 ms,
// from 10 ms in.
inline int beepTells(const QByteArray& pcm, double start, double onset)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
    const long n = long(pcm.size() / 2);
    const long from = long((onset - start + 0.01) * kMovieRate);
    const long to = from + long(0.06 * kMovieRate);
    if (from < 1 || to > n)
        return -1;
    int crossings = 0;
    for (long i = from; i < to; ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    return pitchTells(crossings / 2.0 / 0.06);
}

// The beeps of a sound (soundOf) that starts at `start`, each with the second it tells.
inline std::vector<Beep> tellingBeeps(const QByteArray& pcm, double start)
{
    std::vector<Beep> beeps;
    for (double onset : loudOnsets(pcm, start, 2000, 0.3))
        beeps.push_back({onset, beepTells(pcm, start, onset)});
    return beeps;
}

// The beep that tells the flash's second nearest to it, less the flash; none
// where no beep tells it within half the seconds told.
inline std::optional<double> beepMinusFlash(const Flash& flash, const std::vector<Beep>& beeps)
{
    std::optional<double> best;
    for (const Beep& b : beeps)
        if (flash.tells >= 0 && b.tells == flash.tells && (!best || std::abs(b.time - flash.time) < std::abs(*best)))
            best = b.time - flash.time;
    if (best && std::abs(*best) < tellSeconds / 2.0)
        return best;
    return std::nullopt;
}

// For each flash, the nearest onset minus the flash, where one lies within `within` seconds.
inline std::vector<double> onsetMinusFlash(const std::vector<double>& flashes, const std::vector<double>& onsets,
                                           double within)
{
    std::vector<double> offsets;
    for (double f : flashes) {
        double best = 1e9;
        for (double o : onsets)
            if (std::abs(o - f) < std::abs(best))
                best = o - f;
        if (std::abs(best) < within)
            offsets.push_back(best);
    }
    return offsets;
}

// Seconds from the movie's first frame to its first audible sample (above
// -50 dBFS: more than digital silence and the encoder's rounding); negative
// when the movie has no sound at all.
inline double firstSoundAfterFirstFrame(const QString& movie)
{
    const QByteArray pcm = soundOf(movie);
    const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
    const size_t n = size_t(pcm.size() / 2);
    for (size_t i = 0; i < n; ++i)
        if (std::abs(int(s[i])) > 100)
            return probeStream(movie, QStringLiteral("a:0"), QStringLiteral("stream=start_time")).toDouble()
                + double(i) / kMovieRate
                - probeStream(movie, QStringLiteral("v:0"), QStringLiteral("stream=start_time")).toDouble();
    return -1;
}

// A 16-bit stereo WAV of a 440 Hz tone at half scale, `secs` long.
inline bool writeTone(const QString& path, double secs)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const uint32_t frames = uint32_t(secs * kMovieRate);
    const uint32_t bytes = frames * 4;
    auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF");
    u32(36 + bytes);
    f.write("WAVEfmt ");
    u32(16), u16(1), u16(2), u32(kMovieRate), u32(kMovieRate * 4), u16(4), u16(16);
    f.write("data");
    u32(bytes);
    std::vector<int16_t> pcm(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i)
        pcm[2 * i] = pcm[2 * i + 1] = int16_t(16384 * std::sin(2 * M_PI * 440 * i / kMovieRate));
    return f.write(reinterpret_cast<const char*>(pcm.data()), qint64(pcm.size() * 2)) == qint64(pcm.size() * 2);
}

} // namespace benchrig
