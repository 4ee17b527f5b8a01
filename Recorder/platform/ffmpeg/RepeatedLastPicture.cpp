#include "platform/ffmpeg/RepeatedLastPicture.h"

#include "platform/core/ThreadPriority.h"
#include "platform/ffmpeg/FFmpegHandles.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <QFile>

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvessa {

namespace {

// The held picture is seen for seconds: encoded finely, whatever the movie's
// bit rate, as it is stored once however long it is held.
constexpr const char* kQuality = "16";

// HEVC NAL unit types of the parameter sets: VPS, SPS, PPS.
constexpr int kFirstParameterSet = 32;
constexpr int kLastParameterSet = 34;

int nalType(const QByteArray& unit)
{
    return unit.isEmpty() ? -1 : (uint8_t(unit[0]) >> 1) & 0x3f;
}

bool isParameterSet(const QByteArray& unit)
{
    const int type = nalType(unit);
    return type >= kFirstParameterSet && type <= kLastParameterSet;
}

// The largest bit rates (kbit/s) of the HEVC levels, main and high tier, by
// general_level_idc (30 times the level); 0 where a level has no high tier.
// libx265 signals the lowest level and tier whose limits hold the rate it is
// given, so the top of the stream's own level and tier signals just those.
struct LevelRates {
    int levelIdc;
    int main;
    int high;
};
constexpr LevelRates kLevelRates[] = {
    {30, 128, 0},           {60, 1500, 0},          {63, 3000, 0},          {90, 6000, 0},
    {93, 10000, 0},         {120, 12000, 30000},    {123, 20000, 50000},    {150, 25000, 100000},
    {153, 40000, 160000},   {156, 60000, 240000},   {180, 60000, 240000},   {183, 120000, 480000},
    {186, 240000, 800000},
};

// What a movie's HEVC track says of itself: its sample entry (hvcC) and the
// frame rate its parameter sets give.
struct Track {
    QByteArray hvcC;
    AVRational frameRate{0, 1};
};

// The parameter sets the sample entry keeps, in its order; none when it is not
// an hvcC that can be read.
std::vector<QByteArray> entryParameterSets(const QByteArray& hvcC)
{
    std::vector<QByteArray> sets;
    const auto byte = [&](qsizetype i) { return int(uint8_t(hvcC[i])); };
    if (hvcC.size() < 23)
        return {};
    qsizetype at = 23;
    for (int array = 0; array < byte(22); ++array) {
        if (at + 3 > hvcC.size())
            return {};
        const int units = byte(at + 1) << 8 | byte(at + 2);
        at += 3;
        for (int i = 0; i < units; ++i) {
            if (at + 2 > hvcC.size())
                return {};
            const int length = byte(at) << 8 | byte(at + 1);
            at += 2;
            if (at + length > hvcC.size())
                return {};
            const QByteArray unit = hvcC.mid(at, length);
            if (isParameterSet(unit))
                sets.push_back(unit);
            at += length;
        }
    }
    return sets;
}

// A movie's HEVC track opened with its decoder.
struct OpenTrack {
    AVInputContextPtr input;
    AVCodecContextPtr codec;
    int video = -1;
};

// Only an HEVC track whose NAL units carry 4-byte lengths (hvcC's
// lengthSizeMinusOne, in its 22nd byte), as our writer makes, takes the
// copies as they are encoded.
std::optional<OpenTrack> openTrack(const QString& path, Track& track)
{
    OpenTrack open;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return std::nullopt;
    open.input.reset(raw);
    if (avformat_find_stream_info(open.input.get(), nullptr) < 0)
        return std::nullopt;
    const AVCodec* decoder = nullptr;
    open.video = av_find_best_stream(open.input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (open.video < 0 || !decoder)
        return std::nullopt;
    AVStream* stream = open.input->streams[open.video];
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_id != AV_CODEC_ID_HEVC || par->extradata_size < 23 || par->extradata[0] != 1
        || (par->extradata[21] & 3) != 3)
        return std::nullopt;
    open.codec.reset(avcodec_alloc_context3(decoder));
    if (!open.codec || avcodec_parameters_to_context(open.codec.get(), par) < 0)
        return std::nullopt;
    open.codec->thread_count = 0; // a key interval of 4K pictures decodes in a moment on every core
    if (avcodec_open2(open.codec.get(), decoder, nullptr) < 0)
        return std::nullopt;
    track.hvcC = QByteArray(reinterpret_cast<const char*>(par->extradata), par->extradata_size);
    // The decoder reads the rate from the sets' timing; the stream's own guess
    // where they have none.
    track.frameRate = open.codec->framerate.num > 0 && open.codec->framerate.den > 0 ? open.codec->framerate
                                                                                      : stream->avg_frame_rate;
    return open;
}

// The movie's last picture, decoded from its last key picture on.
AVFramePtr lastPicture(const QString& path, Track& track)
{
    std::optional<OpenTrack> open = openTrack(path, track);
    if (!open)
        return nullptr;
    AVFormatContext* input = open->input.get();
    AVCodecContext* codec = open->codec.get();
    const int video = open->video;
    AVStream* stream = input->streams[video];
    for (int i = avformat_index_get_entries_count(stream) - 1; i >= 0; --i) {
        const AVIndexEntry* entry = avformat_index_get_entry(stream, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME)) {
            av_seek_frame(input, video, entry->timestamp, AVSEEK_FLAG_BACKWARD);
            break;
        }
    }
    AVPacketPtr packet(av_packet_alloc());
    AVFramePtr frame(av_frame_alloc());
    AVFramePtr last;
    if (!packet || !frame)
        return nullptr;
    const auto receive = [&] {
        while (avcodec_receive_frame(codec, frame.get()) >= 0) {
            last.reset(av_frame_clone(frame.get()));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == video && !(packet->flags & AV_PKT_FLAG_CORRUPT)
            && avcodec_send_packet(codec, packet.get()) >= 0)
            receive();
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(codec, nullptr);
    receive();
    return last;
}

// The NAL units of an encoder's output (Annex B: each after a start code).
std::vector<QByteArray> annexBUnits(const uint8_t* data, int size)
{
    std::vector<QByteArray> units;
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
        if (nalEnd > begin)
            units.emplace_back(reinterpret_cast<const char*>(data + begin), nalEnd - begin);
        i = end;
    }
    return units;
}

} // namespace

QByteArray RepeatedLastPicture::sampleOf(const uint8_t* annexB, int size)
{
    QByteArray out;
    for (const QByteArray& unit : annexBUnits(annexB, size)) {
        if (isParameterSet(unit))
            continue;
        const auto n = uint32_t(unit.size());
        const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        out.append(length, 4);
        out.append(unit);
    }
    return out;
}

std::optional<std::pair<int, int>> RepeatedLastPicture::frameRate(const QString& path)
{
    Track track;
    if (!openTrack(path, track) || track.frameRate.num <= 0 || track.frameRate.den <= 0)
        return std::nullopt;
    return std::pair(track.frameRate.num, track.frameRate.den);
}

namespace {

// The rate (kbit/s) that makes libx265 signal the level and tier of the
// sample entry; 0 for a level it does not list.
int rateForLevelOf(const QByteArray& hvcC)
{
    const bool high = (uint8_t(hvcC[1]) >> 5) & 1;
    const int levelIdc = uint8_t(hvcC[12]);
    for (const LevelRates& level : kLevelRates)
        if (level.levelIdc == levelIdc)
            return high ? level.high : level.main;
    return 0;
}

} // namespace

QByteArray RepeatedLastPicture::encode(const QString& path)
{
    Track track;
    const AVFramePtr picture = lastPicture(path, track);
    const AVCodec* x265 = avcodec_find_encoder_by_name("libx265");
    if (!picture || !x265)
        return {};
    const std::vector<QByteArray> entrySets = entryParameterSets(track.hvcC);
    if (entrySets.empty())
        return {};
    AVCodecContextPtr codec(avcodec_alloc_context3(x265));
    AVPacketPtr packet(av_packet_alloc());
    if (!codec || !packet)
        return {};
    // As the movie writer sets its encoder up, so that the copy's parameter
    // sets are the stream's: its rate in the sets' timing, its preset and
    // tuning, no B-frames, its colours, and a key interval of more than one
    // picture (one makes libx265 signal an intra-only profile).
    const AVRational rate = track.frameRate.num > 0 && track.frameRate.den > 0 ? track.frameRate : AVRational{30, 1};
    AVCodecContext* c = codec.get();
    c->width = picture->width;
    c->height = picture->height;
    c->pix_fmt = AVPixelFormat(picture->format);
    c->time_base = av_inv_q(rate);
    c->framerate = rate;
    c->max_b_frames = 0;
    c->color_range = picture->color_range;
    c->color_primaries = picture->color_primaries;
    c->color_trc = picture->color_trc;
    c->colorspace = picture->colorspace;
    // The parameter sets apart from the picture, to be compared with the entry's.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int keyint = std::max(2, int(std::lround(2 * av_q2d(rate))));
    QString params = QStringLiteral("keyint=%1:open-gop=0:info=0:log-level=error:frame-threads=1:bframes=0").arg(keyint);
    // The level and tier follow the rate given; the quality stays the crf's.
    if (const int kbps = rateForLevelOf(track.hvcC); kbps > 0)
        params += QStringLiteral(":bitrate=%1").arg(kbps);
    params += QStringLiteral(":crf=") + QLatin1String(kQuality);
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", FFmpegMovieWriter::defaultSpeedPreset.toUtf8().constData(), 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "x265-params", params.toUtf8().constData(), 0);
    // As the writer's: libx265's threads would otherwise run ten nice steps
    // down, and a busy machine would keep the launch check waiting for them.
    int opened = 0;
    runWithPriorityKept([&] { opened = avcodec_open2(c, x265, &options); }, FFmpegMovieWriter::encoderNiceSteps);
    av_dict_free(&options);
    if (opened < 0)
        return {};
    // A sample the entry's sets do not describe is one a strict decoder
    // cannot read: none rather than that.
    std::vector<QByteArray> sets = annexBUnits(c->extradata, c->extradata_size);
    sets.erase(std::remove_if(sets.begin(), sets.end(), [](const QByteArray& u) { return !isParameterSet(u); }), sets.end());
    if (sets != entrySets)
        return {};

    QByteArray sample;
    picture->pts = 0;
    picture->pict_type = AV_PICTURE_TYPE_I;
    if (avcodec_send_frame(c, picture.get()) < 0 || avcodec_send_frame(c, nullptr) < 0)
        return {};
    while (avcodec_receive_packet(c, packet.get()) >= 0) {
        if (sample.isEmpty() && (packet->flags & AV_PKT_FLAG_KEY))
            sample = RepeatedLastPicture::sampleOf(packet->data, packet->size);
        av_packet_unref(packet.get());
    }
    return sample;
}

} // namespace corvessa
