#pragma once

#include <QByteArray>
#include <QString>

namespace corvessa {

// A movie's last picture encoded again, as one sync sample of its picture
// track, for a finish that holds that picture to the end of the sound:
// players and editors that seek into a stretch held by one long sample find
// no picture there (FFmpeg drops a picture that starts before the place
// sought), so the stretch is listed as samples of their own, each this one.
// The last picture is decoded from the last key picture on and encoded with
// libx265 as a key picture that carries its own parameter sets, so it
// decodes alone, again and again. Stateless; any thread (it reads the file
// itself and writes nothing).
class RepeatedLastPicture {
public:
    RepeatedLastPicture() = delete;

    // The last picture of the movie at `path`, an access unit as its HEVC
    // track stores them (NAL units with 4-byte lengths); empty when it cannot
    // be read or encoded.
    static QByteArray encode(const QString& path);
};

} // namespace corvessa
