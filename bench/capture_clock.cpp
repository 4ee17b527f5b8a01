// How the times of a PulseAudio capture stream follow its samples. A private
// PulseAudio daemon has the stand-in microphone (a remapped monitor of a null
// sink, as the tests have it) and a sine source (`module-sine-source`, which
// delivers in blocks of up to two seconds). One PulseCaptureStream records
// each scene for N s; every buffer's time is set beside the count of samples
// before it and beside when it arrived:
//   quiet       the stand-in microphone, nothing else;
//   stall 1.5   the same, its reading held up for 1.5 s (the connection's loop
//   stall 3     locked, as a stopped or starved process leaves it) 5 s in;
//   sine        the sine source.
// With --busy B, B busy processes (`while :; do :; done`) run beside every scene.
//
//   bench_capture_clock [--seconds N] [--busy B] [--scene NAME]   (defaults 20, 0, all)
//
// Prints per scene, one figure a line:
//   the buffers, frames and seconds of host time;
//   "breaks": buffers whose time is more than 1 ms away from the end of the one
//   before, with the largest (a cut or an overlap in the sound);
//   "off the count": how far the times strayed from the first time plus the
//   samples counted (ms, least and most, and at the end);
//   "lag": how long after its time each buffer's last sample arrived, at its
//   least over the first and the last 5 s (a sample cannot arrive before it was
//   captured: a negative lag is a time too late; a change of the lag is the
//   times drifting against the host clock).

#include "BenchRig.h"

#include "platform/core/HostClock.h"
#include "platform/pulse/PulseCaptureStream.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseTapRoute.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

using namespace corvessa;
using namespace benchrig;

namespace {

struct Buffer {
    int64_t pts = 0;
    int64_t duration = 0;
    int64_t arrived = 0;
    uint64_t frames = 0;
};

std::vector<Buffer> record(const QString& source, double seconds, double stallAt, double stall)
{
    std::mutex mutex;
    std::vector<Buffer> buffers;
    auto context = std::make_shared<PulseContext>(QStringLiteral("bench"));
    PulseCaptureStream stream(context, source, AudioFormat::floatFormat(48000, 2), QStringLiteral("bench"));
    stream.start([&](SampleBuffer b) {
        std::lock_guard lock(mutex);
        buffers.push_back({b.presentationTime().convertScale(1'000'000'000).value(),
                           int64_t(b.frameCount()) * 1'000'000'000 / 48000, HostClock::nanoseconds(),
                           b.frameCount()});
    });
    const auto begin = Clock::now();
    if (stall > 0) {
        std::this_thread::sleep_until(begin + std::chrono::duration<double>(stallAt));
        PulseContext::Lock hold(*context);
        std::this_thread::sleep_for(std::chrono::duration<double>(stall));
    }
    std::this_thread::sleep_until(begin + std::chrono::duration<double>(seconds));
    stream.stop();
    std::lock_guard lock(mutex);
    return buffers;
}

void report(const char* scene, const std::vector<Buffer>& b)
{
    std::printf("%s:\n", scene);
    if (b.size() < 2) {
        std::printf("  no buffers\n");
        return;
    }
    uint64_t frames = 0;
    int breaks = 0;
    int64_t largest = 0;
    double offMin = 0, offMax = 0, offEnd = 0;
    for (size_t i = 0; i < b.size(); ++i) {
        const double counted = double(b[0].pts) + double(frames) * 1e9 / 48000;
        const double off = (double(b[i].pts) - counted) / 1e6;
        offMin = std::min(offMin, off);
        offMax = std::max(offMax, off);
        offEnd = off;
        if (i > 0) {
            const int64_t step = b[i].pts - (b[i - 1].pts + b[i - 1].duration);
            if (std::llabs(step) > 1'000'000) {
                ++breaks;
                if (std::llabs(step) > std::llabs(largest))
                    largest = step;
            }
        }
        frames += b[i].frames;
    }
    const int64_t first = b.front().arrived;
    const int64_t last = b.back().arrived;
    double lagFirst = 1e9, lagLast = 1e9;
    for (const Buffer& x : b) {
        const double lag = double(x.arrived - (x.pts + x.duration)) / 1e6;
        if (x.arrived - first < 5'000'000'000)
            lagFirst = std::min(lagFirst, lag);
        if (last - x.arrived < 5'000'000'000)
            lagLast = std::min(lagLast, lag);
    }
    std::printf("  buffers %zu, frames %llu, host %.3f s, samples %.3f s\n", b.size(), (unsigned long long)frames,
                double(last - first) / 1e9, double(frames) / 48000);
    std::printf("  breaks %d, largest %+.1f ms\n", breaks, double(largest) / 1e6);
    std::printf("  off the count: least %+.1f ms, most %+.1f ms, at the end %+.1f ms\n", offMin, offMax, offEnd);
    std::printf("  lag: first 5 s %+.1f ms, last 5 s %+.1f ms (change %+.1f ms)\n", lagFirst, lagLast,
                lagLast - lagFirst);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 20;
    int busy = 0;
    QString only;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const bool value = i + 1 < args.size();
        if (args[i] == QStringLiteral("--seconds") && value)
            seconds = args[++i].toDouble();
        else if (args[i] == QStringLiteral("--busy") && value)
            busy = args[++i].toInt();
        else if (args[i] == QStringLiteral("--scene") && value)
            only = args[++i];
        else {
            std::fprintf(stderr, "usage: %s [--seconds N] [--busy B] [--scene quiet|stall1.5|stall3|sine]\n", argv[0]);
            return 2;
        }
    }
    if (!(seconds >= 12) || busy < 0) {
        std::fprintf(stderr, "--seconds must be at least 12\n");
        return 2;
    }
    QTemporaryDir tmp;
    Children children;
    if (!tmp.isValid() || !startPulse(children, QDir(tmp.path())))
        return 1;
    run(QStringLiteral("pactl"), {QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                  QStringLiteral("source_name=sine"), QStringLiteral("rate=48000"),
                                  QStringLiteral("frequency=440")});
    Children load;
    for (int i = 0; i < busy; ++i) {
        const pid_t pid = fork();
        if (pid == 0)
            execCommand({"sh", "-c", "while :; do :; done"});
        load.pids.push_back(pid);
    }
    std::printf("busy processes %d, load %.1f\n", busy, loadAverage());
    const auto want = [&](const char* scene) { return only.isEmpty() || only == QLatin1String(scene); };
    if (want("quiet"))
        report("quiet", record(QStringLiteral("stand_in_mic"), seconds, 0, 0));
    if (want("stall1.5"))
        report("stall 1.5 s", record(QStringLiteral("stand_in_mic"), seconds, 5, 1.5));
    if (want("stall3"))
        report("stall 3 s", record(QStringLiteral("stand_in_mic"), seconds, 5, 3));
    if (want("sine"))
        report("sine source", record(QStringLiteral("sine"), seconds, 0, 0));
    std::printf("load at the end %.1f\n", loadAverage());
    return 0;
}
