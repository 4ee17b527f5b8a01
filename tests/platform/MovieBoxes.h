#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>

namespace corvessa::test {

// A QuickTime movie read box by box, as a player that trusts its header would
// (GStreamer's qtdemux reads the length from there): the top-level boxes, the
// durations the header states, what the fragments hold per track, and the
// fragment index at the end. The tests' own reading, independent of the
// program's.
struct MovieBoxes {
    struct Top {
        QByteArray type;
        int64_t at = 0;
        int64_t size = 0;
    };
    struct Track {
        QByteArray handler;
        uint32_t timescale = 0;
        double tkhdSeconds = 0; // in the movie's timescale
        double mdhdSeconds = 0;
        int64_t fragmentEnd = 0; // from the fragments: the last tfdt plus its samples' durations
        int64_t samples = 0;
        double seconds() const { return timescale ? double(fragmentEnd) / timescale : 0; }
    };

    bool readable = false;
    std::vector<Top> top;
    bool whole = false; // the file is a run of whole boxes
    uint32_t movieTimescale = 0;
    double mvhdSeconds = 0;
    std::optional<double> mehdSeconds;
    std::map<uint32_t, Track> tracks; // by track id
    // The file ends with a fragment index whose mfro gives its size and whose
    // entries each point at a moof.
    bool indexed = false;
    int indexEntries = 0;

    const Track* track(const char* handler) const
    {
        for (const auto& [id, t] : tracks)
            if (t.handler == handler)
                return &t;
        return nullptr;
    }

    static uint8_t byteAt(const QByteArray& d, int64_t at) { return uint8_t(d.at(qsizetype(at))); }
    static uint32_t u32(const QByteArray& d, int64_t at)
    {
        return uint32_t(byteAt(d, at)) << 24 | uint32_t(byteAt(d, at + 1)) << 16 | uint32_t(byteAt(d, at + 2)) << 8
               | byteAt(d, at + 3);
    }
    static uint64_t u64(const QByteArray& d, int64_t at) { return uint64_t(u32(d, at)) << 32 | u32(d, at + 4); }

    // Calls `each(type, bodyAt, end)` for the boxes in d[from, to).
    template <typename F>
    static void walk(const QByteArray& d, int64_t from, int64_t to, F each)
    {
        while (from + 8 <= to) {
            int64_t size = u32(d, from), header = 8;
            if (size == 1) {
                size = int64_t(u64(d, from + 8));
                header = 16;
            } else if (size == 0) {
                size = to - from;
            }
            if (size < header || from + size > to)
                return;
            each(d.mid(from + 4, 4), from + header, from + size);
            from += size;
        }
    }

    static MovieBoxes read(const QString& path)
    {
        MovieBoxes m;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return m;
        const QByteArray d = f.readAll();
        m.readable = true;
        int64_t at = 0;
        while (at + 8 <= d.size()) {
            int64_t size = u32(d, at);
            if (size == 1 && at + 16 <= d.size())
                size = int64_t(u64(d, at + 8));
            else if (size == 0)
                size = d.size() - at;
            if (size < 8 || at + size > d.size())
                break;
            m.top.push_back({d.mid(at + 4, 4), at, size});
            at += size;
        }
        m.whole = at == d.size();
        for (const Top& t : m.top) {
            const int64_t body = t.at + 8, end = t.at + t.size;
            if (t.type == "moov")
                m.readHeader(d, body, end);
            else if (t.type == "moof")
                m.readFragment(d, body, end);
        }
        if (!m.top.empty() && m.top.back().type == "mfra" && d.size() >= 16
            && d.mid(d.size() - 12, 4) == "mfro" && int64_t(u32(d, d.size() - 4)) == m.top.back().size) {
            m.indexed = true;
            walk(d, m.top.back().at + 8, d.size(), [&](const QByteArray& type, int64_t b, int64_t) {
                if (type != "tfra")
                    return;
                const bool wide = byteAt(d, b) == 1;
                const uint32_t sizes = u32(d, b + 8);
                const int64_t entry = (wide ? 16 : 8) + ((sizes >> 4) & 3) + 1 + ((sizes >> 2) & 3) + 1 + (sizes & 3) + 1;
                const uint32_t count = u32(d, b + 12);
                for (uint32_t i = 0; i < count; ++i) {
                    const int64_t e = b + 16 + i * entry;
                    const int64_t moof = wide ? int64_t(u64(d, e + 8)) : u32(d, e + 4);
                    if (moof + 8 > d.size() || d.mid(moof + 4, 4) != "moof")
                        m.indexed = false;
                    ++m.indexEntries;
                }
            });
        }
        return m;
    }

    void readHeader(const QByteArray& d, int64_t body, int64_t end)
    {
        walk(d, body, end, [&](const QByteArray& type, int64_t b, int64_t e) {
            if (type == "mvhd") {
                const bool v1 = byteAt(d, b) == 1;
                movieTimescale = u32(d, b + (v1 ? 20 : 12));
                mvhdSeconds = double(v1 ? u64(d, b + 24) : u32(d, b + 16)) / movieTimescale;
            } else if (type == "mvex") {
                walk(d, b, e, [&](const QByteArray& t, int64_t x, int64_t) {
                    if (t == "mehd")
                        mehdSeconds = double(byteAt(d, x) == 1 ? u64(d, x + 4) : u32(d, x + 4)) / movieTimescale;
                });
            } else if (type == "trak") {
                uint32_t id = 0;
                Track track;
                uint64_t tkhd = 0;
                walk(d, b, e, [&](const QByteArray& t, int64_t x, int64_t y) {
                    if (t == "tkhd") {
                        const bool v1 = byteAt(d, x) == 1;
                        id = u32(d, x + (v1 ? 20 : 12));
                        tkhd = v1 ? u64(d, x + 28) : u32(d, x + 20);
                    } else if (t == "mdia") {
                        walk(d, x, y, [&](const QByteArray& u, int64_t p, int64_t) {
                            if (u == "mdhd") {
                                const bool v1 = byteAt(d, p) == 1;
                                track.timescale = u32(d, p + (v1 ? 20 : 12));
                                track.mdhdSeconds = double(v1 ? u64(d, p + 24) : u32(d, p + 16)) / track.timescale;
                            } else if (u == "hdlr") {
                                track.handler = d.mid(p + 8, 4);
                            }
                        });
                    }
                });
                track.tkhdSeconds = movieTimescale ? double(tkhd) / movieTimescale : 0;
                tracks[id] = track;
            }
        });
    }

    void readFragment(const QByteArray& d, int64_t body, int64_t end)
    {
        walk(d, body, end, [&](const QByteArray& type, int64_t b, int64_t e) {
            if (type != "traf")
                return;
            uint32_t id = 0, defaultDuration = 0;
            int64_t time = 0, total = 0, samples = 0;
            walk(d, b, e, [&](const QByteArray& t, int64_t x, int64_t) {
                if (t == "tfhd") {
                    const uint32_t flags = u32(d, x) & 0xffffff;
                    id = u32(d, x + 4);
                    int64_t at = x + 8 + ((flags & 1) ? 8 : 0) + ((flags & 2) ? 4 : 0);
                    if (flags & 8)
                        defaultDuration = u32(d, at);
                } else if (t == "tfdt") {
                    time = byteAt(d, x) == 1 ? int64_t(u64(d, x + 4)) : u32(d, x + 4);
                } else if (t == "trun") {
                    const uint32_t flags = u32(d, x) & 0xffffff;
                    const uint32_t count = u32(d, x + 4);
                    int64_t at = x + 8 + ((flags & 1) ? 4 : 0) + ((flags & 4) ? 4 : 0);
                    const int per = ((flags & 0x100) ? 4 : 0) + ((flags & 0x200) ? 4 : 0) + ((flags & 0x400) ? 4 : 0)
                                    + ((flags & 0x800) ? 4 : 0);
                    for (uint32_t i = 0; i < count; ++i, at += per)
                        total += (flags & 0x100) ? u32(d, at) : defaultDuration;
                    samples += count;
                }
            });
            Track& track = tracks[id];
            track.fragmentEnd = std::max(track.fragmentEnd, time + total);
            track.samples += samples;
        });
    }
};

// The movie at `path` is whole, ends with its fragment index, and its header
// says its whole length, `seconds`: the movie's, the fragmented movie's total
// and each track's (what its fragments hold), as players that trust the header
// read them.
inline void expectLengthInHeader(const QString& path, double seconds)
{
    const MovieBoxes m = MovieBoxes::read(path);
    ASSERT_TRUE(m.readable) << path.toStdString();
    EXPECT_TRUE(m.whole);
    EXPECT_TRUE(m.indexed);
    EXPECT_GT(m.indexEntries, 0);
    EXPECT_NEAR(m.mvhdSeconds, seconds, 0.002);
    ASSERT_TRUE(m.mehdSeconds);
    EXPECT_NEAR(*m.mehdSeconds, seconds, 0.002);
    for (const auto& [id, t] : m.tracks) {
        SCOPED_TRACE(t.handler.toStdString());
        EXPECT_GT(t.samples, 0);
        EXPECT_NEAR(t.mdhdSeconds, t.seconds(), 1e-6);
        EXPECT_NEAR(t.tkhdSeconds, t.seconds(), 0.002);
        EXPECT_LE(t.seconds(), seconds + 0.002);
    }
}

// What ffmpeg says while decoding every packet of the file; empty when all is well.
inline QString decodeErrors(const QString& path)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (exe.isEmpty())
        return {};
    QProcess p;
    // Each frame passed on with its own time: a recording's pictures come when
    // the screen changes, and the null output's default frame grid would take
    // two close ones for a fault of the file.
    p.start(exe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path, QStringLiteral("-fps_mode"),
                  QStringLiteral("passthrough"), QStringLiteral("-enc_time_base"), QStringLiteral("-1"), QStringLiteral("-f"),
                  QStringLiteral("null"), QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return QStringLiteral("ffmpeg did not finish");
    return QString::fromUtf8(p.readAllStandardError()).trimmed();
}

// How many pictures ffmpeg finds when it starts reading at `seconds` (a
// negative one counts from the end, as -sseof does); -1 without ffmpeg.
inline int picturesFrom(const QString& path, double seconds)
{
    const QString exe = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (exe.isEmpty())
        return -1;
    QProcess p;
    p.start(exe, {QStringLiteral("-v"), QStringLiteral("error"), seconds < 0 ? QStringLiteral("-sseof") : QStringLiteral("-ss"),
                  QString::number(seconds, 'f', 3), QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v"),
                  QStringLiteral("-f"), QStringLiteral("framecrc"), QStringLiteral("-")});
    if (!p.waitForFinished(60000))
        return -1;
    int pictures = 0;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        pictures += !line.isEmpty() && !line.startsWith('#');
    return pictures;
}

// The file takes no more of its disk than its own length: no room kept ahead
// of it is left allocated past its end or written into it. A block's rounding
// and the file system's own index blocks (ext2's indirect ones) are allowed.
inline void expectNoRoomKept(const QString& path)
{
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    const int64_t allocated = int64_t(st.st_blocks) * 512;
    EXPECT_LE(allocated, int64_t(st.st_size) + 64 * 1024 + int64_t(st.st_size) / 100)
        << path.toStdString() << ": " << allocated << " bytes on the disk for " << st.st_size;
}

// A file system of `size` (mount's notation: "2m") for the test's life, so that
// a disk really fills; where mounting is not allowed, none (ok() false). Of
// `kind` tmpfs, or ext2 on a loop image: a file system that cannot allocate
// past a file's end (fallocate's KEEP_SIZE), as some network and FUSE ones
// cannot either.
class SmallDisk {
public:
    enum class Kind { tmpfs, ext2 };

    explicit SmallDisk(const char* size, Kind kind = Kind::tmpfs)
    {
        if (!m_dir.isValid())
            return;
        const QByteArray dir = QFile::encodeName(m_dir.path());
        if (kind == Kind::tmpfs) {
            const QByteArray options = QByteArray("size=") + size;
            if (::mount("tmpfs", dir.constData(), "tmpfs", 0, options.constData()) == 0)
                m_mounted = true;
            else
                m_why = std::strerror(errno);
            return;
        }
        // The image lies outside the mount point, in a folder of its own.
        const QStringList sbin{QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")};
        QString mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext2"));
        if (mkfs.isEmpty())
            mkfs = QStandardPaths::findExecutable(QStringLiteral("mkfs.ext2"), sbin);
        if (!m_imageDir.isValid() || mkfs.isEmpty()) {
            m_why = "no mkfs.ext2";
            return;
        }
        const QString image = m_imageDir.filePath(QStringLiteral("disk.img"));
        const QByteArray text(size);
        const qint64 unit = text.endsWith('m') ? 1 << 20 : text.endsWith('k') ? 1 << 10 : 1;
        QFile img(image);
        if (!img.open(QIODevice::WriteOnly) || !img.resize(text.left(text.size() - (unit > 1 ? 1 : 0)).toLongLong() * unit)) {
            m_why = "cannot make the image";
            return;
        }
        img.close();
        const auto run = [](const QString& program, const QStringList& arguments) {
            QProcess p;
            p.start(program, arguments);
            return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        };
        // No blocks kept for root: the tests run as root, and the disk is to fill for everyone.
        if (!run(mkfs, {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"), QStringLiteral("0"), image})) {
            m_why = "mkfs.ext2 failed";
            return;
        }
        if (!run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, m_dir.path()})) {
            m_why = "cannot mount a loop image here";
            return;
        }
        m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool ok() const { return m_mounted; }
    const std::string& why() const { return m_why; }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Takes every byte left, as another program writing a large file would.
    void fill() const
    {
        QFile filler(file(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QByteArray block(64 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // The last few bytes a block would not fit into.
        for (int i = 0; i < 4096 && filler.write("x", 1) == 1 && filler.flush(); ++i) {
        }
    }

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_imageDir;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace corvessa::test
