// The built program recording the display beside another program that maps
// and destroys small windows without a pause. Each window cost the capture's
// thread round trips behind that program, thousands for one picture, and
// SIGTERM then saved nothing within the 20 s the program gives itself.
#include "app/CorvessaProgramFixture.h"
#include "support/ChildProcess.h"

#include <QDir>
#include <QRegularExpression>

#include <csignal>
#include <vector>

// X11 last: its macros clash with names in Qt.
#include "support/WindowChurn.h"

#include <X11/keysym.h>

namespace corvessa::test {
namespace {

// The pictures the capture delivered in each of the program's "[perf]" periods so far.
std::vector<int> capturedPerPeriod(const QString& log)
{
    static const QRegularExpression perf(QStringLiteral("capture n=(\\d+)"));
    std::vector<int> n;
    for (auto it = perf.globalMatch(log); it.hasNext();)
        n.push_back(it.next().captured(1).toInt());
    return n;
}

TEST_F(CorvessaProgramXvfb, SigtermSavesARecordingBesideWindowsComingAndGoing)
{
    m_program = launch(QStringLiteral("churn"));
    ASSERT_TRUE(m_program);
    ASSERT_TRUE(waitForLog(QStringLiteral("[exit] SIGTERM and SIGHUP now save")));
    chord({XK_Control_L, XK_Alt_L, XK_r});
    ASSERT_TRUE(waitFor(recording));
    const size_t periods = capturedPerPeriod(logText()).size();
    const auto churn = windowChurn(s_xvfb->display(), 1280, 800);
    // A whole period of the program's counters beside the windows (it tells them every 5 s).
    ASSERT_TRUE(waitFor([&] { return capturedPerPeriod(logText()).size() >= periods + 2; }, 60000))
        << logText().toStdString();
    ASSERT_GT(churn->rounds(), 0);
    // Pictures keep coming: the build before took 0-4 in 5 s.
    EXPECT_GE(capturedPerPeriod(logText())[periods + 1], 30) << logText().toStdString();
    ::kill(m_program->pid(), SIGTERM);
    EXPECT_EQ(exitStatus(*m_program, 60000), 0) << logText().toStdString();
    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("did not end within"))) << log.toStdString();
    EXPECT_FALSE(recording()) << "the journal is gone once the movie is complete";
    ASSERT_EQ(movies().size(), 1);
    EXPECT_TRUE(plays(QDir(m_folder).filePath(movies().first())));
}

} // namespace
} // namespace corvessa::test
