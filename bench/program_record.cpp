// The whole program recording, with its toolbar shown, against the engine
// alone. A private Xvfb (1920x1080) with openbox, a private PulseAudio, and a
// scene (this program with --scene: a square moving over dark grey at 60 fps);
// the program is started with microphone and system audio on and its drawn
// cursor off (so that it records what the engine alone records), Ctrl+Alt+R
// starts the recording through its global hot key, and after the given time
// SIGTERM saves it. From five seconds in, its resident memory and CPU time are read from /proc every
// five seconds. Then the engine alone records the same scene with the same
// sources (at most two minutes).
//
//   bench_program_record [minutes]      (default 10; fractions allowed)
//
// Prints the samples, `rss growth: <MB> MB/min` over the last half of the
// recording (the median slope between samples), and the CPU seconds per
// recorded second of the program and of the engine alone. CORVESSA_PROGRAM
// names another build of the program to run instead of this build's. With
// PROGRAM_RECORD_WRAPPER set (a command and its arguments, such as
// "heaptrack -o /tmp/corvessa"), the program runs under it; the memory and CPU
// figures are then the wrapper's.

#include "BenchEngine.h"
#include "BenchProgram.h"
#include "BenchRig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

// Xlib last: its macros clash with names in Qt.
#include "BenchScene.h"

using namespace corvessa;
using namespace benchrig;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 30;
constexpr double kSampleSeconds = 5;
constexpr double kEngineSecondsMax = 120;

// Resident memory (MB) and CPU seconds of a process, from /proc.
struct Sample {
    double at = 0; // seconds since the recording began
    double rssMB = 0;
    double cpu = 0;
};

bool readSample(pid_t pid, Sample& s)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            s.rssMB = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    // utime and stime are the 14th and 15th fields; the name in parentheses may hold spaces.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return false;
    s.cpu = (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    return true;
}

// The growth in MB per minute: the median of the slopes between every two
// samples, so that a single step (one more buffer taken for good while the
// machine was busy) does not read as a steady climb, as it would in a
// straight-line fit.
double growthPerMinute(const std::vector<Sample>& samples)
{
    std::vector<double> slopes;
    for (size_t i = 0; i < samples.size(); ++i)
        for (size_t j = i + 1; j < samples.size(); ++j)
            if (samples[j].at > samples[i].at)
                slopes.push_back((samples[j].rssMB - samples[i].rssMB) / (samples[j].at - samples[i].at) * 60);
    if (slopes.empty())
        return 0;
    std::nth_element(slopes.begin(), slopes.begin() + long(slopes.size() / 2), slopes.end());
    return slopes[slopes.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--scene") == 0)
        return runSquareScene(kWidth, kHeight, std::atof(argv[2]));
    QCoreApplication app(argc, argv);
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
    if (argc > 2 || !(minutes >= 0.25)) {
        std::fprintf(stderr, "usage: %s [minutes, at least 0.25; default 10]\n", argv[0]);
        return 2;
    }
    const double secs = minutes * 60;

    QTemporaryDir dir;
    const QDir d(dir.path());
    Children children;
    const QString display = startXvfb(children, "1920x1080x24");
    if (display.isEmpty() || !startPulse(children, d))
        return 1;
    const ProgramHome home = prepareProgramHome(d);
    startWindowManager(children);
    startSelf(children, {"--scene", std::to_string(secs + kEngineSecondsMax + 60)});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));

    // The program, under the wrapper if one is given.
    const pid_t program = launchProgram(
        children, home, qEnvironmentVariable("PROGRAM_RECORD_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (program < 0)
        return 1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    if (!startRecording(home))
        return 1;
    std::printf("%.1f min at %dx%d@%d through the program, toolbar shown, display %s\n", minutes, kWidth, kHeight,
                kFps, qPrintable(display));
    // The encoder's start-up is not part of the steady state.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::printf("%8s %10s %10s\n", "s", "RSS MB", "CPU s");
    std::vector<Sample> samples;
    const auto start = Clock::now();
    for (int i = 0;; ++i) {
        const auto due = start + std::chrono::duration<double>(i * kSampleSeconds);
        std::this_thread::sleep_until(due);
        Sample s;
        s.at = std::chrono::duration<double>(Clock::now() - start).count();
        if (!readSample(program, s)) {
            std::fprintf(stderr, "the program ended early; log:\n%s\n", qPrintable(fileText(home.log)));
            return 1;
        }
        samples.push_back(s);
        std::printf("%8.0f %10.1f %10.2f\n", s.at, s.rssMB, s.cpu);
        std::fflush(stdout);
        if (s.at >= secs - 0.5)
            break;
    }
    endProgram(children, program);
    const std::vector<Sample> lastHalf(samples.begin() + long(samples.size() / 2), samples.end());
    const double programCpu = (samples.back().cpu - samples.front().cpu) / (samples.back().at - samples.front().at);
    std::printf("movie saved: %s\n", savedMovies(home).isEmpty() ? "none" : "yes");

    // The engine alone, the same scene and sources, the cursor hidden.
    const double engineSecs = std::min(secs, kEngineSecondsMax);
    rusage self0{}, self1{};
    getrusage(RUSAGE_SELF, &self0);
    auto recording = startEngineRecording(display, kFps, d.filePath(QStringLiteral("engine.mov")));
    if (!recording)
        return 1;
    spin(engineSecs);
    recording->engine->stop();
    getrusage(RUSAGE_SELF, &self1);
    const double recorded = recording->engine->effectiveSeconds() + 1.0 / kFps;
    const double engineCpu =
        (seconds(self1.ru_utime) + seconds(self1.ru_stime) - seconds(self0.ru_utime) - seconds(self0.ru_stime))
        / recorded;

    std::printf("rss growth: %.2f MB/min (last %.0f s; whole recording %.2f MB/min, %.1f to %.1f MB)\n",
                growthPerMinute(lastHalf), lastHalf.back().at - lastHalf.front().at, growthPerMinute(samples),
                samples.front().rssMB, samples.back().rssMB);
    std::printf("CPU per recorded second: program %.3f, engine alone %.3f (over %.0f s), windows' share %.3f\n",
                programCpu, engineCpu, engineSecs, programCpu - engineCpu);
    recording.reset();
    XSetIOErrorHandler(quietIOError);
    return 0;
}
