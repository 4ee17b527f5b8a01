#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace corvessa {

// A movie's last picture encoded again, as one sync sample of its picture
// track, for a finish that holds that picture to the end of the sound:
// players and editors that seek into a stretch held by one long sample find
// no picture there (FFmpeg drops a picture that starts before the place
// sought), so the stretch is listed as samples of their own, each this one.
// The last picture is decoded from the last key picture on and encoded with
// libx265 as a key picture, set up as the movie writer sets up the stream, so
// that it decodes alone, again and again, with the parameter sets the track's
// sample entry keeps: an 'hvc1' track carries none in its samples, and a
// strict decoder reads every sample with the entry's. Where the copy's sets
// would differ from the entry's, there is no copy. Stateless; any thread (it
// reads the file itself and writes nothing).
class RepeatedLastPicture {
public:
    RepeatedLastPicture() = delete;

    // The last picture of the movie at `path`, an access unit as its HEVC
    // track stores them (NAL units with 4-byte lengths, no parameter set);
    // empty when it cannot be read or encoded with the track's parameter sets.
    static QByteArray encode(const QString& path);
    // The frame rate the HEVC track at `path` was encoded for (its parameter
    // sets' timing), as frames and seconds; none where it says none.
    static std::optional<std::pair<int, int>> frameRate(const QString& path);
    // An encoder's access unit (Annex B) as the track stores it: each NAL
    // unit after its 4-byte length, the parameter sets left to the sample entry.
    static QByteArray sampleOf(const uint8_t* annexB, int size);
};

} // namespace corvessa
