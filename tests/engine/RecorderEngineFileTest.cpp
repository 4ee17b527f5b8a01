#include "engine/EngineTestSupport.h"

#include "engine/RecoveryJournal.h"
#include "platform/ffmpeg/FFmpegMovieWriter.h"
#include "platform/ffmpeg/MovieProbe.h"
#include "platform/MovieBoxes.h"
#include "platform/MovieTestSupport.h"
#include "platform/core/XdgPaths.h"
#include "support/ChildProcess.h"
#include "support/DrivenTest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include <sys/wait.h>

using namespace corvessa;
using namespace corvessa::test;

// The movie file through the real writer: what a crash leaves of it, and a file
// that is taken away while it is written.

namespace {

constexpr const char* kStillChildMovie = "CORVESSA_STILL_CHILD_MOVIE";

QString recordedFile(const QString& movie)
{
    return movie + QStringLiteral(".recorded");
}

} // namespace

// The child half of the still-screen crash test: one picture, then nothing
// changes; it keeps writing how much the engine has handed to the writer.
// Disabled, so it runs only when the parent starts this program for it.
CHILD_TEST(RecorderEngineFile, ChildRecordsAStillScreenUntilKilled)
{
    const QString moviePath = qEnvironmentVariable(kStillChildMovie);
    ASSERT_FALSE(moviePath.isEmpty()) << "runs as the child of AStillScreenLosesLittleWhenKilled";
    EngineHarness h(true);
    auto config = h.config();
    config.outputURL = moviePath;
    ASSERT_FALSE(h.engine->startInner(config));
    ASSERT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() > 0; }, 20));
    h.source->setDeliveryPaused(true); // from here on only the heartbeat's repeats
    for (;;) {
        QSaveFile out(recordedFile(moviePath));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(QByteArray::number(h.engine->effectiveSeconds(), 'f', 3));
            out.commit();
        }
        spin(0.02);
    }
}

TEST(RecorderEngineFile, AStillScreenLosesLittleWhenKilled)
{
    MovieFolder folder(QStringLiteral("RecorderEngineFile"));
    TempHome home;
    const QString moviePath = folder.file(QStringLiteral("Still.mov"));
    QFile::remove(moviePath);
    QFile::remove(recordedFile(moviePath));

    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("%1=%2").arg(QString::fromLatin1(kStillChildMovie), moviePath);
    auto child = ChildProcess::start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                                      QStringLiteral("--gtest_filter=RecorderEngineFile.DISABLED_ChildRecordsAStillScreenUntilKilled")},
                                     environment);
    ASSERT_TRUE(child);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(recordedFile(moviePath)); }, 20));
    spin(7.0); // long enough for an encoder that holds a dozen 0.9 s frames to show
    ::kill(child->pid(), SIGKILL);
    ASSERT_TRUE(child->waitFinished(5000));

    // What the engine had handed over by its own count, last written before the
    // kill: a busy machine only makes it smaller.
    QFile recorded(recordedFile(moviePath));
    ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
    const double handedOver = recorded.readAll().toDouble();
    ASSERT_GT(handedOver, 3.0);

    const MovieProbe::Result probe = MovieProbe::probe(moviePath);
    ASSERT_TRUE(probe.playable);
    const MovieProbe::Stream* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
    const MovieProbe::Stream* audio = probe.firstOf(MovieProbe::Stream::Kind::Audio);
    ASSERT_TRUE(video && audio);
    // Each of the encoder's frame threads but one holds a picture back: on a
    // still screen a repeat 0.9 s long of the picture the file already ends
    // on, which the recovery at the next launch holds to the sound's end.
    const double held = (FFmpegMovieWriter::encoderFrameThreads - 1) * 0.9;
    EXPECT_GE(video->seconds, handedOver - 2.5 - held) << "handed over " << handedOver;
    EXPECT_GE(audio->seconds, handedOver - 2.5) << "handed over " << handedOver;
    QFile::remove(recordedFile(moviePath));
}

TEST(RecorderEngineFile, AMovieMovedWhileRecordingIsSavedWhereItWentAndOneTakenAwayIsAFailedSave)
{
    MovieFolder folder(QStringLiteral("RecorderEngineFile"));
    struct Case {
        const char* what;
        // Meddles with the movie at `path`; answers where the whole movie is
        // now, or nothing when it is gone.
        std::function<std::optional<QString>(const QString& path)> meddle;
    };
    const std::vector<Case> cases = {
        {"folder renamed",
         [](const QString& path) -> std::optional<QString> {
             const QString dir = QFileInfo(path).absolutePath();
             EXPECT_TRUE(QDir().rename(dir, dir + QStringLiteral(" (old)")));
             return QDir(dir + QStringLiteral(" (old)")).filePath(QFileInfo(path).fileName());
         }},
        {"renamed",
         [](const QString& path) -> std::optional<QString> {
             EXPECT_TRUE(QFile::rename(path, path + QStringLiteral(".moved")));
             return path + QStringLiteral(".moved");
         }},
        {"folder removed",
         [](const QString& path) -> std::optional<QString> {
             EXPECT_TRUE(QFileInfo(path).dir().removeRecursively());
             return std::nullopt;
         }},
        {"removed",
         [](const QString& path) -> std::optional<QString> {
             EXPECT_TRUE(QFile::remove(path));
             return std::nullopt;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EngineHarness h(true);
        auto config = h.config();
        const QString dir = folder.file(QString::fromLatin1(c.what));
        ASSERT_TRUE(QDir().mkpath(dir));
        config.outputURL = QDir(dir).filePath(QStringLiteral("Taken.mov"));
        ASSERT_FALSE(h.engine->startInner(config));
        ASSERT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() > 0.5; }, 10));
        const double atMove = h.engine->effectiveSeconds();
        const std::optional<QString> now = c.meddle(config.outputURL);
        // The movie goes on being written where it is.
        ASSERT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() > atMove + 0.4; }, 10));
        const std::optional<QString> saved = h.engine->stop();
        if (now) {
            ASSERT_EQ(saved, now);
            EXPECT_EQ(h.events.count(line(RecorderEngine::Line::completed)), 1);
            EXPECT_EQ(h.events.count(RecorderEngine::Line::fileMoved({*now})), 1);
            EXPECT_EQ(h.events.countStartingWith(line(RecorderEngine::Line::saveFailed)), 0);
            const MovieProbe::Result probe = MovieProbe::probe(*now);
            ASSERT_TRUE(probe.playable);
            const MovieProbe::Stream* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
            ASSERT_TRUE(video);
            EXPECT_GT(video->seconds, atMove + 0.2) << "the whole movie, written after the move too";
            const std::vector<WrittenFile> written = h.engine->writtenFiles();
            ASSERT_FALSE(written.empty());
            EXPECT_EQ(written.front().path(), *now);
            EXPECT_FALSE(QFile::exists(config.outputURL));
        } else {
            EXPECT_FALSE(saved);
            EXPECT_EQ(h.events.count(line(RecorderEngine::Line::completed)), 0);
            EXPECT_EQ(h.events.countStartingWith(line(RecorderEngine::Line::saveFailed)), 1);
            // The journal stays for the next launch.
            EXPECT_TRUE(QFile::exists(RecoveryJournal::file()));
        }
    }
}

namespace {

constexpr const char* kEarlyChildMovie = "CORVESSA_EARLY_CHILD_MOVIE";
constexpr const char* kEarlyChildData = "CORVESSA_EARLY_CHILD_DATA";
constexpr const char* kEarlyChildNoAllocation = "CORVESSA_EARLY_CHILD_NO_ALLOCATION";

QString logOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(3000)) : QString();
}

} // namespace

// The child half of the early-kill test: a recording of a second and a half,
// its journal where the parent looks, stopped normally unless killed first.
CHILD_TEST(RecorderEngineFile, ChildRecordsASecondAndAHalf)
{
    const QString moviePath = qEnvironmentVariable(kEarlyChildMovie);
    ASSERT_FALSE(moviePath.isEmpty()) << "runs as the child of AKillAtAnyEarlyWriteLeavesNothingUnjournalled";
    EngineHarness h(true);
    qputenv("XDG_DATA_HOME", qgetenv(kEarlyChildData)); // the parent's journal folder
    // A small disk: room enough for a second and a half, whatever its size.
    h.engine->setFreeSpaceProbe([](const QString&) { return std::optional<uint64_t>(uint64_t(4) << 30); });
    if (qEnvironmentVariableIsSet(kEarlyChildNoAllocation))
        h.engine->setWriterFactory([](const MovieWriter::Settings& s) {
            auto writer = std::make_shared<FFmpegMovieWriter>(s);
            writer->simulateNoAllocation();
            return writer;
        });
    auto config = h.config();
    config.outputURL = moviePath;
    ASSERT_FALSE(h.engine->startInner(config));
    ASSERT_TRUE(waitUntil([&] { return h.engine->effectiveSeconds() > 1.5; }, 20));
    ASSERT_TRUE(h.engine->stop());
}

// Killed at any of its first writes on a file system that cannot allocate
// room past a file's end (ext2), where the room is written into the file (a
// hundred writes for a large movie) before the first fragment: the file is
// named in the journal from the first of them, so the next launch finishes it
// or removes it. The journal used to begin after those writes: a kill among
// them left a file named as a recording, unplayable, that nothing ever
// removed.
TEST(RecorderEngineFile, AKillAtAnyEarlyWriteLeavesNothingUnjournalled)
{
    TempHome home;
    const SmallDisk disk("16m", SmallDisk::Kind::ext2);
    if (!disk.ok())
        std::cout << "[ NOTE     ] no ext2 here (" << disk.why() << "): the writer's seam refuses allocation" << std::endl;
    const QString recordings = disk.ok() ? QFileInfo(disk.file(QStringLiteral("x"))).absolutePath()
                                         : home.file(QStringLiteral("Videos"));
    QDir().mkpath(recordings);
    const QString movie = QDir(recordings).filePath(QStringLiteral("Corvessa 2026-12-13 20.00.00.mov"));
    int leftBehind = 0;
    int removed = 0;
    int recovered = 0;
    for (int write = 1;; ++write) {
        SCOPED_TRACE(write);
        ASSERT_LT(write, 400) << "the child never got through its writes";
        QFile::remove(movie);
        QDir(XdgPaths::recoveryDir()).removeRecursively();
        QStringList environment = QProcess::systemEnvironment();
        environment << QStringLiteral("%1=%2").arg(QLatin1String(kEarlyChildMovie), movie)
                    << QStringLiteral("%1=%2").arg(QLatin1String(kEarlyChildData), XdgPaths::dataHome())
                    << QStringLiteral("LD_PRELOAD=") + QStringLiteral(CORVESSA_KILL_AT_MOVIE_WRITE)
                    << QStringLiteral("CORVESSA_TEST_KILL_AT_MOVIE_WRITE=%1").arg(write);
        if (!disk.ok())
            environment << QStringLiteral("%1=1").arg(QLatin1String(kEarlyChildNoAllocation));
        auto child = ChildProcess::start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                                         {QStringLiteral("--gtest_also_run_disabled_tests"),
                                          QStringLiteral("--gtest_filter=RecorderEngineFile.DISABLED_ChildRecordsASecondAndAHalf")},
                                         environment, home.file(QStringLiteral("child.log")));
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->waitFinished(120000));
        const int status = child->status().value_or(0);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "status " << status << ": " << logOf(home.file(QStringLiteral("child.log"))).toStdString();
        if (!killed)
            break;
        // What the kill left: a file the next launch's check knows of.
        if (!QFile::exists(movie))
            continue;
        const auto report = RecoveryJournal::checkNow(recordings);
        const bool journalled = report.has_value();
        leftBehind += !journalled;
        EXPECT_TRUE(journalled) << "a file named as a recording, in no journal";
        if (!QFile::exists(movie))
            ++removed;
        else if (MovieProbe::probe(movie).playable)
            ++recovered;
        else
            ADD_FAILURE() << "left unplayable: " << QFileInfo(movie).size() << " bytes";
    }
    std::cout << "[ FIGURES  ] " << (disk.ok() ? "ext2" : "seam") << ": kills that left an unjournalled file "
              << leftBehind << ", removed by the next check " << removed << ", recovered " << recovered << std::endl;
    EXPECT_GT(removed + recovered, 3) << "the kills came among the room's writes";
}
