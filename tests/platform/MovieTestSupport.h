#pragma once

#include "platform/core/AudioFormat.h"
#include "platform/core/MediaTime.h"
#include "platform/MovieWriter.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"
#include "platform/core/PixelBuffer.h"
#include "platform/core/SampleBuffer.h"
#include "support/Artifacts.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <algorithm>
#include <vector>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace corvessa::test {

// Where a test keeps its movies: $CORVESSA_TEST_ARTIFACTS/<name>/<test> when
// set, so a reviewer can look at them (one folder per test and parameter: tests
// run side by side never share one), emptied as the test starts, else a
// temporary folder removed afterwards.
class MovieFolder {
public:
    explicit MovieFolder(const QString& name)
    {
        const QString root = qEnvironmentVariable("CORVESSA_TEST_ARTIFACTS");
        if (!root.isEmpty()) {
            m_path = QDir(root).filePath(name + QLatin1Char('/') + Artifacts::testName());
            // Afresh each run: what an earlier run left would take the names
            // this one renames its files to.
            QDir(m_path).removeRecursively();
            QDir().mkpath(m_path);
        } else {
            m_temp = std::make_unique<QTemporaryDir>();
            m_path = m_temp->path();
        }
    }
    QString file(const QString& name) const { return QDir(m_path).filePath(name); }
    QString path() const { return m_path; }

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    QString m_path;
};

// A source time far from zero, like the host clock's.
// The sound ends on the whole AAC frame nearest the movie's end, the last
// picture held to it where the sound ends later: this far from the end at most.
constexpr double kHalfAacFrame = 512.0 / 48000;

inline MediaTime hostBase()
{
    return MediaTime(int64_t(5000) * 1000000000, 1000000000);
}

inline MediaTime seconds(double s)
{
    return MediaTime::fromSeconds(s);
}

// A picture that changes every frame: a grey ramp with a square moving across it.
inline PixelBufferRef testPicture(int w, int h, PixelFormat format, int index)
{
    auto bgra = PixelBuffer::create(w, h, PixelFormat::BGRA);
    const int side = std::max(2, h / 4);
    const int x0 = (index * 4) % std::max(1, w - side);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bgra->baseAddress() + size_t(y) * bgra->bytesPerRow();
        for (int x = 0; x < w; ++x) {
            const bool inSquare = x >= x0 && x < x0 + side && y >= h / 3 && y < h / 3 + side;
            row[4 * x + 0] = inSquare ? 40 : uint8_t(x * 255 / std::max(1, w - 1));
            row[4 * x + 1] = inSquare ? 200 : uint8_t(y * 255 / std::max(1, h - 1));
            row[4 * x + 2] = inSquare ? 240 : 128;
            row[4 * x + 3] = 255;
        }
    }
    if (format == PixelFormat::BGRA)
        return bgra;
    // NV12 video range, BT.709, from the same picture.
    auto nv12 = PixelBuffer::create(w, h, PixelFormat::NV12VideoRange);
    auto Y = [](double r, double g, double b) { return 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255; };
    for (int y = 0; y < h; ++y) {
        const uint8_t* in = bgra->baseAddress() + size_t(y) * bgra->bytesPerRow();
        uint8_t* out = nv12->baseAddress(0) + size_t(y) * nv12->bytesPerRow(0);
        for (int x = 0; x < w; ++x)
            out[x] = uint8_t(std::lround(Y(in[4 * x + 2], in[4 * x + 1], in[4 * x])));
    }
    for (int y = 0; y < h / 2; ++y) {
        const uint8_t* in = bgra->baseAddress() + size_t(2 * y) * bgra->bytesPerRow();
        uint8_t* out = nv12->baseAddress(1) + size_t(y) * nv12->bytesPerRow(1);
        for (int x = 0; x < w / 2; ++x) {
            const double r = in[8 * x + 2], g = in[8 * x + 1], b = in[8 * x];
            const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            out[2 * x] = uint8_t(std::lround(128 + 224 * (b - luma) / 1.8556 / 255));
            out[2 * x + 1] = uint8_t(std::lround(128 + 224 * (r - luma) / 1.5748 / 255));
        }
    }
    return nv12;
}

// Interleaved float stereo at 48 kHz: a 440 Hz tone, continuous across pieces.
inline SampleBuffer tone(int64_t firstFrame, size_t frames, MediaTime pts, int rate = 48000, int channels = 2)
{
    SampleBuffer b = SampleBuffer::audio(AudioFormat::floatFormat(rate, channels), frames, pts);
    float* d = b.floatData(0);
    for (size_t i = 0; i < frames; ++i) {
        const float v = 0.25f * float(std::sin(2 * M_PI * 440 * double(firstFrame + int64_t(i)) / rate));
        for (int c = 0; c < channels; ++c)
            d[i * size_t(channels) + size_t(c)] = v;
    }
    return b;
}

// Waits for finishWriting's completion; false after the timeout.
// A writer's error message, for failure messages; empty when there is none.
inline std::string writerError(const MovieWriter& writer)
{
    return writer.error().value_or(RecorderError{}).message.toStdString();
}

inline bool finishAndWait(MovieWriter& writer, std::chrono::seconds timeout = std::chrono::seconds(60))
{
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    writer.finishWriting([done] { done->set_value(); });
    return future.wait_for(timeout) == std::future_status::ready;
}

// Appends, waiting while the input is busy.
inline bool appendWhenReady(MovieWriter& writer, MovieWriter::Input input, const SampleBuffer& sample)
{
    for (int i = 0; i < 20000 && !writer.isReadyForMoreMediaData(input); ++i) {
        if (writer.status() != MovieWriter::Status::Writing)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return writer.append(input, sample);
}

// Appends the tone (`tone`) from its sample `done` up to `until`, in 10 ms
// pieces at their times from `start`, advancing `done`; false at the first
// piece the writer did not take.
inline bool appendToneUntil(MovieWriter& writer, int64_t& done, int64_t until, MediaTime start)
{
    while (done < until) {
        const size_t n = size_t(std::min<int64_t>(480, until - done));
        if (!appendWhenReady(writer, MovieWriter::Input::Audio, tone(done, n, start + MediaTime(done, 48000))))
            return false;
        done += int64_t(n);
    }
    return true;
}

// The mean difference of two pictures' grey levels (one byte a pixel); 255
// where they differ in size or are empty.
inline double meanDifference(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size() || a.isEmpty())
        return 255;
    double sum = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        sum += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
    return sum / double(a.size());
}

// How often a four-character box type occurs in the file (a rough count of
// fragments when asked for "moof").
inline int countBoxes(const QString& path, const char* type)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    return int(f.readAll().count(QByteArray(type)));
}

// ffprobe's JSON for a file (streams and format), or an empty object.
inline QJsonObject ffprobe(const QString& path, const QStringList& extra = {})
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (exe.isEmpty())
        return {};
    QProcess p;
    p.start(exe, QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-of"), QStringLiteral("json"),
                             QStringLiteral("-show_streams"), QStringLiteral("-show_format")}
                     + extra + QStringList{path});
    if (!p.waitForFinished(60000))
        return {};
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// The movie's first sound track decoded by ffmpeg to 16-bit mono at `rate`;
// nothing when it cannot be.
inline std::optional<QByteArray> monoSound(const QString& path, int rate, int timeoutMs = 120000)
{
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-map"),
             QStringLiteral("0:a:0"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
             QString::number(rate), QStringLiteral("-f"), QStringLiteral("s16le"), QStringLiteral("-")});
    if (!p.waitForFinished(timeoutMs) || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

// The longest stretch of the movie's sound, from `from` seconds of the track
// to `tail` seconds before its end, whose samples all stay below -50 dBFS;
// nothing when the track cannot be decoded.
inline std::optional<double> longestSilence(const QString& path, double from, double tail)
{
    constexpr int rate = 48000;
    const std::optional<QByteArray> sound = monoSound(path, rate);
    if (!sound)
        return std::nullopt;
    const QByteArray& pcm = *sound;
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    qsizetype longest = 0, run = 0;
    for (qsizetype i = qsizetype(from * rate); i < count - qsizetype(tail * rate); ++i) {
        run = std::abs(int(samples[i])) < 100 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return double(longest) / rate;
}

inline MovieWriter::Settings movieSettings(const QString& path, int w, int h, int fps, bool audio = true)
{
    MovieWriter::Settings s;
    s.path = path;
    MovieWriter::VideoSettings v;
    v.width = w;
    v.height = h;
    v.expectedFrameRate = fps;
    v.averageBitRate = 1000000;
    v.colorTags = true;
    s.video = v;
    if (audio)
        s.audio = MovieWriter::AudioSettings{};
    return s;
}

// The length GStreamer reads (from the header, as its players do), or none
// where gst-discoverer-1.0 is not installed or reads none.
inline std::optional<double> gstreamerSeconds(const QString& path)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("gst-discoverer-1.0"));
    if (exe.isEmpty())
        return std::nullopt;
    QProcess p;
    p.start(exe, {path});
    if (!p.waitForFinished(60000))
        return std::nullopt;
    // "Duration: 0:00:03.947000000"
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const qsizetype at = out.indexOf(QStringLiteral("Duration: "));
    if (at < 0)
        return std::nullopt;
    const QStringList hms = out.mid(at + 10).section(QLatin1Char('\n'), 0, 0).trimmed().split(QLatin1Char(':'));
    if (hms.size() != 3)
        return std::nullopt;
    return hms[0].toDouble() * 3600 + hms[1].toDouble() * 60 + hms[2].toDouble();
}

// How far the recorder's sound runs behind its picture: it is mixed up to
// 350 ms behind real time, so a crash leaves the picture that much ahead.
constexpr double kCrashSoundLag = 0.35;

// A movie as a crash leaves it at `path`: `seconds` of 160x120 pictures at 30
// fps with a tone, in fragments, never finished, the sound `soundLag` seconds
// behind the picture (ahead of it when negative). (A cancelled writer leaves
// its file as it is, its unfinished fragment dropped, as a killed process does.)
// The same with the writer's `settings` (their path, size and frame rate).
inline void crashedMovie(const MovieWriter::Settings& settings, double seconds, double soundLag = kCrashSoundLag)
{
    FFmpegMovieWriter w(settings);
    EXPECT_TRUE(w.startWriting());
    const MediaTime start = hostBase();
    w.startSession(start);
    const int fps = settings.video->expectedFrameRate;
    int64_t sound = 0;
    for (int i = 0; i < int(seconds * fps); ++i) {
        appendWhenReady(w, MovieWriter::Input::Video,
                        *MediaTime::image(testPicture(settings.video->width, settings.video->height, PixelFormat::BGRA, i),
                                          start + MediaTime(i, fps), MediaTime(1, fps)));
        const auto until = int64_t(std::max(0.0, double(i + 1) / fps - soundLag) * 48000);
        for (; sound + 480 <= until; sound += 480)
            appendWhenReady(w, MovieWriter::Input::Audio, tone(sound, 480, start + MediaTime(sound, 48000)));
    }
    // Everything handed over is written out, as time passing before a crash does.
    w.flushFragment(start + MediaTime(int64_t(seconds * fps), fps));
    // All but what the sound's encoder still holds (64 ms at most).
    const double written = seconds - std::min(0.0, soundLag + 0.07);
    for (int i = 0; i < 500 && MovieProbe::probe(settings.path).seconds < written - 0.05; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    w.cancelWriting();
}

inline void crashedMovie(const QString& path, double seconds = 3.5, double soundLag = kCrashSoundLag)
{
    crashedMovie(movieSettings(path, 160, 120, 30), seconds, soundLag);
}

// Where each kind of track ends as ffprobe reads its packets: the latest pts
// plus duration, in seconds, as a transcode or a concatenation takes them,
// whatever the header says; -1 for a kind it finds no packet of.
struct PacketEnds {
    double video = -1;
    double audio = -1;
    int videoPackets = 0;
};

inline PacketEnds packetEnds(const QString& path)
{
    PacketEnds ends;
    const QJsonArray packets = ffprobe(path, {QStringLiteral("-show_packets")}).value(QStringLiteral("packets")).toArray();
    for (const QJsonValue& v : packets) {
        const QJsonObject p = v.toObject();
        const double end = p.value(QStringLiteral("pts_time")).toString().toDouble()
                           + p.value(QStringLiteral("duration_time")).toString().toDouble();
        const QString kind = p.value(QStringLiteral("codec_type")).toString();
        if (kind == QStringLiteral("video")) {
            ends.video = std::max(ends.video, end);
            ++ends.videoPackets;
        } else if (kind == QStringLiteral("audio")) {
            ends.audio = std::max(ends.audio, end);
        }
    }
    return ends;
}

// The picture ffmpeg gives first when told to start at `where` ("-ss 3.2",
// "-sseof -0.2"), in grey levels; empty when it gives none.
inline QByteArray pictureFrom(const QString& path, const QStringList& where)
{
    QProcess p;
    p.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
            QStringList{QStringLiteral("-v"), QStringLiteral("error")} + where
                + QStringList{QStringLiteral("-i"), path, QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-f"),
                              QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"), QStringLiteral("gray"), QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    return p.readAllStandardOutput();
}

// The presentation times of the movie's pictures as ffprobe reads its
// packets, in seconds, in order.
inline std::vector<double> picturePacketTimes(const QString& path)
{
    std::vector<double> times;
    const QJsonArray packets =
        ffprobe(path, {QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-show_packets")})
            .value(QStringLiteral("packets"))
            .toArray();
    for (const QJsonValue& v : packets)
        times.push_back(v.toObject().value(QStringLiteral("pts_time")).toString().toDouble());
    std::sort(times.begin(), times.end());
    return times;
}

// The pictures that hold the last one from `lastPicture` (seconds) to `end`
// stand on its frame grid, `interval` apart, but for the last, which lasts
// one interval to the end and comes at least half an interval after the one
// before; a conversion to the frame rate keeps them in order.
inline void expectHeldOnTheGrid(const QString& path, double lastPicture, double interval, double end)
{
    const std::vector<double> times = picturePacketTimes(path);
    std::vector<double> held;
    for (const double t : times) {
        if (t > lastPicture + 1e-4)
            held.push_back(t);
    }
    ASSERT_GE(held.size(), 1u) << "held by copies";
    double previous = lastPicture;
    for (size_t i = 0; i + 1 < held.size(); ++i) {
        EXPECT_NEAR(held[i] - previous, interval, 2e-5) << "copy " << i << " at " << held[i];
        previous = held[i];
    }
    EXPECT_NEAR(held.back(), end - interval, 1e-4) << "the last lasts one interval to the end";
    EXPECT_GE(held.back() - previous, interval / 2 - 1e-4) << "at least half an interval after the one before";
}

} // namespace corvessa::test
