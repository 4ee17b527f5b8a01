// Whether a microphone that is not there as the recording starts is in the
// movie once it comes. A private PulseAudio daemon has the stand-in microphone
// (the default input) with a 440 Hz tone played into it. Our engine records on
// the synthetic screen through the real writer, the microphone on as the
// default input, system audio off:
//   "server late": the daemon killed before the start, started again L s into
//   the recording (with the same devices; the tone played again), and N s
//   recorded in all;
//   "control": the daemon up at the start, killed K s in and started again A s
//   later, N s in all.
// Spans are counted on the recording's own clock, so a busy machine stretches
// them rather than cutting them short. With --busy B, B busy processes
// (`yes > /dev/null`) run beside both.
//
//   bench_server_late [--seconds N] [--late L] [--kill K] [--away A] [--busy B]
//                     (defaults 14, 4, 4, 8, 0)
//
// Prints per run: whether the start was refused, the sound's RMS in each
// second of the movie (dB below full scale; "-inf" for digital silence), when
// the daemon came back, the first audible sample after it and the first whole
// second with the tone (RMS above -20 dBFS), and the microphone's gap the
// engine told.

#include "SyntheticBenchEngine.h"
#include "BenchAv.h"
#include "BenchRig.h"
#include "BenchSound.h"

#include "engine/EngineLines.h"
#include "engine/RecorderEngine.h"
#include "platform/pulse/PulseAudioInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include <signal.h>
#include <sys/wait.h>

using namespace corvessa;
using namespace benchrig;

namespace {

// The daemon and the tone played into the microphone, both made again at will.
struct Server {
    QDir dir;
    QString voice;
    Children children;
    std::unique_ptr<QProcess> player;

    bool start()
    {
        if (!startPulse(children, dir))
            return false;
        // The socket a killed daemon left behind is there before the new one
        // answers: the tone is played once it does, and again if it gave up.
        for (int attempt = 0; attempt < 100; ++attempt) {
            QProcess info;
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            if (info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0)
                break;
            spin(0.1);
        }
        for (int attempt = 0; attempt < 20; ++attempt) {
            player = std::make_unique<QProcess>();
            player->start(QStringLiteral("paplay"),
                          {QStringLiteral("--latency-msec=20"), QStringLiteral("--device=mic"), voice});
            if (!player->waitForStarted())
                return false;
            if (!player->waitForFinished(300))
                return true; // playing
        }
        return false;
    }
    // SIGKILL, as a crash: its socket stays behind for the next one.
    void kill()
    {
        if (player) {
            player->kill();
            player->waitForFinished();
            player.reset();
        }
        children.killNow();
    }
    ~Server() { kill(); }
};

struct Figures {
    QString refused;          // the start's error, when it was refused
    std::vector<double> rms;  // dBFS of each second of the movie's sound
    double back = 0;          // the recording's second the daemon came back
    int firstTone = -1;       // the first whole second from `back` on with the tone (RMS above -20 dBFS)
    double firstSound = -1;   // the movie's first audible sample from `back` on, in seconds
    QString gap;              // the microphone's gap line
};

std::optional<Figures> record(Server& server, const QString& movie, double seconds, std::optional<double> late,
                              double killAt, double away)
{
    auto audio = std::make_shared<PulseAudioInput>();
    auto [display, source, engine] = syntheticEngine(640, 360, audio);
    QStringList lines;
    engine->onEvent = [&lines](const QString& line) { lines << line; };
    RecorderEngine::Config config = wholeDisplayConfig(display, 30, movie);
    config.microphoneID = QString(); // the default input
    Figures f;
    if (late)
        server.kill();
    if (auto error = engine->startInner(config)) {
        f.refused = error->message;
        if (late)
            server.start();
        return f;
    }
    const auto recordUntil = [&](double at) {
        while (engine->effectiveSeconds() < at)
            spin(0.05);
    };
    if (late) {
        recordUntil(*late);
        f.back = engine->effectiveSeconds();
        if (!server.start())
            std::fprintf(stderr, "pulseaudio did not come back\n");
    } else {
        recordUntil(killAt);
        server.kill();
        recordUntil(killAt + away);
        f.back = engine->effectiveSeconds();
        if (!server.start())
            std::fprintf(stderr, "pulseaudio did not come back\n");
    }
    recordUntil(seconds);
    const auto path = engine->stop();
    spin(0.2); // the last lines
    if (!path)
        return std::nullopt;
    const QByteArray pcm = soundOf(*path);
    const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
    const size_t n = size_t(pcm.size() / 2);
    for (size_t from = 0; from + kMovieRate <= n; from += kMovieRate) {
        double sum = 0;
        for (size_t i = from; i < from + kMovieRate; ++i)
            sum += double(s[i]) * double(s[i]);
        const double rms = std::sqrt(sum / kMovieRate) / 32768.0;
        f.rms.push_back(rms > 0 ? 20 * std::log10(rms) : -INFINITY);
    }
    for (size_t i = size_t(f.back * kMovieRate); i < n; ++i)
        if (std::abs(int(s[i])) > 100) {
            f.firstSound = double(i) / kMovieRate;
            break;
        }
    for (size_t i = size_t(std::ceil(f.back)); i < f.rms.size(); ++i)
        if (f.rms[i] > -20) {
            f.firstTone = int(i);
            break;
        }
    const QString gap = EngineLines::micGap.prefix();
    for (const QString& line : lines)
        if (line.startsWith(gap))
            f.gap = line;
    return f;
}

void print(const char* name, const Figures& f)
{
    std::printf("%s:\n", name);
    if (!f.refused.isEmpty()) {
        std::printf("  start refused: %s\n", qPrintable(f.refused));
        std::fflush(stdout);
        return;
    }
    std::printf("  start refused: no\n  RMS per second (dBFS):");
    for (double db : f.rms)
        std::isinf(db) ? std::printf(" -inf") : std::printf(" %.1f", db);
    std::printf("\n  server back at: %.1f s\n", f.back);
    if (f.firstSound >= 0)
        std::printf("  first sound after it: at %.2f s (%.2f s after the return)\n", f.firstSound,
                    f.firstSound - f.back);
    else
        std::printf("  first sound after it: none\n");
    if (f.firstTone >= 0)
        std::printf("  first whole second with the tone: [%d, %d)\n", f.firstTone, f.firstTone + 1);
    else
        std::printf("  first whole second with the tone: none\n");
    const auto told = QRegularExpression(QStringLiteral(" ([0-9.]+) s;")).match(f.gap);
    std::printf("  microphone gap told: %s\n", told.hasMatch() ? qPrintable(told.captured(1) + QStringLiteral(" s")) : "-");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 14;
    double late = 4;
    double killAt = 4;
    double away = 8;
    int busy = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == QStringLiteral("--seconds") && value)
            seconds = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--late") && value)
            late = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--kill") && value)
            killAt = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--away") && value)
            away = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--busy") && value)
            busy = args[++i].toInt();
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--late L] [--kill K] [--away A] [--busy B]\n", argv[0]);
            return 2;
        }
    }
    if (!(late >= 1) || !(seconds >= late + 4) || !(killAt >= 1) || !(away >= 1) || !(seconds >= killAt + away + 2)
        || busy < 0) {
        std::fprintf(stderr, "--seconds must leave 4 s after the late start and 2 s after the return\n");
        return 2;
    }

    QTemporaryDir dir;
    Server server;
    server.dir = QDir(dir.path());
    server.voice = server.dir.filePath(QStringLiteral("voice.wav"));
    if (!writeTone(server.voice, 3 * seconds + 60)) {
        std::fprintf(stderr, "the tone could not be written\n");
        return 1;
    }
    if (!server.start()) {
        std::fprintf(stderr, "pulseaudio did not start\n");
        return 1;
    }
    spin(0.5);

    std::printf("microphone (the default input) with the server back %.1f s into %.1f s; control: the server killed "
                "%.1f s in, back %.1f s later; beside %d busy processes\n",
                late, seconds, killAt, away, busy);
    std::fflush(stdout);
    int failures = 0;
    {
        Load load(busy, 0);
        for (const bool isLate : {true, false}) {
            const auto figures = record(server, server.dir.filePath(isLate ? QStringLiteral("late.mov")
                                                                           : QStringLiteral("control.mov")),
                                        seconds, isLate ? std::optional(late) : std::nullopt, killAt, away);
            if (figures)
                print(isLate ? "server late" : "control", *figures);
            else
                ++failures;
            spin(0.5);
        }
    }
    if (failures)
        std::printf("%d recording(s) gave no movie\n", failures);
    return failures ? 1 : 0;
}
