#include "platform/core/FragmentedMovieLayout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace corvessa {

namespace {

// A movie header or a fragment's index larger than this is no movie of a
// screen recorder: such a file is refused rather than read into memory.
constexpr int64_t kMaxHeaderBytes = int64_t(64) << 20;

// A sample that does not depend on others (ISO 14496-12 sample flags).
constexpr uint32_t kNonSyncSample = 0x00010000;

uint32_t u32(const char* p)
{
    const auto* b = reinterpret_cast<const uint8_t*>(p);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint64_t u64(const char* p)
{
    return uint64_t(u32(p)) << 32 | u32(p + 4);
}

bool readAt(int fd, int64_t at, char* out, int64_t n)
{
    int64_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out + got, size_t(n - got), off_t(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        got += r;
    }
    return true;
}

// Whether every byte of the file from `at` to `end` is zero.
bool zerosFrom(int fd, int64_t at, int64_t end)
{
    char chunk[64 * 1024];
    while (at < end) {
        const int64_t n = std::min<int64_t>(sizeof chunk, end - at);
        if (!readAt(fd, at, chunk, n))
            return false;
        if (std::any_of(chunk, chunk + n, [](char c) { return c != 0; }))
            return false;
        at += n;
    }
    return true;
}

// One box inside a buffer read from the file.
struct Box {
    QByteArray type;
    int64_t at = 0;   // of the box, in the file
    int64_t body = 0; // offset of its body within the buffer
    int64_t end = 0;  // end of the box within the buffer
};

// The boxes directly inside buffer[from, to); `base` is the buffer's offset in
// the file. Stops at the first box that does not fit.
std::vector<Box> children(const QByteArray& buffer, int64_t from, int64_t to, int64_t base)
{
    std::vector<Box> out;
    int64_t at = from;
    while (at + 8 <= to) {
        uint64_t size = u32(buffer.constData() + at);
        int64_t header = 8;
        if (size == 1) {
            if (at + 16 > to)
                break;
            size = u64(buffer.constData() + at + 8);
            header = 16;
        } else if (size == 0) {
            size = uint64_t(to - at);
        }
        if (size < uint64_t(header) || size > uint64_t(to - at))
            break;
        out.push_back({buffer.mid(at + 4, 4), base + at, at + header, at + int64_t(size)});
        at += int64_t(size);
    }
    return out;
}

const Box* find(const std::vector<Box>& boxes, const char* type)
{
    for (const Box& b : boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}

// A full box's version, and whether its body holds `need` bytes.
bool fits(const Box& b, int64_t need)
{
    return b.end - b.body >= need;
}

// The length of an MPEG-4 descriptor, from `at` in `d`; advances `at`.
int64_t descriptorLength(const QByteArray& d, int64_t& at)
{
    int64_t length = 0;
    for (int i = 0; i < 4 && at < d.size(); ++i) {
        const auto b = uint8_t(d.at(at++));
        length = length << 7 | (b & 0x7f);
        if (!(b & 0x80))
            break;
    }
    return length;
}

// The AAC AudioSpecificConfig in an esds box's body: object type, sampling rate
// and channel configuration; false when it is not there or not plain.
bool readAudioSpecificConfig(const QByteArray& esds, int& objectType, int& rate, int& channels)
{
    static constexpr int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    int64_t at = 4; // version and flags
    if (at >= esds.size() || uint8_t(esds.at(at)) != 0x03)
        return false;
    ++at;
    descriptorLength(esds, at);
    if (at + 3 > esds.size())
        return false;
    const auto esFlags = uint8_t(esds.at(at + 2));
    at += 3;
    if (esFlags & 0x80)
        at += 2;
    if ((esFlags & 0x40) && at < esds.size())
        at += 1 + uint8_t(esds.at(at));
    if (esFlags & 0x20)
        at += 2;
    if (at >= esds.size() || uint8_t(esds.at(at)) != 0x04)
        return false;
    ++at;
    descriptorLength(esds, at);
    at += 13; // object type indication, stream type, buffer size, bit rates
    if (at >= esds.size() || uint8_t(esds.at(at)) != 0x05)
        return false;
    ++at;
    const int64_t length = descriptorLength(esds, at);
    if (length < 2 || at + 2 > esds.size())
        return false;
    const int bits = int(uint8_t(esds.at(at))) << 8 | uint8_t(esds.at(at + 1));
    objectType = bits >> 11;
    const int rateIndex = (bits >> 7) & 0xf;
    channels = (bits >> 3) & 0xf;
    if (rateIndex >= int(std::size(rates)))
        return false;
    rate = rates[rateIndex];
    return true;
}

// One sample a fragment lists.
struct Sample {
    int64_t offset = 0; // of its bytes in the file
    uint32_t size = 0;
    uint32_t duration = 0;
    int64_t durationAt = -1; // its own duration field in the file, if it has one
    uint32_t flags = 0;
    int64_t compositionOffset = 0;
};

struct Run {
    int64_t countAt = 0; // where its sample count is in the file
    // The samples whose bytes can lie in the data that follow the fragment;
    // the count says `listed`, which a damaged one puts far past them.
    std::vector<Sample> samples;
    uint32_t listed = 0;
};

struct TrackFragment {
    uint32_t trackId = 0;
    int64_t defaultDurationAt = -1; // the fragment's default duration field, if it has one
    std::optional<int64_t> decodeTime;
    FragmentedMovieLayout::Field decodeTimeAt;
    std::vector<Run> runs;
};

// Reads a moof's index; its samples' bytes lie before `dataEnd`: the end of
// the media box after it when `dataWhole`, else of the file (a crash tore the
// media box, and the samples past the end are dropped). False when it does
// not make sense. Every count is held to what the box that holds it can hold:
// a run listing its samples' fields by what fits in the run, every run by the
// data, where each sample takes a byte at least; so a damaged count costs no
// more memory than the file's own size.
bool readFragment(const QByteArray& moof, int64_t moofAt, int64_t dataEnd, bool dataWhole,
                  FragmentedMovieLayout& layout, uint32_t& sequence, std::vector<TrackFragment>& out)
{
    const std::vector<Box> top = children(moof, 8, moof.size(), moofAt);
    const Box* mfhd = find(top, "mfhd");
    if (!mfhd || !fits(*mfhd, 8))
        return false;
    sequence = u32(moof.constData() + mfhd->body + 4);
    int64_t previousEnd = moofAt;
    bool first = true;
    for (const Box& traf : top) {
        if (traf.type != "traf")
            continue;
        const std::vector<Box> parts = children(moof, traf.body, traf.end, moofAt);
        const Box* tfhd = find(parts, "tfhd");
        if (!tfhd || !fits(*tfhd, 8))
            return false;
        const char* p = moof.constData() + tfhd->body;
        const uint32_t flags = u32(p) & 0xffffff;
        TrackFragment tf;
        tf.trackId = u32(p + 4);
        const FragmentedMovieLayout::Track* track = layout.track(tf.trackId);
        if (!track)
            return false;
        int64_t at = 8;
        // Where the fragment's data begin: said, or the moof itself, or (for a
        // traf after the first) where the data of the one before end.
        int64_t base = first || (flags & 0x20000) ? moofAt : previousEnd;
        first = false;
        const auto take = [&](int64_t n) {
            const int64_t here = at;
            at += n;
            return here;
        };
        if (!fits(*tfhd, 8 + ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0) + ((flags & 0x8) ? 4 : 0)
                             + ((flags & 0x10) ? 4 : 0) + ((flags & 0x20) ? 4 : 0)))
            return false;
        if (flags & 0x1)
            base = int64_t(u64(p + take(8)));
        if (flags & 0x2)
            take(4);
        if (flags & 0x8)
            tf.defaultDurationAt = moofAt + tfhd->body + at;
        const uint32_t defaultDuration = (flags & 0x8) ? u32(p + take(4)) : track->defaultDuration;
        const uint32_t defaultSize = (flags & 0x10) ? u32(p + take(4)) : track->defaultSize;
        const uint32_t defaultFlags = (flags & 0x20) ? u32(p + take(4)) : track->defaultFlags;
        if (const Box* tfdt = find(parts, "tfdt"); tfdt && fits(*tfdt, 8)) {
            const char* t = moof.constData() + tfdt->body;
            const int size = t[0] == 1 && fits(*tfdt, 12) ? 8 : 4;
            tf.decodeTime = size == 8 ? int64_t(u64(t + 4)) : int64_t(u32(t + 4));
            tf.decodeTimeAt = {moofAt + tfdt->body + 4, size};
        }
        int64_t next = base;
        for (const Box& trun : parts) {
            if (trun.type != "trun")
                continue;
            if (!fits(trun, 8))
                return false;
            const char* r = moof.constData() + trun.body;
            const uint8_t version = uint8_t(r[0]);
            const uint32_t runFlags = u32(r) & 0xffffff;
            const uint32_t count = u32(r + 4);
            int64_t pos = 8;
            if (runFlags & 0x1) {
                if (!fits(trun, pos + 4))
                    return false;
                next = base + int32_t(u32(r + pos));
                pos += 4;
            }
            std::optional<uint32_t> firstFlags;
            if (runFlags & 0x4) {
                if (!fits(trun, pos + 4))
                    return false;
                firstFlags = u32(r + pos);
                pos += 4;
            }
            const int64_t perSample = ((runFlags & 0x100) ? 4 : 0) + ((runFlags & 0x200) ? 4 : 0)
                                      + ((runFlags & 0x400) ? 4 : 0) + ((runFlags & 0x800) ? 4 : 0);
            if (!fits(trun, pos + perSample * int64_t(count)))
                return false;
            // Samples without a byte: no muxer lists such, a damaged index does.
            if (!(runFlags & 0x200) && defaultSize == 0 && count > 0)
                return false;
            Run run;
            run.countAt = moofAt + trun.body + 4;
            run.listed = count;
            int64_t reach = next; // each sample a byte at least
            for (uint32_t i = 0; i < count; ++i) {
                // Past the data: dropped as a torn fragment's are.
                if (reach >= dataEnd)
                    break;
                Sample s;
                if (runFlags & 0x100)
                    s.durationAt = moofAt + trun.body + pos;
                s.duration = (runFlags & 0x100) ? u32(r + std::exchange(pos, pos + 4)) : defaultDuration;
                s.size = (runFlags & 0x200) ? u32(r + std::exchange(pos, pos + 4)) : defaultSize;
                s.flags = (runFlags & 0x400) ? u32(r + std::exchange(pos, pos + 4))
                                             : (i == 0 && firstFlags ? *firstFlags : defaultFlags);
                if (runFlags & 0x800) {
                    const uint32_t cto = u32(r + std::exchange(pos, pos + 4));
                    s.compositionOffset = version ? int64_t(int32_t(cto)) : int64_t(cto);
                }
                s.offset = next;
                next += s.size;
                reach = std::max(reach + 1, next);
                run.samples.push_back(s);
            }
            // Samples past the end of a whole media box: a damaged count. (A
            // run a mend emptied may still point past it.)
            if (dataWhole && count > 0 && (run.samples.size() < count || next > dataEnd))
                return false;
            tf.runs.push_back(std::move(run));
        }
        previousEnd = next;
        out.push_back(std::move(tf));
    }
    return true;
}

} // namespace

FragmentedMovieLayout::Track* FragmentedMovieLayout::track(uint32_t id)
{
    for (Track& t : tracks)
        if (t.id == id)
            return &t;
    return nullptr;
}

const FragmentedMovieLayout::Track* FragmentedMovieLayout::firstOf(const char* handler) const
{
    for (const Track& t : tracks)
        if (t.handler == handler)
            return &t;
    return nullptr;
}

int64_t FragmentedMovieLayout::movieDuration() const
{
    int64_t longest = 0;
    for (const Track& t : tracks) {
        if (!t.timescale)
            continue;
        // Rounded up, so the movie never ends before any of its tracks.
        const __int128 scaled = (__int128(t.end) * movieTimescale + t.timescale - 1) / t.timescale;
        longest = std::max(longest, int64_t(scaled));
    }
    return longest;
}

QByteArray FragmentedMovieLayout::be32(uint64_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (24 - 8 * i)) & 0xff);
    return b;
}

QByteArray FragmentedMovieLayout::be64(uint64_t v)
{
    return be32(v >> 32) + be32(v & 0xffffffffu);
}

QByteArray FragmentedMovieLayout::box(const char* type, const QByteArray& body)
{
    return be32(uint64_t(body.size()) + 8) + QByteArray(type, 4) + body;
}

QByteArray FragmentedMovieLayout::fullBox(const char* type, uint8_t version, uint32_t flags, const QByteArray& body)
{
    return box(type, be32(uint64_t(version) << 24 | (flags & 0xffffff)) + body);
}

std::optional<FragmentedMovieLayout> FragmentedMovieLayout::read(int fd, QString* why)
{
    const auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    struct stat st{};
    if (::fstat(fd, &st) != 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    FragmentedMovieLayout layout;
    layout.fileSize = int64_t(st.st_size);
    const int64_t fileSize = layout.fileSize;

    bool sawMovieHeader = false;
    // The fragment read last, whose data the next box should hold.
    struct Pending {
        int64_t moofAt = 0;
        uint32_t sequence = 0;
        std::vector<TrackFragment> trafs;
    };
    std::optional<Pending> pending;
    std::vector<Patch> salvage;
    int64_t dropped = 0;

    // Takes the pending fragment's samples whose bytes lie before `dataEnd`;
    // cuts the run counts of the others.
    const auto commit = [&](int64_t dataEnd) {
        if (!pending)
            return;
        uint32_t trafNumber = 0;
        for (const TrackFragment& tf : pending->trafs) {
            ++trafNumber;
            Track* track = layout.track(tf.trackId);
            int64_t time = tf.decodeTime.value_or(track->end);
            bool indexed = false;
            uint32_t runNumber = 0;
            const Sample* last = nullptr;
            int64_t lastStart = 0;
            int64_t keptInTraf = 0;
            for (const Run& run : tf.runs) {
                ++runNumber;
                uint32_t kept = 0;
                Track::SampleRun listed{run.countAt, time, {}, runNumber == 1 ? tf.decodeTimeAt : Field{}};
                for (const Sample& s : run.samples) {
                    if (s.offset < 0 || s.offset + int64_t(s.size) > dataEnd)
                        break;
                    if (!indexed && !(s.flags & kNonSyncSample)) {
                        track->index.push_back({time + s.compositionOffset, pending->moofAt, trafNumber, runNumber,
                                                kept + 1});
                        indexed = true;
                    }
                    last = &s;
                    lastStart = time;
                    listed.durations.push_back(s.duration);
                    time += s.duration;
                    ++kept;
                }
                track->samples += kept;
                keptInTraf += kept;
                if (kept < run.listed) {
                    dropped += int64_t(run.listed - kept);
                    salvage.push_back({run.countAt, be32(kept)});
                }
                track->runs.push_back(std::move(listed));
            }
            if (last) {
                // The last sample's duration can change alone where it has its
                // own field, or where the fragment's default is for it alone.
                track->lastStart = lastStart;
                track->lastDuration = {};
                if (last->durationAt >= 0)
                    track->lastDuration = {last->durationAt, 4};
                else if (keptInTraf == 1 && tf.defaultDurationAt >= 0)
                    track->lastDuration = {tf.defaultDurationAt, 4};
            }
            track->end = std::max(track->end, time);
        }
        layout.lastSequence = std::max(layout.lastSequence, pending->sequence);
        ++layout.fragments;
        pending.reset();
    };
    // Makes [at, end of file) one box the players pass over, its bytes kept.
    const auto tornFrom = [&](int64_t at) {
        TornEnd torn;
        torn.at = at;
        if (fileSize - at < 8)
            torn.extendTo = at + 8;
        const int64_t size = std::max<int64_t>(8, fileSize - at);
        if (size > int64_t(UINT32_MAX)) {
            torn.patches.push_back({at, be32(1) + QByteArray("free", 4) + be64(uint64_t(size))});
        } else {
            torn.patches.push_back({at, be32(uint64_t(size)) + QByteArray("free", 4)});
        }
        return torn;
    };

    // Where the run of free boxes that the file may end with begins: room its
    // writer kept past the movie (DiskRoom).
    int64_t freeFrom = -1;
    // Nothing but zeros from `at` to the end, after the movie's header: the
    // room, or blocks a crash left unwritten, which hold nothing either.
    const auto roomFrom = [&](int64_t at) {
        if (!sawMovieHeader || !zerosFrom(fd, at, fileSize))
            return false;
        layout.roomAt = freeFrom >= 0 ? freeFrom : at;
        return true;
    };

    int64_t at = 0;
    while (at < fileSize) {
        if (fileSize - at < 8 && roomFrom(at)) {
            commit(at);
            break;
        }
        if (fileSize - at < 8) {
            commit(at);
            layout.torn = tornFrom(at);
            break;
        }
        char head[16];
        const int64_t headBytes = std::min<int64_t>(16, fileSize - at);
        if (!readAt(fd, at, head, headBytes))
            return refuse(QStringLiteral("cannot read the file"));
        const QByteArray type(head + 4, 4);
        uint64_t size = u32(head);
        int64_t header = 8;
        bool toEnd = false;
        if (size == 1) {
            if (headBytes < 16) {
                commit(at);
                layout.torn = tornFrom(at);
                break;
            }
            size = u64(head + 8);
            header = 16;
        } else if (size == 0) {
            if (u32(head + 4) == 0 && roomFrom(at)) {
                commit(at);
                break;
            }
            size = uint64_t(fileSize - at);
            toEnd = true;
        }
        const bool known = type == "ftyp" || type == "moov" || type == "moof" || type == "mdat" || type == "mfra"
                           || type == "free" || type == "skip" || type == "wide" || type == "uuid" || type == "styp"
                           || type == "sidx" || type == "udta" || type == "meta" || type == "prft";
        // Zeros where a crash left blocks the data never reached, a box that
        // runs past the end, or one whose size makes no sense: the end is torn.
        if (!known || size < uint64_t(header) || size > uint64_t(fileSize - at)) {
            if (!sawMovieHeader)
                return refuse(QStringLiteral("not a QuickTime movie"));
            if (type == "mdat" && size >= uint64_t(header) && pending) {
                // The index of the last fragment arrived whole, its data in part:
                // the samples that are all there stay, and the media box ends
                // where the file does.
                commit(fileSize);
                TornEnd torn;
                torn.at = at;
                torn.fragmentSalvaged = true;
                if (header == 16)
                    torn.patches.push_back({at + 8, be64(uint64_t(fileSize - at))});
                else if (fileSize - at <= int64_t(UINT32_MAX))
                    torn.patches.push_back({at, be32(uint64_t(fileSize - at))});
                else
                    return refuse(QStringLiteral("a torn media box too large to mend in place"));
                layout.torn = std::move(torn);
            } else {
                commit(at);
                layout.torn = tornFrom(at);
            }
            break;
        }
        if (toEnd) {
            // A free box "to the end of the file" is what an interrupted finish
            // leaves, over what it was adding: room for the next.
            if (type == "free" && sawMovieHeader) {
                commit(at);
                layout.roomAt = freeFrom >= 0 ? freeFrom : at;
                break;
            }
            // Any other is given its size, so something can follow it.
            if (type == "skip" || !sawMovieHeader) {
                if (!sawMovieHeader)
                    return refuse(QStringLiteral("not a fragmented movie"));
                commit(at);
                layout.torn = tornFrom(at);
                break;
            }
            if (header == 8 && size <= UINT32_MAX)
                {
                layout.torn.emplace();
                layout.torn->at = at;
                layout.torn->patches.push_back({at, be32(size)});
            }
            else
                return refuse(QStringLiteral("a box to the end of the file too large to mend in place"));
        }

        if (type != "free")
            freeFrom = -1;
        else if (freeFrom < 0)
            freeFrom = at;

        if (type == "moov") {
            if (int64_t(size) > kMaxHeaderBytes)
                return refuse(QStringLiteral("a movie header too large"));
            QByteArray moov(qsizetype(size), '\0');
            if (!readAt(fd, at, moov.data(), int64_t(size)))
                return refuse(QStringLiteral("cannot read the movie header"));
            const std::vector<Box> parts = children(moov, header, moov.size(), at);
            const Box* mvhd = find(parts, "mvhd");
            const Box* mvex = find(parts, "mvex");
            if (!mvhd || !mvex || !fits(*mvhd, 20))
                return refuse(QStringLiteral("not a fragmented movie"));
            const char* m = moov.constData() + mvhd->body;
            if (m[0] == 1 && fits(*mvhd, 32)) {
                layout.movieTimescale = u32(m + 20);
                layout.mvhdDuration = {at + mvhd->body + 24, 8};
            } else {
                layout.movieTimescale = u32(m + 12);
                layout.mvhdDuration = {at + mvhd->body + 16, 4};
            }
            for (const Box& trak : parts) {
                if (trak.type != "trak")
                    continue;
                Track t;
                const std::vector<Box> tparts = children(moov, trak.body, trak.end, at);
                const Box* tkhd = find(tparts, "tkhd");
                const Box* mdia = find(tparts, "mdia");
                if (!tkhd || !mdia || !fits(*tkhd, 24))
                    return refuse(QStringLiteral("a track without its header"));
                const char* k = moov.constData() + tkhd->body;
                if (k[0] == 1 && fits(*tkhd, 36)) {
                    t.id = u32(k + 20);
                    t.tkhdDuration = {at + tkhd->body + 28, 8};
                } else {
                    t.id = u32(k + 12);
                    t.tkhdDuration = {at + tkhd->body + 20, 4};
                }
                const std::vector<Box> mparts = children(moov, mdia->body, mdia->end, at);
                const Box* mdhd = find(mparts, "mdhd");
                const Box* hdlr = find(mparts, "hdlr");
                if (!mdhd || !hdlr || !fits(*mdhd, 20) || !fits(*hdlr, 12))
                    return refuse(QStringLiteral("a track without its media header"));
                const char* h = moov.constData() + mdhd->body;
                if (h[0] == 1 && fits(*mdhd, 32)) {
                    t.timescale = u32(h + 20);
                    t.mdhdDuration = {at + mdhd->body + 24, 8};
                } else {
                    t.timescale = u32(h + 12);
                    t.mdhdDuration = {at + mdhd->body + 16, 4};
                }
                t.handler = moov.mid(hdlr->body + 8, 4);
                if (t.handler == "soun") {
                    const int64_t esds = moov.indexOf("esds", mdia->body);
                    if (esds >= 4 && esds < mdia->end) {
                        const int64_t boxSize = u32(moov.constData() + esds - 4);
                        int objectType = 0, rate = 0, channels = 0;
                        if (boxSize >= 12 && esds - 4 + boxSize <= mdia->end
                            && readAudioSpecificConfig(moov.mid(esds + 4, boxSize - 8), objectType, rate, channels)
                            && objectType == 2 && (channels == 1 || channels == 2)) {
                            t.aacChannels = channels;
                            t.aacRate = rate;
                        }
                    }
                }
                layout.tracks.push_back(t);
            }
            for (const Box& b : children(moov, mvex->body, mvex->end, at)) {
                if (b.type == "mehd" && fits(b, 8)) {
                    const bool wide = moov.at(b.body) == 1 && fits(b, 12);
                    layout.mehdDuration = {at + b.body + 4, wide ? 8 : 4};
                } else if (b.type == "trex" && fits(b, 24)) {
                    const char* x = moov.constData() + b.body;
                    if (Track* t = layout.track(u32(x + 4))) {
                        t->defaultDuration = u32(x + 12);
                        t->defaultSize = u32(x + 16);
                        t->defaultFlags = u32(x + 20);
                    }
                }
            }
            if (layout.tracks.empty() || !layout.movieTimescale)
                return refuse(QStringLiteral("a movie without tracks"));
            sawMovieHeader = true;
        } else if (type == "moof") {
            if (!sawMovieHeader)
                return refuse(QStringLiteral("a fragment before the movie header"));
            if (int64_t(size) > kMaxHeaderBytes)
                return refuse(QStringLiteral("a fragment index too large"));
            commit(at);
            QByteArray moof(qsizetype(size), '\0');
            if (!readAt(fd, at, moof.data(), int64_t(size)))
                return refuse(QStringLiteral("cannot read a fragment"));
            Pending p;
            p.moofAt = at;
            // Its samples' bytes lie in the media box after it, or before the file's end.
            int64_t dataEnd = fileSize;
            bool dataWhole = false;
            if (char next[8]; at + int64_t(size) + 8 <= fileSize && readAt(fd, at + int64_t(size), next, 8)
                              && QByteArray(next + 4, 4) == "mdat" && u32(next) >= 8) {
                dataWhole = at + int64_t(size) + int64_t(u32(next)) <= fileSize;
                dataEnd = std::min<int64_t>(fileSize, at + int64_t(size) + u32(next));
            }
            if (!readFragment(moof, at, dataEnd, dataWhole, layout, p.sequence, p.trafs)) {
                // Damaged: the whole fragments before it stay, and from it
                // on the file is passed over, as a torn end is.
                layout.torn = tornFrom(at);
                layout.torn->damaged = true;
                break;
            }
            pending = std::move(p);
        } else if (type == "mdat") {
            commit(at + int64_t(size));
        } else {
            commit(at);
            if (type == "mfra" && at + int64_t(size) == fileSize)
                layout.indexed = true;
        }
        at += int64_t(size);
    }
    if (!sawMovieHeader)
        return refuse(QStringLiteral("no movie header"));
    commit(fileSize);
    if (!salvage.empty()) {
        if (!layout.torn) {
            layout.torn.emplace();
            layout.torn->at = fileSize;
        }
        layout.torn->samplesDropped = dropped;
        layout.torn->fragmentSalvaged = true;
        layout.torn->patches.insert(layout.torn->patches.begin(), salvage.begin(), salvage.end());
    }
    if (!layout.torn && layout.roomAt < 0 && freeFrom >= 0 && at == fileSize)
        layout.roomAt = freeFrom;
    if (layout.torn)
        layout.roomAt = -1;
    layout.appendAt = layout.torn ? std::max(fileSize, layout.torn->extendTo) : layout.roomAt >= 0 ? layout.roomAt : at;
    if (layout.torn)
        layout.indexed = false;
    return layout;
}

} // namespace corvessa
