#include "platform/MovieBoxes.h"
#include "platform/MovieTestSupport.h"

#include "platform/core/FragmentedMovieFinisher.h"
#include "platform/core/FragmentedMovieLayout.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"
#include "platform/ffmpeg/RepeatedLastPicture.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace corvessa;
using namespace corvessa::test;
using Input = MovieWriter::Input;
using Finisher = FragmentedMovieFinisher;
using Layout = FragmentedMovieLayout;

// Movies a crash left unfinished, finished where they lie.

namespace {

// A movie as a crash leaves it, in `folder`.
QString unfinishedMovie(const MovieFolder& folder, const QString& name, double seconds = 3.5)
{
    const QString path = folder.file(name);
    crashedMovie(path, seconds);
    return path;
}

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Bytes of `before` that `after` holds changed (over before's length).
int changedBytes(const QByteArray& before, const QByteArray& after)
{
    int changed = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        if (i >= after.size() || before[i] != after[i])
            ++changed;
    return changed;
}

Finisher::Result finishFile(const QString& path, int flags = O_RDWR, const Finisher::Options& options = {})
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    const Finisher::Result r = Finisher::finish(fd, options);
    ::close(fd);
    return r;
}

// Peak of the decoded sound (16-bit, mono) over [from, to) seconds.
int soundPeak(const QString& path, double from, double to)
{
    const std::optional<QByteArray> pcm = monoSound(path, 48000);
    if (!pcm)
        return -1;
    const auto* s = reinterpret_cast<const int16_t*>(pcm->constData());
    const qsizetype n = pcm->size() / 2;
    int peak = 0;
    for (auto i = qsizetype(from * 48000); i < std::min(n, qsizetype(to * 48000)); ++i)
        peak = std::max(peak, std::abs(int(s[i])));
    return peak;
}


// Every byte written past `bytes` of a file is refused (EFBIG), the signal
// that would end the process ignored, while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_was);
        rlimit now = m_was;
        now.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &now);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_was);
        ::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*m_handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
    rlimit m_was{};
};

} // namespace

// The movie a crash leaves has no length in its header (a player that trusts
// it reads the start of its last fragment, or less, as its end), no index, and
// its picture runs on past its sound. Finished, it says its whole length, ends
// with its index, and its sound ends with its picture in silence; nothing
// before its old end changes but the header's length fields; a second finish
// changes nothing.
TEST(FragmentedMovieFinisher, AMovieACrashLeftIsFinishedInPlace)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QString path = unfinishedMovie(folder, QStringLiteral("crashed.mov"));
    const QByteArray before = bytesOf(path);
    const MovieBoxes left = MovieBoxes::read(path);
    ASSERT_TRUE(left.whole);
    EXPECT_EQ(left.mvhdSeconds, 0);
    EXPECT_FALSE(left.indexed);
    const double picture = left.track("vide")->seconds();
    ASSERT_GT(picture - left.track("soun")->seconds(), 0.25) << "the sound lags as a recording's does";

    const Finisher::Result r = finishFile(path);
    ASSERT_TRUE(r.finished) << r.error.toStdString();
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.indexed);
    EXPECT_FALSE(r.mended);
    EXPECT_TRUE(r.hasSamples);
    EXPECT_NEAR(r.paddedSeconds, picture - left.track("soun")->seconds(), 1024.0 / 48000);
    EXPECT_NEAR(r.seconds, picture, 1024.0 / 48000);

    expectLengthInHeader(path, r.seconds);
    const MovieBoxes finished = MovieBoxes::read(path);
    EXPECT_NEAR(finished.track("soun")->seconds(), picture, 1024.0 / 48000);
    EXPECT_EQ(decodeErrors(path), QString());
    EXPECT_NEAR(MovieProbe::probe(path).seconds, r.seconds, 0.05);
    // The tone plays up to where the sound ended; silence after.
    EXPECT_GT(soundPeak(path, picture - kCrashSoundLag - 0.3, picture - kCrashSoundLag - 0.1), 1000);
    EXPECT_LE(soundPeak(path, picture - kCrashSoundLag + 0.05, picture), 1);

    const QByteArray after = bytesOf(path);
    EXPECT_GT(after.size(), before.size()) << "only added to";
    EXPECT_LE(changedBytes(before, after), 48) << "only the header's length fields";

    const Finisher::Result again = finishFile(path);
    EXPECT_TRUE(again.finished);
    EXPECT_FALSE(again.changed);
    EXPECT_EQ(bytesOf(path), after);
}

// Sound that runs on past the picture by more than a fragment is listed up to
// the picture's end; a fragment left with none of its sound starts it where
// the sound now ends, so that a reader finds the sound no longer than the
// header says (its old start made the sound 0.4 s longer than the picture).
TEST(FragmentedMovieFinisher, SoundThatRunsOnIsListedUpToThePicture)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    // As a writer cut off by a full disk leaves it: the sound 1.5 s ahead.
    const QString path = folder.file(QStringLiteral("sound ahead.mov"));
    {
        FFmpegMovieWriter w(movieSettings(path, 160, 120, 30));
        ASSERT_TRUE(w.startWriting());
        const MediaTime start = hostBase();
        w.startSession(start);
        for (int i = 0; i < 45; ++i)
            ASSERT_TRUE(appendWhenReady(w, Input::Audio, tone(i * 1600, 1600, start + MediaTime(i * 1600, 48000))));
        for (int i = 0; i < 60; ++i) {
            ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + MediaTime(i, 30), MediaTime(1, 30))));
            ASSERT_TRUE(appendWhenReady(w, Input::Audio, tone((i + 45) * 1600, 1600, start + MediaTime((i + 45) * 1600, 48000))));
        }
        w.flushFragment(start + seconds(2.0));
        const auto written = [&] {
            const MovieBoxes boxes = MovieBoxes::read(path); // the track lives in it
            const MovieBoxes::Track* video = boxes.track("vide");
            return video && video->seconds() >= 2.0 - 1e-6;
        };
        for (int i = 0; i < 500 && !written(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        w.cancelWriting();
    }
    const MovieBoxes left = MovieBoxes::read(path);
    ASSERT_GT(left.track("soun")->seconds() - left.track("vide")->seconds(), 1.2);

    const Finisher::Result r = finishFile(path);
    ASSERT_TRUE(r.finished) << r.error.toStdString();
    EXPECT_GT(r.trimmedSeconds, 1.2);
    expectLengthInHeader(path, r.seconds);
    const MovieBoxes finished = MovieBoxes::read(path);
    EXPECT_NEAR(finished.track("soun")->seconds(), finished.track("vide")->seconds(), 1024.0 / 48000);
    EXPECT_EQ(decodeErrors(path), QString());
    EXPECT_FALSE(finishFile(path).changed) << "read back, it is as the finish left it";
}

// A crash can cut the file anywhere: in a fragment's data, in its index, in a
// box's header, or right after an index whose data never came. The end is
// made whole without removing a byte: every sample whose bytes are there is
// kept, the rest is passed over; then the movie is finished like any other.
TEST(FragmentedMovieFinisher, ATornEndIsMadeWholeKeepingItsBytes)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QString whole = unfinishedMovie(folder, QStringLiteral("whole.mov"));
    const QByteArray original = bytesOf(whole);
    const MovieBoxes boxes = MovieBoxes::read(whole);
    ASSERT_GE(boxes.top.size(), 6u);
    const MovieBoxes::Top lastMoof = boxes.top[boxes.top.size() - 2];
    const MovieBoxes::Top lastMdat = boxes.top.back();
    ASSERT_EQ(lastMoof.type, "moof");
    ASSERT_EQ(lastMdat.type, "mdat");
    struct Row {
        const char* name;
        int64_t cut;
        bool keepsSamplesOfTheTornFragment;
    };
    const std::vector<Row> rows{
        {"in the last fragment's data", lastMdat.at + lastMdat.size / 2, true},
        {"right after its index", lastMoof.at + lastMoof.size, false},
        {"in its index", lastMoof.at + 40, false},
        {"in a box header", lastMoof.at + 5, false},
        {"in the media box's header", lastMdat.at + 4, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = folder.file(QString::fromLatin1(row.name) + QStringLiteral(".mov"));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(original.left(row.cut));
        }
        const Finisher::Result r = finishFile(path);
        ASSERT_TRUE(r.finished) << r.error.toStdString();
        EXPECT_TRUE(r.mended);
        expectLengthInHeader(path, r.seconds);
        EXPECT_EQ(decodeErrors(path), QString());
        const QByteArray after = bytesOf(path);
        EXPECT_GE(after.size(), row.cut) << "no byte removed";
        EXPECT_LE(changedBytes(original.left(row.cut), after), 64);
        // The whole fragments' picture at least, and the torn one's when its data came.
        const double wholePicture = MovieBoxes::read(path).track("vide")->seconds();
        EXPECT_GE(wholePicture + 1e-6, 2.0);
        if (row.keepsSamplesOfTheTornFragment) {
            EXPECT_GT(r.samplesDropped, 0);
        }
        const auto probe = MovieProbe::probe(path);
        EXPECT_TRUE(probe.playable);
        EXPECT_FALSE(probe.torn);
        EXPECT_NEAR(probe.seconds, r.seconds, 0.05);
    }
}

// A finish that cannot write (here: a descriptor open for reading only) leaves
// the file byte for byte as it was, a torn end included.
TEST(FragmentedMovieFinisher, AFinishThatCannotWriteLeavesTheFileAsItWas)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QString path = unfinishedMovie(folder, QStringLiteral("read-only.mov"));
    for (const int64_t cut : {int64_t(0), int64_t(-1000)}) {
        SCOPED_TRACE(cut);
        if (cut < 0) {
            ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), QFileInfo(path).size() + cut), 0);
        }
        const QByteArray before = bytesOf(path);
        const Finisher::Result r = finishFile(path, O_RDONLY);
        EXPECT_FALSE(r.finished);
        EXPECT_FALSE(r.error.isEmpty());
        EXPECT_FALSE(r.changed);
        EXPECT_EQ(bytesOf(path), before);
    }
}

// Where nothing can be added to the file (a full disk, a file size limit),
// the length is written over the header's own fields all the same.
TEST(FragmentedMovieFinisher, WhereNothingCanBeAddedTheLengthIsWrittenAllTheSame)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QString path = unfinishedMovie(folder, QStringLiteral("no room.mov"), 2.5);
    const qint64 size = QFileInfo(path).size();
    Finisher::Result r;
    {
        const FileSizeLimit limit{rlim_t(size)};
        r = finishFile(path);
    }
    ASSERT_TRUE(r.finished) << r.error.toStdString();
    EXPECT_FALSE(r.indexed);
    EXPECT_EQ(r.paddedSeconds, 0);
    EXPECT_TRUE(r.error.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))) << r.error.toStdString();
    EXPECT_EQ(QFileInfo(path).size(), size);
    const MovieBoxes m = MovieBoxes::read(path);
    EXPECT_TRUE(m.whole);
    EXPECT_NEAR(m.mvhdSeconds, m.track("vide")->seconds(), 0.002);
    ASSERT_TRUE(m.mehdSeconds);
    EXPECT_NEAR(*m.mehdSeconds, m.mvhdSeconds, 0.002);
    EXPECT_EQ(decodeErrors(path), QString());
}

// A finish interrupted while adding to the movie leaves what it added as one
// box players pass over, running to the end of the file; the next finish
// gives it its size and finishes the movie.
TEST(FragmentedMovieFinisher, AnInterruptedFinishIsFinishedNextTime)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QString path = unfinishedMovie(folder, QStringLiteral("interrupted.mov"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::Append));
        out.write(QByteArray::fromHex("00000000") + "free" + QByteArray(300, 'y'));
    }
    EXPECT_EQ(decodeErrors(path), QString());
    EXPECT_TRUE(MovieBoxes::read(path).whole);
    const Finisher::Result r = finishFile(path);
    ASSERT_TRUE(r.finished) << r.error.toStdString();
    expectLengthInHeader(path, r.seconds);
    EXPECT_EQ(decodeErrors(path), QString());
}

// Room its writer kept on the disk after the last fragment (free boxes or
// zeros to the end of the file, where the file system cannot allocate past a
// file's end) holds nothing of the movie: the finish puts what it adds there
// and cuts off the rest, leaving the very bytes a movie without it gets.
TEST(FragmentedMovieFinisher, RoomAfterTheLastFragmentTakesWhatIsAddedAndTheRestIsGivenBack)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QString control = unfinishedMovie(folder, QStringLiteral("without room.mov"));
    const QByteArray left = bytesOf(control);
    ASSERT_TRUE(finishFile(control).finished);
    const QByteArray finished = bytesOf(control);
    const auto freeBox = [](int64_t size) { return Layout::be32(uint64_t(size)) + QByteArray("free", 4) + QByteArray(size - 8, '\0'); };
    struct Row {
        const char* name;
        QByteArray room;
    };
    for (const Row& row : {Row{"a free box", freeBox(1 << 20)}, Row{"zeros", QByteArray(1 << 20, '\0')},
                           Row{"free boxes, then zeros", freeBox(1 << 19) + freeBox(1 << 16) + QByteArray(5000, '\0')},
                           Row{"a few zeros", QByteArray(5, '\0')}}) {
        SCOPED_TRACE(row.name);
        const QString path = folder.file(QStringLiteral("room, %1.mov").arg(QLatin1String(row.name)));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(left + row.room);
        }
        EXPECT_EQ(decodeErrors(path), QString()) << "players pass over it";
        const Finisher::Result r = finishFile(path);
        ASSERT_TRUE(r.finished) << r.error.toStdString();
        EXPECT_FALSE(r.mended);
        EXPECT_TRUE(r.indexed);
        EXPECT_TRUE(bytesOf(path) == finished) << QFileInfo(path).size() << " bytes, " << finished.size() << " without room";
    }
}

// The movie header a muxer writes gets room for the whole length in its
// fragment defaults; anything else passes unchanged.
TEST(FragmentedMovieFinisher, MakesRoomForTheLengthInANewHeaderOnly)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QByteArray movie = bytesOf(unfinishedMovie(folder, QStringLiteral("header.mov"), 1.0));
    const MovieBoxes boxes = MovieBoxes::read(folder.file(QStringLiteral("header.mov")));
    ASSERT_GE(boxes.top.size(), 2u);
    ASSERT_EQ(boxes.top[1].type, "moov");
    // Our writer's header already has it: unchanged.
    const QByteArray header = movie.left(boxes.top[1].at + boxes.top[1].size);
    EXPECT_EQ(Finisher::withRoomForLength(header), header);
    // Without it, one mehd of zero is added to mvex, moov grown by as much.
    const qsizetype mehd = header.indexOf("mehd");
    ASSERT_GT(mehd, 0);
    QByteArray bare = header;
    bare.remove(mehd - 4, 20);
    const auto grow = [](QByteArray& b, qsizetype at, int by) {
        const uint32_t size = MovieBoxes::u32(b, at) + uint32_t(by);
        for (int i = 0; i < 4; ++i)
            b[at + i] = char(size >> (24 - 8 * i));
    };
    grow(bare, boxes.top[1].at, -20);
    grow(bare, bare.indexOf("mvex") - 4, -20);
    EXPECT_EQ(Finisher::withRoomForLength(bare), header);
    for (const QByteArray& other : {QByteArray(), QByteArray("not a movie at all"), movie.mid(40)})
        EXPECT_EQ(Finisher::withRoomForLength(other), other);
}

// Sound that runs on past the last picture (a crash while the screen did not
// change) holds that picture to the sound's end. Held as one long sample,
// ffmpeg told to start inside that stretch gave no picture at all, and exited
// with 0; made again as pictures one frame interval long, it gives the last
// picture wherever it starts.
TEST(FragmentedMovieFinisher, ALastPictureHeldToTheEndOfTheSoundCanBeSoughtTo)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QString path = folder.file(QStringLiteral("held.mov"));
    crashedMovie(path, 3.0, -1.0);
    const MovieBoxes left = MovieBoxes::read(path);
    const double picture = left.track("vide")->seconds();
    ASSERT_GT(left.track("soun")->seconds() - picture, 0.8) << "the sound runs on about a second";
    const QByteArray crashed = bytesOf(path);
    const QByteArray last = pictureFrom(path, {QStringLiteral("-ss"), QString::number(picture - 1.0 / 30 - 0.005)});
    ASSERT_EQ(last.size(), 160 * 120);

    Finisher::Options again;
    again.lastPictureAgain = [&] { return RepeatedLastPicture::encode(path); };
    const Finisher::Result r = finishFile(path, O_RDWR, again);
    ASSERT_TRUE(r.finished) << r.error.toStdString();
    EXPECT_NEAR(r.heldSeconds, left.track("soun")->seconds() - picture, 1.0 / 30);
    expectLengthInHeader(path, r.seconds);
    const MovieBoxes finished = MovieBoxes::read(path);
    expectHeldOnTheGrid(path, picture - 1.0 / 30, 1.0 / 30, finished.track("vide")->seconds());
    EXPECT_NEAR(finished.track("vide")->seconds(), finished.track("soun")->seconds(), 1e-3) << "they end together";
    EXPECT_EQ(finished.track("vide")->samples, left.track("vide")->samples + r.repeatedPictures);
    EXPECT_EQ(decodeErrors(path), QString());
    EXPECT_NEAR(MovieProbe::probe(path).seconds, r.seconds, 0.05);
    if (const auto gstreamer = gstreamerSeconds(path)) {
        EXPECT_NEAR(*gstreamer, r.seconds, 0.002);
    }
    for (const QStringList& where : {QStringList{QStringLiteral("-ss"), QString::number(picture + 0.5)},
                                     QStringList{QStringLiteral("-sseof"), QStringLiteral("-0.2")},
                                     QStringList{QStringLiteral("-ss"), QString::number(picture + 0.01)}}) {
        SCOPED_TRACE(where.join(QLatin1Char(' ')).toStdString());
        EXPECT_LT(meanDifference(pictureFrom(path, where), last), 2.0) << "the last picture";
    }
    EXPECT_LE(changedBytes(crashed, bytesOf(path)), 48) << "only added to, but for the header's length fields";

    // Without the pictures made again: the sound is cut at the picture's end,
    // or the last picture lasts, and nothing shows there.
    const QString plain = folder.file(QStringLiteral("held long.mov"));
    {
        QFile out(plain);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(crashed);
    }
    const Finisher::Result without = finishFile(plain);
    ASSERT_TRUE(without.finished);
    EXPECT_EQ(without.repeatedPictures, 0);
    EXPECT_TRUE(without.trimmedSeconds > 0.5
                || pictureFrom(plain, {QStringLiteral("-ss"), QString::number(picture + 0.5)}).isEmpty());
}

// A crash after a still last stretch: the last picture's sample lasts half a
// second, the sound ends a picture before it. The copies that hold the
// picture leave its end where it was, and silence pads the sound to it: the
// tracks end together (the silence was left out wherever copies were added).
TEST(FragmentedMovieFinisher, SoundEndingBeforeAHeldLastPictureIsPaddedToItsEnd)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QString path = folder.file(QStringLiteral("still at the end.mov"));
    {
        const MovieWriter::Settings settings = movieSettings(path, 160, 120, 30);
        FFmpegMovieWriter w(settings);
        ASSERT_TRUE(w.startWriting());
        const MediaTime start = hostBase();
        w.startSession(start);
        int64_t sound = 0;
        const auto soundUpTo = [&](MediaTime end) {
            const int64_t until = (end - start).convertScale(48000).value();
            for (; sound + 480 <= until; sound += 480)
                appendWhenReady(w, Input::Audio, tone(sound, 480, start + MediaTime(sound, 48000)));
        };
        for (int i = 0; i <= 60; ++i) {
            const MediaTime lasts = i < 60 ? MediaTime(1, 30) : MediaTime(1, 2);
            appendWhenReady(w, Input::Video,
                            *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + MediaTime(i, 30), lasts));
            soundUpTo(start + MediaTime(i + 1, 30));
        }
        soundUpTo(start + MediaTime(2, 1) + MediaTime(1, 2) - MediaTime(1, 30));
        w.flushFragment(start + MediaTime(5, 2));
        for (int i = 0; i < 500 && MovieProbe::probe(path).seconds < 2.4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        w.cancelWriting();
    }
    const MovieBoxes left = MovieBoxes::read(path);
    ASSERT_TRUE(left.track("vide") && left.track("soun"));
    ASSERT_GT(left.track("vide")->seconds() - left.track("soun")->seconds(), 1024.0 / 48000)
        << "the picture runs on past the sound";

    Finisher::Options again;
    again.lastPictureAgain = [&] { return RepeatedLastPicture::encode(path); };
    const Finisher::Result r = finishFile(path, O_RDWR, again);
    ASSERT_TRUE(r.finished) << r.error.toStdString();
    const MovieBoxes finished = MovieBoxes::read(path);
    EXPECT_NEAR(finished.track("soun")->seconds(), finished.track("vide")->seconds(), 1024.0 / 48000)
        << "sound and picture end together";
    EXPECT_EQ(decodeErrors(path), QString());
}

namespace {

// No more address space than `bytes` beyond what the process holds while it
// lives: an allocation past it fails (std::bad_alloc).
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_AS, &m_was);
        QFile statm(QStringLiteral("/proc/self/statm"));
        const rlim_t pages = statm.open(QIODevice::ReadOnly) ? statm.readAll().split(' ').value(0).toULongLong() : 0;
        rlimit now = m_was;
        now.rlim_cur = pages * rlim_t(::sysconf(_SC_PAGESIZE)) + bytes;
        ::setrlimit(RLIMIT_AS, &now);
    }
    ~AddressSpaceLimit() { ::setrlimit(RLIMIT_AS, &m_was); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit m_was{};
};

} // namespace

// One damaged byte in a fragment's sample count (its highest: 16 million or
// 4 thousand million samples more), in the third fragment, whether its run
// lists each sample's fields or none: the movie is finished with every whole
// fragment before the damaged one, in no more memory than the file's own
// size. A run listing no fields had the launch check abort on the allocation
// (or spend 648 MB and seconds); one listing them gave the whole movie up.
TEST(FragmentedMovieFinisher, ADamagedSampleCountKeepsTheWholeFragmentsBeforeIt)
{
    MovieFolder folder(QStringLiteral("FragmentedMovieFinisher"));
    const QString control = unfinishedMovie(folder, QStringLiteral("damaged count control.mov"), 4.5);
    const QByteArray crashed = bytesOf(control);
    int64_t countAt = 0;     // the third fragment's picture run's sample count
    int64_t beforeThird = 0; // picture samples of the first two fragments
    {
        const int fd = ::open(QFile::encodeName(control).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::optional<Layout> layout = Layout::read(fd);
        ::close(fd);
        ASSERT_TRUE(layout);
        ASSERT_GE(layout->fragments, 4);
        const Layout::Track* video = layout->firstOf("vide");
        ASSERT_TRUE(video && video->runs.size() >= 4);
        countAt = video->runs[2].countAt;
        beforeThird = int64_t(video->runs[0].durations.size() + video->runs[1].durations.size());
    }
    struct Case {
        const char* what;
        bool perSampleFields;
        char highByte;
    };
    for (const Case& c : {Case{"fields listed, 16 million more", true, '\x01'}, Case{"fields listed, 4 thousand million more", true, '\xff'},
                          Case{"no fields, 16 million more", false, '\x01'}, Case{"no fields, 4 thousand million more", false, '\xff'}}) {
        SCOPED_TRACE(c.what);
        QByteArray damaged = crashed;
        // The run's flags before its count: those of the fields each sample lists cleared.
        if (!c.perSampleFields)
            damaged[countAt - 2] = char(damaged[countAt - 2] & 0xf0);
        damaged[countAt] = c.highByte;
        const QString path = folder.file(QStringLiteral("damaged count, %1.mov").arg(QLatin1String(c.what)));
        {
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(damaged);
        }
        Finisher::Result r;
        {
            const AddressSpaceLimit limit(rlim_t(128) << 20);
            r = finishFile(path);
        }
        ASSERT_TRUE(r.finished) << r.error.toStdString();
        EXPECT_TRUE(r.damagedFragment);
        expectLengthInHeader(path, r.seconds);
        const MovieBoxes after = MovieBoxes::read(path);
        EXPECT_TRUE(after.whole);
        ASSERT_TRUE(after.track("vide"));
        EXPECT_GE(after.track("vide")->samples, beforeThird);
        const auto probe = MovieProbe::probe(path);
        EXPECT_TRUE(probe.playable);
        EXPECT_GE(probe.seconds, double(beforeThird) / 30 - 0.05);
        EXPECT_EQ(decodeErrors(path), QString());
    }
}
