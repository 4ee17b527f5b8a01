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
//   browser a web page in chromium's kiosk mode over the whole screen: CSS
//           animations (turning, sliding, pulsing, a moving gradient) over an
//           article that scrolls itself, as a browser showing a busy page
//           (asked for by name only; skipped with a line saying so where
//           chromium is not installed).
//   pager   a window of the whole screen showing a new page of text every
//           100 ms (as a pager paged through a long file);
//   still   a window of the whole screen that never changes.
// The whole program records the display (Ctrl+Alt+R, then Ctrl+Alt+S and the
// stop question's button), or the engine records the middle 1280x720 area or
// the scene's window (which the program takes from its pickers), or the
// display alone (engine-display: what the capture and the writer keep
// without the program's bar and its other connections to the server); then
// (or, with --together, at the same moment, sharing the machine as two
// recorders started together do) `ffmpeg -f x11grab` records the same part of
// the same scene for as long, both at the same rate.
//
//   bench_busy_client [--seconds N] [--fps F] [--busy N]
//                     [--scene redraw|flood|video|windows|browser|pager|still]...
//                     [--target display|area|window|engine-display]... [--screen WxH]
//                     [--compositing xcompmgr|picom] [--together]
//                     [--wallpaper-left-behind]
//
// Defaults: 10 s, 30 fps, the redraw and flood scenes, a 1920x1080 screen
// (the area is its middle two thirds), no compositing manager (--compositing
// runs `xcompmgr -c` or picom with its xrender backend), quiet; --busy N adds
// N busy threads beside both recordings; --wallpaper-left-behind publishes a
// wallpaper on the root as feh does and then paints the root one colour as
// xsetroot -solid does, which leaves the wallpaper's property behind. Prints
// for each movie: pictures, distinct pictures (by their decoded MD5) and
// changed ones (beyond the encoder's own differences, see changedPictures),
// each a second, the shortest and longest step between two pictures, how long
// the stop took (for ffmpeg, its whole run and the most memory it held: it
// keeps what it grabbed until its encoder takes it, however far behind); for
// the program, the round trips to the X server per picture from its "[perf]"
// lines (for the engine, also the pictures it read and those that reached the
// compositor, which the writer was ready for, repeats of the last one
// included, those written and given up, and the writer's "[writer]" lines),
// the first picture's delay after the start, its lost-picture line when
// it said one, with the log's "[capture]" lines of when; for ffmpeg, the
// pictures it had encoded and the memory it held every 5 s of its run; and
// the load average.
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
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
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

// The screen's size (--screen); a scene reads it from its display.
int screenWidth = 1920;
int screenHeight = 1080;
constexpr const char* kSceneName = "busy scene";

// The area an area recording takes: the middle two thirds of the screen
// (1280x720 of 1920x1080), its sides even as ffmpeg's encoder needs them.
QRect areaOfScreen()
{
    return QRect(screenWidth / 6, screenHeight / 6, screenWidth * 2 / 3 & ~1, screenHeight * 2 / 3 & ~1);
}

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
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, screenWidth, screenHeight, 0, 0, 0);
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
    std::deque<std::string> rows(size_t(screenHeight / line + 1), std::string()); // the bottom row last
    const auto drawRow = [&](size_t row) {
        const int y = screenHeight - int(rows.size() - row) * line;
        XSetForeground(dpy, gc, 0);
        XFillRectangle(dpy, w, gc, 0, y, screenWidth, line);
        XSetForeground(dpy, gc, 0xd0d0d0);
        XDrawString(dpy, w, gc, 2, y + ascent, rows[row].data(), int(rows[row].size()));
    };
    while (!timeUp(end)) {
        constexpr int kLines = 3;
        XCopyArea(dpy, w, w, gc, 0, kLines * line, screenWidth, screenHeight - kLines * line, 0, 0);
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
                const int y = screenHeight - int(rows.size() - row) * line;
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
            shown[i] = XCreateWindow(dpy, DefaultRootWindow(dpy), int(k * 97 % (screenWidth - kW)),
                                     int(k * 61 % (screenHeight - kH)), kW, kH, 0, CopyFromParent, InputOutput,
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
        XFillRectangle(dpy, page.window, page.gc, 0, 0, screenWidth, screenHeight);
        XSetForeground(dpy, page.gc, 0xd0d0d0);
        for (int y = page.line; y < screenHeight; y += page.line) {
            const std::string text = randomLine(random);
            XDrawString(dpy, page.window, page.gc, 2, y, text.data(), int(text.size()));
        }
        XSync(dpy, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void still(Display* dpy, const timespec& end)
{
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, screenWidth, screenHeight, 0, 0, 0x204060);
    XStoreName(dpy, w, kSceneName);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    while (!timeUp(end))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The browser scene's page: a header whose gradient slides, a spinner, cards
// that pulse, a ball crossing the screen (moved by its position, so the page is
// laid out and painted again each frame, as many pages animate), a progress
// bar that grows, all over a long article that scrolls itself at a reading
// pace and starts again at its end.
std::string browserPage()
{
    std::string page = R"(<!doctype html><html><head><meta charset="utf-8"><title>busy scene</title><style>
body{margin:0;font:19px/1.6 sans-serif;background:#f4f1ea;color:#222}
header{position:sticky;top:0;height:72px;display:flex;align-items:center;padding:0 28px;color:#fff;z-index:2;
 background:linear-gradient(90deg,#1d3557,#457b9d,#e63946,#f4a261,#1d3557);background-size:400% 100%;
 animation:slide 5s linear infinite}
.spinner{width:40px;height:40px;margin-right:18px;border:6px solid rgba(255,255,255,.3);border-top-color:#fff;
 border-radius:50%;animation:spin 1s linear infinite}
aside{position:fixed;right:32px;top:110px;width:22%;z-index:1}
.card{height:96px;margin-bottom:18px;border-radius:14px;background:linear-gradient(135deg,#fff,#e9c46a);
 box-shadow:0 6px 18px rgba(0,0,0,.25);animation:pulse 2s ease-in-out infinite}
.card:nth-child(2){animation-delay:.4s}.card:nth-child(3){animation-delay:.8s}.card:nth-child(4){animation-delay:1.2s}
.ball{position:fixed;left:0;top:120px;width:90px;height:90px;border-radius:50%;z-index:3;
 background:radial-gradient(circle at 30% 30%,#fff,#2a9d8f 60%,#264653);
 animation:across 6s ease-in-out infinite alternate,fall 1.7s ease-in-out infinite alternate}
.bar{position:fixed;left:0;bottom:0;height:12px;background:#e63946;z-index:3;animation:grow 3s ease-in-out infinite}
article{width:66%;margin:28px 0 0 56px}
.figure{height:240px;margin:22px 0;border-radius:10px}
@keyframes spin{to{transform:rotate(360deg)}}
@keyframes slide{to{background-position:400% 0}}
@keyframes pulse{50%{transform:scale(1.06);opacity:.55}}
@keyframes across{to{left:calc(100% - 90px)}}
@keyframes fall{to{top:calc(100% - 110px)}}
@keyframes grow{from{width:0}to{width:100%}}
</style></head><body>
<header><div class="spinner"></div><h1>busy scene</h1></header>
<aside><div class="card"></div><div class="card"></div><div class="card"></div><div class="card"></div></aside>
<div class="ball"></div><div class="bar"></div><article>
)";
    static const char* const words[] = {"capture", "screen",  "picture", "window", "server", "frame",  "sound",
                                        "movie",   "encoder", "thread",  "client", "damage", "display", "recording"};
    std::mt19937 random(5);
    for (int section = 0; section < 40; ++section) {
        page += "<h2>Section " + std::to_string(section + 1) + "</h2>\n";
        for (int paragraph = 0; paragraph < 4; ++paragraph) {
            page += "<p>";
            for (int word = 0; word < 70; ++word)
                page += std::string(words[random() % std::size(words)]) + (word % 11 == 10 ? ". " : " ");
            page += "</p>\n";
        }
        // Colours of decimal digits, which are hex digits too.
        const std::string from = std::to_string(100000 + random() % 800000);
        const std::string to = std::to_string(100000 + random() % 800000);
        page += "<div class=\"figure\" style=\"background:linear-gradient(" + std::to_string(random() % 360) + "deg,#" +
                from + ",#" + to + ")\"></div>\n";
    }
    // Scrolls 150 px a second, by the frame's own time, back to the top at the end.
    page += R"(</article><script>
let y=0,last=performance.now();
function step(t){y+=(t-last)*0.15;last=t;if(y+innerHeight>=document.documentElement.scrollHeight)y=0;
 scrollTo(0,Math.floor(y));requestAnimationFrame(step)}
requestAnimationFrame(step);
</script></body></html>
)";
    return page;
}

// Chromium's names in the distributions.
const char* const kChromiums[] = {"chromium", "chromium-browser", "google-chrome"};

// The page in chromium's kiosk mode (full screen), its profile and the page
// under `folder`. Chromium's processes share this one's group, so that the
// measurement ends them all.
int runBrowser(const std::string& folder)
{
    if (Display* dpy = XOpenDisplay(nullptr)) {
        screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
        screenHeight = DisplayHeight(dpy, DefaultScreen(dpy));
        XCloseDisplay(dpy);
    }
    const std::string pagePath = folder + "/page.html";
    {
        std::ofstream out(pagePath);
        out << browserPage();
    }
    setpgid(0, 0);
    const int null = ::open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    // A profile of its own: one that a chromium still ending holds would hand the page to that one.
    const std::string profile = "--user-data-dir=" + folder + "/chromium-" + std::to_string(getpid());
    const std::string size = "--window-size=" + std::to_string(screenWidth) + "," + std::to_string(screenHeight);
    const std::string url = "file://" + pagePath;
    for (const char* chromium : kChromiums)
        // --no-sandbox: its sandbox refuses to run as root, as a benchmark in a container does.
        execlp(chromium, chromium, "--kiosk", "--no-first-run", "--no-default-browser-check", "--test-type",
               "--no-sandbox", "--disable-background-networking", "--disable-component-update",
               "--password-store=basic", "--window-position=0,0", size.c_str(), profile.c_str(), url.c_str(),
               static_cast<char*>(nullptr));
    return 127;
}

int runScene(const std::string& scene, double total, const std::string& folder)
{
    if (scene == "browser")
        return runBrowser(folder);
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
    screenWidth = DisplayWidth(dpy, DefaultScreen(dpy));
    screenHeight = DisplayHeight(dpy, DefaultScreen(dpy));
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
            || line.contains(QStringLiteral("[writer] "))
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
        XCreatePixmap(x, root, screenWidth, screenHeight, unsigned(DefaultDepth(x, DefaultScreen(x))));
    const GC gc = XCreateGC(x, wallpaper, 0, nullptr);
    for (int y = 0; y < screenHeight; y += 32)
        for (int x0 = 0; x0 < screenWidth; x0 += 32) {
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

// The peer recording, `ffmpeg -f x11grab`, run to its end: it keeps what it
// grabbed until its encoder takes it, however long that is and however much
// memory it takes, so both are measured.
class PeerRecording {
public:
    // `progress`: a file ffmpeg tells the pictures it encoded so far in.
    void start(const QStringList& args, const QString& progress)
    {
        m_from = std::chrono::steady_clock::now();
        m_progress = progress;
        std::vector<std::string> command{"ffmpeg", "-progress", progress.toStdString()};
        for (const QString& a : args)
            command.push_back(a.toStdString());
        m_pid = fork();
        if (m_pid == 0) {
            // libx265 writes its own lines whatever ffmpeg's log level.
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execCommand(command);
        }
    }
    ~PeerRecording() { wait(); }
    // Waits for its end (a movie it could not make is told when the movie is
    // read), noting every five seconds the pictures it encoded and the memory
    // it holds.
    void wait()
    {
        if (m_pid <= 0)
            return;
        rusage usage{};
        double next = 0;
        for (;;) {
            const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_from).count();
            if (t >= next) {
                const double mb = heldMB(); // none once it has ended
                m_course << QStringLiteral("%1 s: %2 encoded").arg(t, 0, 'f', 0).arg(encoded())
                                + (mb > 0 ? QStringLiteral(", %1 MB").arg(mb, 0, 'f', 0) : QString());
                next += 5;
            }
            if (wait4(m_pid, nullptr, WNOHANG, &usage) == m_pid)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        m_pid = -1;
        m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_from).count();
        m_peakMB = double(usage.ru_maxrss) / 1024.0;
    }
    double seconds() const { return m_seconds; }
    double peakMB() const { return m_peakMB; }
    // Its pictures encoded and the memory it held, every five seconds of its run.
    QString course() const { return m_course.join(QStringLiteral("; ")); }

private:
    int encoded() const
    {
        const QByteArray text = fileText(m_progress).toUtf8();
        const qsizetype at = text.lastIndexOf("frame=");
        return at < 0 ? 0 : text.mid(at + 6, text.indexOf('\n', at) - at - 6).toInt();
    }
    double heldMB() const
    {
        const QString status = fileText(QStringLiteral("/proc/%1/status").arg(m_pid));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+)")).match(status);
        return m.hasMatch() ? m.captured(1).toDouble() / 1024.0 : 0;
    }

    pid_t m_pid = -1;
    std::chrono::steady_clock::time_point m_from;
    QString m_progress;
    QStringList m_course;
    double m_seconds = 0;
    double m_peakMB = 0;
};

bool measure(Children& children, const QString& display, const ProgramHome& home, const QDir& dir,
             const std::string& scene, const std::string& target, double secs, int fps, int busy, bool together)
{
    std::printf("%s, %s, %d fps, %.0f s each%s%s\n", scene.c_str(), target.c_str(), fps, secs,
                busy ? qPrintable(QStringLiteral(", beside %1 busy threads").arg(busy)) : ", quiet",
                together ? ", both at once" : "");
    std::fflush(stdout);
    // The scene runs through both recordings, with time for the start and the stop.
    const pid_t scenePid =
        startSelf(children, {"--play-scene", scene, std::to_string(int(3 * secs + 90)), dir.path().toStdString()});
    if (scene == "browser") {
        // Chromium takes a while to show its page, the more so on a busy machine.
        const bool shown = waitFor([] { return !run(QStringLiteral("xdotool"), {QStringLiteral("search"),
                                                                              QStringLiteral("--name"),
                                                                              QString::fromLatin1(kSceneName)})
                                                    .trimmed()
                                                    .isEmpty(); },
                                   60);
        if (!shown) {
            std::fprintf(stderr, "chromium showed no page in 60 s\n");
            kill(-scenePid, SIGTERM);
            return false;
        }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    std::optional<BusyThreads> load;
    if (busy)
        load.emplace(busy);

    // ffmpeg records the same part of the screen, after the program or (together) beside it.
    const QString peer = dir.filePath(QStringLiteral("ffmpeg-%1.mov").arg(QString::fromStdString(scene)));
    PeerRecording peerRecording;
    QRect grabbed(0, 0, screenWidth, screenHeight);
    const auto startPeer = [&] {
        peerRecording.start(ffmpegGrabArgs(display, grabbed.width(), grabbed.height(), fps, secs,
                                           {QStringLiteral("stand_in_mic"), QStringLiteral("speakers.monitor")}, peer,
                                           grabbed.topLeft()),
                           dir.filePath(QStringLiteral("ffmpeg-progress")));
    };

    // The recording: the whole program for a display (started and stopped by
    // its hot keys); the engine alone for an area or a window, which the
    // program takes from its pickers.
    QString movie;
    QString figures;
    double programLoad = 0;
    double stopSeconds = 0;
    if (target == "display") {
        const qsizetype logFrom = fileText(home.log).size();
        const int before = int(savedMovies(home).size());
        if (!startRecording(home))
            return false;
        if (together)
            startPeer();
        std::this_thread::sleep_for(std::chrono::duration<double>(secs));
        const auto stopAt = std::chrono::steady_clock::now();
        if (!stopRecording(home))
            return false;
        stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
        // The lost-time line comes after the journal is gone, just before this one.
        waitFor([&] { return fileText(home.log).mid(logFrom).contains(QStringLiteral("File completed")); }, 30);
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
        } else if (target == "area") {
            grabbed = areaOfScreen();
        }
        movie = dir.filePath(QStringLiteral("engine-%1.mov").arg(QString::fromStdString(scene)));
        PerfCounters::shared().drain();
        const qsizetype logFrom = fileText(home.log).size();
        const std::optional<QRectF> area = target == "area" ? std::optional<QRectF>(areaOfScreen()) : std::nullopt;
        auto recording = startEngineRecording(display, fps, movie, area, window);
        if (!recording)
            return false;
        if (together)
            startPeer();
        spin(secs);
        programLoad = loadAverage();
        const auto stopAt = std::chrono::steady_clock::now();
        recording->engine->stop();
        stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopAt).count();
        const PerfCounters::Drained perf = PerfCounters::shared().drain();
        // Pictures read, and those that reached the compositor (the writer was ready for them; a repeat too).
        figures = QStringLiteral("; %1 round trips a picture (at most %2); %3 read, %4 composited")
                      .arg(perf.capture.avg, 0, 'f', 2)
                      .arg(perf.capture.max)
                      .arg(perf.capture.n)
                      .arg(perf.render.n);
        const corvessa::RecorderEngine::Stats stats = recording->engine->stats();
        figures += QStringLiteral(", %1 written (%2 of them repeats), %3 given up")
                       .arg(stats.writtenVideo)
                       .arg(stats.repeatedVideo)
                       .arg(stats.droppedVideo);
        for (const QString& line : recording->lines)
            if (line.contains(QStringLiteral("could not be recorded in time")))
                figures += QStringLiteral("\n           ") + line;
        for (const QString& line : fileText(home.log).mid(logFrom).split(QLatin1Char('\n')))
            if (line.contains(QStringLiteral("[writer] ")))
                figures += QStringLiteral("\n           ") + line.section(QLatin1Char(' '), 1);
    }

    if (!together)
        startPeer();
    peerRecording.wait();
    const double peerLoad = loadAverage();
    load.reset();
    // Chromium's processes are in the scene's group.
    kill(scene == "browser" ? -scenePid : scenePid, SIGTERM);
    waitpid(scenePid, nullptr, 0);
    std::erase(children.pids, scenePid);

    if (const QString keep = qEnvironmentVariable("BENCH_KEEP"); !keep.isEmpty()) {
        QFile::copy(movie, QDir(keep).filePath(QStringLiteral("ours-%1-%2.mov")
                                                   .arg(QString::fromStdString(scene), QString::fromStdString(target))));
        QFile::copy(peer, QDir(keep).filePath(QFileInfo(peer).fileName()));
    }
    const Movie ours = readMovie(movie, fps);
    const Movie theirs = readMovie(peer, fps);
    // What our movie lacks at ffmpeg's rate of distinct pictures, to weigh the
    // lost time the program told against.
    if (ours.read && theirs.read && theirs.seconds > 0)
        figures += QStringLiteral("\n           lacking at ffmpeg's rate: %1 s")
                       .arg(std::max(0.0, theirs.distinct / theirs.seconds * ours.seconds - ours.distinct) / fps, 0,
                            'f', 1);
    printMovie(target == "display" ? "program" : "engine", ours,
               QStringLiteral("; load %1; stop %2 s").arg(programLoad, 0, 'f', 1).arg(stopSeconds, 0, 'f', 1) + figures);
    printMovie("ffmpeg", theirs,
               QStringLiteral("; load %1; ran %2 s, at most %3 MB")
                   .arg(peerLoad, 0, 'f', 1)
                   .arg(peerRecording.seconds(), 0, 'f', 1)
                   .arg(peerRecording.peakMB(), 0, 'f', 0)
                   + QStringLiteral("\n           its course: ") + peerRecording.course());
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--play-scene") == 0)
        return runScene(argv[2], std::atof(argv[3]), argv[4]);
    QCoreApplication app(argc, argv);
    double secs = 10;
    int fps = 30;
    int busy = 0;
    bool wallpaperLeftBehind = false;
    std::string compositingManager;
    bool together = false;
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
        } else if (args[i] == QStringLiteral("--screen") && more) {
            const QStringList size = args[++i].split(QLatin1Char('x'));
            screenWidth = size.value(0).toInt();
            screenHeight = size.value(1).toInt();
        } else if (args[i] == QStringLiteral("--compositing") && more &&
                   (args[i + 1] == QStringLiteral("xcompmgr") || args[i + 1] == QStringLiteral("picom"))) {
            compositingManager = args[++i].toStdString();
        } else if (args[i] == QStringLiteral("--together")) {
            together = true;
        } else if (args[i] == QStringLiteral("--wallpaper-left-behind")) {
            wallpaperLeftBehind = true;
        } else if (args[i] == QStringLiteral("--target") && more &&
                   (args[i + 1] == QStringLiteral("display") || args[i + 1] == QStringLiteral("area") ||
                    args[i + 1] == QStringLiteral("window") || args[i + 1] == QStringLiteral("engine-display"))) {
            targets.push_back(args[++i].toStdString());
        } else if (args[i] == QStringLiteral("--scene") && more &&
                   (args[i + 1] == QStringLiteral("redraw") || args[i + 1] == QStringLiteral("flood") ||
                    args[i + 1] == QStringLiteral("video") || args[i + 1] == QStringLiteral("windows") ||
                    args[i + 1] == QStringLiteral("browser") ||
                    args[i + 1] == QStringLiteral("pager") || args[i + 1] == QStringLiteral("still"))) {
            scenes.push_back(args[++i].toStdString());
        } else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--fps F] [--busy N] "
                         "[--scene redraw|flood|video|windows|browser|pager|still]... "
                         "[--target display|area|window|engine-display]... [--screen WxH] "
                         "[--compositing xcompmgr|picom] [--together] [--wallpaper-left-behind]\n",
                         argv[0]);
            return 2;
        }
    }
    if (!(secs >= 3) || fps < 1 || fps > 120 || busy < 0 || busy > 256 || screenWidth < 320 || screenHeight < 240) {
        std::fprintf(stderr, "--seconds at least 3, --fps 1 to 120, --busy 0 to 256, --screen at least 320x240\n");
        return 2;
    }
    if (scenes.empty())
        scenes = {"redraw", "flood"};
    if (std::ranges::none_of(kChromiums, [](const char* name) {
            return !QStandardPaths::findExecutable(QString::fromLatin1(name)).isEmpty();
        }) && std::erase(scenes, "browser") > 0) {
        std::printf("browser: skipped, no chromium installed (apt-get install chromium)\n");
        if (scenes.empty())
            return 0;
    }
    if (targets.empty())
        targets = {"display"};

    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    Children children;
    ProgramHome home;
    const QString display = startDesktop(children, dir, screenWidth, screenHeight, fps, home);
    if (display.isEmpty())
        return 1;
    if (!compositingManager.empty()) {
        // A desktop's compositing manager: the capture then reads what it draws.
        const pid_t manager = fork();
        if (manager == 0) {
            // picom 10 writes a line for each event it does not know.
            const int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execCommand(compositingManager == "picom" ? std::vector<std::string>{"picom", "--backend", "xrender"}
                                                      : std::vector<std::string>{"xcompmgr", "-c"});
        }
        children.pids.push_back(manager);
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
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
            ok = measure(children, display, home, dir, scene, target, secs, fps, busy, together) && ok;
    endProgram(children, program);
    return ok ? 0 : 1;
}
