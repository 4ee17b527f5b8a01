#include "platform/ffmpeg/FFmpegMovieWriter.h"

#include "platform/core/Guarded.h"
#include "platform/core/HostClock.h"
#include "platform/core/PixelBuffer.h"
#include "platform/core/RecorderLog.h"
#include "platform/core/SampleBuffer.h"
#include "platform/core/SerialQueue.h"
#include "platform/ffmpeg/FFmpegHandles.h"
#include "platform/ffmpeg/FFmpegMuxer.h"
#include "platform/ffmpeg/FFmpegPictureEncoder.h"
#include "platform/ffmpeg/FFmpegSoundEncoder.h"
#include "platform/ffmpeg/WriterPace.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace corvessa {

namespace {

bool isPicture(PixelFormat f)
{
    return f == PixelFormat::BGRA || f == PixelFormat::NV12VideoRange;
}

size_t pixelBytes(const PixelBuffer& p)
{
    size_t n = 0;
    for (size_t i = 0; i < p.planeCount(); ++i)
        n += p.plane(i).bytesPerRow * size_t(p.plane(i).height);
    return n;
}

// The room kept on the disk ahead of the file: what is still on its way when
// the disk fills (the fragment being written, a second of queued pictures) and
// the finish, at the movie's bit rate, with the encoder's overshoot.
int64_t roomFor(const MovieWriter::Settings& settings)
{
    constexpr double kSeconds = 4.0;
    constexpr int64_t kAtLeast = int64_t(1) << 20;
    const int64_t bitRate = (settings.video ? settings.video->averageBitRate : 0) + (settings.audio ? settings.audio->bitRate : 0);
    return std::max(kAtLeast, int64_t(double(bitRate) / 8 * kSeconds));
}

bool isRegularFile(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

// Everything the writer thread works on: the muxer with its file, the picture
// and the sound encoder. Jobs hold it by shared_ptr, so it outlives a writer
// object destroyed while they still run. The writer thread ("movie.writer")
// owns it, but for `shared`, which any thread reaches under its lock.
struct FFmpegMovieWriter::Core {
    explicit Core(Settings s) : settings(std::move(s)), frameLimit(frameLimitFor(settings)) {}
    ~Core() { close(); }

    const Settings settings;
    // Video frames the queue holds at most, from the expected rate.
    const int frameLimit;

    static int frameLimitFor(const Settings& settings)
    {
        const int rate = settings.video && settings.video->expectedFrameRate > 0 ? settings.video->expectedFrameRate : 30;
        return std::max(maxQueuedFrames, int(std::ceil(rate * maxQueuedVideoSeconds)));
    }

    // Shared between callers and the writer thread.
    struct Shared {
        Status status = Status::Unknown;
        std::optional<RecorderError> error;
        bool sessionStarted = false;
        MediaTime sessionStart;
        MediaTime endTime;
        bool videoFinished = false;
        bool audioFinished = false;
        bool finishing = false;
        // The jobs the finish waits for when it was asked for, its own last;
        // 0 before.
        int finishJobs = 0;
        bool finishDone = false;
        // The disk filled: nothing more is taken, what was is written into
        // the room kept and the movie finished.
        bool diskFull = false;
        MediaTime lastVideoPts;
        int queuedFrames = 0;
        int64_t takenPictures = 0; // numbers the pictures queued, from 0
        // Seconds an encode took of late, smoothed: the pace the finish plans with.
        double encodePace = 0;
        // The pictures the finish gives up, by number: [giveUpFrom, giveUpTo).
        int64_t giveUpFrom = 0;
        int64_t giveUpTo = 0;
        int64_t givenUp = 0;
        int64_t givenUpChanged = 0; // of those, pictures other than the one the movie holds there
        size_t queuedVideoBytes = 0;
        int64_t queuedAudioFrames = 0;
        // Sound handed over and not yet encoded, oldest first: samples and their
        // movie sample position.
        std::deque<std::pair<std::vector<float>, int64_t>> pendingAudio;
        double pendingAudioSince = 0; // host seconds the oldest of it was handed over
        double slowPictures = 0;      // simulateSlowPictures()
        std::optional<WrittenFile> written; // the file opened, where it is
        std::optional<MediaTime> kept;      // the failed movie's length, finished and kept
        // Counted where a picture is refused, which asks without changing the queue.
        mutable WriterPace pace;
    };
    Guarded<Shared> shared;

    // The writer thread's own (set up by startWriting before any job exists).
    FFmpegMuxer muxer;
    FFmpegPictureEncoder picture;
    FFmpegSoundEncoder sound;
    // The last picture encoded: where the movie ends more than a frame
    // interval after it, it is held by copies of it one interval apart, made
    // by the finish (FragmentedMovieFinisher) from one key copy of it, as
    // libavformat gives a fragmented movie's last sample one picture interval
    // however long it lasts (a picture held as one long sample would end there
    // for ffprobe, a transcode or a concatenation), and a seek into one long
    // sample finds no picture.
    PixelBufferRef lastPixels;
    MediaTime lastPixelsAt;
    MediaTime lastPixelsDuration;
    // Movie time up to which the last write-out (a pause) held the picture:
    // the movie ends there at the earliest.
    MediaTime writtenOutTo = MediaTime::zero();

    bool isWriting() const { return shared.lock()->status == Status::Writing; }

    int channels() const { return settings.audio ? settings.audio->channels : 0; }

    // Opens the file, the encoders and writes the header.
    std::optional<RecorderError> open();

    // Marks the writer failed (once) and lets go of the file, cut back to its
    // last whole fragment: a write that failed half-way (a full disk) leaves a
    // torn one that players stumble over. What reached the file before is
    // finished in place and kept, unless `keep` is false (the file is no longer
    // ours to finish).
    void fail(const QString& what, int code, bool keep = true)
    {
        if (!isWriting()) {
            close();
            return;
        }
        muxer.cutToLastWholeFragment();
        std::optional<MediaTime> kept;
        // Only a file still there to be found, where the user put it.
        const std::optional<WrittenFile> where = keep ? muxer.locateFile() : std::nullopt;
        if (where) {
            const FragmentedMovieFinisher::Result finished = muxer.finishWhatIsWritten();
            if (finished.hasSamples)
                kept = MediaTime(std::llround(finished.seconds * 1000), 1000);
        }
        {
            auto s = shared.lock();
            if (where)
                s->written = where;
            if (s->status == Status::Writing) {
                s->status = Status::Failed;
                s->error =
                    RecorderError{MovieWriter::errorDomain, code, what + QStringLiteral(": ") + ffmpegErrorText(code)};
                s->kept = kept;
            }
        }
        close();
    }
    void fail(const FFmpegFailure& failure) { fail(failure.what, failure.code); }

    // Lets go of the file and the encoders. Frames and packets stay until the
    // core goes, as a failure can come from inside a loop that still holds them.
    // Bytes still buffered belong to an unfinished fragment and are dropped.
    void close()
    {
        picture.close();
        muxer.close();
        sound.close();
    }

    void encodeVideo(const PixelBufferRef& pixels, MediaTime at, MediaTime duration)
    {
        if (!isWriting() || !picture.isOpen())
            return;
        const double began = HostClock::seconds();
        if (const double slow = shared.lock()->slowPictures; slow > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(slow));
        if (auto failed = picture.encode(*pixels, at, duration)) {
            fail(*failed);
            return;
        }
        const double ended = HostClock::seconds();
        const std::optional<QString> line = shared.with([&](Shared& s) {
            s.pace.encoded(ended - began);
            s.encodePace = s.encodePace > 0 ? 0.75 * s.encodePace + 0.25 * (ended - began) : ended - began;
            return s.pace.report(ended);
        });
        if (line)
            RecorderLog::write(*line);
        lastPixels = pixels;
        lastPixelsAt = at;
        lastPixelsDuration = duration;
    }

    // Picture `number` is one the finish gives up: counted, and not encoded.
    bool givesUp(int64_t number, const PixelBufferRef& pixels)
    {
        auto s = shared.lock();
        if (number < s->giveUpFrom || number >= s->giveUpTo)
            return false;
        ++s->givenUp;
        // The movie holds the last picture encoded in its place.
        if (pixels.get() != lastPixels.get())
            ++s->givenUpChanged;
        return true;
    }

    // Once the disk is full and every job queued before has been written:
    // the movie is finished with all of it.
    void finishIfDiskFull();
    // The interval the held picture's copies keep: the last picture's own
    // duration (the capture's frame interval), else the expected one.
    MediaTime frameInterval() const;

    // Encodes all the sound waiting in `pendingAudio`. Every job on the writer
    // thread begins with it, so sound never waits behind the pictures queued
    // before it: at most behind the one being encoded.
    void encodePendingAudio();

    // Writes out what came before movie time `at`, where the movie goes on.
    void flushFragment(MediaTime at);
    void finish();
    // Drains the encoders up to the session's end and writes the trailer: the
    // movie's length, or none when that failed (and the writer with it).
    std::optional<MediaTime> writeEnd();
};

std::optional<RecorderError> FFmpegMovieWriter::Core::open()
{
    const QByteArray path = QFile::encodeName(settings.path);
    int r = muxer.create(path);
    if (r < 0 || !muxer.context())
        return RecorderError{errorDomain, r, QStringLiteral("The movie file could not be created: ") + ffmpegErrorText(r)};
    if (settings.video) {
        if (auto e = picture.open(muxer, *settings.video))
            return e;
    }
    if (settings.audio) {
        if (auto e = sound.open(muxer, *settings.audio))
            return e;
    }
    r = muxer.openFile(path);
    muxer.keepRoom(roomFor(settings));
    shared.lock()->written = muxer.writtenFile();
    if (r < 0)
        return RecorderError{errorDomain, r, QStringLiteral("The movie file could not be created: ") + ffmpegErrorText(r)};
    r = muxer.writeHeader(settings.fragmentInterval);
    if (r < 0)
        return RecorderError{errorDomain, r, QStringLiteral("The movie file could not be written: ") + ffmpegErrorText(r)};
    return std::nullopt;
}

void FFmpegMovieWriter::Core::encodePendingAudio()
{
    for (;;) {
        std::pair<std::vector<float>, int64_t> piece;
        {
            auto s = shared.lock();
            if (s->pendingAudio.empty())
                return;
            piece = std::move(s->pendingAudio.front());
            s->pendingAudio.pop_front();
            s->pendingAudioSince = HostClock::seconds(); // what is left waits from now on
        }
        if (isWriting() && sound.isOpen()) {
            if (auto failed = sound.encode(piece.first, piece.second))
                fail(*failed);
        }
        shared.lock()->queuedAudioFrames -= int64_t(piece.first.size()) / std::max(1, channels());
    }
}

void FFmpegMovieWriter::Core::flushFragment(MediaTime at)
{
    encodePendingAudio(); // the sound handed over before the flush goes into its fragment
    if (!isWriting())
        return;
    // The held picture lasts until the movie goes on, unless the encoder still
    // holds later ones, whose times then tell.
    if (auto failed = picture.writeHeldUntil(at)) {
        fail(*failed);
        return;
    }
    if (const int r = muxer.cut(at.seconds()); r < 0) {
        fail(QStringLiteral("The movie file could not be written"), r);
        return;
    }
    writtenOutTo = MediaTime::max(writtenOutTo, at);
}

void FFmpegMovieWriter::Core::finish()
{
    encodePendingAudio();
    if (const std::optional<QString> line = shared.lock()->pace.report(HostClock::seconds(), true))
        RecorderLog::write(*line);
    const auto [givenUp, changed, queued, pace] = shared.with([](const Shared& s) {
        return std::tuple(s.givenUp, s.givenUpChanged, s.finishJobs - 1, s.encodePace);
    });
    if (givenUp > 0)
        RecorderLog::write(QStringLiteral("[writer] the finish gave up %1 of the %2 pictures still queued (%3 s an "
                                          "encode), %4 of them showing a change; the sound is whole")
                               .arg(givenUp)
                               .arg(queued)
                               .arg(pace, 0, 'f', 2)
                               .arg(changed));
    if (!isWriting() || !writeEnd())
        return;
    {
        auto s = shared.lock();
        if (s->status == Status::Writing)
            s->status = Status::Completed;
    }
    close();
}

void FFmpegMovieWriter::Core::finishIfDiskFull()
{
    if (!isWriting() || !muxer.diskFull())
        return;
    const bool last = shared.with([](Shared& s) {
        s.diskFull = true;
        return s.queuedFrames == 0;
    });
    if (!last)
        return;
    encodePendingAudio();
    if (!isWriting())
        return;
    // Nothing taken is cut: the movie ends where the later of sound and picture does.
    const MediaTime start = shared.lock()->sessionStart;
    MediaTime end = sound.isOpen() ? MediaTime(sound.end(), sound.sampleRate()) : MediaTime::zero();
    if (lastPixels)
        end = MediaTime::max(end, lastPixelsAt + frameInterval());
    shared.lock()->endTime = start + end;
    const std::optional<MediaTime> length = writeEnd();
    if (!length)
        return;
    {
        auto s = shared.lock();
        if (s->status == Status::Writing) {
            s->status = Status::Failed;
            s->error = RecorderError{MovieWriter::errorDomain, AVERROR(ENOSPC),
                                     QStringLiteral("The movie file could not be written: ") + ffmpegErrorText(AVERROR(ENOSPC))};
            s->kept = length;
        }
    }
    close();
}

MediaTime FFmpegMovieWriter::Core::frameInterval() const
{
    if (lastPixelsDuration.isValid() && lastPixelsDuration > MediaTime::zero())
        return lastPixelsDuration;
    return MediaTime(1, settings.video ? std::max(1, settings.video->expectedFrameRate) : 30);
}

std::optional<MediaTime> FFmpegMovieWriter::Core::writeEnd()
{
    const auto [end, start] = shared.with([](const Shared& s) { return std::pair(s.endTime, s.sessionStart); });
    const bool hasEnd = end.isValid() && start.isValid();

    // The sound ends on a whole AAC frame, the picture with it where its last
    // picture can last that little longer: the two end within half a frame
    // (11 ms) of each other, and together wherever the picture is held.
    std::optional<MediaTime> pictureEnd;
    std::optional<int64_t> soundEnd;
    if (hasEnd) {
        pictureEnd = MediaTime::max(end - start, writtenOutTo);
        if (sound.isOpen()) {
            // Sound already encoded past the session's end (pictures that
            // stopped coming a while before the stop while the sound went on)
            // stays: the picture is held to it.
            pictureEnd = MediaTime::max(*pictureEnd, MediaTime(sound.encodedEnd(), sound.sampleRate()));
            soundEnd = sound.trackEnd(pictureEnd->convertScale(sound.sampleRate()).value());
            pictureEnd = MediaTime::max(*pictureEnd, MediaTime(*soundEnd, sound.sampleRate()));
        }
    }
    // Held for more than a frame interval: one key copy of the last picture,
    // which every sample holding it reads.
    QByteArray keyCopy;
    const bool held = lastPixels && pictureEnd && *pictureEnd - lastPixelsAt > frameInterval().multiplied(5, 4);
    if (picture.isOpen()) {
        if (auto failed = picture.finish(pictureEnd, held ? &keyCopy : nullptr)) {
            fail(*failed);
            return std::nullopt;
        }
    }
    if (sound.isOpen()) {
        // What lies past the end of the movie is dropped.
        if (auto failed = sound.finish(soundEnd)) {
            fail(*failed);
            return std::nullopt;
        }
    }
    FragmentedMovieFinisher::Options ending{.endTogether = false, .durable = true};
    if (!keyCopy.isEmpty())
        ending.lastPictureAgain = [&keyCopy] { return keyCopy; };
    ending.frameInterval = frameInterval();
    if (pictureEnd)
        ending.holdPictureUntil = *pictureEnd;
    if (const int r = muxer.writeTrailer(ending); r < 0) {
        fail(QStringLiteral("The movie file could not be written"), r);
        return std::nullopt;
    }
    // Renamed, or moved with its folder, the movie is where it went; removed, or
    // replaced by another on its path, it is nowhere the owner could find it.
    const std::optional<WrittenFile> where = muxer.locateFile();
    shared.lock()->written = where;
    if (!where) {
        fail(QStringLiteral("The movie file was removed or replaced while recording"), AVERROR(ENOENT), false);
        return std::nullopt;
    }
    // Never called saved unless it reads back as written: a file system that
    // lost a write leaves a movie that does not play. It stays as it is.
    if (const std::optional<QString> lost = muxer.readBack()) {
        {
            auto s = shared.lock();
            if (s->status == Status::Writing) {
                s->status = Status::Failed;
                s->error = RecorderError{errorDomain, AVERROR(EIO),
                                         QStringLiteral("The movie file did not read back as it was written (%1 "
                                                        "differs: the file system lost a write); it was left as it is "
                                                        "and may not play")
                                             .arg(*lost)};
            }
        }
        close();
        return std::nullopt;
    }
    if (const int r = muxer.closeFile(); r < 0) {
        fail(QStringLiteral("The movie file could not be written"), r);
        return std::nullopt;
    }
    return pictureEnd.value_or(MediaTime::zero());
}

// --- FFmpegMovieWriter ---

FFmpegMovieWriter::FFmpegMovieWriter(Settings settings)
    : m_core(std::make_shared<Core>(std::move(settings)))
    , m_queue(std::make_unique<SerialQueue>("movie.writer", SerialQueue::QoS::UserInitiated))
{
}

FFmpegMovieWriter::~FFmpegMovieWriter()
{
    const bool abandon = m_core->shared.with([](Core::Shared& s) {
        if (s.status != Status::Writing || s.finishing)
            return false;
        s.status = Status::Cancelled;
        return true;
    });
    if (abandon)
        m_queue->async([core = m_core] { core->close(); });
    m_queue.reset(); // runs what is queued, a finish included, then ends the thread
}

int FFmpegMovieWriter::encodedSide(int side)
{
    return std::max(minimumVideoSide, side + (side & 1));
}

const MovieWriter::Settings& FFmpegMovieWriter::settings() const
{
    return m_core->settings;
}

bool FFmpegMovieWriter::startWriting()
{
    Core& c = *m_core;
    if (c.shared.lock()->status != Status::Unknown)
        return false;
    if (!c.settings.video && !c.settings.audio) {
        auto s = c.shared.lock();
        s->status = Status::Failed;
        s->error = RecorderError{errorDomain, AVERROR(EINVAL), QStringLiteral("A movie needs a video or an audio input")};
        return false;
    }
    if (auto e = c.open()) {
        c.close();
        // A half-made movie is of no use. Only a file this writer opened is
        // removed, and never anything but a plain file (think of /dev/full).
        if (c.muxer.fileOpened() && isRegularFile(c.settings.path))
            ::unlink(QFile::encodeName(c.settings.path).constData());
        auto s = c.shared.lock();
        s->status = Status::Failed;
        s->error = std::move(e);
        return false;
    }
    c.shared.lock()->status = Status::Writing;
    return true;
}

void FFmpegMovieWriter::startSession(MediaTime sourceTime)
{
    auto s = m_core->shared.lock();
    if (s->status != Status::Writing || s->sessionStarted || !sourceTime.isValid())
        return;
    s->sessionStarted = true;
    s->sessionStart = sourceTime;
    s->pace.report(HostClock::seconds()); // the count starts with the movie
}

int FFmpegMovieWriter::queuedFrameLimit() const
{
    return m_core->frameLimit;
}

bool FFmpegMovieWriter::isReadyForMoreMediaData(Input input) const
{
    const Core& c = *m_core;
    const auto s = c.shared.lock();
    if (s->status != Status::Writing || s->finishing || s->diskFull || !hasInput(input))
        return false;
    if (input == Input::Video) {
        if (s->videoFinished)
            return false;
        // Sound waiting behind the pictures queued goes first: no more pictures until it is encoded.
        const bool soundWaits =
            !s->pendingAudio.empty() && HostClock::seconds() - s->pendingAudioSince > soundWaitSeconds;
        const bool room = !soundWaits && s->queuedFrames < c.frameLimit
                          && (s->queuedFrames == 0 || s->queuedVideoBytes < maxQueuedVideoBytes);
        if (!room)
            s->pace.refused();
        return room;
    }
    return !s->audioFinished
           && s->queuedAudioFrames < int64_t(maxQueuedAudioSeconds * c.settings.audio->sampleRate);
}

bool FFmpegMovieWriter::append(Input input, const SampleBuffer& sample)
{
    if (!isReadyForMoreMediaData(input))
        return false;
    const MediaTime pts = sample.presentationTime();
    if (!pts.isValid())
        return false;
    auto core = m_core;

    if (input == Input::Video) {
        PixelBufferRef pixels = sample.imageBuffer();
        if (!pixels || !isPicture(pixels->format()))
            return false;
        const size_t bytes = pixelBytes(*pixels);
        MediaTime at;
        int64_t number = 0;
        {
            auto s = core->shared.lock();
            if (!s->sessionStarted || (s->lastVideoPts.isValid() && pts <= s->lastVideoPts))
                return false;
            s->lastVideoPts = pts;
            // Before the session or past its end: taken, and not part of the movie.
            if (pts < s->sessionStart || (s->endTime.isValid() && pts >= s->endTime))
                return true;
            at = pts - s->sessionStart;
            number = s->takenPictures++;
            ++s->queuedFrames;
            s->queuedVideoBytes += bytes;
            s->pace.taken(s->queuedFrames);
        }
        m_queue->async([core, pixels = std::move(pixels), at, duration = sample.duration(), bytes, number] {
            core->encodePendingAudio();
            if (!core->givesUp(number, pixels))
                core->encodeVideo(pixels, at, duration);
            {
                auto s = core->shared.lock();
                --s->queuedFrames;
                s->queuedVideoBytes -= bytes;
            }
            core->finishIfDiskFull();
        });
        return true;
    }

    const AudioSettings& a = *core->settings.audio;
    const auto& fmt = sample.audioFormat();
    const float* data = sample.floatData(0);
    if (!fmt || !data || !fmt->isInterleaved() || int(fmt->channelsPerFrame) != a.channels
        || fmt->sampleRate != double(a.sampleRate))
        return false;
    int64_t frames = int64_t(sample.frameCount());
    if (frames <= 0 || sample.audioBuffers()->buffers[0].size() < size_t(frames) * fmt->bytesPerFrame)
        return false;
    int64_t position = 0;
    {
        auto s = core->shared.lock();
        if (!s->sessionStarted)
            return false;
        position = (pts - s->sessionStart).convertScale(a.sampleRate).value();
        int64_t first = 0;
        if (position < 0) {
            first = std::min(frames, -position); // before the session
            position = 0;
        }
        if (s->endTime.isValid()) {
            const int64_t endSample = (s->endTime - s->sessionStart).convertScale(a.sampleRate).value();
            frames = std::min(frames, std::max<int64_t>(first, endSample - position + first));
        }
        if (frames - first <= 0)
            return true;
        if (s->pendingAudio.empty())
            s->pendingAudioSince = HostClock::seconds();
        s->pendingAudio.emplace_back(std::vector<float>(data + first * a.channels, data + frames * a.channels),
                                     position);
        s->queuedAudioFrames += frames - first;
    }
    m_queue->async([core] {
        core->encodePendingAudio();
        core->finishIfDiskFull();
    });
    return true;
}

void FFmpegMovieWriter::markAsFinished(Input input)
{
    auto s = m_core->shared.lock();
    (input == Input::Video ? s->videoFinished : s->audioFinished) = true;
}

void FFmpegMovieWriter::endSession(MediaTime sourceTime)
{
    auto s = m_core->shared.lock();
    if (s->status == Status::Writing && sourceTime.isValid())
        s->endTime = sourceTime;
}

void FFmpegMovieWriter::flushFragment(MediaTime sourceTime)
{
    MediaTime at;
    {
        auto s = m_core->shared.lock();
        if (s->status != Status::Writing || s->finishing || !s->sessionStarted || !sourceTime.isValid()
            || sourceTime < s->sessionStart)
            return;
        at = sourceTime - s->sessionStart;
    }
    m_queue->async([core = m_core, at] {
        core->flushFragment(at);
        core->finishIfDiskFull();
    });
}

void FFmpegMovieWriter::finishWriting(std::function<void()> completion)
{
    {
        auto s = m_core->shared.lock();
        if (s->status == Status::Writing) {
            s->finishing = true;
            // The queue holds the newest queuedFrames pictures taken, the first
            // perhaps being encoded: the first that fit at the pace of late are
            // kept, and the newest, held to the end; the middle goes.
            const int keep = s->encodePace > 0 ? std::max(2, int(finishEncodeSeconds / s->encodePace)) : s->queuedFrames;
            if (s->queuedFrames > keep) {
                s->giveUpTo = s->takenPictures - 1;
                s->giveUpFrom = s->giveUpTo - (s->queuedFrames - keep);
            }
        }
        s->finishJobs = s->queuedFrames + 1;
    }
    m_queue->async([core = m_core, completion = std::move(completion)] {
        core->finish();
        core->shared.lock()->finishDone = true;
        if (completion)
            completion();
    });
}

void FFmpegMovieWriter::cancelWriting()
{
    {
        auto s = m_core->shared.lock();
        if (s->status == Status::Completed || s->status == Status::Failed || s->status == Status::Cancelled)
            return;
        s->status = Status::Cancelled;
    }
    m_queue->sync([core = m_core] { core->close(); });
}

std::optional<double> FFmpegMovieWriter::finishProgress() const
{
    auto s = m_core->shared.lock();
    if (s->finishJobs <= 0)
        return std::nullopt;
    const int left = std::min(s->finishJobs, s->queuedFrames + (s->finishDone ? 0 : 1));
    return double(s->finishJobs - left) / s->finishJobs;
}

int64_t FFmpegMovieWriter::picturesGivenUp() const
{
    return m_core->shared.lock()->givenUpChanged;
}

int64_t FFmpegMovieWriter::picturesEncoded() const
{
    return m_core->picture.picturesSent();
}

void FFmpegMovieWriter::simulateSlowPictures(double seconds)
{
    m_core->shared.lock()->slowPictures = seconds;
}

void FFmpegMovieWriter::simulateFullDiskAfter(int64_t bytes)
{
    m_core->muxer.simulateFullDiskAfter(bytes);
}

void FFmpegMovieWriter::simulateDroppedRewrites()
{
    m_core->muxer.simulateDroppedRewrites();
}

void FFmpegMovieWriter::simulateNoAllocation()
{
    m_core->muxer.simulateNoAllocation();
}

MovieWriter::Status FFmpegMovieWriter::status() const
{
    return m_core->shared.lock()->status;
}

std::optional<WrittenFile> FFmpegMovieWriter::writtenFile() const
{
    return m_core->shared.lock()->written;
}

std::optional<RecorderError> FFmpegMovieWriter::error() const
{
    auto s = m_core->shared.lock();
    return s->status == Status::Failed ? s->error : std::nullopt;
}

std::optional<MediaTime> FFmpegMovieWriter::keptLength() const
{
    auto s = m_core->shared.lock();
    return s->status == Status::Failed ? s->kept : std::nullopt;
}

bool FFmpegMovieWriter::outOfRoom() const
{
    return m_core->shared.lock()->diskFull;
}

} // namespace corvessa
