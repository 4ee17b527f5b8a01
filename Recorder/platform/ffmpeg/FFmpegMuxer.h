#pragma once

#include "platform/core/DiskRoom.h"
#include "platform/core/FragmentedMovieFinisher.h"
#include "platform/core/WrittenFile.h"
#include "platform/ffmpeg/FFmpegHandles.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace corvessa {

// libavformat's fragmented QuickTime muxer over a file of our own: the file is
// written through our own I/O context, so that its identity is known and a torn
// fragment can be cut off. Every completed fragment is pushed to the file at
// once, and a fragment is cut at least every kCutEverySeconds of movie time.
// Functions returning int give FFmpeg's error code (negative) or 0 or more.
// Owned by the movie writer's thread ("movie.writer"), but for the full-disk test
// seam, which any thread may set.
class FFmpegMuxer {
public:
    // A fragment is cut once this much movie time has gone into the muxer since
    // the last cut, so that a killed process loses at most about this much plus
    // the newest frames' wait (the encoder's frame threads hold two pictures, and
    // each waits up to 0.9 s on a still screen) and the sound's lag.
    static constexpr double kCutEverySeconds = 1.0;

    FFmpegMuxer() = default;
    ~FFmpegMuxer() { close(); }
    FFmpegMuxer(const FFmpegMuxer&) = delete;
    FFmpegMuxer& operator=(const FFmpegMuxer&) = delete;

    // The muxer for `path`, before the streams are added; it exists if context()
    // is not null afterwards.
    int create(const QByteArray& path);
    // Null until create() succeeded, and after close().
    AVFormatContext* context() const { return m_format.get(); }
    // Whether the codecs must put their headers in the stream's parameters.
    bool wantsGlobalHeader() const;
    // Creates (or empties) the file and makes it the muxer's output.
    int openFile(const QByteArray& path);
    // Whether openFile() created the file, even if it failed after.
    bool fileOpened() const { return m_fileOpened; }
    // Keeps `bytes` of the disk taken for the file past what is written
    // (DiskRoom), renewed as the file grows: when the disk fills, what is
    // still on its way and the finish go there, so a full disk loses nothing
    // written to the writer. Before writeHeader().
    void keepRoom(int64_t bytes) { m_room.keep(m_fd, bytes); }
    // Writes the header, with fragments of `fragmentInterval` seconds and room
    // for the movie's whole length, and pushes it to the file.
    int writeHeader(double fragmentInterval);
    // The disk is full: the room kept could not be renewed. Writes go on into
    // what is left of it, for the movie to be finished.
    bool diskFull() const { return m_room.diskFull(); }

    // Writes an encoded packet of `stream`, its times counted in `timeBase`.
    int write(AVPacket* packet, AVRational timeBase, AVStream* stream);
    // Empties the interleaving queue and cuts the fragment: everything before
    // movie time `atSeconds` is in the file.
    int cut(double atSeconds);
    // Writes the last fragment, then the fragment index and the movie's length
    // (FragmentedMovieFinisher, with `finish`).
    int writeTrailer(const FragmentedMovieFinisher::Options& finish);
    int writeTrailer() { return writeTrailer({.endTogether = false, .durable = true}); }

    // The file openFile() made, as it was made; empty before.
    std::optional<WrittenFile> writtenFile() const { return m_written; }
    // Where the file opened is now: its own path, or the one it was moved to
    // (renamed, or with its folder); empty when it has no name left or another
    // file took its path.
    std::optional<WrittenFile> locateFile();
    // Reads back what a file system could lose of the finished movie: its
    // header, but for the lengths the finish wrote into it, and the last
    // fragment's box header (a driver that kept the earlier of two writes to
    // the same bytes left a "free" box there, and the movie unplayable). What
    // did not read back as written; none when all did.
    std::optional<QString> readBack() const;
    // Gives back the room kept and closes the finished file; 0 or -errno.
    int closeFile();
    // Cuts the file back to its last whole fragment: a write that failed
    // half-way (a full disk) leaves a torn one that players stumble over.
    void cutToLastWholeFragment();
    // After a failure: finishes the movie as far as it reached the file, its
    // sound and picture made to end together. Nothing before the header is written.
    FragmentedMovieFinisher::Result finishWhatIsWritten();
    // Lets go of the muxer and the file. Bytes still buffered belong to an
    // unfinished fragment and are dropped.
    void close();

    // For tests: the file system refuses every byte past `bytes` (ENOSPC),
    // but in room it gave the file before.
    void simulateFullDiskAfter(int64_t bytes) { m_room.simulateFullDiskAfter(bytes); }
    // For tests: the file system cannot allocate past the file's end
    // (EOPNOTSUPP), as ext2 cannot. Before writeHeader().
    void simulateNoAllocation() { m_room.simulateNoAllocation(); }
    // For tests: a later write to bytes written before is dropped.
    void simulateDroppedRewrites() { m_room.simulateDroppedRewrites(); }

private:
    // Flushes the muxer's output to the file; the file then ends on a whole
    // fragment (or the header).
    int pushToFile();
    static int writeFile(void* opaque, uint8_t* data, int size);
    static int64_t seekFile(void* opaque, int64_t offset, int whence);

    AVOutputContextPtr m_format;
    bool m_fileOpened = false;
    int64_t m_flushedPosition = 0;
    int m_fd = -1;
    // While the header is written: its bytes, kept back from the file.
    std::optional<QByteArray> m_header;
    // How much further on in the file than the muxer counts its output lies.
    int64_t m_shift = 0;
    std::optional<WrittenFile> m_written;
    int64_t m_filePosition = 0;
    // The file's length up to the end of the last fragment that reached it whole.
    int64_t m_completeEnd = 0;
    double m_lastCutSeconds = 0;
    // For the read-back: the header as written, and the last fragment's first
    // bytes and where they are (the next one's while it is pushed).
    QByteArray m_headerWritten;
    struct BoxHead {
        int64_t at = -1;
        QByteArray bytes;
    };
    BoxHead m_lastFragment;
    BoxHead m_nextFragment;
    // Every write goes through it; it renews the room before each, so a disk
    // that filled is known at the next write, with all the room still there.
    DiskRoom m_room;
};

} // namespace corvessa
