#include "platform/core/HostClock.h"
#include "platform/pulse/PulseAudioInput.h"
#include "platform/pulse/PulseCaptureStream.h"
#include "platform/pulse/PulseTapRoute.h"
#include "support/PulseFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace corvessa;
using namespace std::chrono_literals;

namespace {

// Where each buffer of a recorded ramp (PulseFixture::playRamp) says its
// sound was played, against its time: the buffer's time less the phase of
// its middle sample, in seconds within a second. A stream that keeps time
// gives the same figure for every buffer.
struct RampTimes {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<double> lags;

    void take(const SampleBuffer& buffer)
    {
        const float* data = buffer.floatData();
        const size_t n = buffer.frameCount();
        const auto& format = buffer.audioFormat();
        if (!data || n == 0 || !format)
            return;
        const size_t mid = n / 2;
        const double level = data[mid * format->channelsPerFrame];
        const bool rising = data[(n - 1) * format->channelsPerFrame] > data[0];
        if (!rising || std::abs(level) > 0.85) // no ramp yet, or it turns over here
            return;
        const double t = buffer.presentationTime().seconds() + double(mid) / format->sampleRate;
        const double lag = t - test::PulseFixture::rampPhase(level * 32768 / 32767);
        std::lock_guard lock(mutex);
        lags.push_back(lag - std::floor(lag));
        arrived.notify_all();
    }
    bool waitForRamp(size_t count)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 30s, [&] { return lags.size() >= count; });
    }
    // The median of the lags from `from` on (at most `n` of them), near `near`.
    double median(size_t from, size_t n, double near)
    {
        std::lock_guard lock(mutex);
        std::vector<double> v;
        for (size_t i = from; i < lags.size() && v.size() < n; ++i)
            v.push_back(lags[i] - std::round(lags[i] - near)); // the same second as `near`
        if (v.empty())
            return NAN;
        std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
        return v[v.size() / 2];
    }
    size_t size()
    {
        std::lock_guard lock(mutex);
        return lags.size();
    }
};

// Every buffer of a stream: its time, its length and when it arrived, in host ns.
struct Stamps {
    struct Buffer {
        int64_t pts, duration, arrived;
        uint64_t frames;
    };
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Buffer> buffers;
    uint64_t frames = 0;

    void take(const SampleBuffer& b)
    {
        const int64_t now = HostClock::nanoseconds();
        std::lock_guard lock(mutex);
        buffers.push_back({b.presentationTime().convertScale(1'000'000'000).value(),
                           b.duration().convertScale(1'000'000'000).value(), now, b.frameCount()});
        frames += b.frameCount();
        arrived.notify_all();
    }
    // Waits until the buffers' times reach `hostNs`.
    bool waitUntil(int64_t hostNs)
    {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 30s, [&] {
            return !buffers.empty() && buffers.back().pts + buffers.back().duration >= hostNs;
        });
    }
    std::vector<Buffer> all()
    {
        std::lock_guard lock(mutex);
        return buffers;
    }
};

// The steps between a buffer's end and the next one's start beyond `tolerance`.
std::vector<int64_t> cuts(const std::vector<Stamps::Buffer>& b, int64_t tolerance)
{
    std::vector<int64_t> out;
    for (size_t i = 1; i < b.size(); ++i) {
        const int64_t step = b[i].pts - (b[i - 1].pts + b[i - 1].duration);
        if (std::llabs(step) > tolerance)
            out.push_back(step);
    }
    return out;
}

// How far the buffers' times strayed from the first one's plus the samples
// before them, at worst (ns), with `rate` frames a second.
int64_t offTheCount(const std::vector<Stamps::Buffer>& b, int rate)
{
    int64_t worst = 0;
    uint64_t frames = 0;
    for (const auto& x : b) {
        worst = std::max<int64_t>(worst, std::llabs(x.pts - (b[0].pts + int64_t(frames) * 1'000'000'000 / rate)));
        frames += x.frames;
    }
    return worst;
}

// A buffer cannot arrive before its last sample was captured: the least lag of
// arrival behind the buffer's end, over the buffers from `fromNs` on.
int64_t leastLag(const std::vector<Stamps::Buffer>& b, int64_t fromNs)
{
    int64_t least = INT64_MAX;
    for (const auto& x : b)
        if (x.arrived >= fromNs)
            least = std::min(least, x.arrived - (x.pts + x.duration));
    return least;
}

constexpr int64_t ms = 1'000'000;

} // namespace

// The system audio is held back while a recording is paused. A stream corked
// and uncorked for that came back with its first times off by tens of
// milliseconds (early by up to 150 ms on a busy machine), and the sound after
// the pause came that far ahead of the picture for seconds.
TEST(PulseCaptureStream, APausedMonitorComesBackOnItsOwnTime)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    PulseAudioInput input;
    const auto stream = input.openSystemAudio(false, QString(), false);
    ASSERT_TRUE(stream);
    RampTimes ramp;
    stream->start([&](SampleBuffer b) { ramp.take(b); });
    // Begun while the stream runs, so that its times owe nothing to how the
    // sink ran before.
    const auto player = pulse->playRamp(QString::fromLatin1(test::PulseFixture::speakers), 60, 200);
    ASSERT_TRUE(player);
    ASSERT_TRUE(ramp.waitForRamp(50)); // a second of it
    for (int cycle = 0; cycle < 5; ++cycle) {
        const size_t last = ramp.size() - 5;
        const double before = ramp.median(last, 5, ramp.median(last, 1, 0));
        stream->pause();
        const size_t resumedAt = ramp.size();
        // Meanwhile the sink may go back to its player's longer buffer.
        std::this_thread::sleep_for(500ms);
        stream->resume();
        ASSERT_TRUE(ramp.waitForRamp(resumedAt + 5));
        // The first tenth of a second after the resume keeps the time it had
        // before (less than a millisecond apart here; the corked stream's times
        // moved by up to 23 ms in two of five pauses or more).
        const double after = ramp.median(resumedAt, 5, before);
        EXPECT_NEAR(after, before, 0.005);
    }
    stream->stop();
}

// The program held up for a while (a stopped process, a machine swapping, the
// stream's thread starved: here its connection's loop is held) loses nothing
// the server keeps meanwhile, and the sound keeps its time: every buffer
// follows the one before, each at its sample count, where the reading
// resumed with the backlog still at the server pushed the times a second
// and more off, and cut the sound there.
TEST(PulseCaptureStream, AStreamHeldUpLosesNothingAndKeepsItsTime)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    auto context = std::make_shared<PulseContext>(QStringLiteral("test"));
    PulseCaptureStream stream(context, QString::fromLatin1(test::PulseFixture::micSource),
                              AudioFormat::floatFormat(48000, 2), QStringLiteral("held"), nullptr,
                              QString::fromLatin1(test::PulseFixture::micSink), true);
    Stamps stamps;
    stream.start([&](SampleBuffer b) { stamps.take(b); });
    for (const double held : {1.5, 3.0}) {
        ASSERT_TRUE(stamps.waitUntil(HostClock::nanoseconds() + 500 * ms));
        {
            PulseContext::Lock hold(*context);
            std::this_thread::sleep_for(std::chrono::duration<double>(held));
        }
        ASSERT_TRUE(stamps.waitUntil(HostClock::nanoseconds() + 500 * ms));
    }
    stream.stop();
    const auto b = stamps.all();
    EXPECT_TRUE(cuts(b, 100'000).empty()) << cuts(b, 100'000).front() / ms << " ms";
    EXPECT_LT(offTheCount(b, 48000), 3 * ms);
    // Nothing lost: the samples span the time they took to come.
    const double samples = double(stamps.frames) / 48000;
    const double host = double(b.back().arrived - b.front().arrived) / 1e9;
    EXPECT_NEAR(samples, host, 0.06);
    // And on the host's time: no buffer arrived before its end was captured
    // (give or take the few milliseconds the times follow the server's replies
    // on a loaded machine), and after the stalls they arrive as promptly as before.
    EXPECT_GT(leastLag(b, 0), -10 * ms);
    EXPECT_LT(leastLag(b, b.back().arrived - 500 * ms), 40 * ms);
}

// A source that delivers its samples in blocks of two seconds (PulseAudio's
// sine source; network sources, some USB and Bluetooth devices, a server
// under load) is kept whole and contiguous: each block's samples follow the
// one before, where their times jumped back and forth by up to two seconds.
TEST(PulseCaptureStream, ASourceThatDeliversInBlocksKeepsContiguousTimes)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    const auto module =
        pulse->pactl({"load-module", "module-sine-source", "source_name=blocks", "rate=48000", "frequency=440"});
    ASSERT_TRUE(module);
    {
        auto context = std::make_shared<PulseContext>(QStringLiteral("test"));
        PulseCaptureStream stream(context, QStringLiteral("blocks"), AudioFormat::floatFormat(48000, 2),
                                  QStringLiteral("blocks"));
        Stamps stamps;
        stream.start([&](SampleBuffer b) { stamps.take(b); });
        ASSERT_TRUE(stamps.waitUntil(HostClock::nanoseconds() + 3'000 * ms)); // three blocks at least
        stream.stop();
        const auto b = stamps.all();
        EXPECT_TRUE(cuts(b, 100'000).empty()) << cuts(b, 100'000).front() / ms << " ms";
        EXPECT_LT(offTheCount(b, 48000), 3 * ms);
        EXPECT_GT(leastLag(b, 0), -5 * ms);
    }
    ASSERT_TRUE(pulse->pactl({"unload-module", module->trimmed()}));
}

// What the server drops because the program did not read it in time (it
// keeps 4 MB of a stream: here 1.8 s of 6 channels at 96 kHz, held 3 s) is
// missing from the samples, and the server never says so to a record stream.
// The times jump forward over it once, by its length, and go on at the host's time.
TEST(PulseCaptureStream, SamplesTheServerDroppedAreOneForwardBreakOfTheirLength)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    auto context = std::make_shared<PulseContext>(QStringLiteral("test"));
    PulseCaptureStream stream(context, QString::fromLatin1(test::PulseFixture::micSource),
                              AudioFormat::floatFormat(96000, 6), QStringLiteral("dropped"), nullptr,
                              QString::fromLatin1(test::PulseFixture::micSink), true);
    Stamps stamps;
    stream.start([&](SampleBuffer b) { stamps.take(b); });
    ASSERT_TRUE(stamps.waitUntil(HostClock::nanoseconds() + 500 * ms));
    const int64_t heldAt = HostClock::nanoseconds();
    {
        PulseContext::Lock hold(*context);
        std::this_thread::sleep_for(3s);
    }
    ASSERT_TRUE(stamps.waitUntil(HostClock::nanoseconds() + 1'000 * ms));
    stream.stop();
    const auto b = stamps.all();
    // What is missing: how much later, against the samples counted, the
    // buffers arrived after the hold than before it (the least of each, which
    // a buffer delayed by the load does not move).
    int64_t before = INT64_MAX, after = INT64_MAX;
    uint64_t counted = 0;
    for (const auto& x : b) {
        counted += x.frames;
        const int64_t late = x.arrived - int64_t(counted) * 1'000'000'000 / 96000;
        if (x.arrived < heldAt)
            before = std::min(before, late);
        else if (x.arrived > b.back().arrived - 500 * ms)
            after = std::min(after, late);
    }
    const double missing = double(after - before) / 1e9;
    ASSERT_GT(missing, 0.5); // the server did drop some
    const auto breaks = cuts(b, 1 * ms);
    for (const int64_t c : breaks)
        std::printf("break %+.1f ms (missing %.1f ms)\n", double(c) / 1e6, missing * 1e3);
    ASSERT_EQ(breaks.size(), 1u);
    EXPECT_NEAR(double(breaks[0]) / 1e9, missing, 0.06);
    // The jump's size comes from the server's replies while it is still busy
    // sending what it kept: on a loaded machine it can come out 10-15 ms long,
    // which the times then work off slowly.
    EXPECT_GT(leastLag(b, 0), -20 * ms);
    EXPECT_LT(leastLag(b, b.back().arrived - 500 * ms), 40 * ms);
}
