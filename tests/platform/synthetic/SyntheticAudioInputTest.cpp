/*
 * Tests SyntheticAudioInput, the scripted audio input: its tone stream's format, sizes and timing,
 * failures injected at a chosen stage, the count of muting routes, and notices to source
 * observers.
 */
#include "platform/AudioInputError.h"
#include "platform/core/HostClock.h"
#include "platform/synthetic/SyntheticAudioInput.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>

using namespace corvessa;

TEST(SyntheticAudioInputTest, DeliversAContiguousToneOnTheHostClock)
{
    SyntheticAudioInput input;
    input.setTone(1000, 0.5f);
    // An empty source id opens the default source, which delivers 48 kHz mono float.
    auto stream = input.openSource({});
    ASSERT_EQ(stream->format(), AudioFormat::floatFormat(48000, 1));
    std::mutex mutex;
    std::vector<SampleBuffer> got;
    // Taken before start, so the first buffer's time can be checked against it.
    const int64_t before = HostClock::nanoseconds();
    stream->start([&](SampleBuffer b) {
        std::lock_guard lock(mutex);
        got.push_back(std::move(b));
    });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return got.size() >= 10;
        },
        3000));
    stream->stop();
    std::lock_guard lock(mutex);
    EXPECT_GE(got.front().presentationTime(), MediaTime(before, 1000000000));
    float peak = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // 480 frames at 48000 Hz is 10 ms per buffer.
        EXPECT_EQ(got[i].frameCount(), 480u);
        if (i > 0) {
            // The buffers have no gaps: each one starts where the last ended, so 480 frames later
            // is 10 ms on.
            EXPECT_EQ(got[i].presentationTime(), got[i - 1].presentationTime() + got[i - 1].duration());
        }
        for (size_t f = 0; f < got[i].frameCount(); ++f)
            peak = std::max(peak, std::fabs(got[i].floatData()[f]));
    }
    // The peak matches the 0.5 amplitude given to setTone, within 0.01.
    EXPECT_NEAR(peak, 0.5f, 0.01f);
}

TEST(SyntheticAudioInputTest, FailsAtTheRequestedStage)
{
    SyntheticAudioInput input;
    input.failAt(AudioInputError::Stage::Route, QStringLiteral("no module"));
    EXPECT_NO_THROW(input.openSystemAudio(false, {}, false)); // no route without muting
    try {
        input.openSystemAudio(true, {}, false);
        FAIL();
    } catch (const AudioInputError& e) {
        EXPECT_EQ(e.stage(), AudioInputError::Stage::Route);
        EXPECT_EQ(e.detail(), QStringLiteral("no module"));
    }
    // Without a detail; only the stage matters here, and a stream fails when it is started.
    input.failAt(AudioInputError::Stage::Start);
    auto stream = input.openSource({});
    EXPECT_THROW(stream->start([](SampleBuffer) {}), AudioInputError);
    // nullopt clears the injected failure, yet an unknown source id still throws.
    input.failAt(std::nullopt);
    EXPECT_THROW(input.openSource({QStringLiteral("missing")}), AudioInputError);
}

TEST(SyntheticAudioInputTest, CountsMutingRoutesUntilTheirStreamsStop)
{
    SyntheticAudioInput input;
    auto muted = input.openSystemAudio(true, {}, false);
    auto plain = input.openSystemAudio(false, {}, false);
    // Only the muting stream holds a route.
    EXPECT_EQ(input.activeRoutes(), 1);
    muted->stop();
    // Stopping twice releases the route once, so the count stays at 0.
    muted->stop();
    EXPECT_EQ(input.activeRoutes(), 0);
    input.setLeftoverTaps(2);
    // Recovery reports the leftover taps once and then clears them.
    EXPECT_EQ(input.recoverLeftoverTaps(), 2);
    EXPECT_EQ(input.recoverLeftoverTaps(), 0);
    EXPECT_EQ(input.openedStreams(), 2);
}

TEST(SyntheticAudioInputTest, ObserversHearOfChangedSourcesUntilTheirObservationEnds)
{
    SyntheticAudioInput input;
    int calls = 0;
    auto observation = input.observeSources([&] { ++calls; });
    auto sources = input.sources();
    // Observers are told only when the list actually differs.
    input.setSources(sources); // the same list: nothing to tell
    EXPECT_EQ(calls, 0);
    sources.push_back({QStringLiteral("usb"), QStringLiteral("USB"), AudioFormat::floatFormat(44100, 1), false});
    input.setSources(sources);
    EXPECT_EQ(calls, 1);
    // Once the observation is dropped, no more calls reach the handler.
    observation.reset();
    input.setSources({});
    EXPECT_EQ(calls, 1);
}
