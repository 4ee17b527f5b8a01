/*
 * Runs MicMonitor against a live PulseAudio server set up by PulseFixture, with PulseAudioInput
 * installed for each test. The tests check four behaviours: only real microphones are listed, even
 * while a tap's sink exists; a tone played into the fixture's mic sink comes back as levels scaled
 * by the gain; an unknown device name falls back to the default microphone without reporting a
 * problem; and while a muting tap is the server default, the default sink is still reported as the
 * fixture's speakers.
 */
#include "capture/MicMonitor.h"
#include "capture/OutputDevice.h"
#include "capture/SystemAudioTap.h"
#include "platform/AudioInput.h"
#include "platform/pulse/PulseAudioInput.h"
#include "support/PulseFixture.h"
#include "support/ServiceScope.h"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

using namespace corvessa;
using corvessa::test::PulseFixture;

namespace {

// seen is filled from the level callback and read by the test thread, so both sides take the
// mutex.
struct Levels {
    std::mutex mutex;
    std::vector<LevelStats> seen;
    std::vector<std::optional<QString>> problems;

    // Returns 0 while nothing has been seen, which keeps the wait below false.
    float maxPeak()
    {
        std::lock_guard lock(mutex);
        float p = 0;
        for (const auto& l : seen)
            p = std::max(p, l.peak);
        return p;
    }
};

class MicMonitorPulseTest : public ::testing::Test {
protected:
    test::ServiceScope input{std::make_shared<PulseAudioInput>()};
};

bool listed(const std::vector<AudioDevice>& devices, const QString& name)
{
    // Matches on the server-side name, not the human-readable description.
    return std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.name == name; });
}

} // namespace

TEST_F(MicMonitorPulseTest, ListsMicrophonesButNoMonitorsAndNoTap)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    SystemAudioTap tap(true); // its sink and monitor exist meanwhile
    tap.prepare();
    // The list is taken while the tap exists, so its filtering is actually exercised.
    const auto devices = MicMonitor::devices();
    tap.stop();

    EXPECT_TRUE(listed(devices, QLatin1String(PulseFixture::micSource)));
    for (const auto& d : devices) {
        // Monitor sources carry the ".monitor" suffix in PulseAudio naming.
        EXPECT_FALSE(d.name.endsWith(QLatin1String(".monitor"))) << d.name.toStdString();
        EXPECT_NE(d.description, QLatin1String("Recorder tap"));
    }
    // The default microphone must appear among the listed devices.
    const auto mic = std::find_if(devices.begin(), devices.end(), [](const AudioDevice& d) { return d.isDefault; });
    ASSERT_NE(mic, devices.end());
    EXPECT_EQ(mic->description, QLatin1String("Stand-in microphone"));
}

TEST_F(MicMonitorPulseTest, ReportsTheLevelsOfTheStandInMicrophone)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    // The tone is played at amplitude 0.5, the value the measured levels are compared with below.
    auto tone = pulse->playTone(QLatin1String(PulseFixture::micSink), 330, 30, 0.5);
    ASSERT_TRUE(tone);

    Levels levels;
    MicMonitor monitor;
    // A gain of 2, so each peak should be exactly twice its pre-gain level.
    monitor.setGain(2.0f);
    monitor.setOnLevel([&](LevelStats l) {
        std::lock_guard lock(levels.mutex);
        levels.seen.push_back(l);
    });
    monitor.setOnProblem([&](std::optional<QString> p) { levels.problems.push_back(p); });
    monitor.start(std::nullopt);
    // start reports exactly one outcome synchronously; an empty optional means nothing went wrong.
    ASSERT_EQ(levels.problems.size(), 1u);
    EXPECT_FALSE(levels.problems.front().has_value());
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(monitor.deviceName(), QLatin1String(PulseFixture::micSource));

    // Waits for a whole block of the tone: the first loud one may hold the
    // tone's first samples as the stream comes up (0.43 once under load).
    EXPECT_TRUE(QTest::qWaitFor([&] { return levels.maxPeak() > 2.0f * 0.46f; }, 20000)) << levels.maxPeak();
    monitor.stop();
    std::lock_guard lock(levels.mutex);
    // The loudest block is picked under the lock, since seen is shared with the callback.
    const auto loud = std::max_element(levels.seen.begin(), levels.seen.end(),
                                       [](const LevelStats& a, const LevelStats& b) { return a.peak < b.peak; });
    // The gain shows in the levels; the measured audio itself is the tone's 0.5.
    EXPECT_NEAR(loud->pre, 0.5f, 0.05f);
    EXPECT_FLOAT_EQ(loud->peak, 2.0f * loud->pre);
    EXPECT_GT(loud->rms, 0.0f);
}

TEST_F(MicMonitorPulseTest, AnUnknownDeviceFallsBackToTheDefaultMicrophone)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    MicMonitor monitor;
    std::vector<std::optional<QString>> problems;
    monitor.setOnProblem([&](std::optional<QString> p) { problems.push_back(p); });
    // The fallback itself is not reported as a problem: the only report is empty.
    monitor.start(QStringLiteral("no-such-microphone"));
    EXPECT_TRUE(monitor.isRunning());
    EXPECT_EQ(monitor.deviceName(), QLatin1String(PulseFixture::micSource));
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_FALSE(problems.front());
}

TEST_F(MicMonitorPulseTest, TheFixtureOutputCountsAsBuiltInAndATapDoesNotHideIt)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    // The query goes through the installed PulseAudioInput.
    const auto sink = AudioInput::current()->defaultSink();
    ASSERT_TRUE(sink);
    EXPECT_EQ(sink->name, QLatin1String(PulseFixture::speakers));
    EXPECT_EQ(sink->monitorSource, QStringLiteral("speakers.monitor"));
    EXPECT_TRUE(OutputDevice::isBuiltInSpeaker()); // a null sink says nothing of bus or port

    // While muting, the server's default is the tap, but what the user hears is still "speakers".
    SystemAudioTap tap(true);
    tap.prepare();
    ASSERT_EQ(pulse->defaultSink(), QStringLiteral("recorder_tap"));
    const auto during = AudioInput::current()->defaultSink();
    // The tap is stopped before the assertions on `during`, so a failing assertion cannot return
    // early and leave it in place.
    tap.stop();
    ASSERT_TRUE(during);
    EXPECT_EQ(during->name, QLatin1String(PulseFixture::speakers));
}
