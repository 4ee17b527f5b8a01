// RecorderEngine: the capture stream's pictures and end: a stream lost and made anew, the
// recorded window closed.

#include "engine/RecorderEngine.h"

#include "engine/EngineDurations.h"
#include "platform/AudioInput.h"
#include "platform/AudioInputError.h"
#include "platform/core/HostClock.h"
#include "platform/core/RecorderLog.h"
#include "prefs/PerfCounters.h"

namespace corvessa {

namespace {

// Reads one pixel buffer attachment as log text; an attachment that is missing or not a string is
// written as "nil".
QString attachmentText(const PixelBuffer& pixels, const QString& key)
{
    const QVariant v = pixels.attachment(key);
    return v.typeId() == QMetaType::QString ? v.toString() : QStringLiteral("nil");
}

} // namespace

// Pictures arrive tagged with the token of the stream that sent them. A sample that comes while no
// stream is held, or whose token is not the current stream's, is ignored, so a stream already
// swapped out feeds nothing through here.
void RecorderEngine::onScreenSample(uint64_t token, const SampleBuffer& sample)
{
    if (!m_stream.stream || token != m_stream.token)
        return;
    const PixelBufferRef& pixels = sample.imageBuffer();
    if (pixels) {
        // The flag is set before logging, so the color tags are written for the first picture with
        // pixels and not again while the flag stays set.
        if (!m_loggedColorTags) {
            m_loggedColorTags = true;
            RecorderLog::write(QStringLiteral("[color] capture frame: primaries=")
                               + attachmentText(*pixels, PixelAttachmentKey::ColorPrimaries)
                               + QStringLiteral(" transfer=")
                               + attachmentText(*pixels, PixelAttachmentKey::TransferFunction)
                               + QStringLiteral(" matrix=") + attachmentText(*pixels, PixelAttachmentKey::YCbCrMatrix));
        }
        // Only buffers in a format other than BGRA get tags: BT.709 primaries and matrix with the
        // sRGB transfer function.
        if (pixels->format() != PixelFormat::BGRA) {
            // The movie is tagged the same way.
            pixels->setAttachment(PixelAttachmentKey::ColorPrimaries, ColorTag::PrimariesBT709, true);
            pixels->setAttachment(PixelAttachmentKey::TransferFunction, ColorTag::TransferSRGB, true);
            pixels->setAttachment(PixelAttachmentKey::YCbCrMatrix, ColorTag::MatrixBT709, true);
        }
        // The counter is fed only when the picture carries a round-trip attachment.
        if (const QVariant trips = pixels->attachment(PixelAttachmentKey::ServerRoundTrips); trips.isValid())
            PerfCounters::shared().addCapture(trips.toDouble());
    }
    // Reached for every sample of the current stream, with or without an image buffer.
    handleVideo(sample, false);
}

// Gets the same token check as the pictures, so the end of a stream already dropped changes
// nothing. What follows depends on the engine's state.
void RecorderEngine::onStreamStopped(uint64_t token, const RecorderError& error)
{
    if (!m_stream.stream || token != m_stream.token)
        return;
    if (m_state == State::idle && m_prepared) {
        // The target went before the start: the start looks for it again and
        // says so when it is gone.
        m_prepared.reset();
        // The stream leaves m_stream before its stop is queued, so its later callbacks fail the
        // token check.
        m_streamAllowed = m_startPending = false;
        auto stream = std::exchange(m_stream, {}).stream;
        // Stopping a stream waits for its threads, which may be waiting for the engine queue, so
        // the stop runs on the control queue and is not waited for.
        m_control->async([stream] { stream->stop(); });
        return;
    }
    if (m_state == State::paused) {
        // Resume rebuilds it.
        auto stream = std::exchange(m_stream, {}).stream;
        m_control->async([stream] { stream->stop(); });
        return;
    }
    // Any other state, such as finishing or idle with nothing prepared, ignores the end.
    if (m_state != State::recording)
        return;
    // A closed window is final for a window target; any other error counts as a loss and is
    // retried.
    if (isWindowGone(error))
        windowClosed();
    else
        enterLoss();
}

void RecorderEngine::onAreaMoved(uint64_t token)
{
    if (m_stream.stream && token == m_stream.token && (m_state == State::recording || m_state == State::paused))
        emitLine(Line::areaMoved());
}

// True only for a window target whose error is the screen-capture domain's WindowUnavailable code;
// display and area targets never count as a closed window.
bool RecorderEngine::isWindowGone(const RecorderError& error) const
{
    return m_config && m_config->target.kind == Target::Kind::window && error.domain == ScreenCaptureErrorDomain
        && error.code == int(ScreenCaptureErrorCode::WindowUnavailable);
}

void RecorderEngine::windowClosed()
{
    // Nothing to retry: a closed window does not come back. The last picture
    // goes on until the owner stops.
    if (m_retryWork) {
        // Any retry still scheduled is cancelled and dropped, so none can bring a stream back.
        m_retryWork->cancel();
        m_retryWork.reset();
    }
    if (m_stream.stream) {
        auto stream = std::exchange(m_stream, {}).stream;
        m_control->async([stream] { stream->stop(); });
    }
    // Cleared so that a later loss can enter the retry path again.
    m_restartingStream = false;
    // std::exchange returns the old flag, so the notice goes out only while the flag was still
    // unset.
    if (!std::exchange(m_windowClosedSent, true))
        emitLine(Line::windowClosed());
}

void RecorderEngine::enterLoss()
{
    // A loss during a restart already under way changes nothing: one screenLost notice per loss,
    // one retry chain.
    if (m_restartingStream)
        return;
    if (m_stream.stream) {
        auto stream = std::exchange(m_stream, {}).stream;
        m_control->async([stream] { stream->stop(); });
    }
    m_restartingStream = true;
    emitLine(Line::screenLost());
    // Heard from now on: the display coming back is tried at once.
    if (m_services.source)
        m_services.source->layoutChanged();
    // The first attempt comes after m_retryDelay.
    retryStream();
}

// Polls every awayCheckInterval. The recording number is captured so that a check left over from
// an earlier recording does nothing, and the weak pointer keeps a pending check from holding the
// engine.
void RecorderEngine::awaitTarget(uint64_t recording, double until)
{
    // A display switched off, asleep or unplugged: tried again as soon as the
    // source hears of a new layout, or at the ordinary pace when it cannot tell.
    if (m_retryWork)
        m_retryWork->cancel();
    std::weak_ptr<RecorderEngine> weak = weak_from_this();
    m_retryWork = m_q->asyncAfter(queueSeconds(awayCheckInterval), [weak, recording, until] {
        auto self = weak.lock();
        if (!self || recording != self->m_recording)
            return;
        const bool changed = self->m_services.source && self->m_services.source->layoutChanged();
        // Stops polling and tries as soon as the source reports a layout change or `until` has
        // passed; otherwise it schedules itself again.
        if (changed || HostClock::seconds() >= until)
            self->retryAttempt(recording);
        else
            self->awaitTarget(recording, until);
    });
}

// Any pending retry or away check is replaced, so at most one is scheduled.
void RecorderEngine::retryStream()
{
    // Belongs to this recording: a later one never sees it run.
    if (m_retryWork)
        m_retryWork->cancel();
    const uint64_t recording = m_recording;
    std::weak_ptr<RecorderEngine> weak = weak_from_this();
    m_retryWork = m_q->asyncAfter(queueSeconds(m_retryDelay), [weak, recording] {
        if (auto self = weak.lock())
            self->retryAttempt(recording);
    });
}

void RecorderEngine::retryAttempt(uint64_t recording)
{
    if (recording != m_recording)
        return;
    // The scheduled work has run, so it is no longer held to be cancelled.
    m_retryWork.reset();
    // Out of recording (paused, finishing) the restart ends here; a paused recording's resume
    // rebuilds the stream.
    if (m_state != State::recording) {
        m_restartingStream = false;
        return;
    }
    // The microphone is checked only when one is named in the configuration and the stream still
    // takes it.
    const bool checkMic = m_config && m_config->microphoneID && m_scConfig.captureMicrophone;
    const QString micID = checkMic ? *m_config->microphoneID : QString();
    std::shared_ptr<AudioInput> input = m_services.audioInput;
    // The request is built on the engine queue and captured by value, so the control queue works
    // on its own copy.
    Rebuild rebuild = rebuildRequest();
    std::weak_ptr<RecorderEngine> weak = weak_from_this();
    m_control->async([weak, recording, checkMic, micID, input, rebuild]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        bool micGone = false;
        if (checkMic) {
            try {
                // The injected input comes first, then the system's current one; with neither, the
                // list is empty.
                auto audio = input ? input : AudioInput::current();
                const auto sources = audio ? audio->sources() : std::vector<AudioDevice>{};
                // An empty ID counts as gone only when no input exists at all; otherwise the named
                // device must be listed. A failure to list counts as gone.
                if (micID.isEmpty())
                    micGone = sources.empty();
                else
                    micGone = std::none_of(sources.begin(), sources.end(),
                                           [&](const AudioDevice& d) { return d.name == micID; });
            } catch (const AudioInputError&) {
                micGone = true;
            }
            // Only this attempt's copy drops the microphone; the engine's own setting changes on
            // its queue below.
            if (micGone)
                rebuild.sc.captureMicrophone = false;
        }
        // targetAway is true only when the filter cannot be rebuilt; a failed stream start leaves
        // it false.
        std::optional<RecorderError> error = self->rebuildFilter(rebuild);
        // The target is not there yet, or the screen cannot be listed: no fault
        // of the microphone's.
        const bool targetAway = error.has_value();
        if (!error)
            error = self->startStream(recording, rebuild.source, rebuild.filter, rebuild.sc);
        self->m_q->async([weak, recording, micGone, error, targetAway] {
            auto self = weak.lock();
            // A result that comes after another recording began, or after a stop cleared
            // m_streamAllowed, is dropped.
            if (!self || recording != self->m_recording || !self->m_streamAllowed)
                return;
            // The notice goes out only while the engine still takes the microphone, so it is sent
            // once.
            if (micGone && self->m_scConfig.captureMicrophone) {
                self->m_scConfig.captureMicrophone = false;
                self->emitLine(Line::micGone());
            }
            if (!error) {
                self->m_restartingStream = false;
                self->m_streamRetries = 0;
                self->emitLine(Line::screenRestored());
                return;
            }
            if (self->m_state == State::recording && self->isWindowGone(*error)) {
                self->windowClosed();
                return;
            }
            // With `until` one retry delay ahead, the target is polled at awayCheckInterval until
            // then, and then tried again.
            if (targetAway) {
                self->awaitTarget(recording, HostClock::seconds() + self->m_retryDelay);
                return;
            }
            self->m_streamRetries += 1;
            // Example: failures one and two only retry; the third, while the microphone is taken,
            // drops it, resets the count to 0, and the next attempt runs without it.
            if (self->m_streamRetries > 2 && self->m_scConfig.captureMicrophone) {
                self->m_scConfig.captureMicrophone = false;
                self->m_streamRetries = 0;
                self->emitLine(Line::micCouldNotConnect());
            }
            self->retryStream();
        });
    });
}

} // namespace corvessa
