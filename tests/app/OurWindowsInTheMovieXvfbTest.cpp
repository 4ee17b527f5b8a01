// What the movie shows where the program's own windows stand, while the
// desktop changes around them: the built program, run as a user would.
#include "app/CorvessaProgramFixture.h"
#include "support/Artifacts.h"
#include "support/MoviePictures.h"
#include "support/PublishedWallpaper.h"
#include "support/WindowManager.h"

#include <QDir>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>

#include <X11/keysym.h>

#include <csignal>
#include <tuple>

namespace corvessa::test {
namespace {

// A recording started soon after launch, while the bar and the hints beside
// it are first shown and placed, under a compositing manager that draws a
// shadow round every window it can: no frame holds any of our windows or their
// shadows, from the very first (the movie's thumbnail) to the last. The desktop is one plain colour, so every pixel of
// a frame is that colour.
// (A shadow's faintest edge, a level or three, is below what is counted: a
// handful of pixels that close to the desktop may show in the first second.)
TEST_F(CorvessaProgramXvfb, ARecordingStartedSoonAfterLaunchHoldsNoShadowOfOurs)
{
    QString why;
    const QString xcompmgr = QStringLiteral("xcompmgr");
    auto compositor = WindowManager::startCompositor(m_x, &why, xcompmgr, WindowManager::shadowArguments(xcompmgr));
    if (!compositor)
        GTEST_SKIP() << why.toStdString();
    Prefs::shared().setCountdown(false);
    Prefs::shared().setCursorTheme(2); // no pointer drawn in the movie
    m_program = launch(QStringLiteral("soon"));
    ASSERT_TRUE(m_program);
    ASSERT_TRUE(waitFor([&] {
        const auto shown = shownWindows();
        return std::any_of(shown.begin(), shown.end(), [](const Shown& s) { return !s.inTray && s.title == QStringLiteral("Corvessa"); });
    })) << "the bar shows";
    ASSERT_TRUE(waitForLog(QStringLiteral("[hotkeys] registered"))) << logText().toStdString();
    QThread::msleep(1000); // as soon as a user presses the keys
    keepScreenshot(QStringLiteral("soon-ready.png"));
    chord({XK_Control_L, XK_Alt_L, XK_r});
    ASSERT_TRUE(waitFor(recording)) << logText().toStdString();
    keepScreenshot(QStringLiteral("soon-screen.png"));
    QThread::msleep(5000);
    ::kill(m_program->pid(), SIGTERM);
    EXPECT_EQ(exitStatus(*m_program, 60000), 0);
    ASSERT_EQ(movies().size(), 1u);
    const QString movie = QDir(m_folder).filePath(movies().first());

    const Screen* screen = DefaultScreenOfDisplay(m_x);
    const QSize size(screen->width, screen->height);
    const QColor desktop(0x80, 0x80, 0x80); // xcompmgr's without a wallpaper
    for (const char* at : {"0", "1", "4"}) {
        QImage picture;
        MoviePictures::each(movie, size, [&](const QImage& p) { if (picture.isNull()) picture = p; },
                            {QStringLiteral("-ss"), QLatin1String(at)});
        ASSERT_FALSE(picture.isNull()) << "a picture at " << at << " s";
        const QString kept = Artifacts::path(QStringLiteral("soon-%1s.png").arg(QLatin1String(at)));
        if (!kept.isEmpty())
            picture.save(kept);
        int off = 0;
        int faint = 0;
        QRect where;
        QColor sample;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const int d = MoviePictures::distance(picture.pixelColor(x, y), desktop);
                if (d <= 8)
                    continue;
                if (d <= 12) {
                    ++faint;
                    continue;
                }
                if (!off++)
                    sample = picture.pixelColor(x, y);
                where |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_EQ(off, 0) << "pixels off the desktop's colour at " << at << " s, within " << where.x() << ','
                          << where.y() << ' ' << where.width() << 'x' << where.height() << ", first "
                          << sample.name().toStdString();
        EXPECT_LE(faint, 16) << "faint pixels at " << at << " s: a band, not a stray pixel";
    }
}

// A compositing manager started while recording (picom as a user starts it
// without a configuration, xcompmgr -c), the pen turned on while it runs, then
// the manager stopped and the pen turned off: no picture holds any of our
// windows (the bar with its timer, the hint strip, the pen's card and canvas)
// or their shadows. The desktop is one plain colour, black or the manager's
// grey, so every picture is that one colour throughout.
class CorvessaManagerWhileRecording : public CorvessaProgramXvfb,
                                      public ::testing::WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(Manager, CorvessaManagerWhileRecording, ::testing::Values("xcompmgr", "picom"),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(CorvessaManagerWhileRecording, LeavesNothingOfOursInAnyPicture)
{
    const QString program = QString::fromLatin1(GetParam());
    if (QStandardPaths::findExecutable(program).isEmpty())
        GTEST_SKIP() << program.toStdString() << " is not installed";
    Prefs::shared().setCountdown(false);
    Prefs::shared().setCursorTheme(2); // no pointer drawn in the movie
    m_program = launch(QStringLiteral("manager-") + program);
    ASSERT_TRUE(m_program);
    ASSERT_TRUE(waitForLog(QStringLiteral("[hotkeys] registered"))) << logText().toStdString();
    chord({XK_Control_L, XK_Alt_L, XK_r});
    ASSERT_TRUE(waitFor(recording)) << logText().toStdString();
    QThread::msleep(1500);
    QString why;
    auto manager = WindowManager::startCompositor(m_x, &why, program, WindowManager::shadowArguments(program));
    ASSERT_TRUE(manager) << why.toStdString();
    QThread::msleep(1500);
    chord({XK_Control_L, XK_Alt_L, XK_d}); // the pen
    QThread::msleep(1500);
    keepScreenshot(QStringLiteral("manager-%1-pen.png").arg(program));
    manager.reset();
    QThread::msleep(1500);
    chord({XK_Control_L, XK_Alt_L, XK_d});
    QThread::msleep(1000);
    ::kill(m_program->pid(), SIGTERM);
    EXPECT_EQ(exitStatus(*m_program, 60000), 0);
    ASSERT_EQ(movies().size(), 1u);

    const Screen* screen = DefaultScreenOfDisplay(m_x);
    const QSize size(screen->width, screen->height);
    int pictures = 0;
    int traced = 0;
    bool grey = false;
    QString first;
    MoviePictures::each(QDir(m_folder).filePath(movies().first()), size, [&](const QImage& picture) {
        const int index = pictures++;
        const QColor desktop = picture.pixelColor(10, 10);
        grey = grey || MoviePictures::distance(desktop, QColor(0x80, 0x80, 0x80)) <= 8;
        QRect where;
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2)
                if (MoviePictures::distance(picture.pixelColor(x, y), desktop) > 12)
                    where |= QRect(x, y, 1, 1);
        if (where.isEmpty() || traced++ > 0)
            return;
        first = QStringLiteral("picture %1 within %2,%3 %4x%5").arg(index).arg(where.x()).arg(where.y())
                    .arg(where.width()).arg(where.height());
        if (const QString kept = Artifacts::path(QStringLiteral("manager-%1-traced.png").arg(program)); !kept.isEmpty())
            picture.save(kept);
    });
    EXPECT_GT(pictures, 100);
    EXPECT_TRUE(grey) << "the manager's desktop shows in the movie";
    EXPECT_EQ(traced, 0) << "pictures with something of ours, first " << first.toStdString();
}

// A wallpaper published on the root as feh leaves it (a pixmap named by
// _XROOTPMAP_ID and set as the root's background), then the root painted one
// colour as xsetroot -solid does, which leaves the property naming the old
// pixmap: before the recording, or while it runs. Without a compositing
// manager the screen shows the colour, and every picture after the paint shows
// it everywhere, under the bar and the hints too; a manager (xcompmgr -c) goes
// on drawing the published pixmap, and every picture shows that everywhere.
class CorvessaWallpaperLeftBehind : public CorvessaProgramXvfb,
                                    public ::testing::WithParamInterface<std::tuple<bool, bool>> {};

INSTANTIATE_TEST_SUITE_P(Desktop, CorvessaWallpaperLeftBehind,
                         ::testing::Combine(::testing::Values(false, true), ::testing::Values(false, true)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "PaintedWhileRecording" : "PaintedBefore") +
                                    (std::get<1>(info.param) ? "UnderXcompmgr" : "");
                         });

TEST_P(CorvessaWallpaperLeftBehind, TheMovieShowsTheDesktopTheScreenShows)
{
    const auto [whileRecording, underManager] = GetParam();
    const QColor plain(0x34, 0x65, 0xa4);
    const auto square = [](int x, int y) { return QColor(QRgb(PublishedWallpaper::at(x, y))); };
    const Screen* screen = DefaultScreenOfDisplay(m_x);
    const QSize size(screen->width, screen->height);
    const auto restore = qScopeGuard([&] {
        XSetWindowBackground(m_x, DefaultRootWindow(m_x), BlackPixelOfScreen(screen));
        XClearWindow(m_x, DefaultRootWindow(m_x));
        XSync(m_x, False);
    });
    PublishedWallpaper wallpaper(m_x, size);
    if (!whileRecording)
        wallpaper.paintRoot(plain.rgb() & 0xffffff);
    std::unique_ptr<ChildProcess> manager;
    if (underManager) {
        QString why;
        const QString program = QStringLiteral("xcompmgr");
        manager = WindowManager::startCompositor(m_x, &why, program, WindowManager::shadowArguments(program));
        if (!manager)
            GTEST_SKIP() << why.toStdString();
    }
    Prefs::shared().setCountdown(false);
    Prefs::shared().setCursorTheme(2); // no pointer drawn in the movie
    m_program = launch(QStringLiteral("wallpaper"));
    ASSERT_TRUE(m_program);
    ASSERT_TRUE(waitForLog(QStringLiteral("[hotkeys] registered"))) << logText().toStdString();
    chord({XK_Control_L, XK_Alt_L, XK_r});
    ASSERT_TRUE(waitFor(recording)) << logText().toStdString();
    QThread::msleep(1500);
    if (whileRecording)
        wallpaper.paintRoot(plain.rgb() & 0xffffff);
    QThread::msleep(2000);
    keepScreenshot(QStringLiteral("wallpaper-left-behind.png"));
    ::kill(m_program->pid(), SIGTERM);
    EXPECT_EQ(exitStatus(*m_program, 60000), 0);
    ASSERT_EQ(movies().size(), 1u);

    // Each picture shows the plain colour or the wallpaper everywhere, as its
    // corner does; inside the squares, away from the edges the movie blurs.
    int plainPictures = 0;
    int wallpaperPictures = 0;
    int traced = 0;
    QString first;
    MoviePictures::each(QDir(m_folder).filePath(movies().first()), size, [&](const QImage& picture) {
        const bool isPlain = MoviePictures::distance(picture.pixelColor(8, 8), plain) <= 16;
        ++(isPlain ? plainPictures : wallpaperPictures);
        QRect where;
        for (int y = 6; y < picture.height(); y += 4)
            for (int x = 6; x < picture.width(); x += 4) {
                if (x % 32 < 6 || x % 32 > 25 || y % 32 < 6 || y % 32 > 25)
                    continue;
                if (MoviePictures::distance(picture.pixelColor(x, y), isPlain ? plain : square(x, y)) > 40)
                    where |= QRect(x, y, 1, 1);
            }
        if (where.isEmpty() || traced++ > 0)
            return;
        first = QStringLiteral("picture %1 (%2) within %3,%4 %5x%6")
                    .arg(plainPictures + wallpaperPictures - 1)
                    .arg(isPlain ? QStringLiteral("plain") : QStringLiteral("wallpaper"))
                    .arg(where.x()).arg(where.y()).arg(where.width()).arg(where.height());
        if (const QString kept = Artifacts::path(QStringLiteral("wallpaper-left-behind-traced.png")); !kept.isEmpty())
            picture.save(kept);
    });
    EXPECT_GT(plainPictures + wallpaperPictures, 60);
    EXPECT_EQ(traced, 0) << "pictures unlike the desktop the screen shows, first " << first.toStdString();
    // Told once, where it is not shown; at most once under a manager, which
    // as a rule shows it.
    const qsizetype told = logText().count(QStringLiteral("is not what the screen shows"));
    if (manager)
        EXPECT_LE(told, 1) << logText().toStdString();
    else
        EXPECT_EQ(told, 1) << logText().toStdString();
    // Under a manager the screen is what the manager paints, the published
    // wallpaper as a rule; one that took the root's colour instead (seen once
    // on a loaded machine) is shown as it is, which the trace above checks.
    if (!manager && !whileRecording) {
        EXPECT_EQ(wallpaperPictures, 0);
    } else if (!manager) {
        EXPECT_GT(plainPictures, 20);
    }
}

} // namespace
} // namespace corvessa::test
