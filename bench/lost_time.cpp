// The lost-time line against the truth. On a private Xvfb with openbox and a
// private PulseAudio, a client of our own changes the screen at a known rate:
// each change scrolls a screen of text by three lines (as a terminal printing
// a build log) and stamps its number in the middle, sixteen bits as big black
// and white blocks and their complement below them, so that the number is read
// back from the movie after HEVC, and a picture that shows half of one change
// cannot be taken for another. The whole change is drawn into a pixmap and
// copied to the window in one request, so no read sees half of it. The client
// notes when each change was done (its XSync returned; it was sent at most the
// printed wait before). Then the program (or the engine alone) records the
// display while it runs; the movie is read back with ffmpeg, and the numbers
// it holds say which changes reached it.
//
// Truly lost: the slots of the frame grid (1/fps) over the movie's length,
// counted from when the movie's first number was shown, whose number (the one
// the screen showed at that slot) is nowhere in the movie. A change shown
// between two slots only, which no recorder at that rate could hold, is not
// lost. Beside it: the seconds the program told on its saved row (its line, or
// for the engine its own count, also under the half second the row waits for),
// and its log's "[capture]" lines of when.
//
//   bench_lost_time [--seconds N] [--fps F] [--rate R] [--busy N[,N]...]
//                   [--target engine-display|display]... [--screen WxH]
//
// Defaults: 10 s, 30 fps, as many changes a second as pictures, quiet and
// beside 8 busy threads, the engine alone on the display (engine-display; the
// whole program started and stopped by its hot keys with display), 1920x1080.
// BENCH_KEEP=<folder> keeps the movies there; BENCH_VERBOSE=1 prints the
// program's log of each recording.

#include "BenchAv.h"
#include "BenchEngine.h"
#include "BenchProgram.h"
#include "BenchRig.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <time.h>

// X11 last: its macros clash with names in Qt.
#include <X11/Xlib.h>

using namespace benchrig;

namespace {

int screenWidth = 1920;
int screenHeight = 1080;

// The number's blocks: 8 columns, 2 rows of its 16 bits and 2 of their complement.
constexpr int kColumns = 8;
constexpr int kRows = 4;
constexpr int kBits = 16;

// A block's side: 40 px on a 1080p screen, never under 16.
int blockSide()
{
    return std::max(16, std::min(screenWidth / 48, screenHeight / 27));
}

QRect codeRect()
{
    const int b = blockSide();
    return QRect((screenWidth - kColumns * b) / 2 & ~1, (screenHeight - kRows * b) / 2 & ~1, kColumns * b, kRows * b);
}

// Whether block `i` (row by row) of number `n` is white.
bool blockWhite(uint32_t n, int i)
{
    const uint32_t bits = (n & 0xffff) | ((~n & 0xffff) << kBits);
    return (bits >> i) & 1;
}

int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// One change of the scene: its number, and when it was sent and done.
struct Change {
    uint32_t number = 0;
    int64_t sent = 0;
    int64_t done = 0;
};

volatile std::sig_atomic_t sceneEnds = 0;

// The scene: `rate` changes a second until SIGTERM, then their times into `log`.
int runScene(int rate, const std::string& log)
{
    std::signal(SIGTERM, [](int) { sceneEnds = 1; });
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 1;
    screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
    screenHeight = DisplayHeight(dpy, DefaultScreen(dpy));
    const Window root = DefaultRootWindow(dpy);
    // Override-redirect: no frame of the window manager moves it off the screen's origin.
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const Window w = XCreateWindow(dpy, root, 0, 0, screenWidth, screenHeight, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect, &a);
    XStoreName(dpy, w, "lost-time scene");
    XMapWindow(dpy, w);
    const Pixmap page = XCreatePixmap(dpy, w, screenWidth, screenHeight, DefaultDepth(dpy, DefaultScreen(dpy)));
    const GC gc = XCreateGC(dpy, page, 0, nullptr);
    XSetGraphicsExposures(dpy, gc, False);
    XSetForeground(dpy, gc, 0);
    XFillRectangle(dpy, page, gc, 0, 0, screenWidth, screenHeight);
    XFontStruct* font = XLoadQueryFont(dpy, "fixed");
    if (font)
        XSetFont(dpy, gc, font->fid);
    const int line = font ? font->ascent + font->descent : 13;
    const int ascent = font ? font->ascent : 10;
    const QRect code = codeRect();
    const int b = blockSide();
    std::mt19937 random(3);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(size_t(screenWidth / 6), ' ');

    std::vector<Change> changes;
    changes.reserve(size_t(rate) * 3600);
    // Changes halfway between the slots of the frame grid (the whole multiples
    // of 1/rate on the monotonic clock, as the program's), so that a read on
    // its slot, or a few milliseconds after, finds the one change the slot shows.
    const auto changeTime = [rate](int64_t k) { return int64_t((__int128(k) * 2 + 1) * 1000000000 / (2 * rate)); };
    int64_t k = int64_t(__int128(nowNs()) * rate / 1000000000) + 1;
    for (uint32_t n = 1; !sceneEnds; ++n) {
        const int64_t due = changeTime(k);
        timespec at{time_t(due / 1000000000), long(due % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR && !sceneEnds) {
        }
        if (sceneEnds)
            break;
        const int64_t sent = nowNs();
        // Three lines of text scroll in at the bottom.
        constexpr int kLines = 3;
        XCopyArea(dpy, page, page, gc, 0, kLines * line, screenWidth, screenHeight - kLines * line, 0, 0);
        XSetForeground(dpy, gc, 0);
        XFillRectangle(dpy, page, gc, 0, screenHeight - kLines * line, screenWidth, kLines * line);
        XSetForeground(dpy, gc, 0xd0d0d0);
        for (int i = kLines; i > 0; --i) {
            for (char& c : text)
                c = alphabet[random() % 64];
            XDrawString(dpy, page, gc, 2, screenHeight - i * line + ascent, text.data(), int(text.size()));
        }
        for (int i = 0; i < kColumns * kRows; ++i) {
            XSetForeground(dpy, gc, blockWhite(n, i) ? 0xffffff : 0);
            XFillRectangle(dpy, page, gc, code.x() + i % kColumns * b, code.y() + i / kColumns * b, b, b);
        }
        XCopyArea(dpy, page, w, gc, 0, 0, screenWidth, screenHeight, 0, 0);
        XSync(dpy, False);
        changes.push_back({n, sent, nowNs()});
        // A client late by a change or more goes on from the next one, as a starved one does.
        k = std::max(k + 1, int64_t(__int128(nowNs()) * rate / 1000000000) + 1);
    }
    std::ofstream out(log);
    for (const Change& c : changes)
        out << c.number << ' ' << c.sent << ' ' << c.done << '\n';
    XCloseDisplay(dpy);
    return out ? 0 : 1;
}

std::vector<Change> readChanges(const QString& log)
{
    std::vector<Change> changes;
    std::ifstream in(log.toStdString());
    Change c;
    while (in >> c.number >> c.sent >> c.done)
        changes.push_back(c);
    return changes;
}

// A movie's pictures: the number each shows (-1 where its blocks do not read
// as a number and its complement), and their times.
struct Numbers {
    std::vector<int64_t> shown;
    std::vector<double> times;
    int unreadable = 0;
};

Numbers readNumbers(const QString& movie)
{
    Numbers m;
    for (const QByteArray& l : probeStream(movie, QStringLiteral("v:0"), QStringLiteral("frame=pts_time")).split('\n'))
        if (!l.trimmed().isEmpty())
            m.times.push_back(l.trimmed().toDouble());
    const QRect code = codeRect();
    const QByteArray grey = run(
        QStringLiteral("ffmpeg"),
        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), movie, QStringLiteral("-map"),
         QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-vf"),
         QStringLiteral("scale=%1:%2,crop=%3:%4:%5:%6,format=gray")
             .arg(screenWidth)
             .arg(screenHeight)
             .arg(code.width())
             .arg(code.height())
             .arg(code.x())
             .arg(code.y()),
         QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-")});
    const int b = blockSide();
    const qsizetype size = qsizetype(code.width()) * code.height();
    for (qsizetype at = 0; at + size <= grey.size(); at += size) {
        const auto* p = reinterpret_cast<const uint8_t*>(grey.constData() + at);
        uint32_t bits = 0;
        for (int i = 0; i < kColumns * kRows; ++i) {
            // The block's middle half, away from the encoder's edges.
            int sum = 0;
            int count = 0;
            for (int y = b / 4; y < b * 3 / 4; ++y)
                for (int x = b / 4; x < b * 3 / 4; ++x, ++count)
                    sum += p[(i / kColumns * b + y) * code.width() + i % kColumns * b + x];
            bits |= uint32_t(sum > 128 * count) << i;
        }
        const uint32_t n = bits & 0xffff;
        const bool whole = (bits >> kBits) == (~n & 0xffff);
        m.shown.push_back(whole ? int64_t(n) : -1);
        m.unreadable += whole ? 0 : 1;
    }
    return m;
}

// What the movie truly lacks, by the slots of the frame grid.
struct Truth {
    int grid = 0;         // slots over the movie's length
    int lostSlots = 0;    // whose number the movie lacks
    int onSlots = 0;      // changes shown on some slot
    int missing = 0;      // of those, not in the movie
    int betweenSlots = 0; // changes no slot saw
    double skipped = 0;   // the share of changes the client skipped (sent a change's time or more late)
    double waitMedian = 0; // from sending a change to its XSync's return, ms
    double waitMost = 0;
};

Truth judge(const std::vector<Change>& changes, const Numbers& movie, int fps, int rate)
{
    Truth t;
    std::set<uint32_t> held;
    for (const int64_t n : movie.shown)
        if (n >= 0)
            held.insert(uint32_t(n));
    const auto first = std::find_if(movie.shown.begin(), movie.shown.end(), [](int64_t n) { return n >= 0; });
    if (first == movie.shown.end() || movie.times.size() < 2 || changes.empty())
        return t;
    const auto shownFirst = std::find_if(changes.begin(), changes.end(),
                                         [&](const Change& c) { return c.number == uint32_t(*first); });
    if (shownFirst == changes.end())
        return t;
    const double length = movie.times.back() - movie.times.front() + 1.0 / fps;
    // The movie's first picture stands for the first slot after its change was shown.
    const auto slotTime = [fps](int64_t k) { return int64_t(__int128(k) * 1000000000 / fps); };
    const int64_t firstSlot = int64_t(__int128(shownFirst->done) * fps / 1000000000) + 1;
    t.grid = int(std::lround(length * fps));
    std::set<uint32_t> onSlot;
    auto showing = shownFirst;
    for (int k = 0; k < t.grid; ++k) {
        const int64_t at = slotTime(firstSlot + k);
        while (showing + 1 != changes.end() && (showing + 1)->done <= at)
            ++showing;
        onSlot.insert(showing->number);
        t.lostSlots += held.count(showing->number) ? 0 : 1;
    }
    t.onSlots = int(onSlot.size());
    for (const uint32_t n : onSlot)
        t.missing += held.count(n) ? 0 : 1;
    const uint32_t lastShown = *onSlot.rbegin();
    t.betweenSlots = int(lastShown - shownFirst->number + 1) - t.onSlots;
    std::vector<double> waits;
    int skipped = 0;
    for (size_t i = 1; i < changes.size(); ++i) {
        waits.push_back(double(changes[i].done - changes[i].sent) / 1e6);
        skipped += changes[i].sent - changes[i - 1].sent > 1500000000 / rate ? 1 : 0;
    }
    if (!waits.empty()) {
        std::sort(waits.begin(), waits.end());
        t.waitMedian = waits[waits.size() / 2];
        t.waitMost = waits.back();
        t.skipped = double(skipped) / double(waits.size());
    }
    return t;
}

// The seconds in the lost-time line (none where it said none) and in the log's "[capture]" lines.
struct Told {
    std::optional<double> line;
    double logged = 0;
    QStringList captureLines;
};

Told toldIn(const QStringList& lines)
{
    static const QRegularExpression said(QStringLiteral("(?:^|\\s)([0-9.]+) s of the screen could not be recorded in time"));
    static const QRegularExpression stretch(QStringLiteral("\\[capture\\] no picture for ([0-9.]+) s"));
    static const QRegularExpression gaps(QStringLiteral("\\[capture\\] ([0-9.]+) s of pictures lost in gaps"));
    Told told;
    for (const QString& l : lines) {
        if (const auto m = said.match(l); m.hasMatch())
            told.line = m.captured(1).toDouble();
        for (const auto* re : {&stretch, &gaps})
            if (const auto m = re->match(l); m.hasMatch()) {
                told.logged += m.captured(1).toDouble();
                told.captureLines << l.mid(m.capturedStart());
            }
    }
    return told;
}

bool measure(Children& children, const QString& display, const ProgramHome& home, const QDir& dir,
             const std::string& target, double secs, int fps, int rate, int busy)
{
    std::printf("%d changes/s, %s %dx%d at %d fps, %.0f s, %s\n", rate, target.c_str(), screenWidth, screenHeight, fps,
                secs, busy ? qPrintable(QStringLiteral("beside %1 busy threads").arg(busy)) : "quiet");
    std::fflush(stdout);
    const QString sceneLog = dir.filePath(QStringLiteral("changes-%1-%2.txt").arg(QString::fromStdString(target)).arg(busy));
    const pid_t scenePid = startSelf(children, {"--play-scene", std::to_string(rate), sceneLog.toStdString()});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::optional<BusyThreads> load;
    if (busy)
        load.emplace(busy);

    const qsizetype logFrom = fileText(home.log).size();
    QString movie;
    QStringList lines;
    std::optional<int64_t> counted; // the engine's own count, below the line's threshold too
    if (target == "display") {
        const int before = int(savedMovies(home).size());
        if (!startRecording(home))
            return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(secs));
        if (!stopRecording(home))
            return false;
        waitFor([&] { return fileText(home.log).mid(logFrom).contains(QStringLiteral("File completed")); }, 30);
        const QStringList movies = savedMovies(home);
        if (int(movies.size()) <= before)
            return false;
        movie = movies.back();
    } else {
        movie = dir.filePath(QStringLiteral("engine-%1.mov").arg(busy));
        auto recording = startEngineRecording(display, fps, movie);
        if (!recording)
            return false;
        spin(secs);
        recording->engine->stop();
        counted = recording->engine->stats().lostVideo;
        lines = recording->lines;
    }
    const double recordLoad = loadAverage();
    load.reset();
    kill(scenePid, SIGTERM);
    waitpid(scenePid, nullptr, 0);
    std::erase(children.pids, scenePid);
    lines += fileText(home.log).mid(logFrom).split(QLatin1Char('\n'));
    if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
        std::printf("%s\n", qPrintable(lines.join(QLatin1Char('\n'))));
    if (const QString keep = qEnvironmentVariable("BENCH_KEEP"); !keep.isEmpty())
        QFile::copy(movie, QDir(keep).filePath(QStringLiteral("lost-time-%1-%2-busy%3.mov")
                                                   .arg(QString::fromStdString(target))
                                                   .arg(fps)
                                                   .arg(busy)));

    const Numbers numbers = readNumbers(movie);
    const std::vector<Change> changes = readChanges(sceneLog);
    const Truth truth = judge(changes, numbers, fps, rate);
    const Told told = toldIn(lines);
    if (truth.grid == 0) {
        std::printf("  no number read from the movie (%zu pictures, %zu changes)\n", numbers.shown.size(),
                    changes.size());
        return false;
    }
    std::printf("  truly lost %5.2f s: %d of %d slots show a change the movie lacks (%d of %d changes on a slot, %d "
                "between slots only); %zu pictures, %d unreadable\n",
                double(truth.lostSlots) / fps, truth.lostSlots, truth.grid, truth.missing, truth.onSlots,
                truth.betweenSlots, numbers.shown.size(), numbers.unreadable);
    std::printf("  told       %s%s; \"[capture]\" lines sum %.1f s; load %.1f\n",
                told.line ? qPrintable(QStringLiteral("%1 s").arg(*told.line, 0, 'f', 1)) : "nothing",
                counted ? qPrintable(QStringLiteral(" (counted %1 s: %2 pictures)")
                                         .arg(double(*counted) / fps, 0, 'f', 2)
                                         .arg(*counted))
                        : "",
                told.logged, recordLoad);
    for (const QString& l : told.captureLines)
        std::printf("             %s\n", qPrintable(l));
    std::printf("  the client: skipped %.0f %% of its changes; sent to done median %.1f ms, at most %.0f ms\n",
                truth.skipped * 100, truth.waitMedian, truth.waitMost);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--play-scene") == 0)
        return runScene(std::atoi(argv[2]), argv[3]);
    QCoreApplication app(argc, argv);
    double secs = 10;
    int fps = 30;
    int rate = 0;
    std::vector<int> busyLevels;
    std::vector<std::string> targets;
    const QStringList args = app.arguments();
    bool ok = true;
    for (int i = 1; i < args.size() && ok; ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == QStringLiteral("--seconds") && more) {
            secs = args[++i].toDouble();
        } else if (args[i] == QStringLiteral("--fps") && more) {
            fps = args[++i].toInt();
        } else if (args[i] == QStringLiteral("--rate") && more) {
            rate = args[++i].toInt();
        } else if (args[i] == QStringLiteral("--busy") && more) {
            for (const QString& n : args[++i].split(QLatin1Char(',')))
                busyLevels.push_back(n.toInt());
        } else if (args[i] == QStringLiteral("--screen") && more) {
            const QStringList size = args[++i].split(QLatin1Char('x'));
            screenWidth = size.value(0).toInt();
            screenHeight = size.value(1).toInt();
        } else if (args[i] == QStringLiteral("--target") && more &&
                   (args[i + 1] == QStringLiteral("display") || args[i + 1] == QStringLiteral("engine-display"))) {
            targets.push_back(args[++i].toStdString());
        } else {
            ok = false;
        }
    }
    if (rate == 0)
        rate = fps;
    if (!ok || !(secs >= 3) || fps < 1 || fps > 120 || rate < 1 || rate > 240 || screenWidth < 480 ||
        screenHeight < 270 || std::ranges::any_of(busyLevels, [](int b) { return b < 0 || b > 256; })) {
        std::fprintf(stderr,
                     "usage: %s [--seconds N (3 or more)] [--fps F (1-120)] [--rate R (1-240)] [--busy N[,N]... (0-256)] "
                     "[--target engine-display|display]... [--screen WxH (480x270 or more)]\n",
                     argv[0]);
        return 2;
    }
    if (busyLevels.empty())
        busyLevels = {0, 8};
    if (targets.empty())
        targets = {"engine-display"};

    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    Children children;
    ProgramHome home;
    const QString display = startDesktop(children, dir, screenWidth, screenHeight, fps, home);
    if (display.isEmpty())
        return 1;
    const bool program = std::ranges::find(targets, "display") != targets.end();
    const pid_t programPid = program ? launchProgram(children, home) : 0;
    if (programPid < 0)
        return 1;
    for (const std::string& target : targets)
        for (const int busy : busyLevels)
            ok = measure(children, display, home, dir, target, secs, fps, rate, busy) && ok;
    if (program)
        endProgram(children, programPid);
    return ok ? 0 : 1;
}
