#pragma once

#include "platform/MovieWriter.h"

#include <memory>

namespace corvessa {

class SerialQueue;

// The movie writer over libavformat's QuickTime muxer: HEVC through libx265
// (tag 'hvc1', no B-frames, a key frame at least every maxKeyFrameInterval
// seconds), AAC through FFmpeg's own encoder, written as fragments
// (frag_keyframe + empty_moov + default_base_moof) so that the file plays up to
// its last complete fragment after the process is killed.
//
// Pixel conversion (BGRA or NV12 to BT.709 video-range 4:2:0, scaled when a
// picture's size differs from the movie's), encoding and muxing run on the
// writer's own thread, fed by a bounded queue; isReadyForMoreMediaData() is
// false while that queue is full. Sound goes ahead of the pictures queued
// before it, and while sound waits (a starved writer thread) no picture is
// taken, so a slow encoder costs pictures, not sound. A failed encode or write (a full disk) makes
// the status failed with the reason; the file is cut back to its last whole
// fragment and what it holds is finished and kept (keptLength()). Each
// completed fragment is pushed to the file at once, and a fragment is cut at
// least every second of movie time. The finish fills in the movie's length
// and its fragment index after the last fragment (FragmentedMovieFinisher). At
// the finish the file that was opened must still have a name, its own path or
// the one it was moved to, or the save has failed.
//
// The work is done by FFmpegPictureEncoder, FFmpegSoundEncoder and FFmpegMuxer
// on the writer's thread; this class keeps the queue and what callers see.
class FFmpegMovieWriter final : public MovieWriter {
public:
    // Measured with bench/movie_writer_presets (synthetic desktop, 1080p30,
    // 6 Mbit/s): CPU seconds per recorded second, BGRA / NV12 input, were
    // ultrafast 1.35 / 1.12, superfast 1.77 / 1.50, veryfast 2.07 / 1.70. The
    // slower presets save a little bit rate but cost a third more CPU, which a
    // recording needs for capture and compositing.
    static inline const QString defaultSpeedPreset = QStringLiteral("ultrafast");
    // libx265 takes its rate in whole kbit/s; below 1 it has no rate to aim at.
    static constexpr int64_t minimumVideoBitRate = 1000;
    // libx265 refuses pictures smaller than this on either side.
    static constexpr int minimumVideoSide = 16;
    // Queue bounds: a second of video at the expected rate (at least 8
    // frames), so a busy moment of the machine delays frames instead of losing
    // them, never more than 128 MiB of frames (ten 4K NV12 frames), and two
    // seconds of audio. Beside 8 busy threads the encoder takes about 22
    // pictures a second at 1080p, so a second covers bursts of a few seconds
    // (bench/encoder_pace --burst: 15 of 600 lost to a 3-s burst). Two and four
    // seconds, tried, only delayed the loss where the load lasted, while the
    // finish grew to 3-14 s, and what a crash loses with it.
    static constexpr int maxQueuedFrames = 8;
    static constexpr double maxQueuedVideoSeconds = 1.0;
    int queuedFrameLimit() const;
    static constexpr size_t maxQueuedVideoBytes = size_t(128) << 20;
    // Sound is taken up to this far ahead of the encoder (10 s, 3.8 MB): a
    // burst of late sound and a thread starved for seconds never make it
    // refuse sound. Sound costs the encoder about a hundredth of what a
    // picture does.
    static constexpr double maxQueuedAudioSeconds = 10.0;
    // Sound handed over this long ago and not yet encoded waits behind
    // pictures (the writer thread starved for seconds, a quarter of the room
    // for sound gone): pictures are refused until it is encoded, so the
    // picture gives way and the sound goes on. Shorter, a loaded machine's
    // ordinary hiccups (an encode held up for a second) cost pictures the
    // queue would have taken.
    static constexpr double soundWaitSeconds = 2.5;
    // libx265's worker threads run this many nice steps below the thread that
    // opens the writer (the capture, mixing and writer threads' priority): two
    // steps weigh 655 against 1024, so on a machine whose every CPU is busy the
    // sound's threads are served first and the picture gives way, while the
    // encoder still gets most of a normal share (x265's own ten steps give it a
    // tenth, and it falls seconds behind).
    static constexpr int encoderNiceSteps = 2;
    // libx265 frame threads: the next picture is begun while the one before is
    // still being finished, where one picture's rows leave most cores waiting.
    // Beside 8 busy threads (bench/encoder_pace: a flooding terminal at
    // 1080p) one thread took 17.6 pictures a second at 30 fps, two 22.1-22.6;
    // three, in 14 rounds in turn with two, took 1.2 a second more at 30 fps
    // (better in 8, worse in 2) and 3.2 more at 60 (37.2 -> 40.4; better in
    // 12 of 14), at the same CPU per picture, quiet too; four kept no more at
    // 60 fps. pmode and slices, tried, cost CPU and kept fewer. Each frame
    // thread holds a picture until later ones come (a crash loses them: on a
    // still screen a repeat of the file's last picture, 0.9 s each, and the
    // sound is not held back; a pause pushes them out) and 10-30 MB.
    static constexpr int encoderFrameThreads = 3;
    // At the finish, the pictures still queued are encoded for about this
    // long at the pace the encoder last kept; those beyond are given up (the
    // newest is kept, the middle goes) and told (picturesGivenUp()). A busy
    // machine's 4K encoder takes 1-3.6 s a picture, and its queue holds ten:
    // encoding them all made the stop half a minute. The sound is all kept.
    static constexpr double finishEncodeSeconds = 2.0;

    explicit FFmpegMovieWriter(Settings settings);
    ~FFmpegMovieWriter() override;

    const Settings& settings() const override;
    bool startWriting() override;
    void startSession(MediaTime sourceTime) override;
    bool isReadyForMoreMediaData(Input input) const override;
    bool append(Input input, const SampleBuffer& sample) override;
    void markAsFinished(Input input) override;
    void endSession(MediaTime sourceTime) override;
    // The AAC encoder still holds less than 64 ms of what was handed over: it
    // takes only whole frames of 1024 samples and gives each out two later.
    void flushFragment(MediaTime sourceTime) override;
    void finishWriting(std::function<void()> completion) override;
    // The pictures still queued when the finish was asked for, encoded since,
    // and the finish's own step (the key copy and the trailer) last.
    std::optional<double> finishProgress() const override;
    int64_t picturesGivenUp() const override;
    void cancelWriting() override;
    Status status() const override;
    std::optional<RecorderError> error() const override;
    std::optional<MediaTime> keptLength() const override;
    bool outOfRoom() const override;
    std::optional<WrittenFile> writtenFile() const override;

    // The picture size written to the file for a requested size: each side made
    // even and at least minimumVideoSide.
    static int encodedSide(int side);

    // Pictures handed to the encoder so far (each an encode), the stand-ins
    // that push them out and the copy that holds the last one too.
    int64_t picturesEncoded() const;

    // For tests: every picture costs the writer thread `seconds` more, as on a
    // machine whose every CPU is busy.
    void simulateSlowPictures(double seconds);
    // For tests: the file system refuses every byte past `bytes` of the file, as
    // a full disk does (ENOSPC).
    void simulateFullDiskAfter(int64_t bytes);
    // For tests: the file system cannot allocate past the file's end
    // (EOPNOTSUPP), as ext2 cannot. Before startWriting().
    void simulateNoAllocation();
    // For tests: the file system drops a later write to bytes written before
    // (the earlier stays), saying it wrote it.
    void simulateDroppedRewrites();

private:
    struct Core;
    std::shared_ptr<Core> m_core;
    std::unique_ptr<SerialQueue> m_queue;
};

} // namespace corvessa
