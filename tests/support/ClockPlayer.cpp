/*
 * Plays a clock into a PulseAudio sink as sound: a sawtooth whose level encodes the host monotonic
 * time at which each sample is heard, so a recording of it can be mapped back to host time with
 * playedAt.
 */
#include "support/ClockPlayer.h"

#include <cmath>
#include <vector>

#include <pulse/simple.h>

#include <time.h>

namespace corvessa::test {

namespace {

double hostSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace

double ClockPlayer::level(double seconds)
{
    // The fraction of the current period, so the level climbs from -0.9 to just below 0.9 and then
    // drops back.
    const double phase = seconds / periodSeconds - std::floor(seconds / periodSeconds);
    return -0.9 + 1.8 * phase;
}

double ClockPlayer::playedAt(double level, double near)
{
    // Inverts level within one period, then shifts by whole periods to the play time nearest
    // `near`; with a 2 s period, level 0 gives t = 1 and near 10.2 gives 11.
    const double t = (level + 0.9) / 1.8 * periodSeconds;
    return t + periodSeconds * std::round((near - t) / periodSeconds);
}

std::unique_ptr<ClockPlayer> ClockPlayer::start(const QString& sink, int latencyMs, Channel channel)
{
    pa_channel_map map;
    pa_channel_map_init_stereo(&map);
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(rate), 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    // Only the target length follows latencyMs; -1 leaves each other field to the server.
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(latencyMs) * 1000, &spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "clock", PA_STREAM_PLAYBACK, sink.toUtf8().constData(), "clock", &spec,
                                 &map, &attr, &err);
    if (!s)
        return nullptr;
    std::unique_ptr<ClockPlayer> player(new ClockPlayer);
    player->m_thread = std::thread([s, stop = &player->m_stop, c = size_t(channel)] {
        // Ten milliseconds of interleaved stereo; only channel c is written, so the other stays
        // silent.
        std::vector<float> chunk(2 * rate / 100);
        int err = 0;
        while (!stop->load()) {
            // The next sample written plays once everything queued before it has.
            const pa_usec_t latency = pa_simple_get_latency(s, &err);
            const double first = hostSeconds() + double(latency) / 1e6;
            for (size_t i = 0; i < chunk.size() / 2; ++i)
                chunk[2 * i + c] = float(level(first + double(i) / rate));
            if (pa_simple_write(s, chunk.data(), chunk.size() * sizeof(float), &err) < 0)
                break;
        }
        pa_simple_free(s);
    });
    return player;
}

ClockPlayer::~ClockPlayer()
{
    m_stop.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

} // namespace corvessa::test
