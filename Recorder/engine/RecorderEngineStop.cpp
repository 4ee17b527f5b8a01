// RecorderEngine: the stop: the feeds cut off, the sound drained for as long as the writer
// takes it, the movie and the camera file finished, the result reported.

#include "engine/RecorderEngine.h"

#include "capture/SystemAudioTap.h"
#include "engine/CameraFeed.h"
#include "engine/EngineDurations.h"
#include "engine/FinishedFile.h"
#include "engine/RecorderEngineStopRun.h"
#include "engine/RecoveryJournal.h"
#include "platform/core/HostClock.h"
#include "platform/core/ProcessMemory.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

namespace corvessa {

std::optional<QString> RecorderEngine::stop()
{
    auto run = std::make_shared<StopRun>();
    StreamHandle stream;
    std::unique_ptr<SystemAudioTap> tap;
    std::shared_ptr<StopRun> joined;
    std::shared_ptr<StopRun> waited;
    bool stopping = false;
    awaitSoundBeforeStop();

    // First phase: everything that feeds the recording is cut off, on the engine
    // queue so no callback sees a half-changed engine.
    m_q->sync([&] {
        // A stop the engine began on its own answers the first caller after it.
        if (m_stopRun && m_stopRun->selfStarted && !m_stopRun->claimed) {
            m_stopRun->claimed = true;
            joined = m_stopRun;
            return;
        }
        // Another caller's stop under way (a signal's watcher while the main
        // thread saves): waited for, so that the movie is finished on return.
        if (m_stopRun && !m_stopRun->done) {
            waited = m_stopRun;
            return;
        }
        stopping = beginStop(run, stream, tap);
    });
    if (joined)
        return givenBack(joined->future.get());
    if (waited) {
        waited->future.wait();
        return std::nullopt;
    }
    if (!stopping)
        return std::nullopt;
    // The tap's last buffers may still be on their way to the engine queue; they
    // arrive before the second phase, which is queued behind them.
    if (tap)
        tap->stop();
    if (stream.stream)
        stopStream(stream.stream);

    auto self = shared_from_this();
    m_q->async([self, run] { self->stopPhase2(run); });
    return givenBack(run->future.get());
}

void RecorderEngine::awaitSoundBeforeStop()
{
    // A loaded machine reads the sources' sound late (system audio most,
    // timed when the server mixes it): what they captured up to the movie's
    // end is still on its way, and stopping them now would lose it.
    std::optional<MediaTime> until;
    const double deadline = HostClock::seconds() + stopSoundWaitSeconds;
    for (;;) {
        bool delivered = true;
        m_q->sync([&] {
            if (!m_sessionStarted || (m_stopRun && !m_stopRun->done))
                return;
            // Stopped while recording (no question asked first): the movie
            // ends where the capture stops, as it always did.
            if (m_state != State::paused)
                return;
            if (!until) {
                // The movie's end as a capture time, at most the pause's start.
                until = m_lastVideoPTS + m_frameInterval;
                if (!m_timeline.cuts.empty() && !m_timeline.cuts.back().end)
                    until = MediaTime::min(*until, m_timeline.cuts.back().start);
            }
            const double now = HostClock::seconds();
            const MediaTime enough = *until - MediaTime(1, 100);
            using Source = AudioTimelineMixer::Source;
            for (const auto& [source, gap] : {std::pair{Source::system, &m_systemGap}, std::pair{Source::microphone, &m_micGap}})
                if (m_audioMixer.lastEnd(source) && m_audioMixer.waitsFor(source, now)
                    && now - m_audioMixer.lastArrival(source).value_or(now) <= stopSoundQuietSeconds
                    && !(gap->reached() >= enough))
                    delivered = false;
        });
        if (delivered || HostClock::seconds() >= deadline)
            return;
        std::this_thread::sleep_for(std::chrono::duration<double>(drainPollSeconds));
    }
}

void RecorderEngine::stopStream(const std::shared_ptr<ScreenStream>& stream)
{
    // After what the control queue was given before (a new configuration),
    // unless it is held up longer (a stream started anew, waiting for a server
    // that does not answer): then from here. A stream's stop is bounded, and
    // a second one does nothing.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> stopped = done->get_future();
    m_control->async([stream, done] {
        stream->stop();
        done->set_value();
    });
    if (stopped.wait_for(std::chrono::duration<double>(controlWaitSeconds)) != std::future_status::ready)
        stream->stop();
}

std::optional<QString> RecorderEngine::givenBack(std::optional<QString> movie)
{
    // The recording's threads are gone and its buffers freed: what the
    // allocator kept of them goes back, or every take would add to the last.
    ProcessMemory::giveBackFree();
    return movie;
}

bool RecorderEngine::beginStop(const std::shared_ptr<StopRun>& run, StreamHandle& stream,
                               std::unique_ptr<SystemAudioTap>& tap)
{
    if ((m_state != State::recording && m_state != State::paused) || (m_stopRun && !m_stopRun->done))
        return false;
    m_stopRun = run;
    run->capturedUntil = HostClock::now();
    tap = detachFeeds();
    // Stopped in the deep tier: the owner's camera is handed back running.
    if (auto camera = std::exchange(m_suspendedCamera, nullptr))
        camera->resume();
    stream = std::exchange(m_stream, {});
    releaseHeldMicrophone();
    m_streamAllowed = false;
    cancelScheduledWork();
    return true;
}

void RecorderEngine::stopFromQueue()
{
    auto run = std::make_shared<StopRun>();
    run->selfStarted = true;
    StreamHandle stream;
    std::unique_ptr<SystemAudioTap> tap;
    if (!beginStop(run, stream, tap))
        return;
    // Stopping the tap and the stream waits for their threads, which may be
    // waiting for this queue: done on the control queue, then back here.
    auto self = shared_from_this();
    m_control->async([self, run, stream, tap = std::shared_ptr<SystemAudioTap>(std::move(tap))] {
        if (tap)
            tap->stop();
        if (stream.stream)
            stream.stream->stop();
        self->m_q->async([self, run] { self->stopPhase2(run); });
    });
}

void RecorderEngine::stopPhase2(const std::shared_ptr<StopRun>& run)
{
    // Stopped before the capture's first picture: the sound kept meanwhile is
    // saved all the same, with a stand-in for the picture (up to the pause
    // when paused).
    if (!m_sessionStarted && !m_earlySound.isEmpty())
        m_state == State::paused ? standInUpToThePause() : beginWithStandIn();
    drainAudio(true);
    heartbeat(0.05);
    m_state = State::finishing;
    setTier(std::nullopt);
    auto self = shared_from_this();
    if (m_videoSync.isEmpty())
        stopPhase3(run);
    else
        m_q->asyncAfter(queueSeconds(syncGraceSeconds), [self, run] { self->stopPhase3(run); });
}

void RecorderEngine::stopPhase3(const std::shared_ptr<StopRun>& run)
{
    drainVideoSync(true, HostClock::now());
    if (m_sessionStarted && m_writer && m_hasVideoIn) {
        run->deadline = HostClock::seconds() + stopDrainSeconds;
        run->drainedCursor = m_audioMixer.cursor();
        finishingStep(run);
        return;
    }
    // Nothing was written: no movie.
    if (m_writer)
        m_writer->cancelWriting();
    m_cameraFile.cancel();
    m_state = State::idle;
    RecoveryJournal::end();
    run->finish(std::nullopt);
}

void RecorderEngine::finishingStep(const std::shared_ptr<StopRun>& run)
{
    drainAudio(true);
    const MediaTime end = m_lastAdjusted + m_frameInterval;
    const int64_t endFrame = AudioTimelineMixer::outputFrame(end, m_firstPTS);
    const bool audioPending = recordsAudio() && m_audioMixer.cursor() < endFrame
                              && m_writer->status() == MovieWriter::Status::Writing && !m_writer->outOfRoom()
                              && m_hasAudioIn
                              && !m_guard.isBroken(*m_writer, MovieWriter::Input::Audio);
    if (audioPending || m_cameraFile.soundPending(endFrame)) {
        // Everything mixed is written, however long that takes a busy writer,
        // as long as it keeps taking sound.
        if (m_audioMixer.cursor() > run->drainedCursor) {
            run->drainedCursor = m_audioMixer.cursor();
            run->deadline = HostClock::seconds() + stopDrainSeconds;
        }
        if (HostClock::seconds() < run->deadline) {
            auto self = shared_from_this();
            m_q->asyncAfter(queueSeconds(drainPollSeconds), [self, run] { self->finishingStep(run); });
            return;
        }
    }
    // What the movie's sound goes without up to its end: counted with the rest.
    // A writer that failed, or found no room on the disk, ended the movie
    // where it did, its sound with it.
    if (recordsAudio() && m_hasAudioIn && m_writer->status() != MovieWriter::Status::Failed
        && !m_writer->outOfRoom())
        m_soundTail = std::max<int64_t>(0, endFrame - m_audioMixer.cursor());

    m_writer->markAsFinished(MovieWriter::Input::Video);
    if (m_hasAudioIn)
        m_writer->markAsFinished(MovieWriter::Input::Audio);
    m_writer->endSession(end);
    m_cameraFile.finish(end, endFrame, recordsCameraSound());
    *m_finishingWriter.lock() = m_writer;
    auto self = shared_from_this();
    // The movie, then the open camera segment and any earlier one still closing.
    finishOnQueue(*m_writer, [self, run] {
        self->m_cameraFile.notifyCameraFinishes([self, run] { self->resultStep(run); });
    });
}

void RecorderEngine::resultStep(const std::shared_ptr<StopRun>& run)
{
    const FinishedFile movie = FinishedFile::of(*m_writer);
    if (!movie.path()) {
        if (!m_writerFailSent)
            emitLine(Line::saveFailed({EngineLine::reason(movie.error())}));
        m_state = State::idle;
        run->finish(std::nullopt);
        return;
    }
    const QString url = *movie.path();
    // Failed in the finish, but kept up to the failure: told now.
    if (movie.kept() && !m_writerFailSent)
        emitLine(keptLine(movie.error()));
    m_cameraFile.checkResult(url);
    if (const auto moved = movie.movedLine())
        emitLine(*moved);
    // A camera file that failed keeps the journal, so the next launch names the files.
    if (!m_cameraFile.cameraSaveFailed())
        RecoveryJournal::end();
    tellMissingSound(*run);
    m_lostPictures.givenUp(m_writer->picturesGivenUp());
    tellLostPictures();
    emitLine(Line::audioSync({QString::number(m_audioMixer.discarded()), QString::number(m_audioMixer.overlap()),
                              QString::number(m_audioMixer.resyncs()), QString::number(m_audioMixer.cursor())}));
    emitLine(Line::completed());
    m_state = State::idle;
    run->finish(url);
}

} // namespace corvessa
