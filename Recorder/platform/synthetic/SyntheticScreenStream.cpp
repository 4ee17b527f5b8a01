#include "platform/synthetic/SyntheticScreenStream.h"

#include "platform/ScreenDelivery.h"
#include "platform/core/FrameGrid.h"
#include "platform/core/HostClock.h"
#include "platform/synthetic/SyntheticPattern.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace corvessa {

namespace {

// The background: BGRA values and their BT.709 video-range luma.
constexpr uint8_t kGrey = 96;
constexpr uint8_t kGreyLuma = 98; // 16 + 96 * 219 / 255

} // namespace

// The queue and output go into the ScreenDelivery object, which frames and microphone audio share;
// the configuration lives only in the guarded state.
SyntheticScreenStream::SyntheticScreenStream(ScreenFilter filter, ScreenStreamConfig config, SerialQueue* queue,
                                             ScreenStreamOutput output, Environment environment)
    : m_filter(std::move(filter)), m_queue(queue), m_env(std::move(environment)),
      m_delivery(std::make_shared<ScreenDelivery>())
{
    m_delivery->queue = queue;
    m_delivery->output = std::move(output);
    m_state.lock()->config = std::move(config);
}

SyntheticScreenStream::~SyntheticScreenStream()
{
    // stop() comes first so that no tick is still running when the source's destroyed callback
    // sees this pointer.
    stop();
    if (m_env.destroyed)
        m_env.destroyed(this);
}

bool SyntheticScreenStream::isRunning() const
{
    return m_state.with([](const State& s) { return s.running; });
}

ScreenStreamConfig SyntheticScreenStream::configuration() const
{
    return m_state.with([](const State& s) { return s.config; });
}

uint64_t SyntheticScreenStream::framesDelivered() const
{
    return m_delivery->delivered.load();
}

std::optional<RecorderError> SyntheticScreenStream::start()
{
    ScreenStreamConfig config;
    bool running = false;
    bool stopped = false;
    {
        auto state = m_state.lock();
        running = state->running;
        stopped = state->finished;
        config = state->config;
    }
    // A stream that was stopped or interrupted has finished set, and checkStart gets that flag
    // along with running.
    if (auto error = ScreenSource::checkStart(running, stopped, config, m_queue))
        return error;
    if (m_env.startCheck) {
        if (auto error = m_env.startCheck(m_filter))
            return error;
    }
    // The microphone starts before any frame is scheduled: if it fails, running stays false and no
    // timer exists.
    if (config.captureMicrophone) {
        if (auto error = startMicrophone(config))
            return error;
    }
    auto state = m_state.lock();
    state->running = true;
    schedule(*state);
    return std::nullopt;
}

void SyntheticScreenStream::schedule(State& state)
{
    if (state.timer)
        state.timer->cancel();
    // The interval is clamped to at least 1 ns, so a zero interval cannot make a timer with no
    // period.
    const auto interval = std::chrono::nanoseconds(
        std::max<int64_t>(1, int64_t(state.config.minimumFrameInterval.seconds() * 1e9)));
    // The first frame at the first slot of the frame grid, as a real stream
    // shows the screen when it starts; the next ones on the slots after it.
    const int64_t now = HostClock::nanoseconds();
    // If the grid slot at or after now is 120 ms and now is 100 ms, the first tick comes 20 ms
    // later and each later one a full interval after that.
    const auto first = std::chrono::nanoseconds(FrameGrid::slotAtOrAfter(now, state.config.minimumFrameInterval) - now);
    // Ticks run on m_frames, the stream's own queue; schedule() cancels any earlier timer first,
    // so only one timer is ever live.
    state.timer = m_frames.scheduleTimer(first, interval, [this] { tick(); });
}

void SyntheticScreenStream::finish(State& state)
{
    state.running = false;
    state.finished = true;
    if (state.timer)
        state.timer->cancel();
    state.timer.reset();
}

std::optional<RecorderError> SyntheticScreenStream::updateConfiguration(const ScreenStreamConfig& config)
{
    // A rejected configuration leaves the state unchanged.
    if (auto error = ScreenSource::checkConfiguration(config))
        return error;
    ScreenStreamConfig previous;
    bool running = false;
    {
        auto state = m_state.lock();
        previous = state->config;
        state->config = config;
        running = state->running;
        // Only a change of interval while running needs a new timer; a new size or format reaches
        // tick() through the copied config.
        if (running && previous.minimumFrameInterval != config.minimumFrameInterval)
            schedule(*state);
    }
    if (!running || !ScreenDelivery::microphoneChanged(previous, config))
        return std::nullopt;
    // The microphone is restarted outside the lock, and only when
    // ScreenDelivery::microphoneChanged reports a difference.
    stopMicrophone();
    return config.captureMicrophone ? startMicrophone(config) : std::nullopt;
}

ScreenMicrophone SyntheticScreenStream::releaseMicrophone()
{
    return m_state.with([](State& s) { return std::move(s.microphone); });
}

void SyntheticScreenStream::adoptMicrophone(ScreenMicrophone microphone)
{
    // The swap leaves any microphone adopted earlier in the local variable, which is then stopped
    // outside the lock.
    std::swap(m_state.lock()->adopted, microphone);
    microphone.stop(); // one adopted before
}

void SyntheticScreenStream::stop()
{
    // The delivery is stopped first, so no frame reaches the output after this point, even one
    // that is being made.
    m_delivery->stop();
    finish(*m_state.lock());
    // A frame being made now finishes before stop returns (and then delivers nothing).
    if (!m_frames.isCurrent())
        m_frames.sync([] {});
    stopMicrophone();
}

void SyntheticScreenStream::interrupt(const RecorderError& error)
{
    {
        auto state = m_state.lock();
        // A stream that already stopped or was interrupted reports nothing a second time.
        if (!state->running)
            return;
        finish(*state);
    }
    stopMicrophone();
    ScreenDelivery::ended(m_delivery, error);
}

std::optional<RecorderError> SyntheticScreenStream::startMicrophone(const ScreenStreamConfig& config)
{
    // An adopted microphone is handed to ScreenDelivery::startMicrophone, which may take it over
    // in place of opening a new one.
    ScreenMicrophone adopted = m_state.with([](State& s) { return std::move(s.adopted); });
    auto started = ScreenDelivery::startMicrophone(m_delivery, *m_env.audio, config, std::move(adopted));
    if (auto* error = std::get_if<RecorderError>(&started))
        return *error;
    m_state.lock()->microphone = std::move(std::get<ScreenMicrophone>(started));
    return std::nullopt;
}

void SyntheticScreenStream::stopMicrophone()
{
    releaseMicrophone().stop();
    // Also stops a microphone that was adopted but never taken over by start().
    m_state.with([](State& s) { return std::move(s.adopted); }).stop();
}

void SyntheticScreenStream::tick()
{
    ScreenStreamConfig config;
    std::shared_ptr<PixelBufferPool> pool;
    {
        auto state = m_state.lock();
        if (!state->running)
            return;
        config = state->config;
        // The pool is rebuilt whenever the size or pixel format changes, with queueDepth + 2
        // buffers.
        if (!state->pool || state->pool->width() != config.width || state->pool->height() != config.height ||
            state->pool->format() != config.pixelFormat) {
            state->pool = PixelBufferPool::create(config.width, config.height, config.pixelFormat,
                                                  size_t(config.queueDepth) + 2);
        }
        pool = state->pool;
    }
    // A paused tick uses no frame number, so the counter stays without gaps.
    if (m_env.paused && m_env.paused())
        return;
    // As a real stream: no more than `queueDepth` frames wait for the output queue.
    if (m_delivery->pending.load() >= config.queueDepth)
        return;
    PixelBufferRef buffer = pool->take();
    // With every buffer still in use this tick is skipped, not blocked.
    if (!buffer)
        return;
    // On the frame grid, as every capture's pictures are: the slot the timer
    // fired for, and after the last one's.
    const MediaTime interval = config.minimumFrameInterval;
    const MediaTime now = HostClock::now();
    std::optional<std::pair<uint32_t, MediaTime>> picture =
        m_state.with([&](State& s) -> std::optional<std::pair<uint32_t, MediaTime>> {
            // running is checked again because stop() may have run since the first check.
            if (!s.running)
                return std::nullopt;
            MediaTime slot = FrameGrid::slotAtOrBefore(now, interval);
            if (s.lastSlot.isValid() && slot <= s.lastSlot)
                slot = FrameGrid::slotAtOrAfter(s.lastSlot + MediaTime(1, 1000000000), interval);
            s.lastSlot = slot;
            return std::pair(s.number++, slot);
        });
    if (!picture)
        return;
    const auto [number, captured] = *picture;
    drawPattern(*buffer, number);
    // Each picture differs from the one before: a change made at its slot.
    buffer->setAttachment(PixelAttachmentKey::LatestChange, qlonglong(captured.convertScale(1000000000).value()), false);
    // Only frame 0 is held back, and the sleep runs on m_frames, so later ticks wait behind it.
    if (const int64_t delay = number == 0 && m_env.firstFrameDelayNs ? m_env.firstFrameDelayNs() : 0; delay > 0)
        std::this_thread::sleep_for(std::chrono::nanoseconds(delay));
    ScreenDelivery::frame(m_delivery, std::move(buffer), captured, config.minimumFrameInterval);
}

void SyntheticScreenStream::drawPattern(PixelBuffer& b, uint32_t number)
{
    SyntheticPattern::paint(b, 0, 0, b.width(), b.height(), kGrey, kGreyLuma);
    SyntheticPattern::drawCounterAndBar(b, number);
}

std::optional<uint32_t> SyntheticScreenStream::frameNumber(const PixelBuffer& b)
{
    return SyntheticPattern::readCounter(b, 160);
}

std::optional<int> SyntheticScreenStream::barPosition(const PixelBuffer& b)
{
    // Scans one row beneath the counter, left to right; the first pixel brighter than the
    // threshold is the bar's left edge.
    const int y = 2 * blockSize + 1;
    if (y >= b.height())
        return std::nullopt;
    for (int x = 0; x < b.width(); ++x) {
        if (SyntheticPattern::level(b, x, y) > 160)
            return x;
    }
    return std::nullopt;
}

} // namespace corvessa
