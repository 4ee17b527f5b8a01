#include "platform/pulse/PulseAudioInput.h"
#include "support/PulseFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
