#include "platform/ffmpeg/RepeatedLastPicture.h"

#include "platform/core/ThreadPriority.h"
#include "platform/ffmpeg/FFmpegHandles.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QFile>

namespace corvessa {

namespace {

// The held picture is seen for seconds: encoded finely, whatever the movie's
// bit rate, as it is stored once however long it is held.
constexpr const char* kQuality = "16";

// The movie's last picture, decoded from its last key picture on.
AVFramePtr lastPicture(const QString& path)
{
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return nullptr;
    AVInputContextPtr input(raw);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    const AVCodec* decoder = nullptr;
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (video < 0 || !decoder)
        return nullptr;
    AVStream* stream = input->streams[video];
    // Only an HEVC track whose NAL units carry 4-byte lengths (hvcC's
    // lengthSizeMinusOne, in its 22nd byte), as our writer makes, takes the
    // copies as they are encoded.
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_id != AV_CODEC_ID_HEVC || par->extradata_size < 23 || par->extradata[0] != 1
        || (par->extradata[21] & 3) != 3)
        return nullptr;
    AVCodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), par) < 0)
        return nullptr;
    codec->thread_count = 0; // a key interval of 4K pictures decodes in a moment on every core
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return nullptr;
    for (int i = avformat_index_get_entries_count(stream) - 1; i >= 0; --i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME)) {
            av_seek_frame(input.get(), video, entry->timestamp, AVSEEK_FLAG_BACKWARD);
            break;
        }
    }
    AVPacketPtr packet(av_packet_alloc());
    AVFramePtr frame(av_frame_alloc());
    AVFramePtr last;
    if (!packet || !frame)
        return nullptr;
    const auto receive = [&] {
        while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
            last.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == video && !(packet->flags & AV_PKT_FLAG_CORRUPT)
            && avcodec_send_packet(codec.get(), packet.get()) >= 0)
            receive();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(codec.get(), nullptr);
    receive();
    return last;
}

// An encoder's access unit (Annex B: NAL units after start codes) as a
// QuickTime track stores it: each NAL unit after its 4-byte length.
QByteArray withLengths(const uint8_t* data, int size)
{
    QByteArray out;
    const auto startCodeAt = [&](int i) { return i + 3 <= size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1; };
    int i = 0;
    while (i < size && !startCodeAt(i))
        ++i;
    while (i < size) {
        const int begin = i + 3;
        int end = begin;
        while (end < size && !startCodeAt(end))
            ++end;
        int nalEnd = end;
        while (nalEnd > begin && data[nalEnd - 1] == 0) // the next start code's leading zero
            --nalEnd;
        const int n = nalEnd - begin;
        if (n > 0) {
            const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
            out.append(length, 4);
            out.append(reinterpret_cast<const char*>(data + begin), n);
        }
        i = end;
    }
    return out;
}

} // namespace

QByteArray RepeatedLastPicture::encode(const QString& path)
{
    const AVFramePtr picture = lastPicture(path);
    const AVCodec* x265 = avcodec_find_encoder_by_name("libx265");
    if (!picture || !x265)
        return {};
    AVCodecContextPtr codec(avcodec_alloc_context3(x265));
    AVPacketPtr packet(av_packet_alloc());
    if (!codec || !packet)
        return {};
    AVCodecContext* c = codec.get();
    c->width = picture->width;
    c->height = picture->height;
    c->pix_fmt = AVPixelFormat(picture->format);
    c->time_base = {1, 30};
    c->framerate = {30, 1};
    c->max_b_frames = 0;
    c->color_range = picture->color_range;
    c->color_primaries = picture->color_primaries;
    c->color_trc = picture->color_trc;
    c->colorspace = picture->colorspace;
    // No global header: the key picture carries its parameter sets.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", FFmpegMovieWriter::defaultSpeedPreset.toUtf8().constData(), 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "crf", kQuality, 0);
    av_dict_set(&options, "x265-params", "keyint=1:open-gop=0:info=0:log-level=error:frame-threads=1:repeat-headers=1", 0);
    // As the writer's: libx265's threads would otherwise run ten nice steps
    // down, and a busy machine would keep the launch check waiting for them.
    int opened = 0;
    runWithPriorityKept([&] { opened = avcodec_open2(c, x265, &options); }, FFmpegMovieWriter::encoderNiceSteps);
    av_dict_free(&options);
    if (opened < 0)
        return {};

    QByteArray sample;
    picture->pts = 0;
    picture->pict_type = AV_PICTURE_TYPE_I;
    if (avcodec_send_frame(c, picture.get()) < 0 || avcodec_send_frame(c, nullptr) < 0)
        return {};
    while (avcodec_receive_packet(c, packet.get()) >= 0) {
        if (sample.isEmpty() && (packet->flags & AV_PKT_FLAG_KEY))
            sample = withLengths(packet->data, packet->size);
        av_packet_unref(packet.get());
    }
    return sample;
}

} // namespace corvessa
