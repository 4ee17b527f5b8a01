// Whether the camera bubble stays in every picture of a long recording, and
// whether its sound keeps to its picture from the start to the end. A private
// Xvfb at 1920x1080 shows a moving square; a scene (this program with --scene)
// flashes the screen white for 0.3 s at every whole second and plays a 0.1 s
// beep into the default output of a private PulseAudio at the same moments,
// both on the playback clock, each beep telling its second by its pitch and
// each flash by a dark column (as bench_pause_sync's). The synthetic camera
// (720p at 15 fps, as a new user's camera is set) runs through the camera
// capture into the bubble, a 250-point square at the bottom right, which our
// engine composites into a 30-fps recording with system audio and the
// stand-in microphone.
//
//   bench_bubble_sync [--minutes M] [--build SOURCE] [--keep DIR]
//
// Defaults: 30 minutes, no load of its own. --build SOURCE builds the project
// in SOURCE (a clone of this repository) from clean with 8 compilers, again
// and again, without the compiler cache, for the whole recording; the load is
// sampled every 10 s. --keep DIR copies the movie there.
//
// Prints the load, then the pictures without the bubble (the camera's green
// missing at the bubble's centre) and their longest stretch, the engine's own
// counts (frames drawn with their camera picture, with the last one because
// theirs came late, without any), then beep minus flash over the first and the
// last minute (median, mean, and the pairs more than 100 ms from the median: a
// scene starved at loads of 50 and more plays or draws a mark late), its
// median per five minutes and its drift per minute (least squares through each
// minute's median); then the movie's picture and sound lengths. A picture
// without the bubble, or a median at the start or the end more than one
// picture (34 ms) from zero, is marked "OFF".

#include "BenchAv.h"
#include "BenchEngine.h"
#include "BenchRig.h"
#include "BenchSound.h"

#include "capture/CameraCapture.h"
#include "capture/CameraOverlayState.h"
#include "engine/CameraCaptureFeed.h"
#include "platform/ffmpeg/MovieProbe.h"
#include "platform/synthetic/SyntheticCameraService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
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
#include <tuple>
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
// One picture at 30 fps: how far from zero the offset may lie.
constexpr double kTolerance = 0.034;
// The bubble: points from the display's bottom-left corner, y upwards.
constexpr double kBubbleX = 1620;
constexpr double kBubbleY = 40;
constexpr double kBubbleSide = 250;
// The square read at its centre, in movie pixels, and the cells it is read in.
constexpr int kProbe = 100;
constexpr int kCells = 4;

struct LoadRange {
    double low = 1e9;
    double high = 0;
    void add(double l)
    {
        if (l < 0)
            return;
        low = std::min(low, l);
        high = std::max(high, l);
    }
};

// Whether a probe of the bubble's centre (kCells x kCells RGB) shows the
// camera: most of its cells the camera's green (the pattern's counter and
// bar may cover some), which the scene's grey, white, black and blue never are.
bool showsCamera(const uint8_t* rgb)
{
    int green = 0;
    for (int i = 0; i < kCells * kCells; ++i) {
        const int r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        green += g > r + 60 && g > b + 30;
    }
    return green * 2 > kCells * kCells;
}

// The video's packet times, in order (reading them decodes nothing).
std::vector<double> pictureTimes(const QString& movie)
{
    std::vector<double> pts;
    for (const auto& l : probeStream(movie, QStringLiteral("v:0"), QStringLiteral("packet=pts_time")).split('\n'))
        if (!l.trimmed().isEmpty())
            pts.push_back(l.trimmed().toDouble());
    std::sort(pts.begin(), pts.end());
    return pts;
}

// One decode of the movie into its 32x18 grey thumbnails (for the flashes)
// and the probe of the bubble's centre, written to `luma` and `probe`.
bool decodeThumbnails(const QString& movie, const QString& luma, const QString& probe)
{
    const int cx = int(kBubbleX + kBubbleSide / 2);
    const int cy = int(kHeight - kBubbleY - kBubbleSide / 2);
    const QString graph = QStringLiteral("[0:v:0]split=2[a][b];[a]scale=32:18,format=gray[g];"
                                         "[b]crop=%1:%1:%2:%3,scale=%4:%4,format=rgb24[c]")
                              .arg(kProbe)
                              .arg(cx - kProbe / 2)
                              .arg(cy - kProbe / 2)
                              .arg(kCells);
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), movie,
             QStringLiteral("-filter_complex"), graph, QStringLiteral("-map"), QStringLiteral("[g]"),
             QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("rawvideo"),
             luma, QStringLiteral("-map"), QStringLiteral("[c]"), QStringLiteral("-fps_mode"),
             QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("rawvideo"), probe});
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "ffmpeg: %s\n", p.readAllStandardError().constData());
    return p.exitCode() == 0;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Least-squares slope of y over x.
double slope(const std::vector<std::pair<double, double>>& xy)
{
    if (xy.size() < 2)
        return NAN;
    double sx = 0, sy = 0;
    for (const auto& [x, y] : xy)
        sx += x, sy += y;
    const double mx = sx / double(xy.size()), my = sy / double(xy.size());
    double num = 0, den = 0;
    for (const auto& [x, y] : xy)
        num += (x - mx) * (y - my), den += (x - mx) * (x - mx);
    return den > 0 ? num / den : NAN;
}

// The offsets of the pairs with from <= time < to, sorted.
std::vector<double> offsetsIn(const std::vector<std::pair<double, double>>& pairs, double from, double to)
{
    std::vector<double> in;
    for (const auto& [t, o] : pairs)
        if (t >= from && t < to)
            in.push_back(o);
    std::sort(in.begin(), in.end());
    return in;
}

double median(const std::vector<double>& sorted)
{
    if (sorted.empty())
        return NAN;
    const size_t m = sorted.size() / 2;
    return sorted.size() % 2 ? sorted[m] : (sorted[m - 1] + sorted[m]) / 2;
}

// How many lie more than 100 ms from `centre`: pairs a starved scene played or
// drew late (at loads of 50 and more, a second or more off).
size_t far(const std::vector<double>& offsets, double centre)
{
    return size_t(std::count_if(offsets.begin(), offsets.end(), [&](double o) { return std::abs(o - centre) > 0.1; }));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--scene") == 0)
        return runFlashScene(kWidth, kHeight, std::atof(argv[2]), beepsInto({"speakers"}, kBeepSeconds, true),
                             kFlashSeconds);

    QCoreApplication app(argc, argv);
    double minutes = 30;
    QString buildSource;
    QString keep;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--minutes") && i + 1 < args.size()) {
            minutes = args[++i].toDouble();
        } else if (args[i] == QStringLiteral("--build") && i + 1 < args.size()) {
            buildSource = args[++i];
        } else if (args[i] == QStringLiteral("--keep") && i + 1 < args.size()) {
            keep = args[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--minutes M] [--build SOURCE] [--keep DIR]\n", argv[0]);
            return 2;
        }
    }
    if (!(minutes >= 0.5)) {
        std::fprintf(stderr, "--minutes must be at least 0.5\n");
        return 2;
    }
    const double recordSeconds = minutes * 60;

    QTemporaryDir dir;
    const QDir d(dir.path());
    Children children;
    const QString display = startXvfb(children, "1920x1080x24");
    if (display.isEmpty() || !startPulse(children, d))
        return 1;
    std::optional<BuildLoad> build;
    if (!buildSource.isEmpty()) {
        build.emplace(buildSource, d.filePath(QStringLiteral("load-build")), 8, d.filePath(QStringLiteral("build.log")));
        if (!build->started()) {
            std::fprintf(stderr, "the build could not be started\n");
            return 1;
        }
    }
    startSelf(children, {"--scene", std::to_string(recordSeconds + 30)});

    auto service = std::make_shared<SyntheticCameraService>();
    auto capture = CameraCapture::create(service);
    capture->start(SyntheticCameraService::defaultDevice().id, 720, 15, false);
    const std::shared_ptr<CameraOverlayState> overlay = capture->overlay();
    for (int i = 0; i < 500 && overlay->frameCount() == 0; ++i)
        spin(0.02);
    if (overlay->frameCount() == 0) {
        std::fprintf(stderr, "the camera gave no picture\n");
        return 1;
    }
    CameraOverlayState::Layout bubble;
    bubble.frame = GlobalRect(kBubbleX, kBubbleY, kBubbleSide, kBubbleSide);
    bubble.shape = 2;
    bubble.radius = 0.12;
    bubble.visible = true;
    overlay->setBubble(bubble);
    spin(2.5);

    std::printf("%dx%d@%d, display %s, camera 720p at 15 fps in a %.0f-point bubble, the beep into the default "
                "output; %.1f minutes%s\n",
                kWidth, kHeight, kFps, qPrintable(display), kBubbleSide, minutes,
                build ? qPrintable(QStringLiteral(" beside a -j8 build of %1 from clean, again and again").arg(buildSource))
                      : "");
    LoadRange load;
    load.add(loadAverage());
    std::printf("load before: %.2f\n", loadAverage());
    std::fflush(stdout);

    const QString movie = d.filePath(QStringLiteral("bubble.mov"));
    auto recording = startEngineRecording(display, kFps, movie, std::nullopt, 0, [&](RecorderEngine::Config& c) {
        c.camera = std::make_shared<CameraCaptureFeed>(capture);
        c.cameraOverlay = overlay;
        c.cameraFPS = 15;
    });
    if (!recording)
        return 1;
    auto& engine = recording->engine;
    const QStringList& lines = recording->lines;

    std::vector<std::pair<double, double>> loads; // minute, load
    const auto begun = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - begun).count(); };
    while (elapsed() < recordSeconds) {
        spin(std::min(10.0, recordSeconds - elapsed()));
        load.add(loadAverage());
        loads.emplace_back(elapsed() / 60, loadAverage());
    }
    const auto saved = engine->stop();
    const auto stats = engine->stats();
    build.reset();
    std::printf("load during: %.1f-%.1f (sampled every 10 s); after: %.2f\n", load.low, load.high, loadAverage());
    std::printf("  per 5 minutes:");
    for (double m = 0; m < minutes; m += 5) {
        LoadRange part;
        for (const auto& [at, l] : loads)
            if (at >= m && at < m + 5)
                part.add(l);
        if (part.high > 0)
            std::printf(" %.0f-%.0f", part.low, part.high);
    }
    std::printf("\n");
    capture->stop();
    if (!saved) {
        tellNoMovie(lines);
        return 1;
    }
    if (!keep.isEmpty()) {
        const QString kept = QDir(keep).filePath(QStringLiteral("bubble_sync.mov"));
        QFile::remove(kept);
        QFile::copy(*saved, kept);
    }
    std::fflush(stdout);

    // The bubble in each picture.
    const std::vector<double> pts = pictureTimes(*saved);
    const QString lumaFile = d.filePath(QStringLiteral("luma.raw"));
    const QString probeFile = d.filePath(QStringLiteral("probe.raw"));
    if (!decodeThumbnails(*saved, lumaFile, probeFile))
        return 1;
    const QByteArray luma = readAll(lumaFile);
    const QByteArray probe = readAll(probeFile);
    const size_t probeBytes = size_t(3 * kCells * kCells);
    const size_t pictures = std::min(pts.size(), size_t(probe.size()) / probeBytes);
    size_t bare = 0;
    double longest = 0;
    double stretchFrom = -1;
    size_t stretches = 0;
    for (size_t i = 0; i < pictures; ++i) {
        const bool shown = showsCamera(reinterpret_cast<const uint8_t*>(probe.constData()) + i * probeBytes);
        if (!shown) {
            ++bare;
            if (stretchFrom < 0) {
                stretchFrom = pts[i];
                ++stretches;
            }
            const double until = i + 1 < pts.size() ? pts[i + 1] : pts[i] + 1.0 / kFps;
            longest = std::max(longest, until - stretchFrom);
        } else {
            stretchFrom = -1;
        }
    }
    const bool bubbleOff = bare > 0 || pictures == 0;
    std::printf("pictures: %zu; without the bubble: %zu (%.2f %%) in %zu stretches, the longest %.2f s%s\n", pictures,
                bare, pictures ? 100.0 * double(bare) / double(pictures) : 0.0, stretches, longest,
                bubbleOff ? "  OFF" : "");
    std::printf("engine: frames with their camera picture %lld, with the last one (theirs late) %lld, without any "
                "%lld; written %lld, dropped %lld, repeated %lld, lost %lld\n",
                (long long)stats.cameraMatched, (long long)stats.cameraLate, (long long)stats.cameraMissing,
                (long long)stats.writtenVideo, (long long)stats.droppedVideo, (long long)stats.repeatedVideo,
                (long long)stats.lostVideo);

    // Beep minus flash through the recording.
    const std::vector<Flash> flashes = flashesIn(pts, luma, tellSeconds);
    const double audioStart = probeStream(*saved, QStringLiteral("a:0"), QStringLiteral("stream=start_time")).toDouble();
    const std::vector<Beep> beeps = tellingBeeps(soundOf(*saved), audioStart);
    std::vector<std::pair<double, double>> pairs; // flash time, beep - flash
    for (const Flash& f : flashes)
        if (const auto o = beepMinusFlash(f, beeps))
            pairs.emplace_back(f.time, *o);
    std::printf("flashes/beeps found: %zu/%zu, paired: %zu\n", flashes.size(), beeps.size(), pairs.size());
    const double end = pictures ? pts[pictures - 1] : 0;
    bool syncOff = pairs.empty();
    for (const auto& [name, from, to] :
         {std::tuple{"first minute", 0.0, 60.0}, std::tuple{"last minute", end - 60, end + 1}}) {
        const std::vector<double> in = offsetsIn(pairs, from, to);
        if (in.empty()) {
            syncOff = true;
            std::printf("%s: no pairs  OFF\n", name);
            continue;
        }
        const double mid = median(in);
        const bool off = std::abs(mid) > kTolerance;
        syncOff = syncOff || off;
        std::printf("%s: beep-flash median %+.1f ms over %zu (mean %+.1f ms), %zu more than 100 ms from it, range "
                    "%+.1f..%+.1f ms%s\n",
                    name, mid * 1000, in.size(), std::accumulate(in.begin(), in.end(), 0.0) / double(in.size()) * 1000,
                    far(in, mid), in.front() * 1000, in.back() * 1000, off ? "  OFF" : "");
    }
    // The drift: a line through the medians of each minute.
    std::vector<std::pair<double, double>> perMinute;
    std::printf("  median per 5 minutes:");
    for (double m = 0; m * 60 < end; m += 1) {
        const std::vector<double> in = offsetsIn(pairs, m * 60, (m + 1) * 60);
        if (!in.empty())
            perMinute.emplace_back(m, median(in));
        if (int(m) % 5 == 0) {
            const std::vector<double> five = offsetsIn(pairs, m * 60, (m + 5) * 60);
            if (!five.empty())
                std::printf(" %+.0f", median(five) * 1000);
        }
    }
    std::printf(" ms\n  drift: %+.2f ms a minute (least squares through each minute's median)\n",
                slope(perMinute) * 1000);
    std::printf("  each minute, median ms/pairs/more than 100 ms from it:");
    for (double m = 0; m * 60 < end; m += 1) {
        const std::vector<double> in = offsetsIn(pairs, m * 60, (m + 1) * 60);
        if (!in.empty())
            std::printf(" %+.0f/%zu/%zu", median(in) * 1000, in.size(), far(in, median(in)));
    }
    std::printf("\n");

    using Kind = MovieProbe::Stream::Kind;
    const MovieProbe::Result probed = MovieProbe::probe(*saved);
    std::printf("recorded time:  %.2f s\n", engine->effectiveSeconds() + 1.0 / kFps);
    std::printf("video duration: %.2f s\n", streamSeconds(probed, Kind::Video));
    std::printf("sound duration: %.2f s\n", streamSeconds(probed, Kind::Audio));
    QString lastSync;
    for (const QString& l : lines) {
        if (l.startsWith(QStringLiteral("[video-sync]")))
            lastSync = l;
        else if (l.startsWith(QStringLiteral("[audio-sync]")) || l.contains(QStringLiteral("missing from")))
            std::printf("  %s\n", qPrintable(l));
    }
    if (!lastSync.isEmpty())
        std::printf("  %s\n", qPrintable(lastSync));
    std::fflush(stdout);
    recording.reset();
    XSetIOErrorHandler(quietIOError);
    return bubbleOff || syncOff ? 1 : 0;
}
