// Memory across takes: recordings one after another in one run, and the
// resident memory after each save.
//
//   bench_takes_memory [--takes N] [--seconds MIN,MAX] [--busy N] [--engine]
//
// By default the whole program records: a private Xvfb (1920x1080) with
// openbox, a private PulseAudio and a scene (a square moving over dark grey at
// 60 fps); the program, with microphone and system audio on, is started with
// Ctrl+Alt+R and saved with Ctrl+Alt+S and the stop question, as a user would,
// N times (default 50). With --engine, the engine alone records the synthetic
// screen and tone in this process instead. Take i lasts MIN + (7 i mod
// (MAX - MIN + 1)) seconds (default 3,12). --busy N runs N busy loops (child
// processes) beside it the whole time.
//
// Prints after each save: the take, its length, the resident memory (VmRSS),
// the threads alive, and, for the engine in this process, what malloc holds
// (in use, free in its arenas, the arenas' count). Ends with the resident
// memory after takes 1, 10, 20 and the last, and the last against the first.

#include "BenchProgram.h"
#include "BenchRig.h"
#include "SyntheticBenchEngine.h"
#include "platform/synthetic/SyntheticAudioInput.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <signal.h>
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

// A field of /proc/<pid>/status ("VmRSS", "Threads"), its number.
double statusField(pid_t pid, const char* name)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(name) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toDouble();
    return -1;
}

// The number of malloc's arenas (main and per-thread), from malloc_info.
int arenaCount()
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (!f)
        return -1;
    malloc_info(0, f);
    std::fclose(f);
    int count = 0;
    for (const char* p = text; (p = std::strstr(p, "<heap nr=")); ++p)
        ++count;
    std::free(text);
    return count;
}

struct Row {
    int take = 0;
    double seconds = 0;
    double rssMB = 0;
};

void printRow(const Row& r, pid_t pid, bool inProcess)
{
    std::printf("%5d %6.0f %9.1f %8.0f", r.take, r.seconds, r.rssMB, statusField(pid, "Threads"));
    if (inProcess) {
        const struct mallinfo2 m = mallinfo2();
        std::printf(" %10.1f %10.1f %7d", double(m.uordblks + m.hblkhd) / 1048576.0, double(m.fordblks) / 1048576.0,
                    arenaCount());
    }
    std::printf("\n");
    std::fflush(stdout);
}

void printSummary(const std::vector<Row>& rows)
{
    if (rows.empty())
        return;
    std::printf("rss after take:");
    std::vector<int> shown{1, 10, 20, 50};
    std::erase_if(shown, [&](int take) { return take >= int(rows.size()); });
    shown.push_back(int(rows.size()));
    for (const int take : shown)
        std::printf(" %d: %.1f MB;", take, rows[size_t(take - 1)].rssMB);
    std::printf("\nlast against first: %+.1f MB over %zu takes\n", rows.back().rssMB - rows.front().rssMB, rows.size());
}

double takeSeconds(int take, int minSecs, int maxSecs)
{
    return minSecs + (7 * (take - 1)) % (maxSecs - minSecs + 1);
}

int runEngine(int takes, int minSecs, int maxSecs)
{
    QTemporaryDir dir;
    auto audio = std::make_shared<SyntheticAudioInput>();
    auto rig = syntheticEngine(kWidth, kHeight, audio);
    std::printf("%d takes of the engine alone (synthetic screen %dx%d@%d and tone)\n", takes, kWidth, kHeight, kFps);
    std::printf("%5s %6s %9s %8s %10s %10s %7s\n", "take", "s", "RSS MB", "threads", "malloc MB", "free MB",
                "arenas");
    std::vector<Row> rows;
    for (int take = 1; take <= takes; ++take) {
        RecorderEngine::Config config;
        config.target = RecorderEngine::Target::display(rig.display.id);
        config.fps = kFps;
        config.cursorTheme = CursorTheme::hidden;
        config.microphoneID = QString();
        config.outputURL = dir.filePath(QStringLiteral("take.mov"));
        if (auto error = rig.engine->startInner(config)) {
            std::fprintf(stderr, "take %d: start failed: %s\n", take, qPrintable(error->message));
            return 1;
        }
        const double secs = takeSeconds(take, minSecs, maxSecs);
        spin(secs);
        if (!rig.engine->stop()) {
            std::fprintf(stderr, "take %d: no movie\n", take);
            return 1;
        }
        QFile::remove(config.outputURL);
        // What the save leaves behind once its own queued work has run.
        spin(0.5);
        rows.push_back({take, secs, statusField(getpid(), "VmRSS") / 1024.0});
        printRow(rows.back(), getpid(), true);
    }
    printSummary(rows);
    return 0;
}

int runProgram(int takes, int minSecs, int maxSecs)
{
    QTemporaryDir dir;
    const QDir d(dir.path());
    Children children;
    ProgramHome home;
    const QString display = startDesktop(children, d, kWidth, kHeight, kFps, home);
    if (display.isEmpty())
        return 1;
    startSelf(children, {"--scene", std::to_string(double(takes) * (maxSecs + 60))});
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const pid_t program = launchProgram(children, home);
    if (program < 0)
        return 1;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::printf("%d takes through the program at %dx%d@%d, toolbar shown, display %s; RSS before the first: %.1f MB\n",
                takes, kWidth, kHeight, kFps, qPrintable(display), statusField(program, "VmRSS") / 1024.0);
    std::printf("%5s %6s %9s %8s\n", "take", "s", "RSS MB", "threads");
    std::vector<Row> rows;
    for (int take = 1; take <= takes; ++take) {
        if (!startRecording(home))
            return 1;
        const double secs = takeSeconds(take, minSecs, maxSecs);
        std::this_thread::sleep_for(std::chrono::duration<double>(secs));
        if (!stopRecording(home))
            return 1;
        // The saved row shown, the save's own queued work run.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (const QString& movie : savedMovies(home))
            QFile::remove(movie);
        rows.push_back({take, secs, statusField(program, "VmRSS") / 1024.0});
        printRow(rows.back(), program, false);
    }
    printSummary(rows);
    endProgram(children, program);
    XSetIOErrorHandler(quietIOError);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--scene") == 0)
        return runSquareScene(kWidth, kHeight, std::atof(argv[2]));
    QCoreApplication app(argc, argv);
    int takes = 50, minSecs = 3, maxSecs = 12, busy = 0;
    bool engine = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--takes") {
            takes = std::atoi(next);
            ++i;
        } else if (a == "--seconds") {
            if (std::sscanf(next, "%d,%d", &minSecs, &maxSecs) != 2)
                minSecs = maxSecs = 0;
            ++i;
        } else if (a == "--busy") {
            busy = std::atoi(next);
            ++i;
        } else if (a == "--engine") {
            engine = true;
        } else {
            takes = 0;
            break;
        }
    }
    if (takes < 1 || minSecs < 1 || maxSecs < minSecs || busy < 0) {
        std::fprintf(stderr, "usage: %s [--takes N] [--seconds MIN,MAX] [--busy N] [--engine]\n", argv[0]);
        return 2;
    }
    std::vector<pid_t> loops;
    for (int i = 0; i < busy; ++i) {
        const pid_t pid = fork();
        if (pid == 0)
            for (;;)
                asm volatile("" ::: "memory");
        loops.push_back(pid);
    }
    const int result = engine ? runEngine(takes, minSecs, maxSecs) : runProgram(takes, minSecs, maxSecs);
    for (const pid_t pid : loops) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return result;
}
