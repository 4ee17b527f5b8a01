// RecorderEngine: what the engine tells its owner: event lines, the pause tier, and at the stop
// the sound and the pictures the files lack.

#include "engine/RecorderEngine.h"

#include "engine/CameraFeed.h"
#include "engine/EngineDurations.h"
#include "engine/RecorderEngineStopRun.h"
#include "platform/core/HostClock.h"
#include "platform/core/RecorderLog.h"

#include <QFileInfo>

#include <cerrno>

namespace corvessa {

void RecorderEngine::emitLine(const QString& line)
{
    if (onEvent)
        onEvent(line);
}

QString RecorderEngine::keptLine(const std::optional<RecorderError>& error)
{
    const bool full = error && (error->code == ENOSPC || error->code == -ENOSPC || error->code == EDQUOT
                                || error->code == -EDQUOT);
    return full ? Line::diskFullSaved() : Line::writeFailedSaved({EngineLine::reason(error)});
}

void RecorderEngine::setTier(std::optional<PauseTier> tier)
{
    if (tier)
        m_tier = *tier;
    if (onPauseTierChange)
        onPauseTierChange(tier);
}

void RecorderEngine::mixSound(AudioTimelineMixer::Source source, const SampleBuffer& buffer)
{
    const int64_t cursor = m_audioMixer.cursor();
    const int64_t before = m_audioMixer.discarded();
    m_audioMixer.place(buffer, source, m_timeline);
    const int64_t late = m_audioMixer.discarded() - before;
    if (late <= 0 || !buffer.presentationTime().isValid())
        return;
    // Behind what was written already, the run's head; too far ahead, its tail.
    const int64_t at = AudioTimelineMixer::outputFrame(m_timeline.boundary(buffer.presentationTime()), m_firstPTS);
    const int64_t from = at < cursor ? at : at + int64_t(buffer.frameCount()) - late;
    const double rate = AudioNormalizer::outputRate;
    m_lateSound.add(double(from) / rate, double(from + late) / rate);
}

void RecorderEngine::noteUnwritten(int64_t frames)
{
    if (frames <= 0)
        return;
    m_soundSkipped += frames;
    const double rate = AudioNormalizer::outputRate;
    m_unwrittenSound.add(double(m_audioMixer.cursor() - frames) / rate, double(m_audioMixer.cursor()) / rate);
}

void RecorderEngine::tellMissingSound(const StopRun& run)
{
    // What the movie lacks, each second once and none past its end: the sound
    // the sources delivered and the movie went without (too late for the mix,
    // never written, or missing at the end), then for each source the time it
    // was away besides.
    const double rate = AudioNormalizer::outputRate;
    const double length = (m_lastAdjusted + m_frameInterval - m_firstPTS).seconds();
    LossSpans unwritten = m_unwrittenSound;
    if (m_soundTail > 0) {
        const double movieEnd = double(AudioTimelineMixer::outputFrame(m_lastAdjusted + m_frameInterval, m_firstPTS));
        unwritten.add((movieEnd - double(m_soundTail)) / rate, movieEnd / rate);
    }
    LossSpans delivered = m_lateSound;
    delivered.add(unwritten);
    delivered = delivered.before(length);
    if (delivered.seconds() * rate >= double(droppedSoundNotice)) {
        const QString lost = secondsText(delivered.seconds());
        emitLine(unwritten.before(length).isEmpty() ? Line::soundDropped({lost}) : Line::soundMissing({lost}));
    }
    // So is what a camera file lacks, by the file's name.
    const std::vector<QString>& files = m_cameraFile.cameraFileURLs();
    const std::vector<int64_t>& lacking = m_cameraFile.missingSound();
    for (size_t i = 0; i < files.size() && i < lacking.size(); ++i) {
        if (lacking[i] >= droppedSoundNotice)
            emitLine(Line::cameraSoundMissing(
                {secondsText(double(lacking[i]) / AudioNormalizer::outputRate), QFileInfo(files[i]).fileName()}));
    }
    // A source gone before the end and not back: its gap up to where the
    // sources were cut off, or the movie's end if that came first. Told as the
    // source's gaps summed, the last one included, whatever was told before
    // (the "no data" line has no length).
    const MediaTime end = MediaTime::min(run.capturedUntil, m_lastAdjusted + m_frameInterval + m_offset);
    if (m_scConfig.captureMicrophone)
        m_micGap.stillMissing(end, m_timeline);
    if (m_config && m_config->systemAudio)
        m_systemGap.stillMissing(end, m_timeline);
    const std::pair<const SourceGap*, const EngineLine*> sources[] = {{&m_micGap, &Line::micGap},
                                                                      {&m_systemGap, &Line::systemGap}};
    for (const auto& [gap, line] : sources) {
        const double away = gap->spans().before(length).without(delivered).seconds();
        if (away >= SourceGap::breakSeconds && secondsText(away) != secondsText(gap->told()))
            emitLine((*line)({secondsText(away)}));
    }
}

void RecorderEngine::tellLostPictures()
{
    // The stand-in, up to the capture's first picture, or all along.
    const double standIn = m_standIn ? (m_lastAdjusted + m_frameInterval - m_firstPTS).seconds() : m_standInSeconds;
    if (m_standInFrom.isValid() && standIn > 0)
        emitLine(Line::standInPicture({secondsText(standIn)}));
    // Only pictures of a changing screen that no picture of the movie shows.
    const double interval = m_frameInterval.seconds();
    const double lost = double(m_lostPictures.total()) * interval;
    if (lost < lostPicturesNotice)
        return;
    // The log says when each of them was lost.
    if (const auto line = m_lostPictures.finish(HostClock::seconds(), interval))
        RecorderLog::write(*line);
    emitLine(Line::picturesLost({secondsText(lost)}));
}

} // namespace corvessa
