// A recording the program did not end (killed): what the next launch does with
// what it left.
// Before X11's headers, whose macros take the writer's names.
#include "platform/MovieTestSupport.h"

#include "app/CorvessaProgramFixture.h"
#include "platform/MovieBoxes.h"
#include "platform/core/InstanceScope.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/XdgPaths.h"
#include "engine/RecoveryJournal.h"

#include <QScopeGuard>

#include <X11/keysym.h>

#include <csignal>

#include <sys/wait.h>

namespace corvessa::test {
namespace {

QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A recording with system audio, killed: the next launch finishes the movie
// where it lies before it says it was recovered. Its header then gives its
// whole length to every player (GStreamer's took the start of its last
// fragment, or less, for its end), it ends with its fragment index, and its
// sound ends with its picture; nothing of it is written again but the
// header's length fields.
TEST_F(CorvessaProgramXvfb, AMovieLeftByAKilledRecordingIsFinishedBeforeItIsAnnounced)
{
    // A few seconds in whole fragments.
    const QString path = killedRecording(5);
    ASSERT_FALSE(path.isEmpty()) << logText().toStdString();
    const QString name = QFileInfo(path).fileName();
    const QByteArray left = bytesOf(path);
    const MovieBoxes before = MovieBoxes::read(path);
    EXPECT_EQ(before.mvhdSeconds, 0) << "a killed recording's header says no length";
    EXPECT_FALSE(before.indexed);
    if (const QString kept = Artifacts::path(QStringLiteral("left by the kill.mov")); !kept.isEmpty())
        QFile::copy(path, kept);

    m_program = launch(QStringLiteral("killed-again"));
    ASSERT_TRUE(m_program);
    const QString found = QStringLiteral("[recovery] last session did not finish normally; found 1 file(s): ") + name;
    ASSERT_TRUE(waitForLog(found, 60000)) << logText().toStdString();
    const QString log = logText();
    const qsizetype finished = log.indexOf(QStringLiteral("[recovery] finished ") + name + QStringLiteral(": length "));
    ASSERT_GE(finished, 0) << log.toStdString();
    EXPECT_LT(finished, log.indexOf(found)) << "finished before it is announced";

    if (const QString kept = Artifacts::path(QStringLiteral("recovered.mov")); !kept.isEmpty())
        QFile::copy(path, kept);
    const MovieBoxes after = MovieBoxes::read(path);
    expectLengthInHeader(path, after.mvhdSeconds);
    const MovieBoxes::Track* video = after.track("vide");
    const MovieBoxes::Track* audio = after.track("soun");
    ASSERT_TRUE(video && audio);
    EXPECT_GT(video->seconds(), 2.0);
    EXPECT_NEAR(audio->seconds(), video->seconds(), 1024.0 / 48000) << "sound and picture end together";
    const double probed =
        probe(path).value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
    EXPECT_NEAR(probed, after.mvhdSeconds, 0.1);
    EXPECT_TRUE(plays(path));
    EXPECT_EQ(decodeErrors(path), QString());
    const QByteArray now = bytesOf(path);
    EXPECT_GE(now.size(), left.size()) << "nothing of it removed";
    int changed = 0;
    for (qsizetype i = 0; i < left.size(); ++i)
        changed += left[i] != now[i];
    EXPECT_LE(changed, 64) << "only the header's length fields written again";
}

// A relaunch killed at any write into the movie a killed recording left, as
// it finishes it, then launched again: the next launch finishes and announces
// it, and GStreamer reads it whole. The journal used to go before the movie
// was examined: nobody finished it, and GStreamer, reading the length from
// the header, played a fraction of it.
TEST_F(CorvessaProgramXvfb, ARelaunchKilledAtAnyWriteOfItsRecoveryLeavesItToTheNext)
{
    const QString path = killedRecording(4);
    ASSERT_FALSE(path.isEmpty()) << logText().toStdString();
    const QString name = QFileInfo(path).fileName();
    const QByteArray left = bytesOf(path);
    const QByteArray journal = bytesOf(RecoveryJournal::file());
    ASSERT_FALSE(journal.isEmpty());
    const QDir recovery(XdgPaths::recoveryDir());
    const QString checking = QStringLiteral("checking-%1.json").arg(InstanceScope::current());
    const QString found = QStringLiteral("[recovery] last session did not finish normally; found 1 file(s): ") + name;

    for (int write = 1;; ++write) {
        SCOPED_TRACE(write);
        for (const QString& f : recovery.entryList({QStringLiteral("*.json")}, QDir::Files))
            QFile::remove(recovery.filePath(f));
        for (const auto& [file, bytes] : {std::pair{path, left}, std::pair{RecoveryJournal::file(), journal}}) {
            QFile out(file);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(bytes);
        }
        const qsizetype told = logText().count(found);
        m_program = launch(QStringLiteral("killed-at-%1").arg(write), {},
                           {QStringLiteral("LD_PRELOAD=") + QStringLiteral(CORVESSA_KILL_AT_MOVIE_WRITE),
                            QStringLiteral("CORVESSA_TEST_KILL_AT_MOVIE_WRITE=%1").arg(write)});
        ASSERT_TRUE(m_program);
        ASSERT_TRUE(waitFor([&] { return !m_program->isRunning() || logText().count(found) > told; }, 60000))
            << logText().toStdString();
        if (logText().count(found) > told) {
            // That launch made every write it makes and told of the movie.
            m_program->terminate();
            break;
        }
        const int status = m_program->status().value_or(0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(recovery.entryList({QStringLiteral("*.json")}, QDir::Files), QStringList{checking})
            << "killed in the check, which holds the journal";

        m_program = launch(QStringLiteral("again-%1").arg(write));
        ASSERT_TRUE(m_program);
        ASSERT_TRUE(waitFor([&] { return logText().count(found) > told; }, 60000)) << logText().toStdString();
        m_program->terminate();
        const MovieBoxes after = MovieBoxes::read(path);
        expectLengthInHeader(path, after.mvhdSeconds);
        EXPECT_GT(after.mvhdSeconds, 2.0);
        if (const auto gstreamer = gstreamerSeconds(path)) {
            EXPECT_NEAR(*gstreamer, after.mvhdSeconds, 0.002) << "GStreamer reads it whole";
        }
        EXPECT_TRUE(plays(path));
        EXPECT_TRUE(recovery.entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty());
        ASSERT_LT(write, 30);
    }
}

TEST_F(CorvessaProgramXvfb, AStartAfterAKilledRecordingGivesTheSpeakersBack)
{
    // Two programs play, one on another output, while a recording with system
    // audio mutes the speakers.
    UserDefaults::standard().setBool(QStringLiteral("systemAudio"), true);
    UserDefaults::standard().setBool(QStringLiteral("muteSpeakers"), true);
    const auto module = m_pulse->pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                        QStringLiteral("sink_name=headphones")});
    ASSERT_TRUE(module);
    const auto unload = qScopeGuard([&] { m_pulse->pactl({QStringLiteral("unload-module"), module->trimmed()}); });
    const auto player = m_pulse->playTone(QString::fromLatin1(PulseFixture::speakers), 440, 120, 0.5, {},
                                          QStringLiteral("music"));
    const auto other = m_pulse->playTone(QStringLiteral("headphones"), 660, 120, 0.5, {}, QStringLiteral("radio"));
    ASSERT_TRUE(player && other);
    ASSERT_TRUE(waitFor([&] {
        return m_pulse->sinksOfStreams(QStringLiteral("music")).size() == 1
            && m_pulse->sinksOfStreams(QStringLiteral("radio")).size() == 1;
    }));
    m_program = launch(QStringLiteral("tap-crash"));
    ASSERT_TRUE(m_program);
    ASSERT_TRUE(waitForLog(QStringLiteral("[hotkeys] registered")));
    chord({XK_Control_L, XK_Alt_L, XK_r});
    ASSERT_TRUE(waitFor(recording)) << logText().toStdString();
    const auto onTap = [&] {
        return m_pulse->defaultSink().startsWith(QLatin1String("recorder_tap"))
            && m_pulse->sinksOfStreams(QStringLiteral("music")).value(0).startsWith(QLatin1String("recorder_tap"))
            && m_pulse->sinksOfStreams(QStringLiteral("radio")).value(0).startsWith(QLatin1String("recorder_tap"));
    };
    ASSERT_TRUE(waitFor(onTap)) << logText().toStdString();
    ::kill(m_program->pid(), SIGKILL);
    ASSERT_TRUE(m_program->waitFinished(20000));
    ASSERT_TRUE(onTap()) << "nothing but a start undoes what a killed run left";

    m_program = launch(QStringLiteral("tap-crash-again"));
    ASSERT_TRUE(m_program);
    ASSERT_TRUE(waitFor([] { return logText().count(QStringLiteral("[hotkeys] registered")) == 2; }))
        << logText().toStdString();
    const QString log = logText();
    const QString restored = QStringLiteral("[sys-audio] restored the audio output muted by an interrupted run");
    EXPECT_EQ(log.count(restored), 1) << log.toStdString();
    EXPECT_LT(log.indexOf(restored), log.lastIndexOf(QStringLiteral("[hotkeys] registered")))
        << "undone during the start-up, before the bar and its keys";
    EXPECT_EQ(m_pulse->defaultSink(), QString::fromLatin1(PulseFixture::speakers));
    EXPECT_EQ(m_pulse->sinksOfStreams(QStringLiteral("music")), QStringList{QString::fromLatin1(PulseFixture::speakers)});
    EXPECT_EQ(m_pulse->sinksOfStreams(QStringLiteral("radio")), QStringList{QStringLiteral("headphones")});
    EXPECT_FALSE(m_pulse->modules().join(QLatin1Char('\n')).contains(QLatin1String("recorder_tap")));
}

} // namespace
} // namespace corvessa::test
