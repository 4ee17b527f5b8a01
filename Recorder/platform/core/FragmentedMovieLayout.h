#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace corvessa {

// What a fragmented QuickTime movie holds, read from its boxes without decoding
// a sample: the header fields that say how long it is (and where they are in
// the file), each track's samples as its fragments list them, the last whole
// fragment, and how an end torn by a crash can be made whole in place. Only the
// headers of the boxes are read (the movie header and each fragment's index),
// never the media data. A value, made on the thread that reads; nothing here
// writes.
class FragmentedMovieLayout {
public:
    // A big-endian unsigned integer in the file: where, and how many bytes (4 or 8).
    struct Field {
        int64_t at = -1;
        int size = 0;
        bool exists() const { return at >= 0; }
    };

    // Bytes to put at an offset of the file.
    struct Patch {
        int64_t at = 0;
        QByteArray bytes;
    };

    // A sync sample a player can start from: the first one of each fragment of
    // the track, as the movie's fragment index lists it.
    struct IndexPoint {
        int64_t time = 0; // presentation time, in the track's timescale
        int64_t moofAt = 0;
        uint32_t traf = 1; // numbered from 1 within the moof
        uint32_t trun = 1; // within the traf
        uint32_t sample = 1; // within the trun
    };

    struct Track {
        uint32_t id = 0;
        QByteArray handler; // "vide", "soun"
        uint32_t timescale = 0;
        Field tkhdDuration;
        Field mdhdDuration;
        // Defaults for the fragments (trex).
        uint32_t defaultDuration = 0;
        uint32_t defaultSize = 0;
        uint32_t defaultFlags = 0;
        // An AAC-LC sound track: its channel configuration (1 mono, 2 stereo)
        // and its sampling rate; 0 otherwise.
        int aacChannels = 0;
        int aacRate = 0;
        // From the fragments:
        int64_t samples = 0;
        int64_t end = 0; // decode time just after the last sample, in the timescale
        std::vector<IndexPoint> index;
        // Each run of samples the fragments list, in order: where its sample
        // count is written, when its first sample starts and each one's duration.
        struct SampleRun {
            int64_t countAt = 0;
            int64_t start = 0;
            std::vector<uint32_t> durations;
            // A fragment's first run: where its decode time is written, which
            // still says where the track goes on once the runs hold no sample.
            Field decodeTimeAt;
        };
        std::vector<SampleRun> runs;
        // The last sample: when it starts, and where its duration is written
        // for it alone (its own field, or the defaults of a fragment holding
        // only it); absent when it shares the field with others.
        int64_t lastStart = 0;
        Field lastDuration;

        bool isVideo() const { return handler == "vide"; }
        bool isSound() const { return handler == "soun"; }
        double seconds() const { return timescale ? double(end) / timescale : 0; }
    };

    // The file's end, when it is not a whole box (a crash cut it): what it was
    // and the patches that make it whole without removing a byte.
    struct TornEnd {
        int64_t at = 0; // where the torn box begins
        // A fragment whose index arrived whole but whose data did not: the
        // samples whose bytes are all there are kept.
        bool fragmentSalvaged = false;
        int64_t samplesDropped = 0; // listed in the torn fragment, their bytes missing
        // A fragment that makes no sense (a damaged index) begins it: what
        // follows is passed over, the whole fragments before it kept.
        bool damaged = false;
        std::vector<Patch> patches;
        // The file is extended with zeros to this length first (a box header
        // needs 8 bytes); -1 = not.
        int64_t extendTo = -1;
    };

    // Reads the movie open as `fd`. None, with the reason in `why`, when it is
    // not a fragmented QuickTime movie (no header with fragment defaults) or
    // cannot be read.
    static std::optional<FragmentedMovieLayout> read(int fd, QString* why = nullptr);

    int64_t fileSize = 0;
    uint32_t movieTimescale = 0;
    Field mvhdDuration;
    // The fragmented movie's whole duration (mehd); absent in movies of older versions.
    Field mehdDuration;
    std::vector<Track> tracks;
    uint32_t lastSequence = 0;
    int64_t fragments = 0;
    // Room its writer kept on the disk past the movie (DiskRoom): from here to
    // the end of the file only free boxes or zeros after the last fragment;
    // -1 when there is none. What the finish adds goes there, and the rest of
    // it is given back.
    int64_t roomAt = -1;
    // Where something new may be added: the room, else the end of the last
    // whole box, after the torn end has been made whole, the end of the file.
    int64_t appendAt = 0;
    // The movie ends with its fragment index (mfra).
    bool indexed = false;
    std::optional<TornEnd> torn;

    Track* track(uint32_t id);
    const Track* firstOf(const char* handler) const;
    // The movie's length in its own timescale: that of its longest track, rounded up.
    int64_t movieDuration() const;

    // Big-endian helpers the finisher shares.
    static QByteArray be32(uint64_t v);
    static QByteArray be64(uint64_t v);
    static QByteArray box(const char* type, const QByteArray& body);
    static QByteArray fullBox(const char* type, uint8_t version, uint32_t flags, const QByteArray& body);
};

} // namespace corvessa
