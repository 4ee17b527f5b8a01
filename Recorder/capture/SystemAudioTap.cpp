/*
 * Wraps one system-audio stream from AudioInput. prepare() opens the stream and reads its format;
 * start() hands each buffer from the sound server's thread to this tap's serial queue, which calls
 * the current handler. The handler sits in a shared Delivery block reached by a weak pointer, so
 * blocks still queued after the tap is gone do nothing. Every failure is thrown as a TapError with
 * localized text and a flag saying whether the sound server itself was unreachable. Mute changes
 * rebuild the stream at once while running, or on the next resume().
 */
#include "capture/SystemAudioTap.h"

#include "capture/LocalizedText.h"
#include "platform/core/RecorderLog.h"
#include "platform/AudioInput.h"
#include "platform/AudioInputError.h"

namespace corvessa {

SystemAudioTap::SystemAudioTap(bool muteSpeakers, TextLookup text, std::shared_ptr<AudioInput> input)
    : m_muteSpeakers(muteSpeakers), m_input(input ? std::move(input) : AudioInput::current()), m_text(std::move(text))
{
}

SystemAudioTap::~SystemAudioTap()
{
    // The same steps as stop(), so a destroyed tap never calls its handler again.
    setHandler(nullptr);
    m_running = false;
    teardown();
}

void SystemAudioTap::fail(const char* english, const QString& detail, bool serverAway)
{
    // Always throws, so each call ends its path; the English text is translated through m_text
    // with the detail filled in.
    throw TapError(localizedText(m_text, QString::fromUtf8(english), {detail}), serverAway);
}

bool SystemAudioTap::serverAway(const AudioInputError& e) const
{
    // A Connect-stage error means the server is away; otherwise it asks for the default sink once
    // more, and a Connect failure then means the server went away meanwhile.
    if (e.stage() == AudioInputError::Stage::Connect)
        return true;
    try {
        m_input->defaultSink();
        return false;
    } catch (const AudioInputError& again) {
        return again.stage() == AudioInputError::Stage::Connect;
    }
}

void SystemAudioTap::setHandler(Handler handler)
{
    std::lock_guard lock(m_delivery->mutex);
    m_delivery->handler = std::move(handler);
}

bool SystemAudioTap::hasHandler() const
{
    std::lock_guard lock(m_delivery->mutex);
    return bool(m_delivery->handler);
}

void SystemAudioTap::prepare()
{
    // The earlier stream is stopped and the queue drained before a new one opens.
    teardown(); // a second prepare replaces the first
    try {
        m_stream = m_input->openSystemAudio(m_muteSpeakers, m_microphone, m_waitForOutput);
    } catch (const AudioInputError& e) {
        // Any handler and running state are cleared, so a failed prepare leaves the tap fully
        // stopped.
        setHandler(nullptr);
        m_running = false;
        teardown();
        const bool away = serverAway(e);
        // Every listed stage ends in a throw; a stage outside these reaches the last call below.
        switch (e.stage()) {
        case AudioInputError::Stage::Connect:
            fail(enableFailedText, e.detail(), away);
        case AudioInputError::Stage::Route:
            fail(deviceFailedText, e.detail(), away);
        case AudioInputError::Stage::Format:
            fail(formatUnreadableText, e.detail(), away);
        case AudioInputError::Stage::Stream:
        case AudioInputError::Stage::Start:
            fail(readFailedText, e.detail(), away);
        }
        fail(readFailedText, e.detail(), away);
    }
    if (m_prioritized)
        m_stream->prioritizeDelivery();
    m_format = m_stream->format();
    // A stream reporting no positive sample rate is dropped and the tap cleared, as with an open
    // failure.
    if (m_format->sampleRate <= 0) {
        setHandler(nullptr);
        m_running = false;
        teardown();
        fail(formatUnreadableText, QStringLiteral("0"));
    }
}

void SystemAudioTap::start(Handler handler)
{
    // The handler is set before the checks, so it is in place even when start throws.
    setHandler(std::move(handler));
    if (!m_stream || !m_format)
        fail(readFailedText, QStringLiteral("not prepared"));
    if (m_format->sampleRate < 1 || m_format->channelsPerFrame == 0 || m_format->bytesPerFrame == 0)
        fail(formatInvalidText);

    // The stream calls from the sound server's thread; the owner gets the buffers
    // on this tap's queue, in order.
    std::weak_ptr<Delivery> weak = m_delivery;
    SerialQueue* queue = &m_queue;
    try {
        // Buffers keep their order because they all pass through the one serial queue.
        m_stream->start([weak, queue](SampleBuffer buffer) {
            queue->async([weak, buffer = std::move(buffer)]() mutable {
                // Once the tap is destroyed the weak pointer fails, and late buffers are dropped.
                const auto delivery = weak.lock();
                if (!delivery)
                    return;
                Handler handler;
                {
                    std::lock_guard lock(delivery->mutex);
                    handler = delivery->handler;
                }
                // The handler is called outside the Delivery lock, so setHandler() may swap it
                // meanwhile.
                if (handler)
                    handler(std::move(buffer));
            });
        });
    } catch (const AudioInputError& e) {
        fail(e.stage() == AudioInputError::Stage::Start ? startFailedText : readFailedText, e.detail(), serverAway(e));
    }
    // Reached only when the stream started; every failure above has thrown.
    m_running = true;
}

void SystemAudioTap::pause()
{
    m_running = false;
    if (m_stream)
        m_stream->pause();
}

void SystemAudioTap::resume()
{
    // A mute change made while paused is applied now: rebuild() starts a new stream instead of
    // resuming the old one.
    if (m_needsRebuild) {
        m_needsRebuild = false;
        rebuild();
        return;
    }
    m_running = true;
    if (m_stream)
        m_stream->resume();
}

void SystemAudioTap::stop()
{
    setHandler(nullptr);
    m_running = false;
    teardown();
}

void SystemAudioTap::setMute(bool on)
{
    if (on == m_muteSpeakers)
        return;
    m_muteSpeakers = on;
    // While running, the stream is rebuilt at once; otherwise the rebuild waits for resume().
    if (m_running)
        rebuild();
    else
        m_needsRebuild = true;
}

void SystemAudioTap::rebuild()
{
    Handler handler;
    {
        std::lock_guard lock(m_delivery->mutex);
        handler = m_delivery->handler;
    }
    teardown();
    // With no handler the tap was stopped, so it stays down after the teardown.
    if (!handler)
        return;
    try {
        prepare();
        start(handler);
    } catch (const TapError&) {
        // A failed rebuild is not thrown; the tap is left stopped with running false.
        m_running = false;
    }
}

void SystemAudioTap::teardown()
{
    if (m_stream) {
        m_stream->stop();
        m_stream.reset();
    }
    // Let a handler call already under way finish, so that none runs after stop().
    if (!m_queue.isCurrent())
        m_queue.sync([] {});
}

int SystemAudioTap::recoverAfterCrash(std::shared_ptr<AudioInput> input)
{
    if (!input)
        input = AudioInput::current();
    try {
        // Returns how many leftover taps were undone, logging only when there was at least one.
        const int undone = input->recoverLeftoverTaps();
        if (undone > 0)
            RecorderLog::write(QStringLiteral("[sys-audio] restored the audio output muted by an interrupted run (%1)")
                                   .arg(undone));
        return undone;
    } catch (const AudioInputError&) {
        return 0; // no sound server: nothing can be left on it
    }
}

} // namespace corvessa
