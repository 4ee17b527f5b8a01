// Whether a source that is not there as Record is pressed joins the recording
// once it comes, tried as a user would: the whole program on a private Xvfb
// with openbox and a private PulseAudio (BenchRig's: "speakers", and the
// stand-in microphone "stand_in_mic", a remapped source on the "mic" sink),
// Ctrl+Alt+R and the stop question. A 440 Hz tone is played into the source
// the run is about, so the movie's sound is that source's (the microphone's
// runs record it alone; the system audio's record the microphone too, silent):
//   mic-late:    the microphone's module unloaded before the launch (no
//                microphone at all), loaded again L s after Record;
//   mic-away:    (control) the microphone there at Record, unloaded 3 s in and
//                loaded again 3 s later;
//   sys-late:    the sound server down at the launch, started L s after Record,
//                the tone on the speakers;
//   sys-away:    (control) the server up at the launch, killed once the
//                launch's check of system audio is logged, Record, back L s later.
// With --busy B, B busy threads run beside every run.
//
//   bench_sources_join [--seconds N] [--late L] [--busy B] [--only NAME]   (defaults 14, 5, 0)
//
// Prints per run: the seconds of the movie's sound with the tone (10-ms blocks
// with an audible sample) from the source's return on, against the seconds
// the source was back; the first audible moment after its return; the stored
// "sysAudioAuth"; the engine's lines about the microphone and system audio.

#include "BenchProgram.h"
#include "BenchSound.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include <signal.h>
#include <sys/wait.h>

using namespace benchrig;

namespace {

struct Args {
    double seconds = 14;
    double late = 5;
    int busy = 0;
    QString only;
};

// The sound server, killed and started again at will, and the tone played into one sink.
struct Server {
    QDir dir;
    QString tone;
    QString sink; // where the tone plays
    Children children;
    std::unique_ptr<QProcess> player;

    bool start(bool withMicrophone = true)
    {
        if (!startPulse(children, dir))
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            QProcess info;
            info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
            if (info.waitForFinished(5000) && info.exitStatus() == QProcess::NormalExit && info.exitCode() == 0)
                break;
            spin(0.1);
        }
        if (!withMicrophone)
            unplugMicrophone();
        return play();
    }
    bool play()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            player = std::make_unique<QProcess>();
            player->start(QStringLiteral("paplay"), {QStringLiteral("--latency-msec=20"), QStringLiteral("--device=") + sink, tone});
            if (!player->waitForStarted())
                return false;
            if (!player->waitForFinished(300))
                return true;
        }
        return false;
    }
    void unplugMicrophone()
    {
        run(QStringLiteral("pactl"), {QStringLiteral("unload-module"), QStringLiteral("module-remap-source")});
    }
    void plugMicrophone()
    {
        run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                                      QStringLiteral("master=mic.monitor"), QStringLiteral("source_name=stand_in_mic")});
    }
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

// Seconds of 10-ms blocks with an audible sample in [from, to) of the movie's sound.
double soundedSeconds(const QByteArray& pcm, double from, double to)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
    const long n = long(pcm.size() / 2);
    constexpr long kBlock = kMovieRate / 100;
    long sounded = 0;
    for (long b = long(from * kMovieRate); b + kBlock <= std::min(n, long(to * kMovieRate)); b += kBlock)
        if (std::any_of(s + b, s + b + kBlock, audible))
            ++sounded;
    return double(sounded) * kBlock / kMovieRate;
}

double firstAudible(const QByteArray& pcm, double from)
{
    const auto* s = reinterpret_cast<const int16_t*>(pcm.constData());
    const long n = long(pcm.size() / 2);
    for (long i = long(from * kMovieRate); i < n; ++i)
        if (audible(s[i]))
            return double(i) / kMovieRate;
    return -1;
}

void runCase(const QString& name, const Args& a)
{
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    Children desktop;
    ProgramHome home;
    if (startDesktop(desktop, dir, 1280, 720, 30, home).isEmpty()) {
        std::printf("%s: no desktop\n", qPrintable(name));
        return;
    }
    const bool mic = name.startsWith(QStringLiteral("mic"));
    // The microphone's runs record it alone: with system audio on, its muting
    // route would take the tone played into the microphone's sink too.
    if (mic)
        setProgramDefaults(home, QJsonObject{{QStringLiteral("systemAudio"), false}});
    Server server{dir, dir.filePath(QStringLiteral("tone.wav")), mic ? QStringLiteral("mic") : QStringLiteral("speakers"), {}, {}};
    writeTone(server.tone, a.seconds + 60);
    // startDesktop's daemon ends: this run's is the server's own, killed and started at will.
    run(QStringLiteral("pactl"), {QStringLiteral("exit")});
    spin(0.5);
    if (name == QLatin1String("sys-late")) {
        // Down at the launch.
    } else if (!server.start(name != QLatin1String("mic-late"))) {
        std::printf("%s: pulseaudio did not start\n", qPrintable(name));
        return;
    }
    Children program;
    const pid_t pid = launchProgram(program, home);
    if (pid < 0)
        return;
    if (name == QLatin1String("sys-away")) {
        waitFor([&] { return fileText(home.log).contains(QStringLiteral("[sys-audio-auth]")); }, 30);
        server.kill();
        spin(1.5);
    }
    if (!startRecording(home))
        return;
    const auto begun = Clock::now();
    auto at = [&](double s) {
        while (std::chrono::duration<double>(Clock::now() - begun).count() < s)
            spin(0.05);
    };
    double back = a.late;
    if (name == QLatin1String("mic-late")) {
        at(a.late);
        server.plugMicrophone();
    } else if (name == QLatin1String("mic-away")) {
        at(3);
        server.unplugMicrophone();
        at(6);
        server.plugMicrophone();
        back = 6;
    } else {
        at(a.late);
        if (!server.start())
            std::printf("%s: pulseaudio did not come back\n", qPrintable(name));
    }
    at(a.seconds);
    stopRecording(home);
    endProgram(program, pid);
    const QStringList movies = savedMovies(home);
    if (movies.isEmpty()) {
        std::printf("%s: no movie\n", qPrintable(name));
        return;
    }
    const QByteArray pcm = soundOf(movies.back());
    const double length = double(pcm.size() / 2) / kMovieRate;
    const double first = firstAudible(pcm, back);
    std::printf("%s: movie sound %.2f s; the source back at %.1f s; sound from then on %.2f of %.2f s; first "
                "audible after it at %.2f s\n",
                qPrintable(name), length, back, soundedSeconds(pcm, back, length), std::max(0.0, length - back), first);
    const QJsonObject defaults =
        QJsonDocument::fromJson(fileText(home.home + QStringLiteral("/.config/Recorder/defaults.json")).toUtf8()).object();
    std::printf("%s: stored sysAudioAuth %s\n", qPrintable(name),
                defaults.contains(QStringLiteral("sysAudioAuth"))
                    ? qPrintable(QString::number(defaults.value(QStringLiteral("sysAudioAuth")).toInt()))
                    : "absent");
    for (const QString& line : fileText(home.log).split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("icrophone")) || line.contains(QStringLiteral("ystem audio"))
            || line.contains(QStringLiteral("[sys-audio-auth]")) || line.contains(QStringLiteral("[audio]")))
            std::printf("%s:   | %s\n", qPrintable(name), qPrintable(line.mid(21)));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Args a;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QString key = QString::fromLatin1(argv[i]);
        if (key == QLatin1String("--seconds"))
            a.seconds = std::atof(argv[i + 1]);
        else if (key == QLatin1String("--late"))
            a.late = std::atof(argv[i + 1]);
        else if (key == QLatin1String("--busy"))
            a.busy = std::atoi(argv[i + 1]);
        else if (key == QLatin1String("--only"))
            a.only = QString::fromLatin1(argv[i + 1]);
    }
    std::optional<BusyThreads> busy;
    if (a.busy > 0)
        busy.emplace(a.busy);
    std::printf("busy threads %d, load %.1f\n", a.busy, loadAverage());
    for (const char* name : {"mic-late", "mic-away", "sys-late", "sys-away"})
        if (a.only.isEmpty() || a.only == QLatin1String(name))
            runCase(QString::fromLatin1(name), a);
    std::printf("load at the end %.1f\n", loadAverage());
    return 0;
}
