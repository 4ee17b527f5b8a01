#include "platform/core/FragmentedMovieFinisher.h"

#include "platform/core/FragmentedMovieLayout.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <unistd.h>

namespace corvessa {

namespace {

using Layout = FragmentedMovieLayout;

// A crash leaves the sound at most a second or two behind the picture; a
// longer gap is no such end (a sound track that stopped long before) and is
// not filled.
constexpr double kMaxSilenceSeconds = 5.0;

// The last picture is held for as long as the sound runs on, often under a
// second, at most the seconds of a still screen. Each sample of it costs a
// run of 28 bytes in the fragment's header: up to 10 s of 60 fps go in samples
// of a frame interval, a longer stretch in longer ones.
constexpr int64_t kMaxRepeatedPictures = 600;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The finish's writes to the file, each with what it replaced, so that a
// failure can put the file back as it was.
class Edits {
public:
    Edits(int fd, int64_t size, bool durable) : m_fd(fd), m_originalSize(size), m_size(size), m_durable(durable) {}

    int error() const { return m_error; }
    bool changed() const { return m_changed; }
    // Something was added.
    bool appended() const { return m_appended; }

    // Writes `bytes` at `at` unless they are there already.
    bool patch(int64_t at, const QByteArray& bytes)
    {
        QByteArray old(bytes.size(), '\0');
        const int64_t present = std::clamp<int64_t>(m_originalSize - at, 0, bytes.size());
        if (present > 0 && !readAt(at, old.data(), present))
            return false;
        if (present == bytes.size() && old == bytes)
            return true;
        m_undo.push_back({at, old.left(present)});
        return writeAt(at, bytes);
    }

    // Adds `bytes`, whole boxes, at `at` (the end of the file, or the room its
    // writer kept), so that a crash half-way leaves only a box that players
    // pass over: first all of it under a "free" header that runs to the end of
    // the file, the room it does not need given back, then the real header.
    // Where it fails, the room stays (as that free box) for what is tried next.
    bool append(int64_t at, const QByteArray& bytes)
    {
        const QByteArray cover = Layout::be32(0) + QByteArray("free", 4);
        const int64_t before = m_size;
        const int64_t end = at + bytes.size();
        if (at + 8 <= m_originalSize) {
            // Over the room: its header is put back by an undo.
            QByteArray old(8, '\0');
            if (!readAt(at, old.data(), old.size()))
                return false;
            m_undo.push_back({at, old});
        }
        if (!writeAt(at, cover + bytes.mid(8)) || (end < m_size && !truncate(end)) || !sync()
            || !writeAt(at, bytes.left(8)) || !sync()) {
            const int failed = m_error;
            truncate(std::max(at, before));
            m_error = failed;
            return false;
        }
        m_appended = true;
        return true;
    }

    // Lets the disk have back what lies past `at`, which holds nothing.
    void giveBackFrom(int64_t at)
    {
        if (at < m_size && ::ftruncate(m_fd, off_t(at)) == 0) {
            m_size = at;
            m_changed = true;
        }
    }

    bool extendTo(int64_t size)
    {
        return truncate(size);
    }

    bool sync()
    {
        if (m_durable && ::fdatasync(m_fd) != 0 && errno != EINVAL) {
            m_error = errno;
            return false;
        }
        return true;
    }

    // Puts back every byte written and the file's length.
    void undo()
    {
        for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it)
            (void)writeAt(it->first, it->second);
        (void)::ftruncate(m_fd, off_t(m_originalSize));
        m_size = m_originalSize;
        (void)sync();
        m_undo.clear();
    }

private:
    bool readAt(int64_t at, char* out, int64_t n)
    {
        int64_t got = 0;
        while (got < n) {
            const ssize_t r = ::pread(m_fd, out + got, size_t(n - got), off_t(at + got));
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                m_error = r < 0 ? errno : EIO;
                return false;
            }
            got += r;
        }
        return true;
    }

    bool writeAt(int64_t at, const QByteArray& bytes)
    {
        int64_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = ::pwrite(m_fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(at + done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                m_error = w < 0 ? errno : EIO;
                return false;
            }
            done += w;
            m_changed = true;
        }
        m_size = std::max(m_size, at + done);
        return true;
    }

    bool truncate(int64_t size)
    {
        if (::ftruncate(m_fd, off_t(size)) != 0) {
            m_error = errno;
            return false;
        }
        m_size = size;
        m_changed = true;
        return true;
    }

    int m_fd;
    int64_t m_originalSize;
    int64_t m_size; // the file's length now
    bool m_durable;
    bool m_appended = false;
    int m_error = 0;
    bool m_changed = false;
    std::vector<std::pair<int64_t, QByteArray>> m_undo;
};

// A fragment of silence for `track` from its end: `frames` AAC frames. Its
// index point is added to the track.
QByteArray silenceFragment(Layout::Track& track, uint32_t sequence, int64_t at, int64_t frames, uint32_t frameDuration)
{
    const QByteArray frame = FragmentedMovieFinisher::silentAacFrame(track.aacChannels);
    QByteArray sizes;
    QByteArray data;
    for (int64_t i = 0; i < frames; ++i) {
        sizes += Layout::be32(uint64_t(frame.size()));
        data += frame;
    }
    // Each frame stands alone (sample_depends_on = 2).
    constexpr uint32_t syncSample = 0x02000000;
    const QByteArray tfhd = Layout::fullBox("tfhd", 0, 0x20000 | 0x8 | 0x20,
                                            Layout::be32(track.id) + Layout::be32(frameDuration) + Layout::be32(syncSample));
    const QByteArray tfdt = Layout::fullBox("tfdt", 1, 0, Layout::be64(uint64_t(track.end)));
    const auto moofWith = [&](uint32_t dataOffset) {
        const QByteArray trun =
            Layout::fullBox("trun", 0, 0x1 | 0x200, Layout::be32(uint64_t(frames)) + Layout::be32(dataOffset) + sizes);
        return Layout::box("moof", Layout::fullBox("mfhd", 0, 0, Layout::be32(sequence))
                                       + Layout::box("traf", tfhd + tfdt + trun));
    };
    // The data follow the moof and the mdat's header; the offset counts from the moof.
    const QByteArray moof = moofWith(uint32_t(moofWith(0).size() + 8));
    track.index.push_back({track.end, at, 1, 1, 1});
    track.end += frames * frameDuration;
    track.samples += frames;
    return moof + Layout::box("mdat", data);
}

// The picture track's frame interval: the recording's where it is known,
// else its shortest sample (a screen that did not change gives longer ones),
// not under 1/120 s.
int64_t frameInterval(const Layout::Track& track, MediaTime recorded)
{
    if (recorded.isValid() && recorded > MediaTime::zero() && track.timescale <= uint32_t(INT32_MAX)) {
        if (const int64_t ticks = recorded.convertScale(int32_t(track.timescale)).value(); ticks > 0)
            return ticks;
    }
    int64_t shortest = 0;
    for (const Layout::Track::SampleRun& run : track.runs) {
        for (const uint32_t d : run.durations) {
            if (d > 0 && (shortest == 0 || d < shortest))
                shortest = d;
        }
    }
    const int64_t floor = std::max<int64_t>(1, track.timescale / 120);
    return shortest > 0 ? std::max(shortest, floor) : std::max<int64_t>(1, track.timescale / 30);
}

// When the samples that hold the last picture of `track` start, for a
// stretch to `until` (its timescale): on the picture's grid, a frame interval
// apart from `lastStart` on (a whole number of intervals apart where the
// stretch is long), none before `earliest`, but for the last, which lasts one
// interval and so ends with the stretch for readers that give a fragmented
// movie's last sample one interval whatever it lasts; it stands at least half
// an interval after the one before, so that a conversion to the frame rate
// keeps every one of them in order. Empty where the stretch holds none.
std::vector<int64_t> heldSampleTimes(int64_t lastStart, int64_t earliest, int64_t until, int64_t interval)
{
    const int64_t last = std::max(until - interval, earliest);
    if (last >= until)
        return {};
    const int64_t stretch = until - lastStart;
    const int64_t step = interval * std::max<int64_t>(1, (stretch + interval * kMaxRepeatedPictures - 1)
                                                            / (interval * kMaxRepeatedPictures));
    std::vector<int64_t> times;
    for (int64_t t = lastStart + step; t <= last - interval / 2; t += step) {
        if (t >= earliest)
            times.push_back(t);
    }
    times.push_back(last);
    return times;
}

// A fragment for the picture `track` of the last picture again at `times`,
// the last lasting to `until`, each a run of its own reading the one copy of
// `picture`, a sync sample, that the fragment holds. Its index point is added
// to the track.
QByteArray repeatFragment(Layout::Track& track, uint32_t sequence, int64_t at, const std::vector<int64_t>& times,
                          int64_t until, const QByteArray& picture)
{
    // Each stands alone (sample_depends_on = 2).
    constexpr uint32_t syncSample = 0x02000000;
    const QByteArray tfhd = Layout::fullBox("tfhd", 0, 0x20000 | 0x20, Layout::be32(track.id) + Layout::be32(syncSample));
    const QByteArray tfdt = Layout::fullBox("tfdt", 1, 0, Layout::be64(uint64_t(times.front())));
    const auto moofWith = [&](uint32_t dataOffset) {
        QByteArray runs;
        for (size_t i = 0; i < times.size(); ++i) {
            const int64_t duration = (i + 1 < times.size() ? times[i + 1] : until) - times[i];
            runs += Layout::fullBox("trun", 0, 0x1 | 0x100 | 0x200,
                                    Layout::be32(1) + Layout::be32(dataOffset) + Layout::be32(uint64_t(duration))
                                        + Layout::be32(uint64_t(picture.size())));
        }
        return Layout::box("moof", Layout::fullBox("mfhd", 0, 0, Layout::be32(sequence))
                                       + Layout::box("traf", tfhd + tfdt + runs));
    };
    const QByteArray moof = moofWith(uint32_t(moofWith(0).size() + 8));
    track.index.push_back({times.front(), at, 1, 1, 1});
    track.end = until;
    track.samples += int64_t(times.size());
    return moof + Layout::box("mdat", picture);
}

// The fragment index: for each track, where a player can start in each fragment.
QByteArray fragmentIndex(const Layout& layout)
{
    QByteArray tfras;
    for (const Layout::Track& t : layout.tracks) {
        if (t.index.empty())
            continue;
        QByteArray body = Layout::be32(t.id) + Layout::be32(0x3f) + Layout::be32(t.index.size());
        for (const Layout::IndexPoint& p : t.index) {
            body += Layout::be64(uint64_t(std::max<int64_t>(0, p.time))) + Layout::be64(uint64_t(p.moofAt))
                    + Layout::be32(p.traf) + Layout::be32(p.trun) + Layout::be32(p.sample);
        }
        tfras += Layout::fullBox("tfra", 1, 0, body);
    }
    const int64_t size = 8 + tfras.size() + 16;
    return Layout::box("mfra", tfras + Layout::fullBox("mfro", 0, 0, Layout::be32(uint64_t(size))));
}

// The value in a field of `size` bytes, or none when it does not fit.
std::optional<QByteArray> fieldValue(const Layout::Field& field, int64_t value)
{
    if (!field.exists() || value < 0)
        return std::nullopt;
    if (field.size == 8)
        return Layout::be64(uint64_t(value));
    if (value > int64_t(UINT32_MAX))
        return std::nullopt;
    return Layout::be32(uint64_t(value));
}

int64_t rescaleUp(int64_t value, uint32_t from, uint32_t to)
{
    return from ? int64_t((__int128(value) * to + from - 1) / from) : 0;
}

// Lists `sound` only up to `end` (its timescale): each run past it keeps its
// samples that start before it; their bytes stay where they are. A fragment
// left with no sound starts where the sound now ends, as readers take its
// start for the track's end. Records the patches in `patches`.
void listSoundUpTo(Layout::Track& sound, int64_t end, std::vector<Layout::Patch>& patches)
{
    std::vector<Layout::Field> emptied;
    for (auto run = sound.runs.rbegin(); run != sound.runs.rend(); ++run) {
        int64_t t = run->start;
        size_t keep = 0;
        while (keep < run->durations.size() && t < end)
            t += run->durations[keep++];
        if (keep == run->durations.size())
            break; // this run, and those before it, end before the picture does
        patches.push_back({run->countAt, Layout::be32(keep)});
        sound.samples -= int64_t(run->durations.size() - keep);
        run->durations.resize(keep);
        if (keep == 0 && run->decodeTimeAt.exists())
            emptied.push_back(run->decodeTimeAt);
    }
    sound.end = 0;
    for (const Layout::Track::SampleRun& run : sound.runs) {
        int64_t t = run.start;
        for (const uint32_t d : run.durations)
            t += d;
        if (!run.durations.empty())
            sound.end = std::max(sound.end, t);
    }
    std::erase_if(sound.index, [&](const Layout::IndexPoint& p) { return p.time >= sound.end; });
    for (const Layout::Field& at : emptied)
        patches.push_back({at.at, at.size == 8 ? Layout::be64(uint64_t(sound.end)) : Layout::be32(uint64_t(sound.end))});
}

} // namespace

QByteArray FragmentedMovieFinisher::silentAacFrame(int channels)
{
    // A raw AAC-LC data block with no spectral data: a channel element whose
    // long window has no scale factor bands (max_sfb 0), then the end element.
    // Stereo: CPE, tag 0, common window, ics_info, no M/S, two channel streams
    // (global gain, no pulse, TNS or gain control), END.
    if (channels == 2)
        return QByteArray::fromHex("21000000001c");
    // Mono: SCE, tag 0, global gain, ics_info, no pulse, TNS or gain control, END.
    if (channels == 1)
        return QByteArray::fromHex("00000007");
    return {};
}

QByteArray FragmentedMovieFinisher::withRoomForLength(const QByteArray& header)
{
    // ftyp, then moov holding mvex: the mehd goes first in mvex.
    qsizetype at = 0;
    while (at + 8 <= header.size()) {
        const uint32_t size = uint32_t(uint8_t(header[at])) << 24 | uint32_t(uint8_t(header[at + 1])) << 16
                              | uint32_t(uint8_t(header[at + 2])) << 8 | uint8_t(header[at + 3]);
        if (size < 8 || at + qsizetype(size) > header.size())
            return header;
        if (header.mid(at + 4, 4) == "moov") {
            const qsizetype moovAt = at;
            qsizetype child = at + 8;
            while (child + 8 <= moovAt + qsizetype(size)) {
                const auto childSize = qsizetype(uint32_t(uint8_t(header[child])) << 24 | uint32_t(uint8_t(header[child + 1])) << 16
                                                 | uint32_t(uint8_t(header[child + 2])) << 8 | uint8_t(header[child + 3]));
                if (childSize < 8 || child + childSize > moovAt + qsizetype(size))
                    return header;
                if (header.mid(child + 4, 4) == "mvex") {
                    if (header.indexOf("mehd", child + 8) >= 0 && header.indexOf("mehd", child + 8) < child + childSize)
                        return header;
                    const QByteArray mehd = Layout::fullBox("mehd", 1, 0, Layout::be64(0));
                    QByteArray out = header;
                    out.insert(child + 8, mehd);
                    out.replace(child, 4, Layout::be32(uint64_t(childSize + mehd.size())));
                    out.replace(moovAt, 4, Layout::be32(uint64_t(size) + uint64_t(mehd.size())));
                    return out;
                }
                child += childSize;
            }
            return header;
        }
        at += qsizetype(size);
    }
    return header;
}

FragmentedMovieFinisher::Result FragmentedMovieFinisher::finish(int fd, Options options)
{
    Result result;
    QString why;
    std::optional<Layout> layout = Layout::read(fd, &why);
    if (!layout) {
        result.error = why;
        return result;
    }
    Edits edits(fd, layout->fileSize, options.durable);
    const auto measure = [&] {
        result.seconds = layout->movieTimescale ? double(layout->movieDuration()) / layout->movieTimescale : 0;
        result.hasSamples = std::any_of(layout->tracks.begin(), layout->tracks.end(), [](const Layout::Track& t) {
            return (t.isVideo() || t.isSound()) && t.samples > 0;
        });
    };
    measure();
    const auto failed = [&](const QString& what) {
        result.error = what + QStringLiteral(": ") + systemError(edits.error() ? edits.error() : EIO);
        edits.undo();
        result.changed = false;
        return result;
    };

    // A torn end made whole, every byte of it kept.
    if (layout->torn) {
        const Layout::TornEnd& torn = *layout->torn;
        if (torn.extendTo > 0 && !edits.extendTo(torn.extendTo))
            return failed(QStringLiteral("cannot mend the torn end"));
        for (const Layout::Patch& p : torn.patches) {
            if (!edits.patch(p.at, p.bytes))
                return failed(QStringLiteral("cannot mend the torn end"));
        }
        if (!edits.sync())
            return failed(QStringLiteral("cannot mend the torn end"));
        result.mended = true;
        result.samplesDropped = torn.samplesDropped;
        result.damagedFragment = torn.damaged;
    }

    // Sound that runs on past the picture: the last picture is held until the
    // sound ends (made again, else lasting longer), or the sound is listed up
    // to the picture's end. A last picture that lasts longer than a frame
    // interval is cut to one and made again from there on. A movie that ends
    // with its index was finished by its writer and is left so.
    const Layout::Track* video = layout->firstOf("vide");
    const Layout::Track* sound = layout->firstOf("soun");
    // What goes after the last fragment, before the index (the last picture
    // again, or silence), and the movie with it.
    QByteArray added;
    std::optional<Layout> extended;
    // Where the last picture made again cannot be added, it lasts instead:
    // the patch of its duration, its track and its end then.
    struct Hold {
        Layout::Patch patch;
        uint32_t track = 0;
        int64_t end = 0;
    };
    std::optional<Hold> holdInstead;
    // The last picture cut to one interval, the copies after it.
    std::optional<Layout::Patch> cutLast;
    if (!layout->indexed && video && video->samples > 0 && video->timescale) {
        Layout::Track& picture = *layout->track(video->id);
        int64_t until = picture.end;
        if (options.holdPictureUntil.isValid() && picture.timescale <= uint32_t(INT32_MAX))
            until = std::max(until, options.holdPictureUntil.convertScale(int32_t(picture.timescale)).value());
        const bool soundRunsOn = options.endTogether && sound && sound->samples > 0 && sound->timescale
                                 && sound->seconds() - double(until) / picture.timescale
                                        > (sound->aacRate > 0 ? 1024.0 / sound->aacRate : 0.025);
        if (soundRunsOn)
            until = std::max(until, rescaleUp(sound->end, sound->timescale, picture.timescale));
        const int64_t interval = frameInterval(picture, options.frameInterval);
        const int64_t held = until - picture.lastStart;
        const bool ownDuration = picture.lastDuration.exists() && held > 0 && held <= int64_t(UINT32_MAX);
        // Where its duration is its own, the last picture lasts until the
        // first copy, at least half an interval; else the copies follow it.
        const int64_t earliest = ownDuration ? picture.lastStart + interval / 2 : picture.end;
        const std::vector<int64_t> times =
            ownDuration && held < interval * 3 / 2 ? std::vector<int64_t>{}
                                                   : heldSampleTimes(picture.lastStart, earliest, until, interval);
        std::vector<Layout::Patch> patches;
        const QByteArray last = !times.empty() && options.lastPictureAgain ? options.lastPictureAgain() : QByteArray();
        if (!last.isEmpty()) {
            extended = *layout;
            Layout::Track& again = *extended->track(picture.id);
            added = repeatFragment(again, ++extended->lastSequence, layout->appendAt, times, until, last);
            result.repeatedPictures = again.samples - picture.samples;
            result.heldSeconds = double(until - picture.end) / picture.timescale;
            if (ownDuration && times.front() != picture.end)
                cutLast = Layout::Patch{picture.lastDuration.at, Layout::be32(uint64_t(times.front() - picture.lastStart))};
            if (ownDuration)
                holdInstead = Hold{{picture.lastDuration.at, Layout::be32(uint64_t(held))}, picture.id, until};
        } else if (until > picture.end && ownDuration) {
            patches.push_back({picture.lastDuration.at, Layout::be32(uint64_t(held))});
            result.heldSeconds = double(until - picture.end) / picture.timescale;
            picture.end = until;
        } else if (soundRunsOn) {
            Layout::Track& audio = *layout->track(sound->id);
            const double before = audio.seconds();
            listSoundUpTo(audio, int64_t(__int128(picture.end) * audio.timescale / picture.timescale), patches);
            result.trimmedSeconds = before - audio.seconds();
        }
        for (const Layout::Patch& p : patches) {
            if (!edits.patch(p.at, p.bytes))
                return failed(QStringLiteral("cannot end the sound with the picture"));
        }
    }

    // Silence after the sound up to the picture's end (the copies of its last
    // picture included: a still last stretch cut and held by copies may end
    // past the sound too), then the index.
    if (!layout->indexed) {
        const int64_t at = layout->appendAt;
        if (options.endTogether && video && sound && video->samples > 0 && sound->aacChannels > 0 && sound->aacRate > 0
            && (int64_t(1024) * sound->timescale) % sound->aacRate == 0) {
            Layout& now = extended ? *extended : *layout;
            const Layout::Track& picture = *now.track(video->id);
            const Layout::Track& audio = *now.track(sound->id);
            const auto frameDuration = uint32_t(int64_t(1024) * audio.timescale / sound->aacRate);
            const int64_t videoEnd =
                int64_t(__int128(picture.end) * audio.timescale / std::max<uint32_t>(1, picture.timescale));
            const int64_t frames = std::llround(double(videoEnd - audio.end) / frameDuration);
            if (frames > 0 && double(frames) * frameDuration <= kMaxSilenceSeconds * audio.timescale) {
                if (!extended)
                    extended = *layout;
                Layout::Track* track = extended->track(sound->id);
                added += silenceFragment(*track, ++extended->lastSequence, at + added.size(), frames, frameDuration);
                result.paddedSeconds = double(frames * frameDuration) / audio.timescale;
            }
        }
        // With what it adds, else without, else nothing: a disk with room for
        // neither still gets the durations. An index with nothing to point at
        // is none.
        bool appended = std::all_of(layout->tracks.begin(), layout->tracks.end(),
                                    [](const Layout::Track& t) { return t.index.empty(); });
        if (extended) {
            // The last picture is cut first: a crash before the copies are in
            // leaves it ending early, which the next finish holds again.
            if (cutLast && !edits.patch(cutLast->at, cutLast->bytes))
                return failed(QStringLiteral("cannot hold the last picture"));
            appended = edits.append(at, added + fragmentIndex(*extended));
            if (appended) {
                layout = extended;
                holdInstead.reset();
            } else {
                result.paddedSeconds = 0;
                result.repeatedPictures = 0;
            }
        }
        if (!appended)
            appended = edits.append(at, fragmentIndex(*layout));
        if (!appended)
            result.error = QStringLiteral("no room for the fragment index: ") + systemError(edits.error());
        result.indexed = appended && std::any_of(layout->tracks.begin(), layout->tracks.end(),
                                                 [](const Layout::Track& t) { return !t.index.empty(); });
    } else {
        result.indexed = true;
    }
    // Room its writer kept that nothing went into holds nothing of the movie.
    if (layout->roomAt >= 0 && !edits.appended())
        edits.giveBackFrom(layout->roomAt);
    if (holdInstead) {
        if (!edits.patch(holdInstead->patch.at, holdInstead->patch.bytes))
            return failed(QStringLiteral("cannot end the sound with the picture"));
        layout->track(holdInstead->track)->end = holdInstead->end;
    }

    // The durations: the movie's, each track's (in the movie's and in its own
    // timescale) and the fragmented movie's whole.
    const int64_t movie = layout->movieDuration();
    std::vector<std::pair<Layout::Field, int64_t>> fields{{layout->mvhdDuration, movie}, {layout->mehdDuration, movie}};
    for (const Layout::Track& t : layout->tracks) {
        fields.push_back({t.tkhdDuration, rescaleUp(t.end, t.timescale, layout->movieTimescale)});
        fields.push_back({t.mdhdDuration, t.end});
    }
    for (const auto& [field, value] : fields) {
        // A field too narrow for the value keeps its zero: "unknown" rather than wrong.
        if (const auto bytes = fieldValue(field, value); bytes && !edits.patch(field.at, *bytes))
            return failed(QStringLiteral("cannot write the movie's length"));
    }
    if (!edits.sync())
        return failed(QStringLiteral("cannot write the movie's length"));

    result.finished = true;
    result.changed = edits.changed();
    measure();
    return result;
}

} // namespace corvessa
