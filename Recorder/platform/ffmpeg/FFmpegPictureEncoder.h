#pragma once

#include "platform/core/MediaTime.h"
#include "platform/core/PixelBuffer.h"
#include "platform/core/RecorderError.h"
#include "platform/ffmpeg/FFmpegFailure.h"
#include "platform/ffmpeg/FFmpegHandles.h"
#include "platform/ffmpeg/SwsScaler.h"
#include "platform/MovieWriter.h"

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>

namespace corvessa {

class FFmpegMuxer;

// The movie's picture track: screen pictures converted to BT.709 video-range
// 4:2:0 (scaled when a picture's size differs from the movie's), encoded to
// HEVC through libx265 (tag 'hvc1', a key frame at least every key frame
// interval of movie time) and handed to the muxer. Packets are written one
// behind, so that each one's duration is the distance to the next: a still
// screen gives long frames, not gaps. Owned by the movie writer's thread
// ("movie.writer").
class FFmpegPictureEncoder {
public:
    // Video time stamps count 1/90000 s: exact for 24, 25, 30, 50, 60 and 120 fps
    // and fine enough for the irregular times of a screen that changes now and then.
    static constexpr int kVideoTimescale = 90000;

    FFmpegPictureEncoder();

    // Opens the encoder and adds its stream to `muxer`, which must outlive it.
    std::optional<RecorderError> open(FFmpegMuxer& muxer, const MovieWriter::VideoSettings& v);
    bool isOpen() const { return bool(m_codec); }

    // Encodes a picture at movie time `at`, lasting `duration` unless the next
    // one comes sooner or later.
    std::optional<FFmpegFailure> encode(const PixelBuffer& pixels, MediaTime at, MediaTime duration);
    // The last picture encoded, again at movie time `at` (it is still
    // converted); nothing before the first.
    std::optional<FFmpegFailure> repeat(MediaTime at, MediaTime duration);
    // Every picture encoded so far is written, the last one lasting until movie
    // time `at`, where the movie goes on (a pause).
    std::optional<FFmpegFailure> writeHeldUntil(MediaTime at);
    // Pictures handed to the encoder that have not come out of it yet.
    int picturesInside() const;
    // Drains the encoder; the last picture lasts until `end` (movie time) if
    // that is known and after it. With `keyCopy`, the last picture is encoded
    // once more as a key picture that refers to none and is not written: its
    // sample (RepeatedLastPicture::sampleOf) goes there, for the finish to
    // hold the picture with; empty where none came.
    std::optional<FFmpegFailure> finish(std::optional<MediaTime> end, QByteArray* keyCopy = nullptr);
    // Pictures handed to the encoder so far, stand-ins and copies too.
    int64_t picturesSent() const { return m_sent.load(std::memory_order_relaxed); }
    // Lets go of the encoder. Frames and packets stay until this object goes,
    // as a failure can come from inside a loop that still holds them.
    void close();

private:
    // A picture inside the encoder: how long it lasts unless the next one
    // comes sooner or later, or a stand-in, dropped as it comes out.
    struct Inside {
        int64_t nominalDuration = 0;
        bool standIn = false;
        bool keyCopy = false; // kept aside, not written
    };

    std::optional<FFmpegFailure> convert(const PixelBuffer& pixels);
    // Encodes the converted picture at movie time `at`.
    std::optional<FFmpegFailure> encodeConverted(MediaTime at, MediaTime duration);
    std::optional<FFmpegFailure> send(int64_t ticks, Inside picture);
    // The frame threads hold pictures back until later ones come. Stand-ins
    // (the last picture again) push them out; the next picture is a key frame,
    // so nothing refers to a stand-in.
    std::optional<FFmpegFailure> pushOut();
    std::optional<FFmpegFailure> drain();
    std::optional<FFmpegFailure> writeHeld(int64_t duration);
    std::optional<FFmpegFailure> writeHeldAlone(int64_t duration);

    FFmpegMuxer* m_muxer = nullptr;
    AVCodecContextPtr m_codec;
    AVStream* m_stream = nullptr;
    AVFramePtr m_frame;
    AVPacketPtr m_packet;
    // Converting a 4K picture takes one core about a frame's time at 30 fps; in
    // slices it keeps up.
    SwsScaler m_scaler;

    AVPacketPtr m_held;
    bool m_hasHeld = false;
    int64_t m_heldNominalDuration = 0;
    std::deque<Inside> m_inside; // in the order they went in
    int64_t m_defaultFrameTicks = kVideoTimescale / 30;
    int64_t m_lastTicks = -1;
    int64_t m_lastKeyTicks = 0;
    bool m_keySeen = false;
    bool m_converted = false; // m_frame holds a picture
    int m_frameThreads = 1;
    int64_t m_keyIntervalTicks = 2 * kVideoTimescale;
    std::atomic<int64_t> m_sent{0};
    QByteArray* m_keyCopy = nullptr; // where the key copy goes as it comes out
};

} // namespace corvessa
