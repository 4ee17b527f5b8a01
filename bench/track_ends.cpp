// Where the sound and the picture end in movies the engine finishes: the
// synthetic screen (a moving pattern) with the synthetic tone microphone
// through the whole engine and the real movie writer, stopped at uneven times,
// at 30 and 60 fps, recording or paused.
//
//   bench_track_ends [--movies N] [--size 640x360]
//
// Prints per movie the picture's and the sound's end as libavformat reads
// them, and the sound's end minus the picture's, twice: with the header's
// length (what players go by) and by the packets alone (what ffprobe, a
// transcode or a concatenation go by, where a fragmented movie's last packet
// counts one picture interval); then how many movies end further apart than
// one picture interval by each, and the spread.

#include "BenchRig.h"
#include "SyntheticBenchEngine.h"
#include "engine/RecorderEngine.h"
#include "platform/ffmpeg/MovieProbe.h"
#include "platform/synthetic/SyntheticAudioInput.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace corvessa;
using benchrig::spin;

namespace {

struct Ends {
    bool ok = false;
    double video = 0;
    double sound = 0;
    double videoPackets = 0;
    double soundPackets = 0;
};

// How far apart the ends are, in ms, counted into the spread and the count.
struct Spread {
    int apart = 0;
    double lo = 1e9;
    double hi = -1e9;

    double add(double video, double sound, int fps)
    {
        const double diff = (sound - video) * 1000;
        lo = std::min(lo, diff);
        hi = std::max(hi, diff);
        if (std::abs(diff) > 1000.0 / fps + 0.5)
            ++apart;
        return diff;
    }
};

Ends recordOne(int width, int height, int fps, double seconds, bool pausedStop)
{
    QTemporaryDir dir;
    auto audio = std::make_shared<SyntheticAudioInput>();
    auto rig = benchrig::syntheticEngine(width, height, audio);
    RecorderEngine::Config config;
    config.target = RecorderEngine::Target::display(rig.display.id);
    config.fps = fps;
    config.microphoneID = QString();
    config.outputURL = dir.filePath(QStringLiteral("ends.mov"));
    if (auto error = rig.engine->startInner(config)) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(error->message));
        return {};
    }
    spin(seconds);
    if (pausedStop) {
        rig.engine->pause();
        spin(0.7);
    }
    const auto path = rig.engine->stop();
    if (!path)
        return {};
    const auto probe = MovieProbe::probe(*path);
    const auto* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
    const auto* sound = probe.firstOf(MovieProbe::Stream::Kind::Audio);
    if (!video || !sound)
        return {};
    return {true, video->seconds, sound->seconds, video->packetSeconds, sound->packetSeconds};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    int movies = 30;
    int width = 640, height = 360;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--movies")) {
            movies = args[i + 1].toInt();
        } else if (args[i] == QStringLiteral("--size")) {
            const QStringList wh = args[i + 1].split(QLatin1Char('x'));
            width = wh.value(0).toInt();
            height = wh.value(1).toInt();
        } else {
            std::fprintf(stderr, "usage: %s [--movies N] [--size WxH]\n", argv[0]);
            return 2;
        }
    }
    if (movies < 1 || width < 16 || height < 16) {
        std::fprintf(stderr, "bad --movies or --size\n");
        return 2;
    }
    int failed = 0;
    Spread byHeader, byPackets;
    std::printf("movie  fps  stop     picture s  sound s  sound-picture ms  by packets: picture s  sound s  sound-picture ms\n");
    for (int i = 0; i < movies; ++i) {
        const int fps = i % 2 ? 60 : 30;
        const bool paused = i % 3 == 2;
        // Uneven lengths, so the stop falls anywhere within a picture and an AAC frame.
        const double seconds = 1.5 + 0.137 * (i % 11) + 0.0113 * i;
        const Ends e = recordOne(width, height, fps, seconds, paused);
        if (!e.ok) {
            ++failed;
            std::printf("%5d  %3d  %-7s  no movie\n", i, fps, paused ? "paused" : "running");
            continue;
        }
        const double diff = byHeader.add(e.video, e.sound, fps);
        const double packetDiff = byPackets.add(e.videoPackets, e.soundPackets, fps);
        std::printf("%5d  %3d  %-7s  %9.4f  %7.4f  %+16.1f              %9.4f  %7.4f  %+16.1f\n", i, fps,
                    paused ? "paused" : "running", e.video, e.sound, diff, e.videoPackets, e.soundPackets, packetDiff);
        std::fflush(stdout);
    }
    std::printf("%d of %d movies end further apart than one picture interval; sound minus picture %+.1f … %+.1f ms; "
                "%d without a movie\n",
                byHeader.apart, movies, byHeader.lo, byHeader.hi, failed);
    std::printf("by the packets alone: %d of %d further apart than one picture interval; sound minus picture %+.1f … "
                "%+.1f ms\n",
                byPackets.apart, movies, byPackets.lo, byPackets.hi);
    return failed == 0 ? 0 : 1;
}
