/*
 * Opens a movie with libavformat, fills one Stream record per container stream from its codec
 * parameters, then reads every packet to find each stream's first and last times, its key packet
 * times and its packet count. A corrupt packet, or a read that stops before end of file, marks the
 * result torn. Only an untorn movie may stretch a stream's end to the duration in its header. The
 * deadline is checked by libavformat through the interrupt callback and again here after each
 * packet. timedOut is set only when a failure or an early stop comes past the deadline.
 */
#include "platform/ffmpeg/MovieProbe.h"

#include "platform/ffmpeg/FFmpegHandles.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <QFile>

#include <algorithm>
#include <limits>

namespace corvessa {

namespace {

// Unpacks the tag low byte first, so bytes stored in the order 'h','v','c','1' read back as
// "hvc1". A zero tag gives an empty string rather than four NUL characters.
QString fourCC(uint32_t tag)
{
    if (tag == 0)
        return {};
    QString s;
    for (int i = 0; i < 4; ++i)
        s += QChar(char((tag >> (8 * i)) & 0xff));
    return s;
}

QString name(const char* n)
{
    return n ? QString::fromUtf8(n) : QString();
}

// libavformat asks this between reads; non-zero stops the read under way.
int pastDeadline(void* opaque)
{
    return MovieProbe::Deadline::clock::now() >= *static_cast<const MovieProbe::Deadline*>(opaque) ? 1 : 0;
}

} // namespace

const MovieProbe::Stream* MovieProbe::Result::firstOf(Stream::Kind kind) const
{
    for (const Stream& s : streams) {
        if (s.kind == kind)
            return &s;
    }
    return nullptr;
}

MovieProbe::Result MovieProbe::probe(const QString& path)
{
    return probe(path, Deadline::max());
}

MovieProbe::Result MovieProbe::probe(const QString& path, Deadline deadline)
{
    Result result;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        result.error = ffmpegErrorText(AVERROR(ENOMEM));
        return result;
    }
    // The callback is handed the address of the local `deadline`; `input` frees the context before
    // probe returns, so the pointer never outlives it.
    raw->interrupt_callback = AVIOInterruptCB{pastDeadline, &deadline};
    // On failure avformat_open_input frees the context itself.
    int r = avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr);
    if (r < 0) {
        result.error = ffmpegErrorText(r);
        // A failure that comes past the deadline is reported as a timeout rather than only as a
        // bad file.
        result.timedOut = pastDeadline(&deadline) != 0;
        return result;
    }
    AVInputContextPtr input(raw);
    r = avformat_find_stream_info(input.get(), nullptr);
    if (r < 0) {
        result.error = ffmpegErrorText(r);
        result.timedOut = pastDeadline(&deadline) != 0;
        return result;
    }
    result.opened = true;

    const unsigned count = input->nb_streams;
    result.streams.resize(count);
    // With first starting at the largest value and last at the smallest, a stream with no timed
    // packet keeps last < first and is given no length below.
    std::vector<int64_t> first(count, std::numeric_limits<int64_t>::max());
    std::vector<int64_t> last(count, std::numeric_limits<int64_t>::min());
    for (unsigned i = 0; i < count; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        Stream& s = result.streams[i];
        s.kind = par->codec_type == AVMEDIA_TYPE_VIDEO   ? Stream::Kind::Video
                 : par->codec_type == AVMEDIA_TYPE_AUDIO ? Stream::Kind::Audio
                                                         : Stream::Kind::Other;
        s.codec = name(avcodec_get_name(par->codec_id));
        s.codecTag = fourCC(par->codec_tag);
        s.decodable = avcodec_find_decoder(par->codec_id) != nullptr;
        s.width = par->width;
        s.height = par->height;
        s.sampleRate = par->sample_rate;
        s.channels = par->ch_layout.nb_channels;
        s.colorPrimaries = name(av_color_primaries_name(par->color_primaries));
        s.colorTransfer = name(av_color_transfer_name(par->color_trc));
        s.colorSpace = name(av_color_space_name(par->color_space));
        s.colorRange = name(av_color_range_name(par->color_range));
    }

    AVPacketPtr packet(av_packet_alloc());
    if (!packet)
        return result;
    std::vector<std::vector<int64_t>> keyPts(count);
    // A movie cut short ends in a torn fragment: the packets before it count,
    // the torn ones do not.
    bool torn = false;
    int readResult = 0;
    while ((readResult = av_read_frame(input.get(), packet.get())) >= 0) {
        const int i = packet->stream_index;
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            torn = true;
        } else if (i >= 0 && unsigned(i) < count) {
            // A packet with no pts falls back to its dts; one with neither still counts as a
            // packet but adds no time.
            const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (t != AV_NOPTS_VALUE) {
                first[i] = std::min(first[i], t);
                // The end is the packet's start plus its duration, a negative duration taken as
                // zero: pts 3000 with duration 512 ends at 3512.
                last[i] = std::max(last[i], t + std::max<int64_t>(0, packet->duration));
                if (packet->flags & AV_PKT_FLAG_KEY)
                    keyPts[i].push_back(t);
            }
            ++result.streams[i].packets;
        }
        av_packet_unref(packet.get());
        // Data already buffered is read without asking the callback.
        if (pastDeadline(&deadline)) {
            // Setting AVERROR_EXIT makes a stop at the deadline look like an interruption, not end
            // of file.
            readResult = AVERROR_EXIT;
            break;
        }
    }

    result.timedOut = readResult != AVERROR_EOF && pastDeadline(&deadline) != 0;
    // Any stop other than AVERROR_EOF, whether an error or the deadline, also counts as torn, so
    // the header's duration is not trusted below.
    torn = torn || readResult != AVERROR_EOF;
    result.torn = torn;

    for (unsigned i = 0; i < count; ++i) {
        Stream& s = result.streams[i];
        const AVStream* st = input->streams[i];
        const AVRational tb = st->time_base;
        if (s.packets > 0 && last[i] >= first[i]) {
            // The packets of a fragmented movie do not tell how long the last one
            // lasts; a movie read to its end without damage says it in its header.
            int64_t end = last[i];
            s.packetSeconds = double(end - first[i]) * av_q2d(tb);
            if (!torn && st->duration != AV_NOPTS_VALUE && st->duration > 0)
                end = std::max(end, (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0) + st->duration);
            s.seconds = double(end - first[i]) * av_q2d(tb);
            for (int64_t k : keyPts[i])
                s.keyTimes.push_back(double(k - first[i]) * av_q2d(tb));
        }
        // Only decodable audio or video with packets makes the movie playable, and its length is
        // the longest of those streams.
        if (s.kind != Stream::Kind::Other && s.decodable && s.packets > 0) {
            result.playable = true;
            result.seconds = std::max(result.seconds, s.seconds);
        }
    }
    return result;
}

} // namespace corvessa
