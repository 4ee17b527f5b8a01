#pragma once

// What the benchmarks' scene processes share: the monotonic clock, a window
// over the whole screen, a low-latency playback stream, the beeps on the
// playback clock, and the flashing scene. It includes Xlib and libpulse-simple,
// so it comes after every Qt header.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <time.h>

#include "BenchTell.h"

#include <pulse/error.h>
#include <pulse/simple.h>

#include <X11/Xlib.h>

namespace benchrig {

inline int64_t nowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

struct SceneWindow {
    Display* dpy = nullptr;
    Window win = 0;
    GC gc = nullptr;
    int screen = 0;
};

// An override-redirect window of `width` x `height` at the top left, in `background`, mapped on top.
inline std::optional<SceneWindow> openSceneWindow(int width, int height, unsigned long background)
{
    SceneWindow s;
    s.dpy = XOpenDisplay(nullptr);
    if (!s.dpy)
        return std::nullopt;
    s.screen = DefaultScreen(s.dpy);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.background_pixel = background;
    s.win = XCreateWindow(s.dpy, RootWindow(s.dpy, s.screen), 0, 0, unsigned(width), unsigned(height), 0,
                          CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    XMapRaised(s.dpy, s.win);
    s.gc = XCreateGC(s.dpy, s.win, 0, nullptr);
    XSync(s.dpy, False);
    return s;
}

// 16-bit mono playback into `sink` with a 50 ms buffer (or `latencyMs`), so
// the sink's clock and the scene's stay close; null on failure, with `*err` set.
inline pa_simple* openScenePlayback(const char* sink, int rate, int* err, int latencyMs = 50)
{
    pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(rate), 1};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(int64_t(rate) * 2 * latencyMs / 1000);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    return pa_simple_new(nullptr, "scene", PA_STREAM_PLAYBACK, sink, "scene", &spec, nullptr, &attr, err);
}

// When a scene's next mark plays: `at`, the host time (the scene clears it
// once shown), and `number`, the second it tells (-1: none), set before `at`.
struct SceneMark {
    std::atomic<int64_t> at{0};
    std::atomic<int> number{-1};
};

// A scene's sound: runs on its own thread, publishes its next mark in `mark`,
// sets `failed` when it cannot play, and stops when `stop` is set.
using SceneSound =
    std::function<void(double total, SceneMark* mark, std::atomic<bool>* failed, std::atomic<bool>* stop)>;

// Plays a 1 kHz beep of `beepSeconds` at every whole second from 1 s on into
// each of `sinks` at 48 kHz, keeping the buffers full. For each beep it
// publishes when the first sink plays it (now + latency - what is queued after
// it), so the picture's flash follows the playback clock even when the sink ran
// dry for a moment on a loaded machine. With `tell`, each beep's pitch tells
// its second (toldPitch) and so does its flash. `latencyMs` is the buffer of
// the playback (50 ms by default); a longer one makes the sink render that far
// ahead, and a source made of its monitor run that far ahead of the sound.
inline SceneSound beepsInto(std::vector<const char*> sinks, double beepSeconds, bool tell = false, int latencyMs = 50)
{
    return [sinks, beepSeconds, tell, latencyMs](double total, SceneMark* mark, std::atomic<bool>* failed,
                                                 std::atomic<bool>* stop) {
        constexpr int rate = 48000;
        int err = 0;
        std::vector<pa_simple*> out;
        for (const char* sink : sinks) {
            pa_simple* s = openScenePlayback(sink, rate, &err, latencyMs);
            if (!s) {
                std::fprintf(stderr, "scene: no playback into %s: %s\n", sink, pa_strerror(err));
                failed->store(true);
                for (pa_simple* o : out)
                    pa_simple_free(o);
                return;
            }
            out.push_back(s);
        }
        const long n = long(beepSeconds * rate);
        constexpr long kChunk = 480;
        std::vector<int16_t> chunk(kChunk);
        // Beeps written more than a mark ahead wait here for their turn.
        std::vector<std::pair<int64_t, int>> due;
        for (long i = 0; i < long(total * rate) && !stop->load(); i += kChunk) {
            for (long j = 0; j < kChunk; ++j) {
                const long k = i + j;
                const long in = k % rate;
                double v = 0;
                if (k >= rate && in < n) {
                    const double ramp = std::min({1.0, in / (0.002 * rate), (n - in) / (0.002 * rate)});
                    const double hz = tell ? toldPitch(int(k / rate)) : 1000.0;
                    v = 16000 * ramp * std::sin(2 * M_PI * hz * in / rate);
                }
                chunk[size_t(j)] = int16_t(v);
            }
            for (pa_simple* o : out)
                pa_simple_write(o, chunk.data(), chunk.size() * 2, &err);
            const long beep = (i + kChunk - 1) / rate * rate; // a second's start inside this chunk
            if (beep >= rate && beep >= i) {
                const pa_usec_t latency = pa_simple_get_latency(out.front(), &err);
                const int64_t queuedAfter = int64_t(i + kChunk - beep) * 1000000000LL / rate;
                due.emplace_back(nowNs() + int64_t(latency) * 1000 - queuedAfter, tell ? int(beep / rate) : -1);
            }
            // One mark at a time, once the one before has shown.
            if (!due.empty() && mark->at.load() == 0 && due.front().first - nowNs() < 500000000LL) {
                mark->number.store(due.front().second);
                mark->at.store(due.front().first);
                due.erase(due.begin());
            }
        }
        for (pa_simple* o : out)
            pa_simple_free(o);
    };
}

// Draws until done or the sound fails: a moving square 60 times a second, and
// the whole window white for `flashSeconds` from each moment the sound marks,
// but for a dark column, one of tellSeconds across, where the mark tells its
// second.
inline int runFlashScene(int width, int height, double total, SceneSound sound, double flashSeconds = 1.0 / 30)
{
    const auto scene = openSceneWindow(width, height, 0x202020);
    if (!scene) {
        std::fprintf(stderr, "scene: no display\n");
        return 1;
    }
    Display* dpy = scene->dpy;
    const Window win = scene->win;
    const GC gc = scene->gc;

    SceneMark mark;
    std::atomic<bool> failed{false};
    std::atomic<bool> stop{false};
    std::thread audio(sound, total, &mark, &failed, &stop);

    const int64_t t0 = nowNs();
    const int64_t end = t0 + int64_t(total * 1e9);
    constexpr int64_t kTick = 1000000000LL / 60;
    const int64_t kFlash = int64_t(flashSeconds * 1e9);
    int64_t nextTick = t0;
    int64_t flashUntil = 0;
    int flashNumber = -1;
    long tick = 0;
    bool wasFlash = true; // the first picture is painted whole
    const char* whole = std::getenv("BENCH_SCENE_WHOLE");
    const bool wholeEachTime = whole && std::strcmp(whole, "1") == 0;
    int squareX = 0;
    int squareY = 0;
    while (!failed.load() && nowNs() < end) {
        const int64_t pending = mark.at.load();
        const int64_t now = nowNs();
        int64_t wake = nextTick;
        if (pending > now && pending < wake)
            wake = pending;
        if (flashUntil > now && flashUntil < wake)
            wake = flashUntil;
        timespec ts{time_t(wake / 1000000000LL), long(wake % 1000000000LL)};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
        const int64_t t = nowNs();
        if (pending != 0 && t >= pending - 500000) {
            int64_t seen = pending;
            flashNumber = mark.number.load();
            mark.at.compare_exchange_strong(seen, 0);
            flashUntil = pending + kFlash;
        }
        if (t >= nextTick - 500000) {
            nextTick += kTick;
            ++tick;
        }
        const bool flash = t < flashUntil;
        // Only what changes is painted, as a desktop program paints: the whole
        // window for a flash and after it, else the square's old and new places.
        // BENCH_SCENE_WHOLE=1 paints the whole window every time instead, the
        // worst case of a video playing full screen.
        if (flash && flashNumber >= 0) {
            // The column first: a picture taken halfway shows no flash without it.
            const int w = width / tellSeconds;
            const int x = (flashNumber % tellSeconds) * w;
            XSetForeground(dpy, gc, 0x000000);
            XFillRectangle(dpy, win, gc, x, 0, unsigned(w), unsigned(height));
            XSetForeground(dpy, gc, 0xffffff);
            XFillRectangle(dpy, win, gc, 0, 0, unsigned(x), unsigned(height));
            XFillRectangle(dpy, win, gc, x + w, 0, unsigned(width - x - w), unsigned(height));
        } else if (flash || wasFlash || wholeEachTime) {
            XSetForeground(dpy, gc, flash ? 0xffffff : 0x202020);
            XFillRectangle(dpy, win, gc, 0, 0, width, height);
        } else {
            XSetForeground(dpy, gc, 0x202020);
            XFillRectangle(dpy, win, gc, squareX, squareY, 200, 200);
        }
        wasFlash = flash;
        if (!flash) {
            squareX = int((tick * 8) % (width - 200));
            squareY = int(300 + 200 * std::sin(tick / 40.0));
            XSetForeground(dpy, gc, 0x3070c0);
            XFillRectangle(dpy, win, gc, squareX, squareY, 200, 200);
        }
        XSync(dpy, False);
    }
    stop.store(true);
    audio.join();
    XCloseDisplay(dpy);
    return failed.load() ? 1 : 0;
}

// Draws a square moving over dark grey 60 times a second for `total` seconds,
// the whole window painted each time, in an ordinary window the window
// manager places (our bar stays above it), as the whole-program benchmarks
// record it.
inline int runSquareScene(int width, int height, double total)
{
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 1;
    const int screen = DefaultScreen(dpy);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = 0x202020;
    const Window win = XCreateWindow(dpy, RootWindow(dpy, screen), 0, 0, unsigned(width), unsigned(height), 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWBackPixel, &attrs);
    XMapWindow(dpy, win);
    const GC gc = XCreateGC(dpy, win, 0, nullptr);
    XSync(dpy, False);
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long ticks = long(total * 60);
    for (long tick = 0; tick < ticks; ++tick) {
        const int x = int((tick * 8) % (width - 200));
        const int y = int(300 + 200 * std::sin(tick / 40.0));
        XSetForeground(dpy, gc, 0x202020);
        XFillRectangle(dpy, win, gc, 0, 0, unsigned(width), unsigned(height));
        XSetForeground(dpy, gc, 0x3070c0);
        XFillRectangle(dpy, win, gc, x, y, 200, 200);
        XSync(dpy, False);
        next.tv_nsec += 1000000000L / 60;
        if (next.tv_nsec >= 1000000000L) {
            next.tv_nsec -= 1000000000L;
            ++next.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    XCloseDisplay(dpy);
    return 0;
}

} // namespace benchrig
