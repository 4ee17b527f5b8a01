// RecorderEngine: the picture path: a captured or re-sent frame through the compositor and, when
// it waits for its camera picture, the sync queue, into the movie.

#include "engine/RecorderEngine.h"

#include "capture/CameraOverlayState.h"
#include "capture/OwnedPixels.h"
#include "engine/CameraFeed.h"
#include "engine/compositor/CursorCompositor.h"
#include "engine/compositor/MouseTrack.h"
#include "platform/core/FrameGrid.h"
#include "platform/core/HostClock.h"
#include "platform/core/RecorderLog.h"
#include "prefs/Loc.h"

#include <algorithm>
#include <cmath>

namespace corvessa {

SampleBuffer RecorderEngine::makeSampleBuffer(const PixelBufferRef& image, MediaTime pts) const
{
    return SampleBuffer::video(image, pts, m_frameInterval);
}

void RecorderEngine::handleVideo(const SampleBuffer& sample, bool force)
{
    if (!force) {
        const PixelBufferRef& pixels = sample.imageBuffer();
        if (!pixels)
            return;
        const QVariant status = pixels->attachment(PixelAttachmentKey::FrameStatus);
        if (!status.isValid() || status.toInt() != int(FrameStatus::Complete))
            return;
        m_lastPixelBuffer = pixels;
        // Once the start is asked for, every picture counts, though the
        // recording does not run yet: those its setup leaves out are lost.
        const bool setup = startSettingUp();
        const MediaTime pts = sample.presentationTime();
        const bool afterStart = setup && pts.isValid() && pts >= m_startAskedAt;
        if (m_state == State::recording || setup) {
            uint64_t missed = pixels->attachment(PixelAttachmentKey::PicturesLost).toULongLong();
            // Only the slots since the start's are the movie's.
            if (setup) {
                const double sinceStart =
                    afterStart ? (pts - FrameGrid::slotAtOrAfter(m_startAskedAt, m_frameInterval)).seconds() : 0;
                const int64_t owed = std::llround(sinceStart / m_frameInterval.seconds());
                missed = std::min(missed, uint64_t(std::max<int64_t>(0, owed)));
            }
            m_lastPicture = m_lostPictures.captured(missed, pts.isValid() ? pts.seconds() : 0.0);
        } else {
            // Up to the pause, what the movie goes without is lost; nothing after it.
            const bool paused = m_state == State::paused && !m_timeline.cuts.empty() && !m_timeline.cuts.back().end;
            m_lostPictures.forgive(paused ? m_timeline.cuts.back().start.seconds() : 0.0,
                                   pts.isValid() ? pts.seconds() : 0.0,
                                   pixels->attachment(PixelAttachmentKey::PicturesLost).toULongLong(),
                                   m_frameInterval.seconds());
        }
        if (m_state == State::idle && m_startPending) {
            // Held until the recording runs: the latest read before the start
            // stands for its first slot, the latest read since follows it.
            (afterStart ? m_setupPicture : m_startPicture) = HeldPicture{sample, setup ? m_lastPicture : 0};
            return;
        }
        if (m_state == State::recording)
            m_lastCaptureAt = HostClock::seconds();
    }
    writePicture(sample, force);
}

bool RecorderEngine::startSettingUp() const
{
    return m_state == State::idle && m_startPending && m_startAskedAt.isValid();
}

void RecorderEngine::writeStartPictures()
{
    // The start's setup (the writer, the tap) takes a while, on a busy machine
    // some tenths of a second: the movie begins with the screen as it was when
    // the start was asked for, not with the capture's next picture after it.
    // One read since that stands for the start's slot already is the newer.
    if (m_startPicture && m_setupPicture
        && m_setupPicture->sample.presentationTime() <= FrameGrid::slotAtOrAfter(m_startAskedAt, m_frameInterval))
        m_startPicture.reset();
    for (std::optional<HeldPicture>* held : {&m_startPicture, &m_setupPicture}) {
        if (auto picture = std::exchange(*held, std::nullopt)) {
            m_lastPicture = picture->number;
            m_lastCaptureAt = HostClock::seconds();
            writePicture(picture->sample, false);
        }
    }
}

void RecorderEngine::writePicture(const SampleBuffer& sample, bool force)
{
    if (m_state != State::recording)
        return;
    MediaTime pts = sample.presentationTime();
    if (!pts.isValid() || pauseAsked(pts))
        return;
    // The movie begins with the start. A stream made ahead of it has a
    // picture read before it: the latest stands for the start's first slot.
    // Where a busy X server answered the capture's first read late, that
    // picture stands in from the start's slot instead, as far back as the
    // sound kept before it reaches, so that the sound since the start is the
    // movie's; without sound the movie begins with the picture.
    const MediaTime readAt = pts;
    bool readBefore = false;
    bool readLate = false;
    if (!m_sessionStarted && m_startAskedAt.isValid()) {
        const MediaTime startSlot = FrameGrid::slotAtOrAfter(m_startAskedAt, m_frameInterval);
        const std::optional<MediaTime> sound = m_earlySound.earliest();
        readBefore = pts < m_startAskedAt;
        if (readBefore) {
            pts = startSlot;
        } else if (pts > startSlot && sound && *sound < pts) {
            pts = std::max(startSlot, FrameGrid::slotAtOrAfter(*sound, m_frameInterval));
            readLate = pts < readAt;
        }
    }
    if (readLate && !force)
        countStandInLost(sample, pts, readAt);
    // The capture's first picture, after the stand-in: the stand-in ends where
    // the movie first shows it (appendVideo), at its time or, refused or later
    // than the last slot, as the heartbeat's next picture.
    if (m_standIn && !force && m_firstPictureDelay < 0 && m_startAskedAt.isValid())
        m_firstPictureDelay = (readAt - m_startAskedAt).seconds();
    if (m_lastVideoPTS.isValid() && pts <= m_lastVideoPTS)
        return;

    if (m_sessionStarted) {
        if (m_resumeWaiting) {
            if (m_resumePTS.isNumeric() && pts < m_resumePTS)
                return;
            m_resumeWaiting = false;
            if (m_resumeTimeout)
                m_resumeTimeout->cancel();
            m_resumeTimeout.reset();
        }
    } else {
        if (m_writer)
            m_writer->startSession(pts);
        m_sessionStarted = true;
        m_firstPTS = pts;
        if (m_startAskedAt.isValid() && !m_standIn) {
            // When the capture gave its first picture, which the movie may show from earlier.
            m_firstPictureDelay = ((readLate ? readAt : pts) - m_startAskedAt).seconds();
            QString how;
            if (readBefore)
                how = QStringLiteral(", read %1 s before it").arg((m_startAskedAt - readAt).seconds(), 0, 'f', 3);
            else if (readLate)
                how = QStringLiteral(", shown from %1 s after it").arg((pts - m_startAskedAt).seconds(), 0, 'f', 3);
            RecorderLog::write(QStringLiteral("[recording] first picture %1 s after the start%2")
                                   .arg(m_firstPictureDelay, 0, 'f', 3)
                                   .arg(how));
        }
        m_timeline.origin = pts;
        // What the sources caught before this frame: from the frame's time on, it
        // is the movie's. A frame that was long on its way (a busy machine) can
        // come more than the mixer's second ahead after its time: aim the
        // mixer's window at now first, as the next drain would.
        m_audioMixer.due(AudioTimelineMixer::outputFrame(
            m_timeline.boundary(HostClock::now() - MediaTime::fromSeconds(audioLagSeconds)), m_firstPTS));
        // Each source delivered from its first buffer kept on: no gap before it.
        for (const auto& [source, buffer] : m_earlySound.take()) {
            if (source == AudioTimelineMixer::Source::microphone)
                noteGap(m_micGap, buffer, Line::micGap);
            else
                noteGap(m_systemGap, buffer, Line::systemGap);
            mixSound(source, buffer);
        }
    }

    if (!m_writer || m_writer->status() != MovieWriter::Status::Writing
        || !m_writer->isReadyForMoreMediaData(MovieWriter::Input::Video)) {
        ++m_droppedVideo;
        return;
    }
    const std::optional<MediaTime> adjusted = m_timeline.mapped(pts);
    if (!adjusted)
        return;
    // No two pictures of the movie closer than the frame interval (players and
    // editors count on a steady rate): a captured picture that comes too soon
    // after a repeated one, or after the last before a pause, waits for the
    // heartbeat to show it on its next slot, unless the capture's next one
    // comes first.
    if (m_lastVideoPTS.isValid() && *adjusted - m_lastAdjusted < minimumStep()) {
        m_freshPending = !force;
        return;
    }

    // Which camera layout travels with the frame, and whether it must wait for
    // the camera picture of its moment.
    std::optional<CameraOverlayState::Layout> layout;
    bool deferCamera = false;
    if (m_config && m_config->cameraOverlay) {
        const CameraOverlayState::Layout l = m_config->cameraOverlay->layout();
        layout = l;
        if (l.fullScreen)
            deferCamera = true;
        else if (l.visible)
            deferCamera = l.frame.width() > CameraOverlayState::kMinDrawableWidth;
    } else if (m_config && m_config->camera) {
        if (auto own = m_config->camera->overlay()) {
            const CameraOverlayState::Layout l = own->layout();
            if (l.fullScreen) {
                layout = l;
                deferCamera = true;
            }
        }
    }

    const PixelBufferRef image = sample.imageBuffer();
    PixelBufferRef out;
    if (m_cursor && image)
        out = m_cursor->render(image, pts, deferCamera);
    if (!out) {
        // A frame that must carry drawing is never written bare.
        if (m_cursor && (deferCamera || m_cursor->alwaysRender())) {
            ++m_droppedVideo;
            return;
        }
        out = image;
        if (!out)
            return;
    }

    const MediaTime now = HostClock::now();
    if (!deferCamera || !layout) {
        drainVideoSync(true, now);
        appendVideo(out, *adjusted, force, m_lastPicture);
    } else {
        VideoSyncQueue::Frame frame;
        frame.buffer = out;
        frame.pts = pts;
        frame.adjusted = *adjusted;
        frame.layout = *layout;
        frame.minimumCameraPTS = m_resumePTS.isNumeric() ? m_resumePTS : m_firstPTS;
        frame.picture = m_lastPicture;
        if (m_mouseTrack)
            frame.windowFrame = m_mouseTrack->windowFrame();
        m_videoSync.append(std::move(frame));
        drainVideoSync(false, now);
    }

    m_lastVideoPTS = pts;
    m_lastAdjusted = *adjusted;
    m_freshPending = false;
    *m_effective.lock() = (*adjusted - m_firstPTS).seconds();
}

void RecorderEngine::beginWithStandIn()
{
    if (m_sessionStarted || m_state != State::recording || !m_writer
        || m_writer->status() != MovieWriter::Status::Writing)
        return;
    const PixelBufferRef black = PixelBuffer::create(m_scConfig.width, m_scConfig.height, m_scConfig.pixelFormat);
    if (!black)
        return;
    black->fill(0, 0, 0);
    black->setAttachment(PixelAttachmentKey::FrameStatus, int(FrameStatus::Complete));
    // From the start's slot, or as far back as the sound kept reaches, as a
    // first picture read late would stand in.
    const std::optional<MediaTime> sound = m_earlySound.earliest();
    const MediaTime now = HostClock::now();
    MediaTime from = FrameGrid::slotAtOrAfter(sound ? *sound : now, m_frameInterval);
    if (m_startAskedAt.isValid())
        from = std::max(from, FrameGrid::slotAtOrAfter(m_startAskedAt, m_frameInterval));
    m_standIn = true;
    m_standInFrom = from;
    const double waited = m_startAskedAt.isValid() ? (now - m_startAskedAt).seconds() : 0.0;
    RecorderLog::write(
        QStringLiteral("[recording] no picture %1 s after the start: a black picture stands in until the first")
            .arg(waited, 0, 'f', 3));
    // The heartbeat repeats it until the capture's first picture comes.
    m_lastPixelBuffer = black;
    m_lastPicture = 0;
    writePicture(makeSampleBuffer(black, from), true);
}

void RecorderEngine::standInUpToThePause()
{
    // Paused before the capture's first picture: the sound kept up to the
    // pause is the movie's, under a stand-in that lasts until the pause.
    if (m_sessionStarted || m_state != State::paused || m_earlySound.isEmpty() || m_timeline.cuts.empty())
        return;
    const MediaTime pausedAt = m_timeline.cuts.back().start;
    m_state = State::recording;
    beginWithStandIn();
    const MediaTime last = FrameGrid::slotAtOrBefore(pausedAt - m_frameInterval, m_frameInterval);
    if (m_sessionStarted && m_lastPixelBuffer && m_lastVideoPTS.isValid() && last > m_lastVideoPTS)
        writePicture(makeSampleBuffer(m_lastPixelBuffer, last), true);
    m_state = State::paused;
}

void RecorderEngine::endStandIn(MediaTime adjusted, uint64_t picture)
{
    m_standIn = false;
    m_standInSeconds = (adjusted - m_firstPTS).seconds();
    // Up to here the movie shows the stand-in, told as such: no picture of the
    // capture is lost before it.
    m_lostPictures.beginAt(picture);
    RecorderLog::write(QStringLiteral("[recording] first picture %1 s after the start, after %2 s of a stand-in")
                           .arg(m_firstPictureDelay, 0, 'f', 3)
                           .arg(m_standInSeconds, 0, 'f', 3));
}

void RecorderEngine::countStandInLost(const SampleBuffer& sample, MediaTime from, MediaTime readAt)
{
    // The slots a picture stands in for from `from` showed something else
    // where the screen changed after them, before the read: those are lost.
    const PixelBufferRef& pixels = sample.imageBuffer();
    const QVariant changed = pixels ? pixels->attachment(PixelAttachmentKey::LatestChange) : QVariant();
    if (!changed.isValid())
        return;
    const MediaTime until = std::min(MediaTime(changed.toLongLong(), 1000000000), readAt);
    if (until > from)
        m_lostPictures.missedAtLeast(m_lastPicture,
                                     uint64_t(std::ceil((until - from).seconds() / m_frameInterval.seconds())));
}

void RecorderEngine::appendVideo(const PixelBufferRef& image, MediaTime adjusted, bool repeated, uint64_t picture)
{
    if (!m_writer || m_writer->status() != MovieWriter::Status::Writing
        || !m_writer->isReadyForMoreMediaData(MovieWriter::Input::Video)) {
        ++m_droppedVideo;
        return;
    }
    std::optional<SampleBuffer> sample = MediaTime::image(image, adjusted, m_frameInterval);
    if (!sample) {
        ++m_droppedVideo;
        return;
    }
    if (m_guard.safeAppend(*m_writer, MovieWriter::Input::Video, *sample, Loc::text(QStringLiteral("Screen")))) {
        ++m_writtenVideo;
        if (repeated)
            ++m_repeatedVideo;
        if (m_standIn && picture != 0)
            endStandIn(adjusted, picture);
        if (const auto line = m_lostPictures.written(picture, HostClock::seconds(), m_frameInterval.seconds()))
            RecorderLog::write(*line);
    } else if (m_writer->status() == MovieWriter::Status::Failed) {
        const auto e = m_writer->error();
        emitLine(Line::videoWriteFailed({e ? e->message : QStringLiteral("?")}));
    }
}

void RecorderEngine::drainVideoSync(bool flush, MediaTime now)
{
    while (!m_videoSync.isEmpty()) {
        const VideoSyncQueue::Frame& front = m_videoSync.front();
        const int64_t size = front.buffer ? int64_t(OwnedPixels::bytes(*front.buffer)) : 0;
        const bool stays = !flush && m_videoSync.count() < VideoSyncQueue::kMaxFrames
                           && m_videoSync.bytes() + size <= VideoSyncQueue::kMaxBytes
                           && (now - front.pts).seconds() < syncGraceSeconds;
        if (stays)
            break;
        std::optional<VideoSyncQueue::Frame> frame = m_videoSync.popFront();
        if (!frame)
            break;
        std::shared_ptr<CameraOverlayState> overlay;
        if (m_config)
            overlay = m_config->cameraOverlay ? m_config->cameraOverlay
                                              : (m_config->camera ? m_config->camera->overlay() : nullptr);
        std::optional<CameraOverlayState::Snapshot> snap;
        if (overlay)
            snap = overlay->snapshot(frame->pts, frame->layout, frame->minimumCameraPTS);
        if (snap) {
            ++m_matchedCameraFrames;
        } else if (overlay && (snap = overlay->standIn(frame->pts, frame->layout))) {
            // The camera is late (a busy machine holds its thread back): the
            // bubble on screen still shows its last picture, and so does the movie.
            ++m_lateCameraFrames;
        } else {
            ++m_missingCameraFrames;
        }
        PixelBufferRef out;
        if (m_cursor)
            out = m_cursor->overlayCamera(frame->buffer, snap, frame->windowFrame, frame->layout.fullScreen);
        if (out)
            appendVideo(out, frame->adjusted, false, frame->picture);
        else
            ++m_droppedVideo;
    }
    const double nowSeconds = now.seconds();
    if (nowSeconds - m_lastSyncReport >= 5 && m_config && m_config->cameraOverlay) {
        emitLine(Line::videoSync({QString::number(m_videoSync.count()), QString::number(m_videoSync.bytes() / 1024),
                                  QString::number(m_videoSync.dropped()), QString::number(m_matchedCameraFrames),
                                  QString::number(m_missingCameraFrames)}));
        m_lastSyncReport = nowSeconds;
    }
}

MediaTime RecorderEngine::minimumStep() const
{
    // The capture's slots are whole nanoseconds: a step may fall short of the
    // exact interval by less than one.
    return m_frameInterval - MediaTime(1, 1000000);
}

void RecorderEngine::heartbeat(double minGap)
{
    if (m_state != State::recording || m_resumeWaiting || !m_lastPixelBuffer)
        return;
    const MediaTime now = HostClock::now();
    if (!m_lastVideoPTS.isValid()) {
        handleVideo(makeSampleBuffer(m_lastPixelBuffer, FrameGrid::slotAtOrBefore(now, m_frameInterval)), true);
        return;
    }
    const double interval = m_frameInterval.seconds();
    if ((now - m_lastVideoPTS).seconds() < (m_freshPending ? 0.9 * interval : minGap))
        return;
    // While the capture delivers, its next picture is on its way: a repeat
    // would take that picture's slot.
    if (HostClock::seconds() - m_lastCaptureAt < captureQuietIntervals * interval)
        return;
    // The slots of the capture's grid, half an interval old at least, so that
    // a picture on its way still has its own; taken in order, so that a timer
    // firing a moment early or late skips none.
    const MediaTime latest = FrameGrid::slotAtOrBefore(now - m_frameInterval.multiplied(1, 2), m_frameInterval);
    const MediaTime following = FrameGrid::slotAtOrAfter(m_lastVideoPTS + minimumStep(), m_frameInterval);
    if (latest < following)
        return;
    handleVideo(makeSampleBuffer(m_lastPixelBuffer, latest - following <= m_frameInterval ? following : latest), true);
}

} // namespace corvessa
