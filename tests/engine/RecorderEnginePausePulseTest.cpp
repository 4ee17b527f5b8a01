#include "engine/EngineTestSupport.h"

#include "platform/AudioInput.h"
#include "support/ClockPlayer.h"
#include "support/PulseFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace corvessa;
using namespace corvessa::test;

// The microphone's sound against the system audio's through a pause that
// reaches the deep tier, both played by ClockPlayers (the microphone's on the
// left, the system audio's on the right), so each 10-ms block of the movie's
// sound tells how far each source's sound lies from its own time there.

namespace {

// Of the movie's blocks from `from` to `to` (movie seconds), the median of how
// much earlier the microphone's sound comes than the system audio's.
std::optional<double> micAhead(const RecordingMovieWriter& writer, double from, double to)
{
    std::vector<double> ahead;
    for (const auto& call : writer.appended(MovieWriter::Input::Audio)) {
        const size_t frames = call.sound.size() / 2;
        const double movie = call.time.seconds() + double(frames / 2) / 48000;
        if (frames == 0 || movie < from || movie >= to)
            continue;
        const float mic = call.sound[frames / 2 * 2];
        const float sys = call.sound[frames / 2 * 2 + 1];
        if (std::abs(mic) > 0.85f || std::abs(sys) > 0.85f || mic == 0 || sys == 0)
            continue; // a ramp turns over here, or a source is silent
        const double d = ClockPlayer::playedAt(mic, movie) - ClockPlayer::playedAt(sys, movie);
        ahead.push_back(d - ClockPlayer::periodSeconds * std::round(d / ClockPlayer::periodSeconds));
    }
    if (ahead.size() < 10)
        return std::nullopt;
    std::nth_element(ahead.begin(), ahead.begin() + long(ahead.size() / 2), ahead.end());
    return ahead[ahead.size() / 2];
}

} // namespace

// A source made of an output's monitor runs ahead of its sound by the
// output's latency, which the sound server sets by the streams it serves: a
// short one while the recording reads it, up to seconds with a player's long
// buffer when nobody does. The deep tier stopped the microphone with the
// picture, and the one opened afresh at the resume gave, for about a second,
// sound rendered that far ahead (0.9 s behind a player's 2-s buffer), placed as if
// captured then. (Behind a player's short buffer, 0.04 s, no such lead showed
// here, and beside busy threads what such a player's ramp told wandered by
// tenths of a second either way.)
TEST(RecorderEngineDeepPausePulse, AMicrophoneAheadOfItsSoundKeepsItsPlaceAgainstTheSystemAudio)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    const auto mic = ClockPlayer::start(QString::fromLatin1(PulseFixture::micSink), 2000, ClockPlayer::Channel::left);
    const auto sys = ClockPlayer::start(QString::fromLatin1(PulseFixture::speakers), 20, ClockPlayer::Channel::right);
    ASSERT_TRUE(mic && sys);
    EngineHarness h;
    const auto input = AudioInput::current();
    h.source->setAudioInput(input);
    h.engine->setAudioInput(input);
    h.configureWriter = [](RecordingMovieWriter& w) { w.setKeepsSound(true); };
    h.engine->setTierDelays(0.5, 1);
    auto config = h.config();
    config.microphoneID = QString::fromLatin1(PulseFixture::micSource);
    config.systemAudio = true;
    ASSERT_FALSE(h.engine->startInner(config));
    // The first second of a fresh microphone may run ahead as well (the start
    // is no pause): the offset is taken after it.
    ASSERT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() >= 5; }, EngineEvents::generous(5)));
    h.engine->pause();
    ASSERT_TRUE(h.events.waitFor(QString::fromUtf8("Entered deep tier (capture stopped)"), 1));
    const double cut = h.engine->effectiveSeconds();
    spin(3); // long enough for the output to go back to the player's latency
    h.engine->resume();
    ASSERT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() >= cut + 3; }, EngineEvents::generous(3)));
    ASSERT_TRUE(h.engine->stop());

    const auto writer = h.writer();
    ASSERT_TRUE(writer && writer->sessionStart());
    const double origin = writer->sessionStart()->seconds();
    const auto before = micAhead(*writer, origin + 2.5, origin + cut);
    const auto justAfter = micAhead(*writer, origin + cut, origin + cut + 1);
    const auto later = micAhead(*writer, origin + cut + 1, origin + cut + 3);
    ASSERT_TRUE(before && justAfter && later);
    // The lead was 0.65 to 0.9 s. Beside busy threads on a machine loaded many
    // times over, one run in five moved by up to 0.23 s either way, which the
    // ramps' own times may account for: that load's figures are in bench/.
    EXPECT_NEAR(*justAfter, *before, 0.3);
    EXPECT_NEAR(*later, *before, 0.3);
}
