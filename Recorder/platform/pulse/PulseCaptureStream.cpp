#include "platform/pulse/PulseCaptureStream.h"

#include "platform/AudioInputError.h"
#include "platform/AudioThreadBoost.h"
#include "platform/core/HostClock.h"
#include "platform/core/RecorderLog.h"
#include "platform/pulse/PulseFormat.h"
#include "platform/pulse/PulseKeepAlive.h"
#include "platform/pulse/PulseTapRoute.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <pulse/error.h>
#include <pulse/subscribe.h>

#include <time.h>
#include <unistd.h>

namespace corvessa {

PulseCaptureStream::PulseCaptureStream(std::shared_ptr<PulseContext> context, const QString& source,
                                       const AudioFormat& format, const QString& streamName,
                                       std::unique_ptr<PulseTapRoute> route, const QString& monitoredSink,
                                       bool nullSink, bool pinned)
    : m_context(std::move(context)), m_route(std::move(route)), m_monitoredSink(monitoredSink), m_nullSink(nullSink),
      m_format(format),
      m_clock(uint32_t(format.sampleRate))
{
    const auto spec = pulseSampleSpec(format);
    if (!spec)
        throw AudioInputError(AudioInputError::Stage::Format, PulseContext::errorText(PA_ERR_NOTSUPPORTED));

    const PulseContext& c = *m_context;
    PulseContext::Lock lock(c);
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec->channels, PA_CHANNEL_MAP_DEFAULT);
    const QByteArray name = streamName.toUtf8();
    const PulseProplistPtr props = pulseProperties({{PA_PROP_MEDIA_NAME, name.constData()}});
    m_stream.reset(pa_stream_new_with_proplist(c.context(), name.constData(), &*spec, &map, props.get()));
    if (!m_stream)
        throw AudioInputError(AudioInputError::Stage::Stream, c.errorText());

    pa_stream_set_read_callback(
        m_stream.get(), [](pa_stream*, size_t, void* self) { static_cast<PulseCaptureStream*>(self)->drain(); },
        this);

    // Every timing reply, libpulse's own and ours, is a measurement of the clock.
    // (The server tells a record stream nothing when it drops what was not read
    // in time: the overflow callback is for playback streams only. The replies
    // show it: the samples after it are late by what is missing.)
    pa_stream_set_latency_update_callback(
        m_stream.get(), [](pa_stream*, void* self) { static_cast<PulseCaptureStream*>(self)->timed(); }, this);

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr); // every field "server's choice" ...
    attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(fragmentMs) * 1000, &*spec)); // ... but this
    // Timing comes from the server's timing replies, not from libpulse's
    // interpolated stream clock: that one is held monotonic and starts off too
    // late after an uncork, which would skew the first second of times.
    auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE);
    // When the tap sink (or the chosen microphone) goes, this stream must end,
    // not record whatever the server moves it to meanwhile.
    if (m_route || pinned)
        flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);
    const QByteArray device = source.toUtf8();
    const bool ready =
        pa_stream_connect_record(m_stream.get(), source.isEmpty() ? nullptr : device.constData(), &attr, flags) == 0
        && c.waitForStream(m_stream.get());
    if (!ready) {
        const QString text = c.errorText();
        m_stream.reset();
        throw AudioInputError(AudioInputError::Stage::Stream, text);
    }
    pa_stream_set_state_callback(
        m_stream.get(),
        [](pa_stream* s, void* self) {
            auto* me = static_cast<PulseCaptureStream*>(self);
            me->m_context->signal(); // waits on the stream watch its state too
            if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)))
                me->ended(me->m_context->errorText());
        },
        this);
}

void PulseCaptureStream::setOnEnded(std::function<void()> ended)
{
    PulseContext::Lock lock(*m_context);
    m_onEnded = std::move(ended);
}

void PulseCaptureStream::ended(const QString& why)
{
    // Loop thread, lock held.
    if (m_ended || !m_stream)
        return;
    m_ended = true;
    const char* source = pa_stream_get_device_name(m_stream.get());
    RecorderLog::write(QStringLiteral("[audio] recording from %1 ended: %2")
                           .arg(source ? QString::fromUtf8(source) : QStringLiteral("?"), why));
    if (m_onEnded)
        m_onEnded();
}

void PulseCaptureStream::followDefaultOutput()
{
    const PulseContext& c = *m_context;
    PulseContext::Lock lock(c);
    if (m_route || m_monitoredSink.isEmpty() || !m_stream)
        return;
    // Everything here runs on the loop thread and asks without waiting; stop()
    // ends the subscription, and the context goes with this stream.
    pa_context_set_subscribe_callback(
        c.context(),
        [](pa_context* ctx, pa_subscription_event_type_t type, uint32_t, void* self) {
            if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER)
                return;
            const PulseOperationPtr asked(pa_context_get_server_info(
                ctx,
                [](pa_context* ctx, const pa_server_info* info, void* self) {
                    auto* me = static_cast<PulseCaptureStream*>(self);
                    if (!info || !info->default_sink_name || !me->m_following
                        || me->m_monitoredSink == QString::fromUtf8(info->default_sink_name))
                        return;
                    const PulseOperationPtr sink(pa_context_get_sink_info_by_name(
                        ctx, info->default_sink_name,
                        [](pa_context*, const pa_sink_info* info, int eol, void* self) {
                            auto* me = static_cast<PulseCaptureStream*>(self);
                            const QString name = info ? QString::fromUtf8(info->name) : QString();
                            // A muting tap of another run is no output anyone hears.
                            if (eol == 0 && me->m_following && name != me->m_monitoredSink
                                && !PulseTapRoute::isTapSink(name, PulseContext::properties(info->proplist)))
                                me->ended(QStringLiteral("the default output is now %1").arg(name));
                        },
                        me));
                },
                self));
        },
        this);
    PulseContext::SuccessSlot subscribed{&c};
    m_following = c.await(pa_context_subscribe(c.context(), PA_SUBSCRIPTION_MASK_SERVER,
                                               &PulseContext::successCallback, &subscribed))
        && subscribed.success;
}

PulseCaptureStream::~PulseCaptureStream()
{
    stop();
}

QString PulseCaptureStream::sourceName() const
{
    PulseContext::Lock lock(*m_context);
    const char* name = m_stream ? pa_stream_get_device_name(m_stream.get()) : nullptr;
    return name ? QString::fromUtf8(name) : QString();
}

bool PulseCaptureStream::uncork()
{
    PulseContext::SuccessSlot corked{m_context.get()};
    if (!m_context->await(pa_stream_cork(m_stream.get(), 0, &PulseContext::streamSuccessCallback, &corked))
        || !corked.success)
        return false;
    // The latency report in hand was taken while corked, and the automatic ones
    // come up to 1.5 s apart: ask for a fresh one before the first buffer is timed.
    PulseContext::SuccessSlot timed{m_context.get()};
    m_context->await(pa_stream_update_timing_info(m_stream.get(), &PulseContext::streamSuccessCallback, &timed));
    return true;
}

void PulseCaptureStream::start(Handler handler)
{
    {
        PulseContext::Lock lock(*m_context);
        if (!m_stream || pa_stream_get_state(m_stream.get()) != PA_STREAM_READY)
            throw AudioInputError(AudioInputError::Stage::Stream, m_context->isReady()
                                                                      ? PulseContext::errorText(PA_ERR_BADSTATE)
                                                                      : m_context->errorText());
        m_handler = std::move(handler);
        m_delivering = true;
        m_clock.reset();
        m_timing = true;
        m_measured = 0;
        m_timingTries = 0;
        m_readBytes = 0;
        m_lastReadNs = 0;
        m_breaksLogged = 0;
        m_skippedLogged = 0;
        m_partial.clear();
        const pa_buffer_attr* attr = pa_stream_get_buffer_attr(m_stream.get());
        m_holdNs = attr ? bytesToNs(attr->maxlength) : 0;
    }
    keepAwake(true);
    PulseContext::Lock lock(*m_context);
    if (!uncork())
        throw AudioInputError(AudioInputError::Stage::Start, m_context->errorText());
}

void PulseCaptureStream::pause()
{
    PulseContext::Lock lock(*m_context);
    m_delivering = false;
}

void PulseCaptureStream::resume()
{
    PulseContext::Lock lock(*m_context);
    if (m_stream && m_handler)
        m_delivering = true;
}

void PulseCaptureStream::prioritizeDelivery()
{
    auto boost = AudioThreadBoost::current(); // not under the loop lock: it may reach for the bus
    PulseContext::Lock lock(*m_context);
    m_boost = std::move(boost);
}

void PulseCaptureStream::stop()
{
    keepAwake(false);
    std::shared_ptr<AudioThreadBoost> boost;
    pid_t boosted = 0;
    {
        PulseContext::Lock lock(*m_context);
        boost = std::exchange(m_boost, nullptr);
        boosted = std::exchange(m_boostedTid, 0);
        if (m_following && m_context->isReady())
            pa_context_set_subscribe_callback(m_context->context(), nullptr, nullptr);
        m_following = false;
        m_timing = false;
        m_asked.reset();
        m_stream.reset();
        m_handler = nullptr;
        m_delivering = false;
        m_onEnded = nullptr;
    }
    if (boost && boosted)
        boost->release(boosted);
    if (m_route)
        m_route->release();
}

void PulseCaptureStream::keepAwake(bool on)
{
    if (!on || m_monitoredSink.isEmpty()) {
        m_keepAlive.reset();
        return;
    }
    if (m_keepAlive)
        return;
    try {
        m_keepAlive =
            std::make_unique<PulseKeepAlive>(m_context, m_monitoredSink, uint32_t(m_format.sampleRate), m_nullSink);
    } catch (const AudioInputError&) {
        // Capture still works without it, only with a late start on an idle sink.
    }
}

void PulseCaptureStream::drain()
{
    // The thread is known only here; the boost only takes note of it.
    if (m_boost && m_handler && m_boostedTid == 0) {
        m_boostedTid = ::gettid();
        m_boost->boost(m_boostedTid);
    }
    const int64_t now = HostClock::nanoseconds();
    if (m_timing) {
        // Not read for longer than the server keeps: what came meanwhile may be
        // lost, which the next timing reply tells.
        if (m_lastReadNs != 0 && m_holdNs > 0 && now - m_lastReadNs > m_holdNs * 4 / 5)
            m_clock.mayHaveLost(now);
        m_lastReadNs = now;
        askTiming(now);
    }
    // The first samples wait here for timing replies taken while they are
    // already coming: before, a source may claim to run and deliver nothing
    // for seconds (an idle null sink's monitor), and a time taken from what is
    // buffered misses whole blocks of a source that delivers in blocks. The
    // earliest of a few replies is the first time: a reply can be late on a
    // busy machine, never early.
    if (m_timing && m_handler && !m_clock.started() && m_measured < firstTimings && m_timingTries < firstTimingTries) {
        askTiming(now, true);
        return;
    }
    while (m_stream) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(m_stream.get(), &data, &bytes) < 0 || bytes == 0)
            return;
        if (m_handler && !m_clock.started()) {
            // What has arrived was captured by now: the newest sample here is
            // one more measurement of the first time, late by its way here
            // only, and the only one when no timing reply would do.
            const size_t buffered = pa_stream_readable_size(m_stream.get());
            const size_t arrived = m_readBytes + (buffered == size_t(-1) ? bytes : std::max(buffered, bytes));
            m_clock.measure(arrived / std::max<uint32_t>(m_format.bytesPerFrame, 1), HostClock::nanoseconds());
        }
        if (m_handler)
            deliver(data, bytes); // data is null for a hole: silence of that length
        m_readBytes += bytes;
        pa_stream_drop(m_stream.get());
    }
}

void PulseCaptureStream::askTiming(int64_t nowNs, bool now)
{
    if (m_asked && pa_operation_get_state(m_asked.get()) == PA_OPERATION_RUNNING)
        return;
    if (!now && nowNs - m_askedNs < timingIntervalNs)
        return;
    m_askedNs = nowNs;
    m_asked.reset(pa_stream_update_timing_info(m_stream.get(), nullptr, nullptr));
}

void PulseCaptureStream::timed()
{
    // Loop thread, lock held.
    if (!m_stream || !m_timing || m_format.bytesPerFrame == 0)
        return;
    const pa_timing_info* t = pa_stream_get_timing_info(m_stream.get());
    const size_t readable = pa_stream_readable_size(m_stream.get());
    const bool waiting = m_handler && !m_clock.started() && readable > 0 && readable != size_t(-1);
    // A source that is not running, or has not delivered yet, writes nothing:
    // its position says nothing of time.
    if (!t || t->write_index_corrupt || t->read_index_corrupt || !t->playing || t->write_index < t->read_index
        || (m_readBytes == 0 && !waiting)) {
        if (waiting) {
            ++m_timingTries;
            m_timingTries < firstTimingTries ? askTiming(HostClock::nanoseconds(), true) : drain();
        }
        return;
    }
    // The reply says which byte the server was about to write into this
    // stream when it answered (its own clock, the wall clock), and how long
    // ago the source captured it. Everything between this stream's reading
    // position and that byte (in the socket, at the server) is counted; what
    // the server dropped is not, and shows as a late measurement. A monitor's
    // sound is timed when the server mixes it: the sink's own latency is left
    // out, as the time it will be heard depends on the players' buffers.
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    const int64_t host = HostClock::nanoseconds();
    const int64_t wallNs = int64_t(wall.tv_sec) * 1'000'000'000 + wall.tv_nsec;
    const int64_t answeredNs = int64_t(t->timestamp.tv_sec) * 1'000'000'000 + int64_t(t->timestamp.tv_usec) * 1000;
    const int64_t capturedNs = answeredNs - (wallNs - host) - int64_t(t->source_usec) * 1000;
    const uint64_t ahead = uint64_t(t->write_index - t->read_index);
    m_clock.measure((m_readBytes + ahead) / m_format.bytesPerFrame, capturedNs);
    ++m_measured;
    // Replies in a row until the jump is made, each of which can only make
    // its size more exact. (Holding the reading meanwhile would lose more:
    // the server is still full.)
    if (m_clock.breakAhead())
        askTiming(host, true);
    if (waiting)
        m_measured < firstTimings ? askTiming(host, true) : drain();
}

int64_t PulseCaptureStream::bytesToNs(size_t bytes) const
{
    if (m_format.bytesPerFrame == 0 || m_format.sampleRate < 1)
        return 0;
    return int64_t(bytes / m_format.bytesPerFrame) * 1000000000 / int64_t(m_format.sampleRate);
}

void PulseCaptureStream::deliver(const void* data, size_t bytes)
{
    if (m_format.bytesPerFrame == 0 || m_format.sampleRate < 1)
        return;
    // A partial frame carried over is less than one frame early: not worth a correction.
    const size_t frames = (m_partial.size() + bytes) / m_format.bytesPerFrame;
    if (frames == 0) {
        assemble(m_format, m_partial, data, bytes, {});
        return;
    }
    // Timed while paused too, so the clock goes on with the samples.
    const MediaTime pts(m_clock.stamp(frames), 1000000000);
    if (m_clock.breaks() != m_breaksLogged) {
        m_breaksLogged = m_clock.breaks();
        const double jump = double(m_clock.skippedNs() - m_skippedLogged) / 1e9;
        m_skippedLogged = m_clock.skippedNs();
        const char* name = pa_stream_get_device_name(m_stream.get());
        const QString source = name ? QString::fromUtf8(name) : QStringLiteral("?");
        RecorderLog::write(jump > 0 ? QStringLiteral("[audio] %1 s of sound from %2 was lost at the server (not read "
                                                     "in time): its times jump over it")
                                          .arg(jump, 0, 'f', 3)
                                          .arg(source)
                                    : QStringLiteral("[audio] the times of sound from %2 step back %1 s: the server "
                                                     "says they ran ahead")
                                          .arg(-jump, 0, 'f', 3)
                                          .arg(source));
    }
    if (auto buffer = assemble(m_format, m_partial, data, bytes, pts); buffer && m_delivering)
        m_handler(std::move(*buffer));
}

std::optional<SampleBuffer> PulseCaptureStream::assemble(const AudioFormat& format, std::vector<std::byte>& partial,
                                                         const void* data, size_t bytes, MediaTime pts)
{
    const size_t frameSize = format.bytesPerFrame;
    if (frameSize == 0 || !format.isInterleaved()) // the server only delivers interleaved audio
        return std::nullopt;
    const auto* in = static_cast<const std::byte*>(data);
    const size_t carried = partial.size();
    const size_t frames = (carried + bytes) / frameSize;
    if (frames == 0) {
        partial.resize(carried + bytes); // zeros for a hole
        if (in && bytes)
            std::memcpy(partial.data() + carried, in, bytes);
        return std::nullopt;
    }
    SampleBuffer buffer = SampleBuffer::audio(format, frames, pts); // zero-filled: a hole stays silent
    std::byte* out = buffer.audioBuffers()->buffers[0].data();
    if (carried)
        std::memcpy(out, partial.data(), carried);
    const size_t used = frames * frameSize - carried;
    if (in && used)
        std::memcpy(out + carried, in, used);
    partial.assign(bytes - used, std::byte{0});
    if (in && bytes > used)
        std::memcpy(partial.data(), in + used, bytes - used);
    return buffer;
}

} // namespace corvessa
