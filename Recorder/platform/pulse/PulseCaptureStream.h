#pragma once

#include "platform/AudioCaptureStream.h"
#include "platform/core/CaptureClock.h"
#include "platform/pulse/PulseContext.h"
#include "platform/pulse/PulseHandles.h"

#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>

namespace corvessa {

class AudioThreadBoost;
class PulseKeepAlive;
class PulseTapRoute;

// A PulseAudio record stream, connected corked by the constructor and uncorked
// by start(). Buffers are stamped with the host time of their first frame by a
// CaptureClock: the samples of a live stream are contiguous, so a buffer's time
// is the first frame's time plus the frames before it, however late the reading
// thread gets to them. The server's timing replies only let the clock follow the
// device's drift and notice samples lost: each says which frame the server
// wrote last and when, which holds however long the reply or the data took to
// arrive. pause() only holds back delivery: the stream goes on reading and
// timing, since one corked and uncorked again comes back with its first times
// off by tens of milliseconds (up to 150 ms measured on a busy machine): while
// nobody asks the sink for a short latency it renders in longer blocks, which
// then reach the monitor early.
// Callers on any thread; the reads run on the context's loop thread, under its lock.
class PulseCaptureStream : public AudioCaptureStream {
public:
    // About 20 ms per buffer: steady enough for the meters, and the mixers place
    // any length on their 10 ms blocks; shorter ones only wake the process more.
    static constexpr int fragmentMs = 20;
    // How often the server is asked where it writes, besides libpulse's own
    // requests (which come up to 1.5 s apart): a stream not read for a while
    // learns promptly whether samples were lost meanwhile.
    static constexpr int64_t timingIntervalNs = 100'000'000;
    // The first samples are timed by the earliest of this many timing replies,
    // or without one when this many replies would not do.
    static constexpr int firstTimings = 3;
    static constexpr int firstTimingTries = 5;

    // Connects a record stream on `source` (a name; empty for the server's
    // default) in `format`. The route, when given, is released when the stream
    // stops. For a sink's monitor, `monitoredSink` names the sink, which is kept
    // rendering promptly while the stream runs (PulseKeepAlive; `nullSink` when
    // it is one). A `pinned` stream (and one with a route) ends when its source
    // goes, rather than record whatever the server moves it to. Throws
    // AudioInputError (stage Format or Stream).
    PulseCaptureStream(std::shared_ptr<PulseContext> context, const QString& source, const AudioFormat& format,
                       const QString& streamName, std::unique_ptr<PulseTapRoute> route = nullptr,
                       const QString& monitoredSink = {}, bool nullSink = false, bool pinned = false);
    ~PulseCaptureStream() override;

    AudioFormat format() const override { return m_format; }
    void start(Handler handler) override;
    void pause() override;
    void resume() override;
    void stop() override;
    // The loop thread is raised on its first read after start().
    void prioritizeDelivery() override;

    // The source the stream records from, as the server resolved it.
    QString sourceName() const;

    // `ended` is called once, on the loop thread with its lock held, when the
    // stream can deliver nothing more (the server went away, the source was
    // removed) or, after followDefaultOutput(), when another output became the
    // default: the owner makes a new stream. It must be quick. Set before start().
    void setOnEnded(std::function<void()> ended);
    // For the default output's sound without a route: ends the stream when the
    // default output changes (to an output that is no tap).
    void followDefaultOutput();

    // One read from the server as a buffer of whole frames: `partial` holds the
    // bytes of an incomplete frame from the read before and keeps this read's
    // remainder. Null `data` is a hole: silence of `bytes` length. Nothing when
    // not even one frame is complete yet.
    static std::optional<SampleBuffer> assemble(const AudioFormat& format, std::vector<std::byte>& partial,
                                                const void* data, size_t bytes, MediaTime pts);

private:
    void drain();
    void deliver(const void* data, size_t bytes);
    // Takes the server's latest timing reply as a measurement of the clock.
    void timed();
    // Asks the server where it writes, at most every timingIntervalNs unless `now`.
    void askTiming(int64_t nowNs, bool now = false);
    bool uncork();
    void keepAwake(bool on);
    void ended(const QString& why);
    int64_t bytesToNs(size_t bytes) const;

    std::shared_ptr<PulseContext> m_context;
    std::unique_ptr<PulseTapRoute> m_route;
    QString m_monitoredSink;
    bool m_nullSink;
    std::unique_ptr<PulseKeepAlive> m_keepAlive; // while running
    AudioFormat m_format;
    PulseStreamPtr m_stream;
    // Loop lock guards everything below.
    Handler m_handler;
    bool m_delivering = false; // started and not paused
    CaptureClock m_clock;
    bool m_timing = false;      // the clock takes the server's timing (between start and stop)
    int m_measured = 0;         // timing replies taken since start
    int m_timingTries = 0;      // replies that would not do for the first samples
    uint64_t m_readBytes = 0;   // read since start, holes included
    int64_t m_lastReadNs = 0;   // host time of the last read
    int64_t m_holdNs = 0;       // how long the server keeps what is not read
    PulseOperationPtr m_asked;  // the last timing request of ours
    int64_t m_askedNs = 0;
    int m_breaksLogged = 0;     // the clock's jumps told in the log
    int64_t m_skippedLogged = 0;
    std::vector<std::byte> m_partial; // bytes of an incomplete frame kept for the next read
    std::function<void()> m_onEnded;
    bool m_ended = false;
    bool m_following = false; // the context's subscription is this stream's
    std::shared_ptr<AudioThreadBoost> m_boost; // set by prioritizeDelivery()
    pid_t m_boostedTid = 0;                    // the loop thread, once asked for
};

} // namespace corvessa
