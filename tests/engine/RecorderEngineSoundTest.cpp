#include "engine/EngineTestSupport.h"

#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>

using namespace corvessa;
using namespace corvessa::test;
using Line = RecorderEngine::Line;

// The movie's sound when its sources deliver late, in blocks or after a
// stall, and when the writer falls behind: every sample the sources delivered
// is in the movie at its time.

namespace {

constexpr double kMicTone = 440;
constexpr double kSystemTone = 1000;
constexpr int64_t kWindow = 960; // 20 ms

// The movie's sound as the recording writer took it, frame by frame from the
// session's start (left channel).
std::vector<float> soundTrack(const RecordingMovieWriter& w)
{
    std::vector<float> track;
    const MediaTime start = *w.sessionStart();
    for (const auto& call : w.appended(MovieWriter::Input::Audio)) {
        const int64_t at = AudioTimelineMixer::outputFrame(call.time, start);
        if (track.size() < size_t(at) + call.audioFrames)
            track.resize(size_t(at) + call.audioFrames, 0.0f);
        for (size_t i = 0; i < call.audioFrames; ++i)
            track[size_t(at) + i] = call.sound[2 * i];
    }
    return track;
}

// Amplitude of the tone at `frequency` in each 20 ms window of the track.
std::vector<double> toneLevels(const std::vector<float>& track, double frequency)
{
    std::vector<double> levels;
    const double w = 2 * std::numbers::pi * frequency / 48000;
    for (size_t from = 0; from + kWindow <= track.size(); from += kWindow) {
        double re = 0, im = 0;
        for (int64_t i = 0; i < kWindow; ++i) {
            re += track[from + size_t(i)] * std::cos(w * double(i));
            im -= track[from + size_t(i)] * std::sin(w * double(i));
        }
        levels.push_back(2 * std::hypot(re, im) / double(kWindow));
    }
    return levels;
}

struct Heard {
    int first = -1;  // the first window holding the tone
    int last = -1;   // the last one
    int missing = 0; // windows between them without it
};

Heard heard(const std::vector<float>& track, double frequency, float amplitude)
{
    Heard h;
    const std::vector<double> levels = toneLevels(track, frequency);
    for (int k = 0; k < int(levels.size()); ++k) {
        if (levels[size_t(k)] < 0.5 * amplitude)
            continue;
        if (h.first < 0)
            h.first = k;
        h.last = k;
    }
    for (int k = h.first + 1; h.first >= 0 && k < h.last; ++k)
        h.missing += levels[size_t(k)] < 0.5 * amplitude;
    return h;
}

// A source that hands over its sound in blocks of 2 s, each late by 0.5 to
// 2 s more (a sound server's sine source, a network source).
SyntheticAudioInput::Arrival inBlocks()
{
    return [](double end) {
        static constexpr double late[] = {0.5, 2.0, 1.0, 1.5};
        const int block = int(std::ceil(end / 2 - 1e-9)) - 1;
        return 2.0 * (block + 1) + late[block % 4];
    };
}

// Records `seconds` of movie with the microphone at kMicTone and, when
// `system`, system audio at kSystemTone, both at 0.25.
RecorderEngine::Stats record(EngineHarness& h, double seconds, bool system)
{
    h.audio->setTone(kMicTone, 0.25f);
    h.audio->setSystemTone(kSystemTone, 0.25f);
    h.configureWriter = [](RecordingMovieWriter& w) { w.setKeepsSound(true); };
    auto config = h.config();
    config.systemAudio = system;
    EXPECT_FALSE(h.engine->startInner(config));
    EXPECT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() >= seconds; }, EngineEvents::generous(seconds)));
    EXPECT_TRUE(h.engine->stop());
    return h.engine->stats();
}

} // namespace

TEST(RecorderEngineSound, ASourceThatDeliversInLateBlocksIsKeptWhole)
{
    for (const bool system : {false, true}) {
        SCOPED_TRACE(system ? "beside system audio delivered on time" : "alone");
        EngineHarness h;
        h.audio->setMicrophoneArrival(inBlocks());
        const RecorderEngine::Stats stats = record(h, 9, system);
        EXPECT_EQ(stats.audioDiscarded, 0);
        EXPECT_EQ(stats.audioOverlap, 0);
        EXPECT_EQ(stats.audioMissing, 0);
        const std::vector<float> track = soundTrack(*h.writer());
        // From the movie's first moment to the last block delivered before
        // the stop (the one after it was still on its way), all of it.
        const Heard mic = heard(track, kMicTone, 0.25f);
        EXPECT_LE(mic.first, 5) << "the first block was not waited for";
        EXPECT_EQ(mic.missing, 0);
        EXPECT_GE(double(mic.last) * kWindow / 48000, 9 - 4.5);
        if (system) {
            const Heard sys = heard(track, kSystemTone, 0.25f);
            EXPECT_LE(sys.first, 5);
            EXPECT_EQ(sys.missing, 0);
            EXPECT_GE(double(sys.last) * kWindow / 48000, 9 - 2);
        }
    }
}

TEST(RecorderEngineSound, AStallOfTheSourcesOrOfTheEngineLosesNothing)
{
    // Everything held for 1.5 s and for 3 s, then delivered at once: the
    // microphone's buffers (its thread starved), or the engine's whole queue
    // (the program stopped for a moment), while the other source goes on.
    for (const double stall : {1.5, 3.0})
    for (const bool engine : {false, true}) {
        SCOPED_TRACE(QStringLiteral("%1 s, %2").arg(stall).arg(engine ? "engine" : "microphone").toStdString());
        EngineHarness h;
        std::atomic<bool> stalled{false};
        if (engine) {
            // The microphone's levels are told on the engine's queue.
            h.engine->onMicLevel = [&](const LevelStats&) {
                if (h.engine->effectiveSeconds() >= 2 && !stalled.exchange(true))
                    std::this_thread::sleep_for(std::chrono::duration<double>(stall));
            };
        } else {
            h.audio->setMicrophoneArrival([stall](double end) { return end > 2 && end <= 2 + stall ? 2 + stall : end; });
        }
        const RecorderEngine::Stats stats = record(h, 5 + stall, true);
        EXPECT_TRUE(!engine || stalled);
        EXPECT_EQ(stats.audioDiscarded, 0);
        EXPECT_EQ(stats.audioOverlap, 0);
        EXPECT_EQ(stats.audioMissing, 0);
        const std::vector<float> track = soundTrack(*h.writer());
        // Each source whole, each sample at its time: no hole, nothing doubled,
        // from the start to well past the stall (what the sources had not
        // handed over yet when a loaded machine stopped them is the stop's).
        for (const double tone : {kMicTone, kSystemTone}) {
            const Heard source = heard(track, tone, 0.25f);
            EXPECT_LE(source.first, 5) << tone;
            EXPECT_EQ(source.missing, 0) << tone;
            EXPECT_GE(double(source.last) * kWindow / 48000, 3 + stall) << tone;
        }
    }
}

TEST(RecorderEngineSound, SoundStillOnItsWayAtTheStopIsKeptToTheMoviesEnd)
{
    // System audio read 0.8 s late (a loaded machine): at the stop after the
    // stop question's pause, what it captured up to the movie's end is still
    // to come, and the movie keeps it.
    {
        EngineHarness h;
        h.audio->setSystemArrival([](double end) { return end + 0.8; });
        h.audio->setTone(kMicTone, 0.25f);
        h.audio->setSystemTone(kSystemTone, 0.25f);
        h.configureWriter = [](RecordingMovieWriter& w) { w.setKeepsSound(true); };
        auto config = h.config();
        config.systemAudio = true;
        ASSERT_FALSE(h.engine->startInner(config));
        ASSERT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() >= 3; }, EngineEvents::generous(3)));
        h.engine->pause();
        ASSERT_TRUE(h.events.waitFor(line(Line::paused), EngineEvents::generous(1)));
        ASSERT_TRUE(h.engine->stop());
        const std::vector<float> track = soundTrack(*h.writer());
        const int windows = int(track.size()) / int(kWindow);
        for (const double tone : {kMicTone, kSystemTone}) {
            const Heard source = heard(track, tone, 0.25f);
            EXPECT_EQ(source.missing, 0) << tone;
            EXPECT_GE(source.last, windows - 3) << tone << ": the sound ends before the movie";
        }
        EXPECT_EQ(h.engine->stats().audioMissing, 0);
    }
}

TEST(RecorderEngineSound, AWriterThatFallsBehindGivesUpPicturesNotSound)
{
    // Every picture costs the writer 5 s for a while, as on a machine whose
    // every CPU is busy: it refuses pictures, never sound.
    EngineHarness h(true);
    std::shared_ptr<FFmpegMovieWriter> writer;
    h.engine->setWriterFactory([&](const MovieWriter::Settings& s) {
        writer = std::make_shared<FFmpegMovieWriter>(s);
        writer->simulateSlowPictures(5.0);
        return writer;
    });
    h.audio->setTone(kMicTone, 0.25f);
    auto config = h.config();
    config.systemAudio = true;
    ASSERT_FALSE(h.engine->startInner(config));
    ASSERT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() >= 9; }, EngineEvents::generous(9)));
    writer->simulateSlowPictures(0);
    const std::optional<QString> movie = h.engine->stop();
    ASSERT_TRUE(movie);
    const RecorderEngine::Stats stats = h.engine->stats();
    EXPECT_EQ(stats.audioMissing, 0) << "sound was given up";
    EXPECT_GT(stats.droppedVideo, 30) << "the writer was not behind";
    const MovieProbe::Result probe = MovieProbe::probe(*movie);
    const auto* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
    const auto* audio = probe.firstOf(MovieProbe::Stream::Kind::Audio);
    ASSERT_TRUE(video && audio);
    EXPECT_NEAR(audio->seconds, video->seconds, 0.1);
    EXPECT_GE(audio->seconds, 9);
}
