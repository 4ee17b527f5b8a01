// Pictures on time beside an X client that keeps the server busy. On a private
// 1920x1080 Xvfb with openbox and a private PulseAudio, a scene (this program
// with --scene) keeps the X server busy as a real program would:
//   redraw  a 600x600 window of turning polygons, redrawn as fast as the server
//           takes it (as `ico -faces` without a pause);
//   flood   a window of the whole screen scrolling lines of random text as fast
//           as the server takes them (as a terminal printing a build log or
//           `base64 /dev/urandom`);
//   video   a 1080p video of a moving test picture played full screen by
//           ffplay (asked for by name only);
//   windows small override-redirect windows coming and going twenty at a
//           time, each round mapped, waited for and destroyed without a pause
//           (as a burst of tooltips or notifications; asked for by name only,
//           for a display or an area).
//   pager   a window of the whole screen showing a new page of text every
//           100 ms (as a pager paged through a long file);
//   still   a window of the whole screen that never changes.
// The whole program records the display (Ctrl+Alt+R, then Ctrl+Alt+S and the
// stop question's button), or the engine records the middle 1280x720 area or
// the scene's window (which the program takes from its pickers); then
// `ffmpeg -f x11grab` records the same part of the same scene for as long,
// both at the same rate.
//
//   bench_busy_client [--seconds N] [--fps F] [--busy N]
//                     [--scene redraw|flood|video|windows|pager|still]...
//                     [--target display|area|window]... [--wallpaper-left-behind]
//
// Defaults: 10 s, 30 fps, the redraw and flood scenes, quiet; --busy N adds
// N busy threads beside both recordings; --wallpaper-left-behind publishes a
// wallpaper on the root as feh does and then paints the root one colour as
// xsetroot -solid does, which leaves the wallpaper's property behind. Prints
// for each movie: pictures, distinct pictures (by their decoded MD5) and
// changed ones (beyond the encoder's own differences, see changedPictures),
// each a second, the shortest and longest step between two
// pictures, how long the stop took (for ffmpeg, its whole run: it keeps what
// it grabbed until its encoder takes it, however far behind); for the
// program, the round trips to the X server per picture from its "[perf]"
// lines, the first picture's delay after the start, its lost-picture line when
// it said one, with the log's "[capture]" lines of when; and the load average.
// BENCH_KEEP=<folder> keeps the
// movies there; BENCH_VERBOSE=1 prints the program's log of each recording;
// BENCH_WRAPPER (a command and its arguments, such as "xtrace -n -o log --")
// runs the program under it.

#include "BenchEngine.h"
#include "BenchProgram.h"
#include "BenchRig.h"
#include "prefs/PerfCounters.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <stdlib.h>
#include <time.h>

// X11 last: its macros clash with names in Qt.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace benchrig;
using corvessa::PerfCounters;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr const char* kSceneName = "busy scene";
// The area an area recording takes: the middle 1280x720 of the screen.
const QRect kArea(320, 180, 1280, 720);

bool timeUp(const timespec& end)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec);
}

// Twenty polygons turning in a 600x600 window, cleared and drawn again with
// every frame, each frame waited for.
void redraw(Display* dpy, const timespec& end)
{
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 300, 200, 600, 600, 0, 0, 0x101010);
    XStoreName(dpy, w, kSceneName);
    XMapWindow(dpy, w);
    const GC gc = XCreateGC(dpy, w, 0, nullptr);
    for (unsigned long n = 0; !timeUp(end); ++n) {
        XSetForeground(dpy, gc, 0x101010);
        XFillRectangle(dpy, w, gc, 0, 0, 600, 600);
        for (int p = 0; p < 20; ++p) {
            const double a = double(n) * 0.02 + p * 0.314;
            XPoint pts[3];
            for (int k = 0; k < 3; ++k) {
                const double b = a + k * 2.094;
                pts[k].x = short(300 + std::lround((100 + 9 * p) * std::cos(b)));
                pts[k].y = short(300 + std::lround((100 + 9 * p) * std::sin(b)));
            }
            XSetForeground(dpy, gc, (n * 2654435761u + unsigned(p) * 40503u) & 0xffffff);
            XFillPolygon(dpy, w, gc, pts, 3, Convex, CoordModeOrigin);
        }
        XSync(dpy, False);
    }
}

// A line of random text as wide as the screen.
std::string randomLine(std::mt19937& random)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(236, ' ');
    for (char& c : text)
        c = alphabet[random() % 64];
    return text;
}

// A black window of the whole screen, with the "fixed" font for its text.
struct TextWindow {
    Window window;
    GC gc;
    int line;   // a line's height
    int ascent; // the text's baseline below a line's top
};

TextWindow textWindow(Display* dpy)
{
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kWidth, kHeight, 0, 0, 0);
    XStoreName(dpy, w, kSceneName);
    XMapWindow(dpy, w);
    const GC gc = XCreateGC(dpy, w, 0, nullptr);
    XFontStruct* font = XLoadQueryFont(dpy, "fixed");
    if (font)
        XSetFont(dpy, gc, font->fid);
    return {w, gc, font ? font->ascent + font->descent : 13, font ? font->ascent : 10};
}

// Lines of random text scrolling up a window of the whole screen, three at a
// time as a terminal's jump scroll does, each batch waited for. As a terminal,
// it draws again from its lines what the scroll could not copy (the parts
// another window covers, which the server keeps nowhere without compositing).
void flood(Display* dpy, const timespec& end)
{
    const TextWindow text = textWindow(dpy);
    const Window w = text.window;
    const GC gc = text.gc;
    const int line = text.line;
    const int ascent = text.ascent;
    std::mt19937 random(7);
    std::deque<std::string> rows(size_t(kHeight / line + 1), std::string()); // the bottom row last
    const auto drawRow = [&](size_t row) {
        const int y = kHeight - int(rows.size() - row) * line;
        XSetForeground(dpy, gc, 0);
        XFillRectangle(dpy, w, gc, 0, y, kWidth, line);
        XSetForeground(dpy, gc, 0xd0d0d0);
        XDrawString(dpy, w, gc, 2, y + ascent, rows[row].data(), int(rows[row].size()));
    };
    while (!timeUp(end)) {
        constexpr int kLines = 3;
        XCopyArea(dpy, w, w, gc, 0, kLines * line, kWidth, kHeight - kLines * line, 0, 0);
        for (int i = 0; i < kLines; ++i) {
            rows.pop_front();
            rows.push_back(randomLine(random));
        }
        for (size_t row = rows.size() - kLines; row < rows.size(); ++row)
            drawRow(row);
        XSync(dpy, False);
        XEvent e;
        while (XCheckTypedWindowEvent(dpy, w, GraphicsExpose, &e)) {
            const int top = e.xgraphicsexpose.y;
            const int bottom = top + e.xgraphicsexpose.height;
            for (size_t row = 0; row < rows.size(); ++row) {
                const int y = kHeight - int(rows.size() - row) * line;
                if (y + line > top && y < bottom)
                    drawRow(row);
            }
        }
        while (XCheckTypedWindowEvent(dpy, w, NoExpose, &e)) {
        }
    }
}

// Twenty small override-redirect windows at a time over the whole screen, each
// round in new places and colours, mapped, waited for and destroyed.
void windows(Display* dpy, const timespec& end)
{
    constexpr int kAtOnce = 20;
    constexpr int kW = 160;
    constexpr int kH = 48;
    XSetWindowAttributes a;
    a.override_redirect = True;
    for (unsigned long n = 0; !timeUp(end); ++n) {
        Window shown[kAtOnce];
        for (int i = 0; i < kAtOnce; ++i) {
            const unsigned long k = n * kAtOnce + unsigned(i);
            a.background_pixel = (k * 2654435761u) & 0xffffff;
            shown[i] = XCreateWindow(dpy, DefaultRootWindow(dpy), int(k * 97 % (kWidth - kW)),
                                     int(k * 61 % (kHeight - kH)), kW, kH, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
            XMapWindow(dpy, shown[i]);
        }
        XSync(dpy, False);
        for (const Window w : shown)
            XDestroyWindow(dpy, w);
        XSync(dpy, False);
    }
}

// A new page of random text over the whole screen every 100 ms, each page waited for.
void pager(Display* dpy, const timespec& end)
{
    const TextWindow page = textWindow(dpy);
    std::mt19937 random(11);
    while (!timeUp(end)) {
        XSetForeground(dpy, page.gc, 0);
        XFillRectangle(dpy, page.window, page.gc, 0, 0, kWidth, kHeight);
        XSetForeground(dpy, page.gc, 0xd0d0d0);
        for (int y = page.line; y < kHeight; y += page.line) {
            const std::string text = randomLine(random);
            XDrawString(dpy, page.window, page.gc, 2, y, text.data(), int(text.size()));
        }
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void still(Display* dpy, const timespec& end)
{
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kWidth, kHeight, 0, 0, 0x204060);
    XStoreName(dpy, w, kSceneName);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    while (!timeUp(end))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int runScene(const std::string& scene, double total)
{
    if (scene == "video") {
        // A 1080p video of a moving test picture played full screen by ffplay.
        const std::string seconds = std::to_string(int(total));
        execlp("ffplay", "ffplay", "-loglevel", "quiet", "-fs", "-autoexit", "-window_title", kSceneName, "-f", "lavfi",
               "-i", ("testsrc2=s=1920x1080:r=30:d=" + seconds).c_str(), static_cast<char*>(nullptr));
        return 127;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 1;
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += time_t(total);
    if (scene == "redraw")
        redraw(dpy, end);
    else if (scene == "windows")
        windows(dpy, end);
    else if (scene == "pager")
        pager(dpy, end);
    else if (scene == "still")
        still(dpy, end);
    else
        flood(dpy, end);
    XCloseDisplay(dpy);
    return 0;
}

// Pictures of a movie that show a change from the one before, beyond what
// its encoder adds: a picture the screen showed twice is encoded again by
// libx265 at a constant quality (ffmpeg's own settings) a little better each
// time, so by their MD5 the copies differ, where our writer's copies stay the
// same. Ten pixels of a 480x270 grey copy that differ by more than 16 levels
// tell a change apart: a 10-fps picture repeated at 30 fps gives its 50 of
// 150 so, at thresholds from 16 to 32 levels and 10 to 65 pixels alike.
int changedPictures(const QString& path)
{
    constexpr int kW = 480;
    constexpr int kH = 270;
    const QByteArray grey = run(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                 QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                 QStringLiteral("passthrough"), QStringLiteral("-vf"),
                                 QStringLiteral("scale=%1:%2,format=gray").arg(kW).arg(kH), QStringLiteral("-f"),
                                 QStringLiteral("rawvideo"), QStringLiteral("-")});
    const qsizetype size = kW * kH;
    int changed = 0;
    for (qsizetype at = 0; at + size <= grey.size(); at += size) {
        if (at == 0) {
            ++changed;
            continue;
        }
        int differ = 0;
        for (qsizetype i = 0; i < size && differ < 10; ++i)
            differ += std::abs(int(uint8_t(grey[at + i])) - int(uint8_t(grey[at - size + i]))) > 16 ? 1 : 0;
        changed += differ >= 10 ? 1 : 0;
    }
    return changed;
}

// What a movie holds, read back with ffmpeg.
struct Movie {
    int pictures = 0;
    int distinct = 0; // pictures unlike the one before
    int changed = 0;  // changedPictures()
    double seconds = 0;
    double shortest = 0; // step between two pictures, seconds
    double longest = 0;
    bool read = false;
};

Movie readMovie(const QString& path, int fps)
{
    Movie m;
    // The pictures' times as the movie holds them, and each decoded picture's MD5.
    const QByteArray times = run(QStringLiteral("ffprobe"),
                                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                                  QStringLiteral("v:0"), QStringLiteral("-show_entries"), QStringLiteral("frame=pts_time"),
                                  QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    const QByteArray sums = run(QStringLiteral("ffmpeg"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                                 QStringLiteral("-map"), QStringLiteral("0:v:0"), QStringLiteral("-fps_mode"),
                                 QStringLiteral("passthrough"), QStringLiteral("-f"), QStringLiteral("framemd5"),
                                 QStringLiteral("-")});
    std::vector<double> at;
    for (const QByteArray& line : times.split('\n'))
        if (!line.trimmed().isEmpty())
            at.push_back(line.trimmed().toDouble());
    QByteArray last;
    for (const QByteArray& line : sums.split('\n')) {
        const QList<QByteArray> f = line.split(',');
        if (line.startsWith('#') || f.size() < 6)
            continue;
        const QByteArray md5 = f[5].trimmed();
        m.distinct += md5 != last ? 1 : 0;
        last = md5;
    }
    m.pictures = int(at.size());
    m.changed = changedPictures(path);
    if (m.pictures < 2)
        return m;
    m.read = true;
    m.seconds = at.back() - at.front() + 1.0 / fps;
    m.shortest = 1e9;
    for (size_t i = 1; i < at.size(); ++i) {
        m.shortest = std::min(m.shortest, at[i] - at[i - 1]);
        m.longest = std::max(m.longest, at[i] - at[i - 1]);
    }
    return m;
}

void printMovie(const char* who, const Movie& m, const QString& extra)
{
    if (!m.read) {
        std::printf("  %-8s no movie to read\n", who);
        return;
    }
    std::printf("  %-8s %4d pictures, %4d distinct, %4d changed in %5.2f s: %5.1f distinct/s, %5.1f changed/s; "
                "steps %5.1f-%6.1f ms%s\n",
                who, m.pictures, m.distinct, m.changed, m.seconds, m.distinct / m.seconds, m.changed / m.seconds,
                m.shortest * 1000, m.longest * 1000, qPrintable(extra));
}

// The program's figures from its log since `from`: round trips per picture
// (weighted by pictures) and the largest, and the lost-picture line if any.
QString programFigures(const QString& log, qsizetype from)
{
    static const QRegularExpression perf(QStringLiteral("capture n=(\\d+) roundtrips avg([0-9.]+) max(\\d+)"));
    const QString text = log.mid(from);
    double pictures = 0;
    double trips = 0;
    int most = 0;
    for (auto it = perf.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const double n = m.captured(1).toDouble();
        pictures += n;
        trips += n * m.captured(2).toDouble();
        most = std::max(most, m.captured(3).toInt());
    }
    QString figures = pictures > 0 ? QStringLiteral("; %1 round trips a picture (at most %2)")
                                         .arg(trips / pictures, 0, 'f', 2)
                                         .arg(most)
                                   : QStringLiteral("; no [perf] line");
    const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.contains(QStringLiteral("could not be recorded in time")) ||
            line.contains(QStringLiteral("[capture] ")) || line.contains(QStringLiteral("[recording] first picture"))
            || (verbose && !line.isEmpty()))
            figures += QStringLiteral("\n           ") + line.section(QLatin1Char(' '), 1);
    return figures;
}

// A wallpaper of two-colour squares named by _XROOTPMAP_ID and set as the
// root's background, then the root painted one colour (the property stays).
// The pixmap lives as long as `x`.
void leaveWallpaperBehind(Display* x)
{
    const Window root = DefaultRootWindow(x);
    const Pixmap wallpaper =
        XCreatePixmap(x, root, kWidth, kHeight, unsigned(DefaultDepth(x, DefaultScreen(x))));
    const GC gc = XCreateGC(x, wallpaper, 0, nullptr);
    for (int y = 0; y < kHeight; y += 32)
        for (int x0 = 0; x0 < kWidth; x0 += 32) {
            XSetForeground(x, gc, (x0 / 32 + y / 32) % 2 ? 0x00ffff : 0xffff00);
            XFillRectangle(x, wallpaper, gc, x0, y, 32, 32);
        }
    XFreeGC(x, gc);
    XChangeProperty(x, root, XInternAtom(x, "_XROOTPMAP_ID", False), XA_PIXMAP, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&wallpaper), 1);
    XSetWindowBackgroundPixmap(x, root, wallpaper);
    XClearWindow(x, root);
    XSetWindowBackground(x, root, 0x3465a4);
    XClearWindow(x, root);
    XSync(x, False);
}

double loadAverage()
{
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// The window's rectangle on the root (its frame's, under a window manager, is larger).
QRect windowRect(uint32_t window)
{
    const QByteArray out = run(QStringLiteral("xdotool"), {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"),
                                                            QString::number(window)});
    QRect r;
    for (const QByteArray& line : out.split('\n')) {
        const QList<QByteArray> kv = line.split('=');
        if (kv.size() != 2)
            continue;
        if (kv[0] == "X")
            r.moveLeft(kv[1].toInt());
        else if (kv[0] == "Y")
            r.moveTop(kv[1].toInt());
        else if (kv[0] == "WIDTH")
            r.setWidth(kv[1].toInt());
        else if (kv[0] == "HEIGHT")
            r.setHeight(kv[1].toInt());
    }
    return r;
}

bool measure(Children& children, const QString& display, const ProgramHome& home, const QDir& dir,
             const std::string& scene, const std::string& target, double secs, int fps, int busy)
{
    std::printf("%s, %s, %d fps, %.0f s each%s\n", scene.c_str(), target.c_str(), fps, secs,
                busy ? qPrintable(QStringLiteral(", beside %1 busy threads").arg(busy)) : ", quiet");
    std::fflush(stdout);
    // The scene runs through both recordings, with time for the start and the stop.
    const pid_t scenePid = startSelf(children, {"--scene", scene, std::to_string(int(3 * secs + 90))});
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::optional<BusyThreads> load;
    if (busy)
        load.emplace(busy);

    // The recording: the whole program for a display (started and stopped by
    // its hot keys); the engine alone for an area or a window, which the
    // program takes from its pickers.
    QString movie;
    QString figures;
    QRect grabbed(0, 0, kWidth, kHeight);
    double programLoad = 0;
    double stopSeconds = 0;
    if (target == "display") {
        const qsizetype logFrom = fileText(home.log).size();
        const int before = int(savedMovies(home).size());
        if (!startRecording(home))
            return false;
        std::this_thread::sleep_for(std::chrono::duration<double>(secs));
        const auto stopAt = std::chrono::steady_clock::now();
        if (!stopRecording(home))
            return false;
        stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
        const QStringList movies = savedMovies(home);
        programLoad = loadAverage();
        if (int(movies.size()) <= before)
            return false;
        movie = movies.back();
        figures = programFigures(fileText(home.log), logFrom);
    } else {
        uint32_t window = 0;
        if (target == "window") {
            window = run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                     QString::fromLatin1(kSceneName)})
                         .split('\n')
                         .value(0)
                         .trimmed()
                         .toUInt();
            grabbed = windowRect(window);
            if (!window || grabbed.isEmpty()) {
                std::fprintf(stderr, "no window of the scene\n");
                return false;
            }
        } else {
            grabbed = kArea;
        }
        movie = dir.filePath(QStringLiteral("engine-%1.mov").arg(QString::fromStdString(scene)));
        PerfCounters::shared().drain();
        auto recording = startEngineRecording(display, fps, movie,
                                              target == "area" ? std::optional<QRectF>(QRectF(kArea)) : std::nullopt,
                                              window);
        if (!recording)
            return false;
        spin(secs);
        programLoad = loadAverage();
        const auto stopAt = std::chrono::steady_clock::now();
        recording->engine->stop();
        stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
        const PerfCounters::Stats capture = PerfCounters::shared().drain().capture;
        figures = QStringLiteral("; %1 round trips a picture (at most %2)").arg(capture.avg, 0, 'f', 2).arg(capture.max);
        for (const QString& line : recording->lines)
            if (line.contains(QStringLiteral("could not be recorded in time")))
                figures += QStringLiteral("\n           ") + line;
    }

    const QString peer = dir.filePath(QStringLiteral("ffmpeg-%1.mov").arg(QString::fromStdString(scene)));
    const auto peerFrom = std::chrono::steady_clock::now();
    run(QStringLiteral("ffmpeg"), ffmpegGrabArgs(display, grabbed.width(), grabbed.height(), fps, secs,
                                                 {QStringLiteral("stand_in_mic"), QStringLiteral("speakers.monitor")},
                                                 peer, grabbed.topLeft()));
    const double peerLoad = loadAverage();
    // ffmpeg keeps what it grabbed until its encoder takes it, however long that is.
    const double peerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - peerFrom).count();
    load.reset();
    kill(scenePid, SIGTERM);
    waitpid(scenePid, nullptr, 0);
    std::erase(children.pids, scenePid);

    if (const QString keep = qEnvironmentVariable("BENCH_KEEP"); !keep.isEmpty()) {
        QFile::copy(movie, QDir(keep).filePath(QStringLiteral("ours-%1-%2.mov")
                                                   .arg(QString::fromStdString(scene), QString::fromStdString(target))));
        QFile::copy(peer, QDir(keep).filePath(QFileInfo(peer).fileName()));
    }
    printMovie(target == "display" ? "program" : "engine", readMovie(movie, fps),
               QStringLiteral("; load %1; stop %2 s").arg(programLoad, 0, 'f', 1).arg(stopSeconds, 0, 'f', 1) + figures);
    printMovie("ffmpeg", readMovie(peer, fps),
               QStringLiteral("; load %1; ran %2 s").arg(peerLoad, 0, 'f', 1).arg(peerSeconds, 0, 'f', 1));
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--scene") == 0)
        return runScene(argv[2], std::atof(argv[3]));
    QCoreApplication app(argc, argv);
    double secs = 10;
    int fps = 30;
    int busy = 0;
    bool wallpaperLeftBehind = false;
    std::vector<std::string> scenes;
    std::vector<std::string> targets;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool more = i + 1 < args.size();
        if (args[i] == QStringLiteral("--seconds") && more) {
            secs = args[++i].toDouble();
        } else if (args[i] == QStringLiteral("--fps") && more) {
            fps = args[++i].toInt();
        } else if (args[i] == QStringLiteral("--busy") && more) {
            busy = args[++i].toInt();
        } else if (args[i] == QStringLiteral("--wallpaper-left-behind")) {
            wallpaperLeftBehind = true;
        } else if (args[i] == QStringLiteral("--target") && more &&
                   (args[i + 1] == QStringLiteral("display") || args[i + 1] == QStringLiteral("area") ||
                    args[i + 1] == QStringLiteral("window"))) {
            targets.push_back(args[++i].toStdString());
        } else if (args[i] == QStringLiteral("--scene") && more &&
                   (args[i + 1] == QStringLiteral("redraw") || args[i + 1] == QStringLiteral("flood") ||
                    args[i + 1] == QStringLiteral("video") || args[i + 1] == QStringLiteral("windows") ||
                    args[i + 1] == QStringLiteral("pager") || args[i + 1] == QStringLiteral("still"))) {
            scenes.push_back(args[++i].toStdString());
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--fps F] [--busy N] "
                         "[--scene redraw|flood|video|windows|pager|still]... "
                         "[--target display|area|window]... [--wallpaper-left-behind]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!(secs >= 3) || fps < 1 || fps > 120 || busy < 0 || busy > 256) {
        std::fprintf(stderr, "--seconds at least 3, --fps 1 to 120, --busy 0 to 256\n");
        return 2;
    }
    if (scenes.empty())
        scenes = {"redraw", "flood"};
    if (targets.empty())
        targets = {"display"};

    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    Children children;
    const QString display = startXvfb(children, "1920x1080x24");
    if (display.isEmpty() || !startPulse(children, dir))
        return 1;
    const ProgramHome home = prepareProgramHome(dir);
    setProgramDefaults(home, QJsonObject{{QStringLiteral("fps"), fps}, {QStringLiteral("countdown"), false}});
    startWindowManager(children);
    std::unique_ptr<Display, int (*)(Display*)> desktop(nullptr, XCloseDisplay);
    if (wallpaperLeftBehind) {
        desktop.reset(XOpenDisplay(display.toLocal8Bit().constData()));
        if (!desktop)
            return 1;
        leaveWallpaperBehind(desktop.get());
    }
    const pid_t program = launchProgram(
        children, home, qEnvironmentVariable("BENCH_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts));
    if (program < 0)
        return 1;
    bool ok = true;
    for (const std::string& target : targets)
        for (const std::string& scene : scenes)
            ok = measure(children, display, home, dir, scene, target, secs, fps, busy) && ok;
    endProgram(children, program);
    return ok ? 0 : 1;
}
