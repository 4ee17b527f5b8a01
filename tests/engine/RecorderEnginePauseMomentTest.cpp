#include "engine/EngineTestSupport.h"

#include "platform/core/HostClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace corvessa;
using namespace corvessa::test;

// The user asks for a pause (the stop question's) at a moment the engine
// learns of late: a busy main thread takes the key late, and the engine queue
// is held up behind other work. The pause began when the engine got to it,
// and the movie kept the pictures and the sound of the screen after the user
// had asked to stop; now it begins at the moment asked for, and the resume
// goes on from there.
TEST(RecorderEnginePauseMoment, APauseAskedForLateBeginsAtTheMomentItWasAskedFor)
{
    EngineHarness h;
    std::atomic<bool> hold{false};
    std::atomic<bool> holding{false};
    // Microphone levels are handed over on the engine queue: one of them holds it up.
    h.engine->onMicLevel = [&](const LevelStats&) {
        if (!hold.exchange(false))
            return;
        holding = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    };
    ASSERT_FALSE(h.engine->startInner(h.config()));
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= 10; }, 10));

    hold = true;
    ASSERT_TRUE(waitUntil([&] { return holding.load(); }, 10));
    const MediaTime key = HostClock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the key taken late
    h.engine->pause({}, key);
    ASSERT_TRUE(h.events.waitFor(line(RecorderEngine::Line::paused), 10));

    auto w = h.writer();
    const auto pictures = w->appended(MovieWriter::Input::Video);
    ASSERT_FALSE(pictures.empty());
    // No pause before: a picture's movie time is its capture time.
    EXPECT_LT(pictures.back().time, key) << (pictures.back().time - key).seconds() << " s after the key";
    const auto sound = w->appended(MovieWriter::Input::Audio);
    ASSERT_FALSE(sound.empty());
    const MediaTime soundEnd = sound.back().time + sound.back().duration;
    EXPECT_LE(soundEnd, key + MediaTime(1, 100)) << (soundEnd - key).seconds() << " s of sound after the key";

    // Going on records again from the pause on, every picture after the last.
    const size_t before = pictures.size();
    h.engine->resume();
    ASSERT_TRUE(waitUntil([&] { return h.videoFrames() >= before + 10; }, 10));
    ASSERT_TRUE(h.engine->stop());
    const auto all = w->appended(MovieWriter::Input::Video);
    for (size_t i = 1; i < all.size(); ++i)
        ASSERT_LT(all[i - 1].time, all[i].time) << "picture " << i;
    EXPECT_LT(all[before].time - pictures.back().time, MediaTime(1, 5)) << "a hole at the resume";
}
