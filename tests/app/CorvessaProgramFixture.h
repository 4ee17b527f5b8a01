#pragma once

// The built program, run as a user would: under Xvfb with a window manager and
// a private sound server, driven by its global hot keys sent with XTest. The
// fixture the program's tests share.
#include "engine/RecoveryJournal.h"
#include "platform/MovieBoxes.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/XdgPaths.h"
#include "prefs/Prefs.h"
#include "support/Artifacts.h"
#include "support/ChildProcess.h"
#include "support/PulseFixture.h"
#include "support/ProgramSession.h"
#include "support/XvfbTest.h"
#include "toolbar/Confirm.h"

#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <csignal>
#include <sys/wait.h>

namespace corvessa::test {

// Each test's program runs in a desktop session of the test's own: home,
// runtime folder and session bus (or none), never the caller's.
class CorvessaProgramXvfb : public XvfbTest {
protected:
    // Which session bus the program finds; the suites run with and without one.
    virtual ProgramSession::Bus busKind() const { return ProgramSession::Bus::session; }

    void SetUp() override
    {
        XvfbTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_pulse = PulseFixture::shared();
        if (!m_pulse)
            GTEST_SKIP() << "PulseAudio cannot start here";
        m_session = std::make_unique<ProgramSession>(busKind());
        if (!m_session->ready())
            GTEST_SKIP() << m_session->why().toStdString();
        m_folder = m_session->home().file(QStringLiteral("Movies"));
        QDir().mkpath(m_folder);
        Prefs::resetShared();
        ASSERT_TRUE(Prefs::shared().setSaveFolder(m_folder));
        Prefs::shared().setSoundLaunch(false);
        if (!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            m_wm = ChildProcess::start(QStringLiteral("openbox"), {});
        m_x = XOpenDisplay(nullptr);
        ASSERT_NE(m_x, nullptr);
    }
    void TearDown() override
    {
        m_program.reset();
        if (m_x)
            XCloseDisplay(m_x);
        m_tray.reset();
        m_wm.reset();
        m_session.reset();
    }

    // The program's output goes to <test>-<name>.out in $CORVESSA_TEST_ARTIFACTS,
    // else to <name>.out in the session's home.
    QString outputFile(const QString& name) const
    {
        const QString kept = Artifacts::path(name + QStringLiteral(".out"));
        return kept.isEmpty() ? m_session->home().file(name + QStringLiteral(".out")) : kept;
    }

    QString output(const QString& name) const
    {
        QFile f(outputFile(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // `environment` ("NAME=value") is added to the session's.
    std::unique_ptr<ChildProcess> launch(const QString& name, const QStringList& arguments = {},
                                         const QStringList& environment = {})
    {
        QFile::remove(outputFile(name));
        return ChildProcess::start(QStringLiteral(CORVESSA_BINARY), arguments,
                                   m_session->environment(QStringList{QStringLiteral("CORVESSA_CAMERA=synthetic")}
                                                          + environment),
                                   outputFile(name));
    }

    static QString logText() 
    {
        QFile f(XdgPaths::logFile());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    static bool waitFor(const std::function<bool()>& done, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms)
                return false;
            QThread::msleep(50);
        }
        return true;
    }

    bool waitForLog(const QString& text, int ms = 30000)
    {
        return waitFor([&] { return logText().contains(text); }, ms);
    }

    void chord(std::initializer_list<KeySym> keys)
    {
        for (KeySym k : keys)
            XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, k), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(m_x, XKeysymToKeycode(m_x, *it), False, CurrentTime);
        XSync(m_x, False);
    }

    static bool recording() { return QFile::exists(RecoveryJournal::file()); }

    // A recording with system audio (a tone playing), killed (SIGKILL) once
    // its movie holds `fragments` whole fragments: the movie's path, or empty
    // when it did not get that far.
    QString killedRecording(int fragments)
    {
        UserDefaults::standard().setBool(QStringLiteral("systemAudio"), true);
        const auto tone = m_pulse->playTone(QString::fromLatin1(PulseFixture::speakers), 440, 120, 0.5, {},
                                            QStringLiteral("music"));
        m_program = launch(QStringLiteral("killed"));
        if (!tone || !m_program || !waitForLog(QStringLiteral("[hotkeys] registered")))
            return {};
        chord({XK_Control_L, XK_Alt_L, XK_r});
        const auto written = [&] {
            if (movies().size() != 1)
                return false;
            const MovieBoxes m = MovieBoxes::read(QDir(m_folder).filePath(movies().first()));
            return std::count_if(m.top.begin(), m.top.end(), [](const MovieBoxes::Top& t) { return t.type == "moof"; })
                   >= fragments;
        };
        if (!waitFor(recording) || !waitFor(written, 60000))
            return {};
        ::kill(m_program->pid(), SIGKILL);
        if (!m_program->waitFinished(20000))
            return {};
        return QDir(m_folder).filePath(movies().first());
    }

    QStringList movies() const
    {
        return QDir(m_folder).entryList({QStringLiteral("*.mov")}, QDir::Files, QDir::Name);
    }

    // A plain window of another client at `rect` (asked of the window manager
    // as the user's own placing), mapped and where it was asked to be.
    Window otherWindow(const QRect& rect)
    {
        const Window w = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), rect.x(), rect.y(), unsigned(rect.width()),
                                             unsigned(rect.height()), 0, 0, WhitePixel(m_x, DefaultScreen(m_x)));
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        hints.x = rect.x();
        hints.y = rect.y();
        hints.width = rect.width();
        hints.height = rect.height();
        XSetWMNormalHints(m_x, w, &hints);
        XStoreName(m_x, w, "another program");
        XSelectInput(m_x, w, ButtonPressMask | StructureNotifyMask);
        XMapWindow(m_x, w);
        XSync(m_x, False);
        return w;
    }

    QRect placeOf(Window w)
    {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m_x, w, &a) || a.map_state != IsViewable)
            return {};
        Window child = None;
        int x = 0;
        int y = 0;
        XTranslateCoordinates(m_x, w, DefaultRootWindow(m_x), 0, 0, &x, &y, &child);
        return QRect(x, y, a.width, a.height);
    }

    // Whether a click at `p` reaches `w`.
    bool clickReaches(Window w, const QPoint& p)
    {
        XEvent drop;
        while (XCheckTypedWindowEvent(m_x, w, ButtonPress, &drop)) {
        }
        click(p);
        return waitFor(
            [&] {
                XEvent e;
                return XCheckTypedWindowEvent(m_x, w, ButtonPress, &e) == True;
            },
            5000);
    }

    struct Shown {
        Window id = None;
        QRect rect;   // global, y down
        bool inTray = false;
        QString title;
    };

    static QString classOf(Display* x, Window w)
    {
        XClassHint hint{};
        if (!XGetClassHint(x, w, &hint))
            return {};
        const QString cls = QString::fromLatin1(hint.res_name) + QLatin1Char('/') + QString::fromLatin1(hint.res_class);
        XFree(hint.res_name);
        XFree(hint.res_class);
        return cls;
    }

    QString titleOf(Window w)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long rest = 0;
        unsigned char* data = nullptr;
        QString title;
        if (XGetWindowProperty(m_x, w, XInternAtom(m_x, "_NET_WM_NAME", False), 0, 1024, False,
                               XInternAtom(m_x, "UTF8_STRING", False), &type, &format, &count, &rest, &data)
                == Success
            && data) {
            title = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
        }
        if (data)
            XFree(data);
        return title;
    }

    // The program's windows on screen: its own top levels (inside the window
    // manager's frames or not) and the icon the tray took in.
    std::vector<Shown> shownWindows()
    {
        std::vector<Shown> found;
        const Window root = DefaultRootWindow(m_x);
        // Windows vanish while they are walked: their errors are expected.
        const auto previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        std::function<void(Window, bool)> walk = [&](Window w, bool inTray) {
            XWindowAttributes a{};
            if (w != root && (!XGetWindowAttributes(m_x, w, &a) || a.map_state != IsViewable))
                return;
            const QString cls = w == root ? QString() : classOf(m_x, w);
            if (cls.contains(QLatin1String("corvessa"), Qt::CaseInsensitive)) {
                Window child = None;
                int x = 0;
                int y = 0;
                XTranslateCoordinates(m_x, w, root, 0, 0, &x, &y, &child);
                found.push_back({w, QRect(x, y, a.width, a.height), inTray, titleOf(w)});
                return;
            }
            inTray = inTray || cls.contains(QLatin1String("trayer"), Qt::CaseInsensitive);
            Window r = None;
            Window p = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(m_x, w, &r, &p, &children, &count))
                return;
            const std::vector<Window> list(children, children + count);
            if (children)
                XFree(children);
            for (Window c : list)
                walk(c, inTray);
        };
        walk(root, false);
        XSync(m_x, False);
        XSetErrorHandler(previous);
        return found;
    }

    // The tray icon: ours, taken into the tray.
    std::optional<QRect> trayIcon()
    {
        for (const Shown& s : shownWindows()) {
            if (s.inTray && !s.rect.isEmpty())
                return s.rect;
        }
        return std::nullopt;
    }

    // For failure messages: the windows' ids, places and titles.
    static QString describe(const std::vector<Shown>& list)
    {
        QString out;
        for (const Shown& s : list)
            out += QStringLiteral(" [%1 %2,%3 %4x%5 %6 %7]").arg(s.id, 0, 16).arg(s.rect.x()).arg(s.rect.y()).arg(s.rect.width()).arg(s.rect.height())
                       .arg(s.inTray ? QStringLiteral("tray") : QString(), s.title);
        return out;
    }

    // The program's windows once no more come or go for a while.
    std::vector<Shown> settledWindows()
    {
        std::vector<Shown> last;
        int still = 0;
        waitFor([&] {
            std::vector<Shown> now = shownWindows();
            const bool same = now.size() == last.size()
                && std::equal(now.begin(), now.end(), last.begin(), [](const Shown& a, const Shown& b) { return a.id == b.id; });
            still = same ? still + 1 : 0;
            last = std::move(now);
            QThread::msleep(100);
            return still >= 10;
        });
        return last;
    }

    // A window of ours not in `before` that opened up by the tray icon at `icon`
    // (a floating window's frame holds its shadow, so it may reach above it).
    std::optional<Shown> popUnder(const QRect& icon, const std::vector<Shown>& before)
    {
        for (const Shown& s : shownWindows()) {
            if (!s.inTray && s.rect.top() <= icon.bottom() + 40
                && std::none_of(before.begin(), before.end(), [&](const Shown& b) { return b.id == s.id; }))
                return s;
        }
        return std::nullopt;
    }

    // What the screen shows in `rect`.
    QImage grab(const QRect& rect)
    {
        XImage* image = XGetImage(m_x, DefaultRootWindow(m_x), rect.x(), rect.y(), unsigned(rect.width()),
                                  unsigned(rect.height()), AllPlanes, ZPixmap);
        if (!image)
            return {};
        QImage out(rect.size(), QImage::Format_RGB32);
        for (int y = 0; y < rect.height(); ++y) {
            for (int x = 0; x < rect.width(); ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                out.setPixel(x, y, qRgb(int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)));
            }
        }
        XDestroyImage(image);
        return out;
    }

    void keepScreenshot(const QString& name)
    {
        const QString kept = Artifacts::path(name);
        if (kept.isEmpty())
            return;
        const Screen* s = DefaultScreenOfDisplay(m_x);
        grab(QRect(0, 0, s->width, s->height)).save(kept);
    }

    // The pixels of `rect` close to `colour`, and their centre.
    std::pair<int, QPoint> pixelsLike(const QRect& rect, const QColor& colour, int tolerance = 40)
    {
        const QImage image = grab(rect);
        int count = 0;
        QPoint sum;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                        + std::abs(c.blue() - colour.blue()) <= tolerance) {
                    ++count;
                    sum += QPoint(x, y);
                }
            }
        }
        return {count, count ? rect.topLeft() + sum / count : QPoint()};
    }

    void click(const QPoint& p)
    {
        XTestFakeMotionEvent(m_x, -1, p.x(), p.y(), CurrentTime);
        XSync(m_x, False);
        QThread::msleep(100);
        XTestFakeButtonEvent(m_x, 1, True, CurrentTime);
        XTestFakeButtonEvent(m_x, 1, False, CurrentTime);
        XSync(m_x, False);
    }

    // Waits for the question titled `title` and confirms it with a click on its red button.
    void confirm(const QString& title)
    {
        std::optional<Shown> dialog;
        ASSERT_TRUE(waitFor([&] {
            for (const Shown& s : shownWindows()) {
                if (!s.inTray && s.title == title)
                    dialog = s;
            }
            return dialog.has_value();
        }, 20000)) << logText().toStdString();
        std::pair<int, QPoint> red;
        ASSERT_TRUE(waitFor([&] { return (red = pixelsLike(dialog->rect, Confirm::okColour())).first > 100; }, 10000))
            << "the red button shows";
        keepScreenshot(QStringLiteral("question.png"));
        click(red.second);
    }

    // Whether the movie decodes to its end with hevc video and some length.
    static bool plays(const QString& path)
    {
        const QJsonObject info = probe(path);
        const double duration = info.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")).toString().toDouble();
        QProcess decode;
        decode.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-xerror"),
                                                QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("null"),
                                                QStringLiteral("-")});
        return codecs(info).contains(QStringLiteral("hevc")) && duration > 0.5 && decode.waitForFinished(120000)
            && decode.exitStatus() == QProcess::NormalExit && decode.exitCode() == 0;
    }

    // ffprobe's codecs and duration of a movie.
    static QJsonObject probe(const QString& path)
    {
        QProcess p;
        p.start(QStringLiteral("ffprobe"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                            QStringLiteral("stream=codec_name:format=duration"), QStringLiteral("-of"),
                                            QStringLiteral("json"), path});
        p.waitForFinished(30000);
        return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    }

    static QStringList codecs(const QJsonObject& probe)
    {
        QStringList names;
        for (const QJsonValue& s : probe.value(QStringLiteral("streams")).toArray())
            names << s.toObject().value(QStringLiteral("codec_name")).toString();
        return names;
    }

    // Waits for the program to end and answers its exit status (-1 otherwise).
    static int exitStatus(ChildProcess& p, int ms)
    {
        if (!p.waitFinished(ms) || !p.status() || !WIFEXITED(*p.status()))
            return -1;
        return WEXITSTATUS(*p.status());
    }

    PulseFixture* m_pulse = nullptr;
    std::unique_ptr<ProgramSession> m_session;
    std::unique_ptr<ChildProcess> m_wm;
    std::unique_ptr<ChildProcess> m_tray;
    std::unique_ptr<ChildProcess> m_program;
    Display* m_x = nullptr;
    QString m_folder;
};

} // namespace corvessa::test
