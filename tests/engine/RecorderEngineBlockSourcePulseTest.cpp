#include "engine/EngineTestSupport.h"

#include "platform/AudioInput.h"
#include "platform/MovieTestSupport.h"
#include "support/PulseFixture.h"

#include <QStandardPaths>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace corvessa;
using namespace corvessa::test;

// A microphone of the sound server that hands over its sound in blocks of
// seconds (PulseAudio's sine source), recorded whole.

namespace {

// Share of the 20-ms windows of 16-bit mono `pcm` at 48 kHz, from `from` to
// `to` seconds, that hold a tone at `frequency` of at least `level`.
double toneShare(const QByteArray& pcm, double frequency, double level, double from, double to)
{
    constexpr int window = 960;
    const auto* samples = reinterpret_cast<const int16_t*>(pcm.constData());
    const qsizetype count = pcm.size() / 2;
    const double w = 2 * std::numbers::pi * frequency / 48000;
    int windows = 0, heard = 0;
    for (qsizetype at = qsizetype(from * 48000); at + window <= std::min(count, qsizetype(to * 48000)); at += window) {
        double re = 0, im = 0;
        for (int i = 0; i < window; ++i) {
            re += samples[at + i] / 32768.0 * std::cos(w * i);
            im -= samples[at + i] / 32768.0 * std::sin(w * i);
        }
        ++windows;
        heard += 2 * std::hypot(re, im) / window >= level;
    }
    return windows ? double(heard) / windows : 0;
}

} // namespace

TEST(RecorderEngineBlockSourcePulse, TheSineSourceIsKeptWholeBesideSystemAudio)
{
    CORVESSA_REQUIRE_PULSE(pulse);
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        GTEST_SKIP() << "ffmpeg is not installed";
    const auto module = pulse->pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                      QStringLiteral("source_name=sine_mic"), QStringLiteral("rate=48000"),
                                      QStringLiteral("frequency=440")});
    ASSERT_TRUE(module);
    struct Unload {
        PulseFixture* pulse;
        QString id;
        ~Unload() { pulse->pactl({QStringLiteral("unload-module"), id}); }
    } unload{pulse, module->trimmed()};

    EngineHarness h(true);
    auto input = AudioInput::current();
    h.source->setAudioInput(input);
    h.engine->setAudioInput(input);
    MovieFolder folder(QStringLiteral("RecorderEngineBlockSourcePulse"));
    auto sysTone = pulse->playTone(QString::fromLatin1(PulseFixture::speakers), 1000, 30, 0.5);
    ASSERT_TRUE(sysTone);
    auto config = h.config();
    config.microphoneID = QStringLiteral("sine_mic");
    config.systemAudio = true;
    config.outputURL = folder.file(QStringLiteral("Sine source.mov"));
    ASSERT_FALSE(h.engine->startInner(config));
    ASSERT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() >= 10; }, EngineEvents::generous(10)));
    const auto path = h.engine->stop();
    ASSERT_TRUE(path);
    const RecorderEngine::Stats stats = h.engine->stats();
    EXPECT_EQ(stats.audioDiscarded, 0);
    EXPECT_EQ(stats.audioMissing, 0);
    const std::optional<QByteArray> pcm = monoSound(*path, 48000);
    ASSERT_TRUE(pcm);
    const double seconds = double(pcm->size()) / 2 / 48000;
    // The sine source plays at a fifth of full scale; all of it that was
    // delivered before the stop (its last block may still have been on its
    // way) is in the movie.
    const double share = toneShare(*pcm, 440, 0.05, 0.1, seconds - 4.5);
    EXPECT_GE(share, 0.99) << "of the sine source's sound, only this share is in the movie";
    // The player of the system tone itself underruns now and then under load.
    EXPECT_GE(toneShare(*pcm, 1000, 0.05, 0.5, seconds - 0.5), 0.9) << "system audio";
}
