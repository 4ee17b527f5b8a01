#include "platform/MovieBoxes.h"
#include "platform/MovieTestSupport.h"

#include "platform/core/FragmentedMovieFinisher.h"
#include "platform/ffmpeg/FFmpegHandles.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"
#include "support/ChildProcess.h"
#include "support/DrivenTest.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <random>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvessa;
using namespace corvessa::test;
using Input = MovieWriter::Input;
using Status = MovieWriter::Status;

// The file under the real movie writer: what a full disk, a kill, a moved or
// replaced file and a pause leave in it.

TEST(FFmpegMovieWriter, ReportsAFullDiskWhileWriting)
{
    QTemporaryDir mountPoint;
    const QByteArray dir = QFile::encodeName(mountPoint.path());
    if (::mount("tmpfs", dir.constData(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    struct Unmount {
        QByteArray dir;
        ~Unmount() { ::umount2(dir.constData(), MNT_DETACH); }
    } unmount{dir};

    const QString path = mountPoint.filePath(QStringLiteral("full.mov"));
    auto settings = movieSettings(path, 320, 240, 30);
    settings.video->averageBitRate = 20000000;
    FFmpegMovieWriter w(settings);
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    const MediaTime start = hostBase();
    w.startSession(start);
    // Noise does not compress: the disk fills within a fragment or two.
    std::mt19937 rng(1);
    for (int i = 0; i < 30 * 30 && w.status() == Status::Writing; ++i) {
        auto p = PixelBuffer::create(320, 240, PixelFormat::BGRA);
        for (int y = 0; y < 240; ++y) {
            auto* row = reinterpret_cast<uint32_t*>(p->baseAddress() + size_t(y) * p->bytesPerRow());
            for (int x = 0; x < 320; ++x)
                row[x] = rng();
        }
        appendWhenReady(w, Input::Video, *MediaTime::image(p, start + MediaTime(i, 30), MediaTime(1, 30)));
        appendWhenReady(w, Input::Audio, tone(i * 1600, 1600, start + MediaTime(i * 1600, 48000)));
    }
    for (int i = 0; i < 5000 && w.status() == Status::Writing; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(w.status(), Status::Failed);
    ASSERT_TRUE(w.error());
    EXPECT_TRUE(w.error()->message.contains(QStringLiteral("No space left on device"))) << writerError(w);
    EXPECT_FALSE(w.isReadyForMoreMediaData(Input::Video));
    EXPECT_FALSE(w.append(Input::Video, *MediaTime::image(testPicture(320, 240, PixelFormat::BGRA, 0), start + seconds(100), MediaTime(1, 30))));
    // Finishing a failed writer completes at once and keeps the failure.
    EXPECT_TRUE(finishAndWait(w, std::chrono::seconds(10)));
    EXPECT_EQ(w.status(), Status::Failed);
}

// --- A writer killed in the middle of a recording ---

// Run in a child process by the test below: records until it is killed.
CHILD_TEST(FFmpegMovieWriterChild, RecordsUntilKilled)
{
    const QString path = qEnvironmentVariable("CORVESSA_WRITER_CHILD_OUT");
    if (path.isEmpty())
        GTEST_SKIP();
    FFmpegMovieWriter w(movieSettings(path, 320, 240, 30));
    if (qEnvironmentVariableIsSet("CORVESSA_WRITER_CHILD_NO_ALLOCATION"))
        w.simulateNoAllocation();
    ASSERT_TRUE(w.startWriting());
    const MediaTime start = hostBase();
    w.startSession(start);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 60 * 30; ++i) {
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(i) * 1000000 / 30));
        appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(320, 240, PixelFormat::BGRA, i), start + MediaTime(i, 30), MediaTime(1, 30)));
        appendWhenReady(w, Input::Audio, tone(i * 1600, 1600, start + MediaTime(i * 1600, 48000)));
    }
}

namespace {

void movieCutShortByKill(bool allocates)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(allocates ? QStringLiteral("killed.mov") : QStringLiteral("killed, written room.mov"));
    QFile::remove(path);

    // The child's environment is built before fork: after it, only exec.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back("CORVESSA_WRITER_CHILD_OUT=" + path.toStdString());
    if (!allocates)
        env.push_back("CORVESSA_WRITER_CHILD_NO_ALLOCATION=1");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=FFmpegMovieWriterChild.DISABLED_RecordsUntilKilled",
                also = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), also.data(), nullptr};

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Quiet: its test report is not the parent's.
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        execve("/proc/self/exe", argv, envp.data());
        _exit(127);
    }
    // Kill it once more than four seconds are on disk in whole fragments:
    // fragments are cut about every second, and when the sixth has begun the
    // fifth is complete.
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ready = countBoxes(path, "moof") >= 6;
        if (waitpid(child, nullptr, WNOHANG) == child) {
            FAIL() << "the writer process ended by itself";
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(ready) << "no fragments were written";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const auto probe = MovieProbe::probe(path);
    ASSERT_TRUE(probe.opened) << probe.error.toStdString();
    EXPECT_TRUE(probe.playable);
    EXPECT_GT(probe.seconds, 0.2);
    // At least the complete fragments.
    EXPECT_GE(probe.seconds, 3.9);
    const auto* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codecTag, "hvc1");
    EXPECT_GE(video->packets, 4 * 30 - 1);
    // ffprobe reads it without complaint.
    const QJsonObject json = ffprobe(path);
    if (!json.isEmpty()) {
        EXPECT_EQ(json[QStringLiteral("streams")].toArray().size(), 2);
    }

    EXPECT_EQ(decodeErrors(path), QString());
    const MovieBoxes left = MovieBoxes::read(path);
    EXPECT_TRUE(left.whole) << "whole boxes, the last fragment's included";
    if (!allocates) {
        ASSERT_FALSE(left.top.empty());
        EXPECT_EQ(left.top.back().type, "free") << "the room written after the last fragment";
    }

    // Finished where it lies (as the launch after a crash does), its header
    // says its whole length to every player.
    const QString finished = path.chopped(4) + QStringLiteral(", finished.mov");
    ASSERT_TRUE(QFile::copy(path, finished));
    const int fd = ::open(QFile::encodeName(finished).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const FragmentedMovieFinisher::Result r = FragmentedMovieFinisher::finish(fd);
    ::close(fd);
    ASSERT_TRUE(r.finished) << r.error.toStdString();
    expectLengthInHeader(finished, r.seconds);
    EXPECT_NEAR(MovieProbe::probe(finished).seconds, r.seconds, 0.05);
    EXPECT_NEAR(r.seconds, probe.seconds, 0.05);
    EXPECT_EQ(decodeErrors(finished), QString());
    const MovieBoxes done = MovieBoxes::read(finished);
    EXPECT_TRUE(done.whole && done.indexed) << "it ends with its index, no room after it";
    EXPECT_LT(QFileInfo(finished).size(), QFileInfo(path).size() + 64 * 1024);
    if (!allocates) {
        EXPECT_LT(QFileInfo(finished).size(), QFileInfo(path).size() - 512 * 1024) << "the room given back";
    }
}

} // namespace

// Killed, the writer leaves a movie that plays up to its last whole fragment,
// whether the room it kept on the disk lies past the file's end or, where the
// file system cannot allocate it there (ext2), in the file after the last
// fragment, where readers pass over it. Finished as the launch after a crash
// finishes it, the movie says its whole length and keeps no room.
TEST(FFmpegMovieWriter, AMovieCutShortByKillStillPlays)
{
    for (const bool allocates : {true, false}) {
        SCOPED_TRACE(allocates ? "room allocated past the end" : "room written into the file");
        movieCutShortByKill(allocates);
    }
}

// Run in a child process by the test below: writes a short movie, its room
// written into the file, as on a file system that cannot allocate it.
CHILD_TEST(FFmpegMovieWriterChild, WritesAShortMovieWithItsRoomWritten)
{
    const QString path = qEnvironmentVariable("CORVESSA_WRITER_CHILD_OUT");
    if (path.isEmpty())
        GTEST_SKIP();
    FFmpegMovieWriter w(movieSettings(path, 160, 120, 30));
    w.simulateNoAllocation();
    ASSERT_TRUE(w.startWriting());
    const MediaTime start = hostBase();
    w.startSession(start);
    for (int i = 0; i < 45; ++i) {
        appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + MediaTime(i, 30), MediaTime(1, 30)));
        appendWhenReady(w, Input::Audio, tone(i * 1600, 1600, start + MediaTime(i * 1600, 48000)));
    }
    w.endSession(start + seconds(1.5));
    ASSERT_TRUE(finishAndWait(w));
    ASSERT_EQ(w.status(), Status::Completed);
}

// Killed at any write into the movie while its room is written into it (the
// room extended, a fragment written, its first bytes, the room's header after
// it, the finish), the writer leaves whole boxes that players read without a
// decoding error: what lies after the last fragment is a box they pass over.
// Finished as the launch after a crash finishes it, the movie keeps no room.
TEST(FFmpegMovieWriter, AKillAtAnyWriteLeavesWholeBoxesWhereTheRoomIsWritten)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("killed at a write.mov"));
    const QStringList known{QStringLiteral("ftyp"), QStringLiteral("moov"), QStringLiteral("moof"), QStringLiteral("mdat"),
                            QStringLiteral("free"), QStringLiteral("mfra")};
    int fragmentsSeen = 0;
    for (int write = 1;; ++write) {
        SCOPED_TRACE(write);
        ASSERT_LT(write, 400) << "the writer never finished";
        QFile::remove(path);
        QStringList environment = QProcess::systemEnvironment();
        environment << QStringLiteral("CORVESSA_WRITER_CHILD_OUT=") + path
                    << QStringLiteral("LD_PRELOAD=") + QStringLiteral(CORVESSA_KILL_AT_MOVIE_WRITE)
                    << QStringLiteral("CORVESSA_TEST_KILL_AT_MOVIE_WRITE=%1").arg(write);
        auto child = ChildProcess::start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                                         {QStringLiteral("--gtest_also_run_disabled_tests"),
                                          QStringLiteral("--gtest_filter=FFmpegMovieWriterChild.DISABLED_WritesAShortMovieWithItsRoomWritten")},
                                         environment);
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->waitFinished(180000));
        const int status = child->status().value_or(0);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;

        const MovieBoxes left = MovieBoxes::read(path);
        EXPECT_TRUE(left.whole);
        for (const MovieBoxes::Top& t : left.top)
            EXPECT_TRUE(known.contains(QString::fromLatin1(t.type))) << t.type.toStdString() << " at " << t.at;
        const int fragments = int(std::count_if(left.top.begin(), left.top.end(), [](const MovieBoxes::Top& t) { return t.type == "moof"; }));
        fragmentsSeen = std::max(fragmentsSeen, fragments);
        if (fragments > 0) {
            EXPECT_EQ(decodeErrors(path), QString());
            EXPECT_TRUE(MovieProbe::probe(path).playable);
        }
        if (!killed) {
            // It made every write and finished the movie: no room left after its index.
            EXPECT_TRUE(left.indexed);
            expectNoRoomKept(path);
            break;
        }
        if (left.top.empty())
            continue; // killed before its header was whole
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const FragmentedMovieFinisher::Result r = FragmentedMovieFinisher::finish(fd);
        ::close(fd);
        EXPECT_TRUE(r.finished) << r.error.toStdString();
        const MovieBoxes done = MovieBoxes::read(path);
        EXPECT_TRUE(done.whole);
        ASSERT_FALSE(done.top.empty());
        EXPECT_NE(done.top.back().type, "free") << "no room left after the movie";
        if (fragments > 0) {
            EXPECT_TRUE(done.indexed);
            EXPECT_EQ(decodeErrors(path), QString());
        }
    }
    EXPECT_GE(fragmentsSeen, 2) << "kills came while fragments were written";
}

// --- The file under the writer ---

// A disk that fills while the movie is written: the writer takes nothing more,
// and everything it took before goes into the room it kept on the disk; the
// movie is finished there (a whole movie that plays, every player reading its
// length, sound and picture ending together, the last picture repeated up to
// the end so a seek there finds it), whether the disk really fills (another
// program took the space) or the file system refuses bytes through the test
// seam, after some fragments or right after the header; and so on a file
// system that cannot allocate past a file's end (ext2), where the room is
// written into the file (a torn fragment cut off there lost about a second).
// The room is given back: the movie takes its own size on the disk.
TEST(FFmpegMovieWriter, AFullDiskKeepsTheMovieUpToIt)
{
    struct Row {
        const char* name;
        std::optional<SmallDisk::Kind> disk; // else the seam
        bool allocates;                      // the file system can allocate past the end
        int fragmentsFirst;                  // whole fragments written before the disk fills
    };
    for (const Row& row : {Row{"tmpfs filled by another file", SmallDisk::Kind::tmpfs, true, 3},
                           Row{"ext2 filled by another file", SmallDisk::Kind::ext2, false, 3},
                           Row{"seam", std::nullopt, true, 3}, Row{"seam, no allocation", std::nullopt, false, 3},
                           Row{"full before the first fragment", std::nullopt, true, 0},
                           Row{"full before the first fragment, no allocation", std::nullopt, false, 0}}) {
        SCOPED_TRACE(row.name);
        MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
        const SmallDisk disk("8m", row.disk.value_or(SmallDisk::Kind::tmpfs));
        if (row.disk && !disk.ok()) {
            std::cout << "[ SKIPPED ] " << row.name << ": cannot mount a small file system here: " << disk.why() << std::endl;
            continue;
        }
        const QString path = row.disk ? disk.file(QStringLiteral("full-disk.mov"))
                                      : folder.file(QStringLiteral("full-disk %1%2.mov")
                                                        .arg(row.fragmentsFirst)
                                                        .arg(row.allocates ? "" : " written room"));
        FFmpegMovieWriter w(movieSettings(path, 320, 240, 30));
        if (!row.disk && !row.allocates)
            w.simulateNoAllocation();
        ASSERT_TRUE(w.startWriting());
        const MediaTime start = hostBase();
        w.startSession(start);
        bool filled = false;
        // The ends of the last picture and of the sound the writer took. The
        // sound runs half a second ahead, as it overtakes queued pictures.
        double pictures = 0, sound = 0;
        constexpr int lead = 15;
        for (int i = 0; i < lead; ++i)
            ASSERT_TRUE(appendWhenReady(w, Input::Audio, tone(i * 1600, 1600, start + MediaTime(i * 1600, 48000))));
        for (int i = 0; i < 30 * 30 && w.status() == Status::Writing; ++i) {
            if (!filled && countBoxes(path, "moof") >= row.fragmentsFirst) {
                if (row.disk)
                    disk.fill();
                else // a little way into the next fragment, past the room written
                    w.simulateFullDiskAfter(QFileInfo(path).size() + 100);
                filled = true;
            }
            if (appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(320, 240, PixelFormat::BGRA, i), start + MediaTime(i, 30), MediaTime(1, 30))))
                pictures = (i + 1) / 30.0;
            if (appendWhenReady(w, Input::Audio, tone((i + lead) * 1600, 1600, start + MediaTime((i + lead) * 1600, 48000))))
                sound = (i + lead + 1) / 30.0;
        }
        ASSERT_TRUE(filled);
        // The writer finishes once it has written all it took.
        for (int i = 0; i < 20000 && w.status() == Status::Writing; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(w.status(), Status::Failed);
        EXPECT_TRUE(w.error()->message.contains(ffmpegErrorText(AVERROR(ENOSPC)))) << w.error()->message.toStdString();
        EXPECT_FALSE(w.isReadyForMoreMediaData(Input::Video));
        EXPECT_TRUE(finishAndWait(w));
        EXPECT_EQ(w.status(), Status::Failed);

        ASSERT_TRUE(w.keptLength());
        const double kept = w.keptLength()->seconds();
        EXPECT_GE(kept, std::max(pictures, sound) - kHalfAacFrame - 1e-6) << "pictures to " << pictures << " s, sound to " << sound << " s";
        expectLengthInHeader(path, kept);
        const MovieBoxes boxes = MovieBoxes::read(path);
        EXPECT_TRUE(boxes.whole) << "no torn fragment is left";
        const MovieBoxes::Track* video = boxes.track("vide");
        const MovieBoxes::Track* audio = boxes.track("soun");
        ASSERT_TRUE(video && audio);
        EXPECT_GE(video->samples, std::lround(pictures * 30));
        EXPECT_NEAR(audio->seconds(), video->seconds(), 1.0 / 30) << "video " << video->seconds();
        EXPECT_EQ(decodeErrors(path), QString());
        const auto probe = MovieProbe::probe(path);
        EXPECT_TRUE(probe.playable);
        EXPECT_NEAR(probe.seconds, kept, 1.0 / 30);
        // A seek into the stretch the last picture holds finds it, as editors
        // reading with FFmpeg seek.
        EXPECT_GT(kept - pictures, 0.4);
        EXPECT_NE(picturesFrom(path, -0.1), 0);
        EXPECT_NE(picturesFrom(path, kept - 0.2), 0);
        EXPECT_TRUE(boxes.whole && boxes.indexed) << "it ends with its index, no room after it";
        expectNoRoomKept(path);
        if (row.disk && !folder.path().isEmpty())
            QFile::copy(path, folder.file(QStringLiteral("full-disk, %1.mov").arg(QLatin1String(row.name))));
    }
}

// The disk full for a moment, another program's allocation of all that is
// free failing and giving it back: the room the writer could not renew then
// is tried again at its next writes, and the movie goes on, whole, on a file
// system that allocates room past a file's end and on one where the room is
// written into the file (ext2). The writer used to give up at the first
// refusal and take nothing more.
TEST(FFmpegMovieWriter, ADiskFullForAMomentIsTriedAgainAndTheMovieGoesOn)
{
    struct Row {
        const char* name;
        std::optional<SmallDisk::Kind> disk; // else the seam
        bool allocates;
    };
    for (const Row& row : {Row{"tmpfs", SmallDisk::Kind::tmpfs, true}, Row{"ext2", SmallDisk::Kind::ext2, false},
                           Row{"seam", std::nullopt, true}, Row{"seam, no allocation", std::nullopt, false}}) {
        SCOPED_TRACE(row.name);
        MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
        const SmallDisk disk("16m", row.disk.value_or(SmallDisk::Kind::tmpfs));
        if (row.disk && !disk.ok()) {
            std::cout << "[ SKIPPED ] " << row.name << ": cannot mount a small file system here: " << disk.why() << std::endl;
            continue;
        }
        const QString path = row.disk ? disk.file(QStringLiteral("full a moment.mov"))
                                      : folder.file(QStringLiteral("full a moment, %1.mov").arg(QLatin1String(row.name)));
        FFmpegMovieWriter w(movieSettings(path, 320, 240, 30));
        if (!row.disk && !row.allocates)
            w.simulateNoAllocation();
        ASSERT_TRUE(w.startWriting());
        const MediaTime start = hostBase();
        w.startSession(start);
        int frame = 0;
        const auto second = [&](int frames) {
            for (int end = frame + frames; frame < end && w.status() == Status::Writing; ++frame) {
                appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(320, 240, PixelFormat::BGRA, frame), start + MediaTime(frame, 30), MediaTime(1, 30)));
                appendWhenReady(w, Input::Audio, tone(frame * 1600, 1600, start + MediaTime(frame * 1600, 48000)));
            }
        };
        while (countBoxes(path, "moof") < 2 && frame < 300)
            second(1);
        // Full: the next fragment goes into the room, which cannot be renewed.
        if (row.disk)
            disk.fill();
        else
            w.simulateFullDiskAfter(QFileInfo(path).size() + 100);
        const int fragments = countBoxes(path, "moof");
        while (countBoxes(path, "moof") == fragments && frame < 600 && w.status() == Status::Writing)
            second(1);
        // Given back.
        if (row.disk)
            ASSERT_TRUE(QFile::remove(disk.file(QStringLiteral("filler"))));
        else
            w.simulateFullDiskAfter(-1);
        second(60);
        ASSERT_EQ(w.status(), Status::Writing) << "it went on after the moment";
        w.endSession(start + MediaTime(frame, 30));
        ASSERT_TRUE(finishAndWait(w));
        EXPECT_EQ(w.status(), Status::Completed);
        const MovieBoxes boxes = MovieBoxes::read(path);
        EXPECT_TRUE(boxes.whole && boxes.indexed);
        ASSERT_TRUE(boxes.track("vide"));
        EXPECT_GE(boxes.track("vide")->samples, frame) << "every picture taken is in it";
        EXPECT_EQ(decodeErrors(path), QString());
        expectNoRoomKept(path);
    }
}

// A file system that keeps the first of two writes to the same bytes and
// drops the later one, saying it wrote it (a FUSE FAT driver did), where the
// room is written into the file: each fragment's first bytes stay the room's
// "free" header, and the movie does not play. The writer reads back the
// header and the last fragment's box header before it calls the movie saved,
// fails saying so, and leaves the file where it is. (It completed, and the
// log said "File completed".) Control: a file system that keeps every write.
TEST(FFmpegMovieWriter, AWriteTheFileSystemLostIsCaughtByTheReadBack)
{
    for (const bool drops : {false, true}) {
        SCOPED_TRACE(drops ? "a rewrite dropped" : "every write kept");
        MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
        const QString path = folder.file(drops ? QStringLiteral("rewrite lost.mov") : QStringLiteral("rewrite kept.mov"));
        FFmpegMovieWriter w(movieSettings(path, 160, 120, 30));
        w.simulateNoAllocation();
        if (drops)
            w.simulateDroppedRewrites();
        ASSERT_TRUE(w.startWriting());
        const MediaTime start = hostBase();
        w.startSession(start);
        for (int i = 0; i < 45; ++i) {
            appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + MediaTime(i, 30), MediaTime(1, 30)));
            appendWhenReady(w, Input::Audio, tone(i * 1600, 1600, start + MediaTime(i * 1600, 48000)));
        }
        w.endSession(start + seconds(1.5));
        ASSERT_TRUE(finishAndWait(w));
        if (!drops) {
            EXPECT_EQ(w.status(), Status::Completed);
            EXPECT_TRUE(MovieProbe::probe(path).playable);
            continue;
        }
        EXPECT_EQ(w.status(), Status::Failed);
        ASSERT_TRUE(w.error());
        EXPECT_TRUE(w.error()->message.contains(QStringLiteral("did not read back as it was written")))
            << w.error()->message.toStdString();
        EXPECT_FALSE(w.keptLength()) << "never called kept";
        EXPECT_TRUE(QFile::exists(path)) << "left where it is";
    }
}

TEST(FFmpegMovieWriter, AFileMovedWhileWrittenIsCompletedWhereItWentAndOneReplacedIsNot)
{
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    struct Outcome {
        Status status;
        QString error;
        std::optional<WrittenFile> written;
    };
    auto recordWhile = [&](const QString& name, const std::function<void(const QString&)>& meddle) {
        const QString dir = folder.file(name);
        EXPECT_TRUE(QDir().mkpath(dir));
        const QString path = QDir(dir).filePath(QStringLiteral("A.mov"));
        FFmpegMovieWriter w(movieSettings(path, 64, 64, 30, false));
        EXPECT_TRUE(w.startWriting());
        EXPECT_EQ(w.writtenFile().value_or(WrittenFile()).path(), path);
        w.startSession(hostBase());
        for (int i = 0; i < 10; ++i)
            appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(64, 64, PixelFormat::BGRA, i), hostBase() + MediaTime(i, 30), MediaTime(1, 30)));
        meddle(path);
        w.markAsFinished(Input::Video);
        w.endSession(hostBase() + MediaTime(10, 30));
        EXPECT_TRUE(finishAndWait(w));
        return Outcome{w.status(), w.error().value_or(RecorderError{}).message, w.writtenFile()};
    };
    // Left alone, renamed, or moved with its folder: completed, and whole where it is.
    const std::vector<std::pair<const char*, std::function<QString(const QString&)>>> moves{
        {"kept", [](const QString& path) { return path; }},
        {"renamed",
         [](const QString& path) {
             const QString to = path + QStringLiteral(".elsewhere");
             EXPECT_TRUE(QFile::rename(path, to));
             return to;
         }},
        {"folder renamed",
         [](const QString& path) {
             const QString dir = QFileInfo(path).absolutePath();
             EXPECT_TRUE(QDir().rename(dir, dir + QStringLiteral(" renamed")));
             return QDir(dir + QStringLiteral(" renamed")).filePath(QStringLiteral("A.mov"));
         }},
    };
    for (const auto& [what, move] : moves) {
        SCOPED_TRACE(what);
        QString now;
        const Outcome moved = recordWhile(QString::fromLatin1(what), [&](const QString& path) { now = move(path); });
        EXPECT_EQ(moved.status, Status::Completed) << moved.error.toStdString();
        ASSERT_TRUE(moved.written);
        EXPECT_EQ(moved.written->path(), now);
        EXPECT_TRUE(moved.written->isAtPath());
        EXPECT_TRUE(MovieProbe::probe(now).playable);
    }

    const Outcome removed = recordWhile(QStringLiteral("removed"), [](const QString& path) { ASSERT_TRUE(QFile::remove(path)); });
    EXPECT_EQ(removed.status, Status::Failed);
    EXPECT_TRUE(removed.error.contains(QStringLiteral("removed or replaced"))) << removed.error.toStdString();

    const Outcome replaced = recordWhile(QStringLiteral("replaced"), [&](const QString& path) {
        const QString other = folder.file(QStringLiteral("someone-else.txt"));
        QFile f(other);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a movie");
        f.close();
        ASSERT_TRUE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()) == 0);
    });
    EXPECT_EQ(replaced.status, Status::Failed);
    QFile onPath(QDir(folder.file(QStringLiteral("replaced"))).filePath(QStringLiteral("A.mov")));
    ASSERT_TRUE(onPath.open(QIODevice::ReadOnly));
    EXPECT_EQ(onPath.readAll(), QByteArray("not a movie")); // someone else's file is left alone
}

TEST(FFmpegMovieWriter, APauseLeavesEverythingBeforeItInTheFile)
{
    // A pause at 2.5 s: a crash during it must find in the file all the
    // pictures to the pause and all the sound but what the AAC encoder holds
    // (less than three frames: its delay of two, and the samples short of a
    // whole one). Then the movie goes on.
    MovieFolder folder(QStringLiteral("FFmpegMovieWriter"));
    const QString path = folder.file(QStringLiteral("paused.mov"));
    FFmpegMovieWriter w(movieSettings(path, 160, 120, 30));
    ASSERT_TRUE(w.startWriting()) << writerError(w);
    const MediaTime start = hostBase();
    w.startSession(start);
    auto feed = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            ASSERT_TRUE(appendWhenReady(w, Input::Video, *MediaTime::image(testPicture(160, 120, PixelFormat::BGRA, i), start + MediaTime(i, 30), MediaTime(1, 30))));
            ASSERT_TRUE(appendWhenReady(w, Input::Audio, tone(i * 1600, 1600, start + MediaTime(i * 1600, 48000))));
        }
    };
    feed(0, 75);
    w.flushFragment(start + seconds(2.5));

    // Read as after a crash: the writer still has the file open.
    double video = 0, audio = 0;
    bool written = false;
    for (int i = 0; i < 2000 && !written; ++i) {
        const auto probe = MovieProbe::probe(path);
        const auto* v = probe.firstOf(MovieProbe::Stream::Kind::Video);
        const auto* a = probe.firstOf(MovieProbe::Stream::Kind::Audio);
        video = v ? v->seconds : 0;
        audio = a ? a->seconds : 0;
        written = video >= 2.5 - 1e-6 && audio > 2.5 - 3 * 1024.0 / 48000;
        if (!written)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(written) << "in the file: video " << video << " s, sound " << audio << " s";
    EXPECT_NEAR(video, 2.5, 1e-6);

    feed(75, 90);
    w.endSession(start + seconds(3.0));
    ASSERT_TRUE(finishAndWait(w));
    ASSERT_EQ(w.status(), Status::Completed) << writerError(w);
    const auto probe = MovieProbe::probe(path);
    const auto* v = probe.firstOf(MovieProbe::Stream::Kind::Video);
    const auto* a = probe.firstOf(MovieProbe::Stream::Kind::Audio);
    ASSERT_TRUE(v && a);
    EXPECT_EQ(v->packets, 90);
    EXPECT_NEAR(a->seconds, 3.0, kHalfAacFrame + 1e-6);
    EXPECT_NEAR(v->seconds, std::max(3.0, a->seconds), 1e-6);
    EXPECT_TRUE(decodeErrors(path).isEmpty()) << decodeErrors(path).toStdString();
}
