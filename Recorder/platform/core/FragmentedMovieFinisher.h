#pragma once

#include "platform/core/MediaTime.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace corvessa {

// Finishes a fragmented QuickTime movie where it lies, so that every player
// reads its whole length: the movie's, its tracks' and the fragments' total
// durations in its header, the fragment index (mfra) at its end, and sound that
// ends with the picture. Nothing already in the file is moved or removed: a
// torn end (a crash) is made whole in place, keeping every sample whose bytes
// are there; silence (or the last picture again) and the index are only added
// after the last fragment; the durations are written over the fields that held
// zero, and a last picture held by copies after it is cut to end where they begin.
// The one exception is the room its writer kept on the disk after the last
// fragment (DiskRoom: free boxes or zeros to the end of the file), which
// holds nothing of the movie: what is added goes there, and the rest of it is
// cut off.
//
// Safe against a crash at any moment: what is added goes in first as one box
// that players pass over ("free", to the end of the file) and becomes the real
// boxes by one header written last; the header's durations are written after
// that. A finish that fails on an error undoes what it wrote and leaves the
// file as it was, but for an addition the file system has no room for (a full
// disk), which is left out while the rest is done. Stateless; any thread.
class FragmentedMovieFinisher {
public:
    struct Options {
        // Sound and picture are made to end together. A crash leaves one a
        // fraction of a second ahead of the other: sound that ends first (by
        // up to a few seconds) is followed by silence to the picture's end;
        // sound that runs on holds the last picture until it ends: as that
        // picture again, one frame interval a sample, where `lastPictureAgain`
        // makes it, else by that picture's own duration where it is its own
        // to change, else the sound is listed only up to the picture's end.
        // Whatever the sound does, a last picture that lasts longer than a
        // frame interval (a screen that stood still, a writer that fell
        // behind) is cut to one and held by the copies from there on, where
        // they can be made and its duration is its own to change.
        bool endTogether = true;
        // Each step reaches the disk before the next (fdatasync).
        bool durable = true;
        // The last picture as one sync sample of the picture track
        // (RepeatedLastPicture); empty where it cannot be made. The samples
        // that hold the stretch all read the one copy of it added to the
        // file. FFmpeg, seeking into a stretch held by one long sample, gives
        // no picture at all, as editors reading with it show.
        std::function<QByteArray()> lastPictureAgain{};
        // The recording's frame interval (an invalid time where it is not
        // known: the picture track's shortest sample then). The samples that
        // hold the last picture stand on its grid, one interval apart from
        // that picture on, the last of them ending the stretch.
        MediaTime frameInterval{};
        // The picture is held until this movie time at least (its writer's
        // end), where its last sample ends sooner.
        MediaTime holdPictureUntil{};
    };

    struct Result {
        // The header says the movie's whole length.
        bool finished = false;
        // Why not, or what had to be left out.
        QString error;
        double seconds = 0; // the movie's length now
        // Samples of the picture or the sound are in it.
        bool hasSamples = false;
        bool mended = false;        // a torn end was made whole
        int64_t samplesDropped = 0; // listed in a torn fragment whose bytes never arrived
        // A fragment whose index makes no sense (a damaged count) and all
        // after it are passed over; the whole ones before it are the movie.
        bool damagedFragment = false;
        double paddedSeconds = 0;   // silence added at the end of the sound
        double heldSeconds = 0;     // the last picture made to last longer
        int64_t repeatedPictures = 0; // the samples that hold it, when it is made again
        double trimmedSeconds = 0;  // sound past the picture's end no longer listed
        bool indexed = false;       // it ends with its fragment index
        bool changed = false;       // a byte of the file changed
    };

    // Finishes the movie open (for reading and writing) as `fd`.
    static Result finish(int fd, Options options);
    static Result finish(int fd) { return finish(fd, Options{}); }

    // A movie header as a muxer writes it at the start (ftyp and moov, no
    // sample yet), with room for the whole duration of the fragmented movie
    // (an mehd box of zero in its fragment defaults), so that the finish can
    // fill it in place. Bytes that are not such a header, or one that has the
    // room already, come back unchanged.
    static QByteArray withRoomForLength(const QByteArray& header);

    // One AAC-LC frame of silence (1024 samples) for 1 or 2 channels; empty otherwise.
    static QByteArray silentAacFrame(int channels);
};

} // namespace corvessa
