#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace corvessa::test {

// Plays into a sink a ramp whose every sample tells, by its level, the host
// time at which the sink plays it (the time from the playback stream's own
// latency when the sample is written), so a recording of the sink's monitor,
// or of a source made of it, shows how far each buffer's time is from the
// sound's true one. The ramp repeats every periodSeconds, so an error of a
// whole second reads as one. Runs on a thread of its own until destroyed.
class ClockPlayer {
public:
    static constexpr double periodSeconds = 8;
    static constexpr int rate = 44100; // the fixture's sinks' own: no resampling bends the ramp

    // Which channel carries the ramp (the other stays silent), so two players
    // recorded into one stereo track are told apart.
    enum class Channel { left = 0, right = 1 };

    // Playing into `sink` with a `latencyMs` buffer (the sink then renders about
    // that far ahead, and its monitor delivers that early); null when the
    // stream cannot be opened.
    static std::unique_ptr<ClockPlayer> start(const QString& sink, int latencyMs, Channel channel = Channel::left);
    ~ClockPlayer();
    ClockPlayer(const ClockPlayer&) = delete;
    ClockPlayer& operator=(const ClockPlayer&) = delete;

    // The level (-0.9 to 0.9) of the sample that plays at host time `seconds`.
    static double level(double seconds);
    // The host time told by `level`, of those a period apart the nearest to `near`.
    static double playedAt(double level, double near);

private:
    ClockPlayer() = default;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace corvessa::test
