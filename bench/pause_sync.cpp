// Whether the sound and the picture keep their offset through a pause, at
// every pause tier. A private Xvfb at 1920x1080 shows a moving square; a scene
// (this program with --scene) flashes the screen white for 0.3 s at every
// whole second and plays a 0.1 s beep into the default output of a private
// PulseAudio daemon at the same moments, both timed from the playback clock.
// Each beep tells its second by its pitch, and each flash by a dark column, so
// a beep is paired with its own flash: a sound a second off reads as a second.
// Our engine records it at 30 fps with system audio and the stand-in
// microphone (X11 screen source, PulseAudio input): a segment, then for each
// pause a pause of that length followed by another segment, and saves.
//
//   bench_pause_sync [--segment S] [--pauses P1,P2,...] [--mic] [--latency MS]
//
// Defaults: 10 s segments, pauses of 5 s (instant tier), 15 s (eco tier from
// 10 s on) and 200 s (deep tier from 180 s on, the capture stopped). With
// --mic the beep plays into the stand-in microphone instead of the output.
// --latency sets the beeps' playback buffer (50 ms): with a long one the sink
// renders that far ahead whenever nobody reads its monitor at a short latency,
// and the stand-in microphone, made of that monitor, runs up to that far ahead.
//
// Prints the load, then beep minus flash for each segment (its mean, range,
// and the first flash of the segment; a flash within 0.4 s after a pause,
// which the pause may have cut through, is left out), and for each pause the tier it reached,
// the change of the mean across it and the first flash after it against the
// mean before it; then the lengths of the movie's picture and sound beside the
// recorded time. A change above one picture (34 ms) is marked "OFF"; the
// benchmark then exits 1.

#include "BenchAv.h"
#include "BenchEngine.h"
#include "BenchRig.h"
#include "BenchSound.h"

#include "platform/ffmpeg/MovieProbe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>

// X11 last: its macros clash with names in Qt.
#include "BenchScene.h"

using namespace corvessa;
using namespace benchrig;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr double kBeepSeconds = 0.1;
constexpr double kFlashSeconds = 0.3;
// One picture at 30 fps: what the offset may move across a pause.
constexpr double kTolerance = 0.034;

struct Segment {
    std::vector<double> offsets; // beep - flash, seconds, in movie order
    double mean() const
    {
        return offsets.empty() ? NAN : std::accumulate(offsets.begin(), offsets.end(), 0.0) / double(offsets.size());
    }
};

QString loadText()
{
    double avg[3] = {};
    if (getloadavg(avg, 3) != 3)
        return QStringLiteral("?");
    return QStringLiteral("%1 %2 %3 on %4 CPUs")
        .arg(avg[0], 0, 'f', 2)
        .arg(avg[1], 0, 'f', 2)
        .arg(avg[2], 0, 'f', 2)
        .arg(std::thread::hardware_concurrency());
}

const char* tierOf(const QStringList& lines, int from)
{
    const char* tier = "instant";
    for (int i = from; i < lines.size(); ++i) {
        if (lines[i].startsWith(QStringLiteral("Entered eco tier")))
            tier = "eco";
        else if (lines[i].startsWith(QStringLiteral("Entered deep tier")))
            tier = "deep";
        else if (lines[i].startsWith(QStringLiteral("Resumed")))
            break;
    }
    return tier;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--scene") == 0) {
        const char* sink = std::strcmp(argv[3], "mic") == 0 ? "mic" : "speakers";
        return runFlashScene(kWidth, kHeight, std::atof(argv[2]),
                             beepsInto({sink}, kBeepSeconds, true, std::atoi(argv[4])), kFlashSeconds);
    }

    QCoreApplication app(argc, argv);
    double segment = 10;
    std::vector<double> pauses{5, 15, 200};
    bool mic = false;
    int latencyMs = 50;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--segment") && i + 1 < args.size()) {
            segment = args[++i].toDouble();
        } else if (args[i] == QStringLiteral("--pauses") && i + 1 < args.size()) {
            pauses.clear();
            for (const QString& p : args[++i].split(QLatin1Char(','), Qt::SkipEmptyParts))
                pauses.push_back(p.toDouble());
        } else if (args[i] == QStringLiteral("--mic")) {
            mic = true;
        } else if (args[i] == QStringLiteral("--latency") && i + 1 < args.size()) {
            latencyMs = args[++i].toInt();
        } else {
            std::fprintf(stderr, "usage: %s [--segment S] [--pauses P1,P2,...] [--mic] [--latency MS]\n", argv[0]);
            return 2;
        }
    }
    if (latencyMs < 1) {
        std::fprintf(stderr, "--latency must be at least 1\n");
        return 2;
    }
    if (!(segment >= 4)) {
        std::fprintf(stderr, "--segment must be at least 4\n");
        return 2;
    }

    QTemporaryDir dir;
    const QDir d(dir.path());
    Children children;
    const QString display = startXvfb(children, "1920x1080x24");
    if (display.isEmpty() || !startPulse(children, d))
        return 1;

    const double recordSeconds = segment * double(pauses.size() + 1);
    const double total = recordSeconds + std::accumulate(pauses.begin(), pauses.end(), 0.0);
    startSelf(children, {"--scene", std::to_string(total + 15), mic ? "mic" : "speakers", std::to_string(latencyMs)});
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    std::printf("%dx%d@%d, display %s, the beep into %s with a %d ms buffer; segments of %.0f s around pauses of",
                kWidth, kHeight, kFps, qPrintable(display), mic ? "the stand-in microphone" : "the default output",
                latencyMs, segment);
    for (double p : pauses)
        std::printf(" %.0f s", p);
    std::printf("\nload before: %s\n", qPrintable(loadText()));
    std::fflush(stdout);

    const QString movie = d.filePath(QStringLiteral("engine.mov"));
    auto recording = startEngineRecording(display, kFps, movie);
    if (!recording)
        return 1;
    auto& engine = recording->engine;
    const QStringList& lines = recording->lines;

    // Movie seconds at each pause, and where each pause's lines begin.
    std::vector<double> cuts;
    std::vector<int> pauseLines;
    spin(segment);
    for (double p : pauses) {
        pauseLines.push_back(int(lines.size()));
        engine->pause();
        spin(p);
        cuts.push_back(engine->effectiveSeconds());
        engine->resume();
        spin(segment);
    }
    const auto saved = engine->stop();
    std::printf("load after:  %s\n", qPrintable(loadText()));
    if (!saved) {
        tellNoMovie(lines);
        return 1;
    }
    const double recorded = engine->effectiveSeconds() + 1.0 / kFps;

    const double audioStart = probeStream(*saved, QStringLiteral("a:0"), QStringLiteral("stream=start_time")).toDouble();
    const std::vector<Flash> flashes = flashesOf(*saved, tellSeconds);
    const QByteArray pcm = soundOf(*saved);
    const std::vector<Beep> beeps = tellingBeeps(pcm, audioStart);
    std::vector<Segment> segments(pauses.size() + 1);
    size_t paired = 0;
    for (const Flash& f : flashes) {
        const size_t k = size_t(std::upper_bound(cuts.begin(), cuts.end(), f.time) - cuts.begin());
        // A flash or a beep the pause cut through has no true start in the movie.
        if (k > 0 && f.time - cuts[k - 1] < kFlashSeconds + 0.1)
            continue;
        if (const auto o = beepMinusFlash(f, beeps)) {
            segments[k].offsets.push_back(*o);
            ++paired;
        }
    }
    const auto told = std::count_if(beeps.begin(), beeps.end(), [](const Beep& b) { return b.tells >= 0; });
    std::printf("flashes/beeps found: %zu/%zu (%ld telling their second), paired: %zu\n", flashes.size(),
                beeps.size(), long(told), paired);

    bool off = false;
    for (size_t k = 0; k < segments.size(); ++k) {
        const Segment& s = segments[k];
        if (s.offsets.empty()) {
            std::printf("segment %zu: no pairs\n", k + 1);
            off = true;
            continue;
        }
        const auto [lo, hi] = std::minmax_element(s.offsets.begin(), s.offsets.end());
        std::printf("segment %zu: beep-flash mean %+.1f ms over %zu, range %+.1f..%+.1f ms, first %+.1f ms\n", k + 1,
                    s.mean() * 1000, s.offsets.size(), *lo * 1000, *hi * 1000, s.offsets.front() * 1000);
        if (k == 0)
            continue;
        const Segment& before = segments[k - 1];
        const double change = s.mean() - before.mean();
        const double first = s.offsets.front() - before.mean();
        const bool bad = std::abs(change) > kTolerance || std::abs(first) > kTolerance;
        off = off || bad;
        std::printf("  pause %.0f s (%s tier): mean moved %+.1f ms, first flash after it %+.1f ms from the mean "
                    "before%s\n",
                    pauses[k - 1], tierOf(lines, pauseLines[k - 1]), change * 1000, first * 1000,
                    bad ? "  OFF" : "");
        std::printf("  offsets:");
        for (double o : s.offsets)
            std::printf(" %+.0f", o * 1000);
        std::printf("\n");
    }

    using Kind = MovieProbe::Stream::Kind;
    const MovieProbe::Result probe = MovieProbe::probe(*saved);
    std::printf("recorded time:  %.2f s (%.0f s of segments)\n", recorded, recordSeconds);
    std::printf("video duration: %.2f s\n", streamSeconds(probe, Kind::Video));
    std::printf("sound duration: %.2f s\n", streamSeconds(probe, Kind::Audio));
    const auto stats = engine->stats();
    std::printf("engine counters: written %lld, dropped %lld, repeated %lld\n", (long long)stats.writtenVideo,
                (long long)stats.droppedVideo, (long long)stats.repeatedVideo);
    for (const QString& l : lines)
        if (l.startsWith(QStringLiteral("[audio-sync]")) || l.startsWith(QStringLiteral("Resumed"))
            || l.startsWith(QStringLiteral("Failed to resume")) || l.startsWith(QStringLiteral("No new frames")))
            std::printf("  %s\n", qPrintable(l));
    if (qEnvironmentVariableIsSet("PAUSE_SYNC_KEEP"))
        QFile::copy(*saved, qEnvironmentVariable("PAUSE_SYNC_KEEP") + QStringLiteral("/pause_sync.mov"));
    std::fflush(stdout);
    recording.reset();
    XSetIOErrorHandler(quietIOError);
    return off ? 1 : 0;
}
