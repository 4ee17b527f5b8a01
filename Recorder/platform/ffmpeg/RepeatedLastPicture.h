#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace corvessa {

// A movie's last picture encoded again, as samples of its picture track, for a
// finish that holds that picture to the end of the sound: players and editors
// that seek into a stretch held by one long sample find no picture there
// (FFmpeg drops a picture that starts before the place sought), so the stretch
// is listed as pictures of their own. The last picture is decoded from the
// last key picture on; the copies are encoded with libx265 as our writer
// encodes (4:2:0, no reordering), the first a key picture carrying its own
// parameter sets, the rest repeating it at a few bytes each. Stateless; any
// thread (it reads the file itself and writes nothing).
class RepeatedLastPicture {
public:
    RepeatedLastPicture() = delete;

    // `count` samples, each an access unit as a QuickTime HEVC track stores it
    // (NAL units with 4-byte lengths), showing the last picture of the movie
    // at `path`; none when it cannot be read or encoded.
    static std::vector<QByteArray> encode(const QString& path, int count);
};

} // namespace corvessa
