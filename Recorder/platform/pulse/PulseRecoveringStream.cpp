/*
 * Keeps one capture going across ended streams: Connect makes each PulseCaptureStream, and arm()
 * gives it an ended callback tagged with a generation number, which wakes the watch thread that
 * start() launches. The watch stops the ended stream and calls Connect every retryMs until
 * install(), under m_mutex, takes a fresh one. The handler, pause state and priority carry over,
 * and the first known format is kept. stop() raises m_quit, ends the watch and only then stops the
 * current stream.
 */
#include "platform/pulse/PulseRecoveringStream.h"

#include "platform/AudioInputError.h"
#include "platform/core/RecorderLog.h"
#include "platform/pulse/PulseCaptureStream.h"

#include <chrono>

namespace corvessa {

PulseRecoveringStream::PulseRecoveringStream(Connect connect, bool waitForSource) : m_connect(std::move(connect))
{
    try {
        // nullopt lets the first connection pick its own format; later connections are asked for
        // that one.
        m_stream = m_connect(std::nullopt);
    } catch (const AudioInputError& e) {
        if (!waitForSource)
            throw;
        // No stream armed: the watch connects as soon as it runs.
        m_format = AudioFormat::floatFormat(48000, 2);
        RecorderLog::write(QStringLiteral("[audio] a source to record is not there yet (%1): it is recorded from "
                                          "when it comes")
                               .arg(e.detail()));
        // With no stream armed, both generations are still 0, so the watch's first wait passes at
        // once.
        return;
    }
    m_format = m_stream->format();
    m_formatKnown = true;
    arm(*m_stream);
}

PulseRecoveringStream::~PulseRecoveringStream()
{
    stop();
}

void PulseRecoveringStream::arm(PulseCaptureStream& stream)
{
    uint64_t generation = 0;
    {
        std::lock_guard wake(m_wakeMutex);
        // m_generation only grows, so a stream replaced since it was armed finds its number stale
        // and its end is ignored.
        generation = ++m_generation;
    }
    // Runs on the stream's loop thread, so it takes only m_wakeMutex, never m_mutex, which callers
    // hold while calling into a stream.
    stream.setOnEnded([this, generation] {
        std::lock_guard wake(m_wakeMutex);
        if (generation != m_generation)
            return;
        m_endedGeneration = generation;
        m_wake.notify_one();
    });
}

void PulseRecoveringStream::start(Handler handler)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        throw AudioInputError(AudioInputError::Stage::Start, QStringLiteral("stopped"));
    m_handler = std::move(handler);
    m_started = true;
    m_paused = false;
    if (m_stream) {
        m_stream->start(m_handler);
        m_streamStarted = true;
    }
    if (!m_thread.joinable())
        m_thread = std::thread([this] { watch(); });
}

void PulseRecoveringStream::pause()
{
    std::lock_guard lock(m_mutex);
    m_paused = true;
    // A stream never started has nothing to pause; m_paused alone keeps install() from starting
    // the next one.
    if (m_stream && m_streamStarted)
        m_stream->pause();
}

void PulseRecoveringStream::resume()
{
    std::lock_guard lock(m_mutex);
    if (!m_started || m_stopped)
        return;
    m_paused = false;
    if (!m_stream)
        return;
    if (m_streamStarted) {
        m_stream->resume();
        return;
    }
    // A stream installed while paused was left corked and unstarted, so resume() starts it here.
    try {
        m_stream->start(m_handler);
        m_streamStarted = true;
    } catch (const AudioInputError&) {
        // It ended meanwhile; the watch connects again.
    }
}

void PulseRecoveringStream::prioritizeDelivery()
{
    std::lock_guard lock(m_mutex);
    m_prioritized = true;
    if (m_stream)
        m_stream->prioritizeDelivery();
}

void PulseRecoveringStream::stop()
{
    {
        // Set first so the watch leaves its waits and retry loop before the current stream is
        // taken.
        std::lock_guard wake(m_wakeMutex);
        m_quit = true;
        m_wake.notify_one();
    }
    if (m_thread.joinable()) {
        // On the watch thread itself a join would never return, so the thread is detached instead.
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
    std::unique_ptr<PulseCaptureStream> stream;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_handler = nullptr;
        stream = std::move(m_stream);
    }
    if (stream)
        stream->stop();
}

AudioFormat PulseRecoveringStream::format() const
{
    std::lock_guard lock(m_mutex);
    return m_format;
}

int PulseRecoveringStream::reconnections() const
{
    std::lock_guard lock(m_mutex);
    return m_reconnections;
}

bool PulseRecoveringStream::install(std::unique_ptr<PulseCaptureStream>& stream)
{
    // stop() may have run while the watch was connecting; the caller then stops the refused
    // stream.
    if (m_stopped)
        return false;
    if (m_prioritized)
        stream->prioritizeDelivery();
    if (m_started && !m_paused) {
        try {
            stream->start(m_handler);
        } catch (const AudioInputError&) {
            return false;
        }
    }
    m_streamStarted = m_started && !m_paused;
    m_stream = std::move(stream);
    if (!m_formatKnown) {
        m_format = m_stream->format();
        m_formatKnown = true;
    }
    // Counts every stream the watch installs, including the first one of a stream that waited for
    // its source.
    ++m_reconnections;
    return true;
}

void PulseRecoveringStream::watch()
{
    std::unique_lock wake(m_wakeMutex);
    for (;;) {
        // Passes on stop() or when the current generation's stream reported its end.
        m_wake.wait(wake, [this] { return m_quit || m_endedGeneration == m_generation; });
        if (m_quit)
            return;
        m_endedGeneration = 0;
        wake.unlock();

        // Let the ended stream go (its route moves the other programs' playback
        // back where the server still can), then connect anew until it works.
        std::unique_ptr<PulseCaptureStream> ended;
        std::optional<AudioFormat> format;
        bool first = false;
        {
            std::lock_guard lock(m_mutex);
            ended = std::move(m_stream);
            first = !m_formatKnown;
            // Once known, the format is asked of each new connection, so the buffers keep one
            // format across reconnections.
            if (m_formatKnown)
                format = m_format;
        }
        if (ended)
            ended->stop();
        ended.reset();
        const auto since = std::chrono::steady_clock::now();
        int attempts = 0;
        for (;;) {
            // Checked before each attempt, so stop() waits at most for one Connect call in
            // progress.
            wake.lock();
            if (m_quit)
                return;
            wake.unlock();
            std::unique_ptr<PulseCaptureStream> fresh;
            QString failure;
            try {
                fresh = m_connect(format);
            } catch (const AudioInputError& e) {
                failure = e.detail();
            }
            ++attempts;
            if (fresh) {
                // Armed before install() so that an end reported right after its start already
                // satisfies the next wait.
                arm(*fresh);
                std::lock_guard lock(m_mutex);
                if (install(fresh))
                    break;
            }
            if (fresh) {
                fresh->stop();
                fresh.reset();
            }
            wake.lock();
            // True only when m_quit was set; otherwise another attempt follows after retryMs.
            if (m_wake.wait_for(wake, std::chrono::milliseconds(retryMs), [this] { return m_quit; }))
                return;
            wake.unlock();
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
        RecorderLog::write((first ? QStringLiteral("[audio] the source is there: recording it after %1 s (%2 attempts)")
                                  : QStringLiteral("[audio] recording again after %1 s (%2 attempts)"))
                               .arg(QString::number(seconds, 'f', 1))
                               .arg(attempts));
        wake.lock();
    }
}

} // namespace corvessa
