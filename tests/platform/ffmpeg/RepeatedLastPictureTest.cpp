#include "platform/MovieBoxes.h"
#include "platform/MovieTestSupport.h"
#include "platform/ffmpeg/DecodedFrames.h"

#include "platform/core/FragmentedMovieFinisher.h"
#include "platform/ffmpeg/FFmpegHandles.h"
#include "platform/ffmpeg/RepeatedLastPicture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace corvessa;
using namespace corvessa::test;

// The last picture made again for a recovered movie, as an 'hvc1' track keeps
// it: every parameter set in the sample entry, none in the samples, which a
// strict or hardware decoder decodes with the entry's sets.

namespace {

// An HEVC sample's NAL unit types (4-byte lengths); empty when it is not one.
std::vector<int> nalTypes(const uint8_t* data, int size)
{
    std::vector<int> types;
    for (int i = 0; i + 4 < size;) {
        const int n = int(uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 | uint32_t(data[i + 2]) << 8 | data[i + 3]);
        if (n <= 0 || i + 4 + n > size)
            return {};
        types.push_back((data[i + 4] >> 1) & 0x3f);
        i += 4 + n;
    }
    return types;
}

bool hasParameterSet(const std::vector<int>& types)
{
    return std::any_of(types.begin(), types.end(), [](int t) { return t >= 32 && t <= 34; });
}

// The luma plane of a decoded picture.
QByteArray luma(const AVFrame& frame)
{
    QByteArray y;
    for (int row = 0; row < frame.height; ++row)
        y.append(reinterpret_cast<const char*>(frame.data[0] + ptrdiff_t(row) * frame.linesize[0]), frame.width);
    return y;
}

// The movie's last picture as its decoder gives it.
QByteArray lastLuma(const QString& path)
{
    QByteArray last;
    eachDecodedFrame(path, AVMEDIA_TYPE_VIDEO, [&](const AVCodecContext&, const AVFrame& frame) {
        last = luma(frame);
        return true;
    });
    return last;
}

// One sample decoded by a decoder that knows only the sample entry's hvcC
// (the track's extradata); empty when it gives no picture.
QByteArray decodedAlone(const AVCodecParameters& track, const uint8_t* data, int size)
{
    const AVCodec* hevc = avcodec_find_decoder(AV_CODEC_ID_HEVC);
    AVCodecContextPtr dec(avcodec_alloc_context3(hevc));
    if (!dec || track.extradata_size <= 0)
        return {};
    dec->extradata = static_cast<uint8_t*>(av_mallocz(size_t(track.extradata_size) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(dec->extradata, track.extradata, size_t(track.extradata_size));
    dec->extradata_size = track.extradata_size;
    if (avcodec_open2(dec.get(), hevc, nullptr) < 0)
        return {};
    AVPacketPtr packet(av_packet_alloc());
    AVFramePtr frame(av_frame_alloc());
    if (av_new_packet(packet.get(), size) < 0)
        return {};
    std::memcpy(packet->data, data, size_t(size));
    packet->flags |= AV_PKT_FLAG_KEY;
    if (avcodec_send_packet(dec.get(), packet.get()) < 0 || avcodec_send_packet(dec.get(), nullptr) < 0)
        return {};
    return avcodec_receive_frame(dec.get(), frame.get()) == 0 ? luma(*frame) : QByteArray();
}

struct Held {
    int samples = 0;         // pictures from `from` on
    int withParameterSet = 0; // of them, those carrying a VPS, SPS or PPS
    double worstDifference = 0; // from the picture held, each decoded with the sample entry's sets alone
    int profile = -1;         // the sample entry's general_profile_idc
};

// The picture track's samples from `from` seconds on, each decoded alone.
Held heldSamples(const QString& path, double from, const QByteArray& picture)
{
    Held held;
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return held;
    AVInputContextPtr input(raw);
    avformat_find_stream_info(input.get(), nullptr);
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0)
        return held;
    const AVStream* stream = input->streams[video];
    const AVCodecParameters& track = *stream->codecpar;
    if (track.extradata_size > 1)
        held.profile = track.extradata[1] & 0x1f;
    AVPacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == video && double(packet->pts) * av_q2d(stream->time_base) >= from - 1e-6) {
            ++held.samples;
            if (hasParameterSet(nalTypes(packet->data, packet->size)))
                ++held.withParameterSet;
            held.worstDifference =
                std::max(held.worstDifference, meanDifference(decodedAlone(track, packet->data, packet->size), picture));
        }
        av_packet_unref(packet.get());
    }
    return held;
}

FragmentedMovieFinisher::Result finishWithRepeats(const QString& path)
{
    FragmentedMovieFinisher::Options options;
    options.lastPictureAgain = [&] { return RepeatedLastPicture::encode(path); };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const FragmentedMovieFinisher::Result r = FragmentedMovieFinisher::finish(fd, options);
    ::close(fd);
    return r;
}

} // namespace

// Made again with an intra-only key interval and headers in the picture, the
// copy carried a VPS and SPS of profile 4 ("Main Intra") where the sample
// entry says Main: a decoder that takes the entry's sets, as an 'hvc1' track
// asks, met sets the stream never had. Made with the stream's own settings,
// the copy carries no parameter set and decodes with the entry's alone: at
// 30 fps, and at 60 fps with a rate that makes the stream's level 5, high tier.
TEST(RepeatedLastPicture, DecodesWithTheSampleEntrysParameterSetsAlone)
{
    struct Row {
        const char* name;
        int fps;
        int64_t bitRate;
    };
    const Row rows[] = {
        {"30 fps", 30, 1000000},
        {"60 fps, level 5 high tier", 60, 60000000},
    };
    MovieFolder folder(QStringLiteral("RepeatedLastPicture"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MovieWriter::Settings settings = movieSettings(folder.file(QString::fromLatin1(row.name) + QStringLiteral(".mov")), 160, 120, row.fps);
        settings.video->averageBitRate = row.bitRate;
        crashedMovie(settings, 2.0, -1.0);
        const QString& path = settings.path;
        const double pictureEnd = MovieBoxes::read(path).track("vide")->seconds();
        const QByteArray picture = lastLuma(path);
        ASSERT_EQ(picture.size(), 160 * 120);

        const QByteArray copy = RepeatedLastPicture::encode(path);
        ASSERT_FALSE(copy.isEmpty());
        const std::vector<int> types = nalTypes(reinterpret_cast<const uint8_t*>(copy.constData()), int(copy.size()));
        ASSERT_FALSE(types.empty());
        EXPECT_FALSE(hasParameterSet(types));

        const FragmentedMovieFinisher::Result r = finishWithRepeats(path);
        ASSERT_TRUE(r.finished) << r.error.toStdString();
        ASSERT_GT(r.repeatedPictures, 0);
        const Held held = heldSamples(path, pictureEnd, picture);
        EXPECT_EQ(held.profile, 1) << "Main";
        EXPECT_EQ(held.samples, r.repeatedPictures);
        EXPECT_EQ(held.withParameterSet, 0);
        EXPECT_LT(held.worstDifference, 2.0) << "each decodes to the picture held";
        EXPECT_EQ(decodeErrors(path), QString());
    }
}

// A stream whose parameter sets the copy cannot match (a coding-tree size of
// its own) gets no copy: a sample its sets do not describe would be one no
// strict decoder reads. The finish holds the picture by its own duration instead.
TEST(RepeatedLastPicture, IsNotMadeWhereTheStreamsParameterSetsCannotBeMatched)
{
    MovieFolder folder(QStringLiteral("RepeatedLastPicture"));
    MovieWriter::Settings settings = movieSettings(folder.file(QStringLiteral("ctu16.mov")), 160, 120, 30);
    settings.video->encoderParameters = QStringLiteral("ctu=16");
    crashedMovie(settings, 2.0, -1.0);
    EXPECT_TRUE(RepeatedLastPicture::encode(settings.path).isEmpty());

    const FragmentedMovieFinisher::Result r = finishWithRepeats(settings.path);
    ASSERT_TRUE(r.finished) << r.error.toStdString();
    EXPECT_EQ(r.repeatedPictures, 0);
    EXPECT_EQ(decodeErrors(settings.path), QString());
}
