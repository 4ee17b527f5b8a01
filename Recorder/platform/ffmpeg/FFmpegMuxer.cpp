#include "platform/ffmpeg/FFmpegMuxer.h"

#include "platform/core/FragmentedMovieFinisher.h"
#include "platform/core/FragmentedMovieLayout.h"
#include "platform/core/OpenFileLocator.h"

extern "C" {
#include <libavutil/dict.h>
}

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvessa {

namespace {

// How far the muxer may run one track ahead while waiting for the other. Its
// default of 10 s would keep that much video out of the file (and lose it in a
// crash) whenever a movie has no sound to interleave with.
constexpr int64_t kMaxInterleaveDelta = 500000; // microseconds
// Bytes handed to the file at once.
constexpr int kFileBufferSize = 256 * 1024;

} // namespace

int FFmpegMuxer::create(const QByteArray& path)
{
    AVFormatContext* raw = nullptr;
    const int r = avformat_alloc_output_context2(&raw, nullptr, "mov", path.constData());
    if (r >= 0)
        m_format.reset(raw);
    return r;
}

bool FFmpegMuxer::wantsGlobalHeader() const
{
    return m_format->oformat->flags & AVFMT_GLOBALHEADER;
}

int FFmpegMuxer::openFile(const QByteArray& path)
{
    // Read back too: the finish reads the fragments' indexes to fill in the header.
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return AVERROR(errno);
    m_fileOpened = true;
    m_room.keep(m_fd, 0);
    struct stat st{};
    if (::fstat(m_fd, &st) != 0)
        return AVERROR(errno);
    // Empty for what is not a regular file (a device): nothing there can move.
    m_written = WrittenFile::ofDescriptor(QFile::decodeName(path), m_fd);
    auto* buffer = static_cast<unsigned char*>(av_malloc(kFileBufferSize));
    if (!buffer)
        return AVERROR(ENOMEM);
    m_format->pb = avio_alloc_context(buffer, kFileBufferSize, 1, this, nullptr, &FFmpegMuxer::writeFile,
                                      &FFmpegMuxer::seekFile);
    if (!m_format->pb) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    return 0;
}

int FFmpegMuxer::writeHeader(double fragmentInterval)
{
    AVDictionary* options = nullptr;
    // The finish writes the fragment index itself (FragmentedMovieFinisher),
    // as it does for a movie a crash left behind.
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof+skip_trailer", 0);
    av_dict_set_int(&options, "frag_duration", std::max<int64_t>(1, std::llround(fragmentInterval * 1e6)), 0);
    m_format->max_interleave_delta = kMaxInterleaveDelta;
    // The header is kept back and given room for the whole movie's length
    // before it reaches the file; what the muxer writes after it lies that
    // many bytes further on than the muxer counts.
    m_header.emplace();
    int r = avformat_write_header(m_format.get(), &options);
    av_dict_free(&options);
    if (r >= 0) {
        avio_flush(m_format->pb);
        r = m_format->pb->error;
    }
    const QByteArray muxed = *std::exchange(m_header, std::nullopt);
    if (r < 0)
        return r;
    const QByteArray header = FragmentedMovieFinisher::withRoomForLength(muxed);
    m_shift = header.size() - muxed.size();
    // The header must be on disk now: a crash before the first fragment still
    // leaves a file that says what it is, and a full disk shows up here.
    r = writeFile(this, reinterpret_cast<uint8_t*>(const_cast<char*>(header.constData())), int(header.size()));
    if (r < 0)
        return r;
    m_headerWritten = header;
    m_flushedPosition = avio_tell(m_format->pb);
    m_completeEnd = m_filePosition;
    if (const int e = m_room.wholeUpTo(m_completeEnd); e < 0)
        return AVERROR(-e);
    return 0;
}

int FFmpegMuxer::write(AVPacket* pkt, AVRational timeBase, AVStream* stream)
{
    av_packet_rescale_ts(pkt, timeBase, stream->time_base);
    pkt->stream_index = stream->index;
    const double end = double(pkt->dts + pkt->duration) * av_q2d(stream->time_base);
    int r = av_interleaved_write_frame(m_format.get(), pkt);
    // The muxer's own cut comes every fragment interval; with a still screen
    // that is too seldom for a crash to lose little, so cut sooner.
    if (r >= 0 && end - m_lastCutSeconds >= kCutEverySeconds) {
        m_lastCutSeconds = end;
        r = av_write_frame(m_format.get(), nullptr);
    }
    // The muxer writes nothing between fragments, so output means a fragment
    // was completed: push all of it to the file now, not when the next
    // fragment fills the buffer, or a crash would tear it.
    if (r >= 0)
        r = pushToFile();
    return r;
}

int FFmpegMuxer::cut(double atSeconds)
{
    // Out of the muxer's interleaving queue, then the fragment is cut.
    int r = av_interleaved_write_frame(m_format.get(), nullptr);
    if (r >= 0)
        r = av_write_frame(m_format.get(), nullptr);
    if (r >= 0)
        r = pushToFile();
    if (r >= 0)
        m_lastCutSeconds = std::max(m_lastCutSeconds, atSeconds);
    return r;
}

int FFmpegMuxer::writeTrailer(const FragmentedMovieFinisher::Options& finish)
{
    int r = av_write_trailer(m_format.get());
    if (r >= 0)
        r = pushToFile();
    if (r < 0)
        return r;
    // Players that read the length from the header (GStreamer's) see it
    // whole. Not being able to is no reason to lose the movie, which plays as
    // it is: the save goes on.
    (void)FragmentedMovieFinisher::finish(m_fd, finish);
    return 0;
}

int FFmpegMuxer::pushToFile()
{
    if (avio_tell(m_format->pb) != m_flushedPosition) {
        avio_flush(m_format->pb);
        m_flushedPosition = avio_tell(m_format->pb);
    }
    if (m_format->pb->error < 0)
        return m_format->pb->error;
    if (const int e = m_room.wholeUpTo(m_filePosition); e < 0)
        return AVERROR(-e);
    m_completeEnd = m_filePosition;
    if (m_nextFragment.at >= 0)
        m_lastFragment = std::exchange(m_nextFragment, {});
    return 0;
}

int FFmpegMuxer::writeFile(void* opaque, uint8_t* data, int size)
{
    auto* m = static_cast<FFmpegMuxer*>(opaque);
    if (m->m_header) {
        m->m_header->append(reinterpret_cast<const char*>(data), size);
        return size;
    }
    // A fragment's first bytes, after the last whole one.
    if (m->m_completeEnd > 0 && m->m_filePosition == m->m_completeEnd && size >= 8)
        m->m_nextFragment = {m->m_filePosition, QByteArray(reinterpret_cast<const char*>(data), 8)};
    const int r = m->m_room.write(m->m_filePosition, data, size);
    if (r < 0)
        return AVERROR(-r);
    m->m_filePosition += size;
    return size;
}

int64_t FFmpegMuxer::seekFile(void* opaque, int64_t offset, int whence)
{
    auto* m = static_cast<FFmpegMuxer*>(opaque);
    // The file's length as written: room written past it is not the muxer's.
    if (whence & AVSEEK_SIZE)
        return m->m_room.length() - m->m_shift;
    whence &= ~AVSEEK_FORCE;
    int64_t at = 0;
    if (whence == SEEK_SET)
        at = offset + m->m_shift;
    else if (whence == SEEK_CUR)
        at = m->m_filePosition + offset;
    else if (whence == SEEK_END)
        at = m->m_room.length() + offset;
    else
        return AVERROR(EINVAL);
    if (at < 0)
        return AVERROR(EINVAL);
    m->m_filePosition = at;
    return at - m->m_shift;
}

std::optional<WrittenFile> FFmpegMuxer::locateFile()
{
    if (m_written)
        m_written = OpenFileLocator::locate(*m_written, m_fd);
    return m_written;
}

std::optional<QString> FFmpegMuxer::readBack() const
{
    // Only a regular file reads back: a device or a pipe is written in order.
    if (m_fd < 0 || m_headerWritten.isEmpty() || !m_written)
        return std::nullopt;
    // From the disk where the file system lets go of what it caches.
    (void)::posix_fadvise(m_fd, 0, 0, POSIX_FADV_DONTNEED);
    const auto readAt = [this](int64_t at, qsizetype n) {
        QByteArray bytes(n, '\0');
        return ::pread(m_fd, bytes.data(), size_t(n), off_t(at)) == ssize_t(n) ? bytes : QByteArray();
    };
    const QByteArray header = readAt(0, m_headerWritten.size());
    const std::optional<FragmentedMovieLayout> layout = FragmentedMovieLayout::read(m_fd);
    if (header.isEmpty() || !layout)
        return QStringLiteral("its header");
    // The lengths the finish wrote over the zeros the header had.
    QByteArray expected = m_headerWritten;
    std::vector<FragmentedMovieLayout::Field> lengths{layout->mvhdDuration, layout->mehdDuration};
    for (const FragmentedMovieLayout::Track& t : layout->tracks)
        lengths.insert(lengths.end(), {t.tkhdDuration, t.mdhdDuration});
    for (const FragmentedMovieLayout::Field& f : lengths) {
        if (f.exists() && f.at + f.size <= expected.size())
            expected.replace(qsizetype(f.at), f.size, header.mid(qsizetype(f.at), f.size));
    }
    if (header != expected)
        return QStringLiteral("its header");
    if (m_lastFragment.at >= 0 && readAt(m_lastFragment.at, 8) != m_lastFragment.bytes)
        return QStringLiteral("its last fragment");
    return std::nullopt;
}

int FFmpegMuxer::closeFile()
{
    m_room.giveBack();
    return ::close(std::exchange(m_fd, -1)) != 0 ? AVERROR(errno) : 0;
}

void FFmpegMuxer::cutToLastWholeFragment()
{
    if (m_fd < 0 || m_completeEnd <= 0)
        return;
    m_room.cutBack();
    m_filePosition = m_completeEnd;
}

FragmentedMovieFinisher::Result FFmpegMuxer::finishWhatIsWritten()
{
    if (m_fd < 0 || m_completeEnd <= 0)
        return {};
    return FragmentedMovieFinisher::finish(m_fd, {.endTogether = true, .durable = true});
}

void FFmpegMuxer::close()
{
    if (m_format && m_format->pb) {
        av_freep(&m_format->pb->buffer);
        avio_context_free(&m_format->pb);
    }
    m_format.reset();
    if (m_fd >= 0) {
        m_room.giveBack();
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace corvessa
