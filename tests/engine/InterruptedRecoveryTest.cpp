// A launch check that is itself ended (a crash, a kill, a power cut) while it
// finishes the movie a crash left: the next launch finishes and announces it.
#include "engine/RecoveryJournal.h"

#include "platform/MovieBoxes.h"
#include "platform/MovieTestSupport.h"
#include "platform/core/InstanceScope.h"
#include "platform/core/RecorderLog.h"
#include "platform/core/XdgPaths.h"
#include "support/ChildProcess.h"
#include "support/DrivenTest.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

using namespace corvessa;
using namespace corvessa::test;
using Kind = RecoveryJournal::Announcement::Kind;

namespace {

constexpr const char* kRecordings = "CORVESSA_TEST_RECORDINGS";

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList journalsLeft()
{
    return QDir(XdgPaths::recoveryDir()).entryList({QStringLiteral("*.json")}, QDir::Files);
}

// A launch check in a child process, killed at its `write`-th write into a
// movie; whether it was (else it ran to its end).
bool checkKilledAtWrite(const QString& recordings, int write)
{
    QStringList environment = QProcess::systemEnvironment();
    environment << QStringLiteral("%1=%2").arg(QLatin1String(kRecordings), recordings)
                << QStringLiteral("LD_PRELOAD=") + QStringLiteral(CORVESSA_KILL_AT_MOVIE_WRITE)
                << QStringLiteral("CORVESSA_TEST_KILL_AT_MOVIE_WRITE=%1").arg(write);
    auto child = ChildProcess::start(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
                                     {QStringLiteral("--gtest_also_run_disabled_tests"),
                                      QStringLiteral("--gtest_filter=InterruptedRecovery.DISABLED_ChildChecksAtLaunch")},
                                     environment);
    EXPECT_TRUE(child);
    if (!child || !child->waitFinished(180000))
        return false;
    const int status = child->status().value_or(0);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << "status " << status;
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The bytes of a movie whose end a crash tore off in the middle of its last
// fragment's data.
QByteArray tornEnd(const QByteArray& movie)
{
    const qsizetype mdat = movie.lastIndexOf("mdat") - 4;
    const qsizetype size = MovieBoxes::u32(movie, mdat);
    return movie.left(mdat + 8 + (size - 8) / 2);
}

// The movie at `path` is what a finish never interrupted leaves, `finished`:
// the same bytes where the crash left the file's end, the same tracks, length
// and index after it, where a finish interrupted while adding to the movie
// leaves what it added as a box players pass over.
void expectFinishedAs(const QString& path, const QByteArray& finished, qsizetype crashedSize)
{
    const QByteArray now = bytesOf(path);
    EXPECT_TRUE(now.left(crashedSize) == finished.left(crashedSize));
    const QString control = path + QStringLiteral(".finished");
    put(control, finished);
    const MovieBoxes got = MovieBoxes::read(path);
    const MovieBoxes want = MovieBoxes::read(control);
    QFile::remove(control);
    EXPECT_TRUE(got.whole && got.indexed);
    EXPECT_EQ(got.indexEntries, want.indexEntries);
    EXPECT_EQ(got.mvhdSeconds, want.mvhdSeconds);
    EXPECT_EQ(got.mehdSeconds, want.mehdSeconds);
    ASSERT_EQ(got.tracks.size(), want.tracks.size());
    for (const auto& [id, t] : want.tracks) {
        const MovieBoxes::Track& g = got.tracks.at(id);
        EXPECT_EQ(g.samples, t.samples) << t.handler.toStdString();
        EXPECT_EQ(g.seconds(), t.seconds()) << t.handler.toStdString();
        EXPECT_EQ(g.mdhdSeconds, t.mdhdSeconds) << t.handler.toStdString();
    }
    EXPECT_LE(now.size() - finished.size(), finished.size() - crashedSize) << "at most one addition passed over";
}

} // namespace

// The child half of the tests below: the launch check, killed at the write
// its driver names (tests/preload/KillAtMovieWrite.cpp).
CHILD_TEST(InterruptedRecovery, ChildChecksAtLaunch)
{
    const QString recordings = qEnvironmentVariable(kRecordings);
    ASSERT_FALSE(recordings.isEmpty()) << "runs as the child of the tests below";
    RecoveryJournal::checkNow(recordings);
}

// A relaunch killed at any write of its finish, then launched again: the movie
// is finished, announced and reads whole, as a finish that was never
// interrupted leaves it. (The journal used to go before the movie was
// examined: the next launch neither finished nor announced it.)
TEST(InterruptedRecovery, ARelaunchKilledAtAnyWriteOfItsFinishLeavesItToTheNext)
{
    TempHome home;
    const QString recordings = home.file(QStringLiteral("Videos"));
    QDir().mkpath(recordings);
    const QString movie = QDir(recordings).filePath(QStringLiteral("Corvessa 2026-12-07 22.30.35.mov"));
    crashedMovie(movie);
    const QByteArray left = bytesOf(movie);
    crashedMovie(movie, 3.0, -1.0);
    const QByteArray soundRunsOn = bytesOf(movie);
    RecoveryJournal::Entry journal;
    journal.started = QDateTime::currentDateTimeUtc();
    journal.files = {movie};

    struct Case {
        const char* what;
        QByteArray crashed;
    };
    for (const Case& c : {Case{"its sound behind its picture", left}, Case{"its end torn", tornEnd(left)},
                          Case{"its last picture held to the end of its sound", soundRunsOn}}) {
        SCOPED_TRACE(c.what);
        // The finish never interrupted.
        put(movie, c.crashed);
        put(RecoveryJournal::file(), RecoveryJournal::encode(journal));
        const auto control = RecoveryJournal::checkNow(recordings);
        ASSERT_TRUE(control && control->found.size() == 1 && control->found[0].playable);
        const QByteArray finished = bytesOf(movie);
        ASSERT_NE(finished, c.crashed);

        for (int write = 1;; ++write) {
            SCOPED_TRACE(write);
            put(movie, c.crashed);
            put(RecoveryJournal::file(), RecoveryJournal::encode(journal));
            if (!checkKilledAtWrite(recordings, write)) {
                // That check made every write it makes, and ran to its end.
                expectFinishedAs(movie, finished, c.crashed.size());
                EXPECT_TRUE(journalsLeft().isEmpty());
                break;
            }
            EXPECT_EQ(journalsLeft(), QStringList{QFileInfo(RecoveryJournal::checkFileFor(InstanceScope::current())).fileName()});

            const auto report = RecoveryJournal::checkNow(recordings);
            ASSERT_TRUE(report);
            ASSERT_EQ(report->found.size(), 1u);
            EXPECT_TRUE(report->found[0].playable);
            EXPECT_DOUBLE_EQ(report->found[0].seconds, control->found[0].seconds);
            ASSERT_TRUE(report->announcement);
            EXPECT_EQ(report->announcement->kind, Kind::Recovered);
            EXPECT_EQ(report->announcement->playablePaths, QStringList{movie});
            expectFinishedAs(movie, finished, c.crashed.size());
            EXPECT_TRUE(journalsLeft().isEmpty());
            ASSERT_LT(write, 100);
        }
        const MovieBoxes whole = MovieBoxes::read(movie);
        const double length = std::max(whole.track("vide")->seconds(), whole.track("soun")->seconds());
        expectLengthInHeader(movie, length);
        EXPECT_EQ(decodeErrors(movie), QString());
        if (const auto gstreamer = gstreamerSeconds(movie)) {
            EXPECT_NEAR(*gstreamer, length, 0.002) << "GStreamer reads it whole";
        }
    }
}

// A movie whose examination ends the program every time is not examined for
// ever: after so many checks that never ended it is set aside as it is, and
// the user is told where it is.
TEST(InterruptedRecovery, AMovieThatEndsEveryCheckIsSetAside)
{
    TempHome home;
    const QString recordings = home.file(QStringLiteral("Videos"));
    QDir().mkpath(recordings);
    const QString movie = QDir(recordings).filePath(QStringLiteral("Corvessa 2026-12-07 22.30.35.mov"));
    crashedMovie(movie, 1.5);
    const QByteArray left = bytesOf(movie);
    RecoveryJournal::Entry journal;
    journal.started = QDateTime::currentDateTimeUtc();
    journal.files = {movie};
    put(RecoveryJournal::file(), RecoveryJournal::encode(journal));

    for (int attempt = 1; attempt <= RecoveryJournal::maximumAttempts; ++attempt) {
        ASSERT_TRUE(checkKilledAtWrite(recordings, 1)) << attempt;
        const auto counted = RecoveryJournal::decode(bytesOf(RecoveryJournal::checkFileFor(InstanceScope::current())));
        ASSERT_TRUE(counted);
        EXPECT_EQ(counted->attempts, attempt);
        EXPECT_EQ(counted->files, QStringList{movie});
    }
    ASSERT_EQ(bytesOf(movie), left) << "killed before its first write";

    const auto report = RecoveryJournal::checkNow(recordings);
    ASSERT_TRUE(report);
    ASSERT_EQ(report->found.size(), 1u);
    EXPECT_TRUE(report->found[0].setAside);
    EXPECT_FALSE(report->found[0].playable);
    ASSERT_TRUE(report->announcement);
    EXPECT_EQ(report->announcement->kind, Kind::SetAside);
    EXPECT_EQ(report->announcement->title, QStringLiteral("The last recording was interrupted"));
    EXPECT_TRUE(report->announcement->message.endsWith(QStringLiteral("\n\nCorvessa 2026-12-07 22.30.35.mov")))
        << report->announcement->message.toStdString();
    EXPECT_EQ(report->announcement->buttons.size(), 2);
    EXPECT_EQ(report->announcement->playablePaths, QStringList{movie});
    // Nobody measured it: the log does not call it "0.0s playable=false".
    EXPECT_EQ(report->logLine, QStringLiteral("[recovery] last session did not finish normally; found 1 file(s): "
                                              "Corvessa 2026-12-07 22.30.35.mov set aside unexamined, length unknown (%1 MB)")
                                   .arg(QString::asprintf("%.1f", double(left.size()) / 1048576)));
    EXPECT_EQ(bytesOf(movie), left) << "left as it was";
    EXPECT_TRUE(journalsLeft().isEmpty());
    EXPECT_FALSE(RecoveryJournal::checkNow(recordings)) << "told once";
}
