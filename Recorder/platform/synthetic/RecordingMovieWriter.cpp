/*
 * Records every MovieWriter call in m_calls under m_mutex while writing nothing, and answers from
 * a small state: the status goes from Unknown to Writing, Failed or Cancelled, and from Writing to
 * Completed, Failed or Cancelled. The setters inject behaviour (start and finish errors, refusals,
 * throws, a full disk, an audio rate, a held finish) that changes those answers. finishWriting()
 * completes on a detached thread that owns a shared pointer to the writer, or, when held, only
 * through releaseFinish(). Accessors copy state under the lock, so tests can read it from any
 * thread.
 */
#include "platform/synthetic/RecordingMovieWriter.h"

#include "platform/core/PixelBuffer.h"
#include "platform/core/SampleBuffer.h"

#include <QFile>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace corvessa {

RecordingMovieWriter::RecordingMovieWriter(Settings settings)
    : m_settings(std::move(settings))
{
}

MovieWriterFactory RecordingMovieWriter::factory(std::shared_ptr<std::vector<std::shared_ptr<RecordingMovieWriter>>> made,
                                                 std::function<void(RecordingMovieWriter&)> configure)
{
    // Writers may be made on any thread; the list is guarded by its own mutex.
    auto mutex = std::make_shared<std::mutex>();
    // The mutex is held by shared pointer, so every copy of the factory guards `made` with the
    // same one; a null `made` only skips keeping writers.
    return [made, configure, mutex](const Settings& settings) -> std::shared_ptr<MovieWriter> {
        auto writer = std::make_shared<RecordingMovieWriter>(settings);
        if (configure)
            configure(*writer);
        std::lock_guard lock(*mutex);
        if (made)
            made->push_back(writer);
        return writer;
    };
}

bool RecordingMovieWriter::startWriting()
{
    std::lock_guard lock(m_mutex);
    Call call{CallKind::StartWriting};
    // Only the first call can start: later ones are still logged but answer false, whatever the
    // status.
    if (m_status == Status::Unknown) {
        if (m_startError) {
            m_status = Status::Failed;
            m_error = m_startError;
        } else {
            m_status = Status::Writing;
            call.accepted = true;
            // Opening with truncation and closing at once leaves an empty file; if the open fails,
            // writing is still accepted with no written file.
            if (m_createsFile && !m_settings.path.isEmpty()) {
                QFile f(m_settings.path);
                if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    m_written = WrittenFile::ofDescriptor(m_settings.path, f.handle());
                    f.close();
                }
            }
        }
    }
    m_calls.push_back(call);
    return call.accepted;
}

void RecordingMovieWriter::startSession(MediaTime sourceTime)
{
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(CallKind::StartSession, std::nullopt, sourceTime);
    // The session start is taken once, from the first valid time while writing, along with the
    // wall-clock moment the audio rate counts from.
    if (m_status == Status::Writing && !m_sessionStart && sourceTime.isValid()) {
        m_sessionStart = sourceTime;
        m_sessionStartedAt = std::chrono::steady_clock::now();
    }
}

void RecordingMovieWriter::setAudioRate(double framesPerSecond)
{
    std::lock_guard lock(m_mutex);
    m_audioRate = framesPerSecond;
}

bool RecordingMovieWriter::isReadyForMoreMediaData(Input input) const
{
    std::lock_guard lock(m_mutex);
    const InputState& s = state(input);
    // Example: at 48000 frames per second and 0.5 s into the session, audio is ready only below
    // 24000 accepted frames; before a session, `since` is 0 and audio is never ready.
    if (input == Input::Audio && m_audioRate > 0) {
        const double since = m_sessionStart
                                 ? std::chrono::duration<double>(std::chrono::steady_clock::now() - m_sessionStartedAt).count()
                                 : 0;
        if (double(m_acceptedAudioFrames) >= m_audioRate * since)
            return false;
    }
    // Readiness needs no started session, unlike append(), which in turn ignores outOfRoom and the
    // audio rate.
    return m_status == Status::Writing && hasInput(input) && s.ready && !s.finished && !m_outOfRoom;
}

bool RecordingMovieWriter::outOfRoom() const
{
    std::lock_guard lock(m_mutex);
    return m_outOfRoom;
}

void RecordingMovieWriter::setOutOfRoom(bool out)
{
    std::lock_guard lock(m_mutex);
    m_outOfRoom = out;
}

int64_t RecordingMovieWriter::picturesGivenUp() const
{
    std::lock_guard lock(m_mutex);
    return m_givenUp;
}

void RecordingMovieWriter::setPicturesGivenUp(int64_t pictures)
{
    std::lock_guard lock(m_mutex);
    m_givenUp = pictures;
}

bool RecordingMovieWriter::append(Input input, const SampleBuffer& sample)
{
    std::lock_guard lock(m_mutex);
    Call call{CallKind::Append, input, sample.presentationTime(), sample.duration()};
    call.audioFrames = input == Input::Audio ? sample.frameCount() : 0;
    // Float audio only: a frame counts as silent when every channel is exactly zero, so stereo
    // frames (0, 0) and (0, 0.1) give one silent frame.
    if (const float* d = call.audioFrames && sample.audioFormat() ? sample.floatData() : nullptr) {
        const size_t channels = sample.audioFormat()->channelsPerFrame;
        for (size_t f = 0; f < call.audioFrames; ++f)
            call.silentFrames += std::all_of(d + f * channels, d + (f + 1) * channels, [](float v) { return v == 0.0f; });
        if (m_keepsSound)
            call.sound.assign(d, d + call.audioFrames * channels);
    }
    if (const auto& pixels = sample.imageBuffer()) {
        call.width = pixels->width();
        call.height = pixels->height();
        if (m_keepsPictures)
            call.picture = pixels;
    }
    InputState& s = state(input);
    // The throwing append is logged as refused, and a pending failOnNextAppend stays pending.
    if (s.throwMessage) {
        m_calls.push_back(call);
        throw std::runtime_error(s.throwMessage->toStdString());
    }
    // Takes effect only while writing, and the append that triggers it is itself refused since the
    // status is then Failed.
    if (m_failNext && m_status == Status::Writing) {
        m_status = Status::Failed;
        m_error = m_failNext;
        m_failNext.reset();
    }
    // Times must rise strictly per input: a second append at 1 s after one at 1 s is refused, and
    // lastPts advances only on acceptance.
    const bool inOrder = !s.lastPts.isValid() || call.time > s.lastPts;
    call.accepted = m_status == Status::Writing && hasInput(input) && m_sessionStart && s.ready && !s.finished
                    && !s.refuse && call.time.isValid() && inOrder;
    if (call.accepted) {
        s.lastPts = call.time;
        // Accepted frames are what isReadyForMoreMediaData() weighs against the audio rate.
        m_acceptedAudioFrames += call.audioFrames;
    }
    m_calls.push_back(call);
    return call.accepted;
}

void RecordingMovieWriter::markAsFinished(Input input)
{
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(CallKind::MarkAsFinished, input);
    // From here on the input is neither ready nor accepting.
    state(input).finished = true;
}

void RecordingMovieWriter::endSession(MediaTime sourceTime)
{
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(CallKind::EndSession, std::nullopt, sourceTime);
    // Each call while writing overwrites the end time; otherwise it is only logged.
    if (m_status == Status::Writing)
        m_sessionEnd = sourceTime;
}

void RecordingMovieWriter::flushFragment(MediaTime sourceTime)
{
    std::lock_guard lock(m_mutex);
    // Logged only; no state changes.
    m_calls.emplace_back(CallKind::FlushFragment, std::nullopt, sourceTime);
}

void RecordingMovieWriter::finishWriting(std::function<void()> completion)
{
    {
        std::lock_guard lock(m_mutex);
        m_calls.emplace_back(CallKind::FinishWriting);
        // The status stays Writing until releaseFinish() runs complete(); a second held finish
        // replaces the stored completion.
        if (m_holdFinish) {
            m_heldCompletion = std::move(completion);
            m_finishHeld = true;
            return;
        }
    }
    // Like a real writer: done elsewhere, later. The thread keeps the writer alive;
    // a writer not owned by a shared pointer completes at once instead.
    auto self = weak_from_this().lock();
    if (!self) {
        complete();
        if (completion)
            completion();
        return;
    }
    // The completion runs after complete() changed the status, so a test waiting on it sees the
    // final status.
    std::thread([self = std::move(self), completion = std::move(completion)] {
        self->complete();
        if (completion)
            completion();
    }).detach();
}

bool RecordingMovieWriter::releaseFinish()
{
    std::function<void()> completion;
    {
        std::lock_guard lock(m_mutex);
        // False when nothing is held, so a second release does nothing.
        if (!m_finishHeld)
            return false;
        m_finishHeld = false;
        completion = std::move(m_heldCompletion);
    }
    // Called after m_mutex is released, since complete() takes that lock itself.
    complete();
    if (completion)
        completion();
    return true;
}

void RecordingMovieWriter::complete()
{
    std::lock_guard lock(m_mutex);
    // A cancelled, failed or never started writer keeps its status, though any completion still
    // runs.
    if (m_status != Status::Writing)
        return;
    if (m_finishError) {
        m_status = Status::Failed;
        m_error = m_finishError;
    } else {
        m_status = Status::Completed;
    }
}

void RecordingMovieWriter::cancelWriting()
{
    std::lock_guard lock(m_mutex);
    m_calls.emplace_back(CallKind::CancelWriting);
    // A completed or failed writer keeps its status; the cancel is logged either way.
    if (m_status == Status::Writing || m_status == Status::Unknown)
        m_status = Status::Cancelled;
}

MovieWriter::Status RecordingMovieWriter::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::optional<WrittenFile> RecordingMovieWriter::writtenFile() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

std::optional<RecorderError> RecordingMovieWriter::error() const
{
    std::lock_guard lock(m_mutex);
    // A configured start, append or finish error shows only once it has failed the writer.
    return m_status == Status::Failed ? m_error : std::nullopt;
}

std::vector<RecordingMovieWriter::Call> RecordingMovieWriter::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

std::vector<RecordingMovieWriter::Call> RecordingMovieWriter::appended(Input input) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Call> out;
    // Refused appends and other kinds of call are left out.
    for (const Call& c : m_calls) {
        if (c.kind == CallKind::Append && c.input == input && c.accepted)
            out.push_back(c);
    }
    return out;
}

size_t RecordingMovieWriter::appendedAudioFrames() const
{
    // Takes no lock itself: appended() copies the accepted calls under m_mutex.
    size_t n = 0;
    for (const Call& c : appended(Input::Audio))
        n += c.audioFrames;
    return n;
}

std::optional<MediaTime> RecordingMovieWriter::sessionStart() const
{
    std::lock_guard lock(m_mutex);
    return m_sessionStart;
}

std::optional<MediaTime> RecordingMovieWriter::sessionEnd() const
{
    std::lock_guard lock(m_mutex);
    return m_sessionEnd;
}

void RecordingMovieWriter::setKeepsSound(bool keeps)
{
    std::lock_guard lock(m_mutex);
    m_keepsSound = keeps;
}

void RecordingMovieWriter::setKeepsPictures(bool keeps)
{
    std::lock_guard lock(m_mutex);
    m_keepsPictures = keeps;
}

void RecordingMovieWriter::setCreatesFile(bool creates)
{
    std::lock_guard lock(m_mutex);
    m_createsFile = creates;
}

void RecordingMovieWriter::setStartError(std::optional<RecorderError> error)
{
    std::lock_guard lock(m_mutex);
    m_startError = std::move(error);
}

void RecordingMovieWriter::setReady(Input input, bool ready)
{
    std::lock_guard lock(m_mutex);
    state(input).ready = ready;
}

void RecordingMovieWriter::setRefuseAppends(Input input, bool refuse)
{
    std::lock_guard lock(m_mutex);
    state(input).refuse = refuse;
}

void RecordingMovieWriter::failOnNextAppend(RecorderError error)
{
    std::lock_guard lock(m_mutex);
    m_failNext = std::move(error);
}

void RecordingMovieWriter::failNow(RecorderError error, std::optional<MediaTime> kept)
{
    std::lock_guard lock(m_mutex);
    // Only a writing writer fails; `kept` then shows through keptLength().
    if (m_status != Status::Writing)
        return;
    m_status = Status::Failed;
    m_error = std::move(error);
    m_kept = kept;
}

std::optional<MediaTime> RecordingMovieWriter::keptLength() const
{
    std::lock_guard lock(m_mutex);
    return m_status == Status::Failed ? m_kept : std::nullopt;
}

void RecordingMovieWriter::throwOnAppend(Input input, QString message)
{
    std::lock_guard lock(m_mutex);
    // Checked in append() before any other rule, so even a refused input throws.
    state(input).throwMessage = std::move(message);
}

void RecordingMovieWriter::setFinishError(std::optional<RecorderError> error)
{
    std::lock_guard lock(m_mutex);
    m_finishError = std::move(error);
}

void RecordingMovieWriter::setHoldFinish(bool hold)
{
    std::lock_guard lock(m_mutex);
    // Read by finishWriting() when it is called; turning it off does not release a finish already
    // held.
    m_holdFinish = hold;
}

} // namespace corvessa
