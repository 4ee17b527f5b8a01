// The floating-surface kit and the outside-click monitor on a real X server
// with openbox. The test program's own Qt runs offscreen, so each check runs in
// a second run of the program on the private server (the disabled tests below).
#include "platform/FloatingSurfaces.h"
#include "platform/OutsideClickMonitor.h"
#include "platform/PlatformLoader.h"
#include "platform/x11/X11ClientPriority.h"
#include "platform/x11/X11ConnectionLoss.h"
#include "platform/x11/X11FloatingSurfaces.h"
#include "platform/x11/X11OutsideClickMonitor.h"
#include "platform/x11/X11QtConnection.h"
#include "support/Artifacts.h"
#include "support/ChildProcess.h"
#include "support/DrivenTest.h"
#include "support/WindowManager.h"
#include "support/XvfbTest.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

using namespace corvessa;

namespace {

class FloatingSurfacesXvfb : public test::XvfbTest {
protected:
    void runOnServer(const char* name)
    {
        XvfbTest::runOnServer(QStringLiteral("FloatingSurfacesOnX.DISABLED_") + QLatin1String(name));
    }
};

// A surface that counts the presses it gets.
class Surface : public QWidget {
public:
    explicit Surface(const QRect& geometry) { setGeometry(geometry); }
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Another program's window beneath our surfaces, counting the presses it gets.
class Beneath : public QPushButton {
public:
    explicit Beneath(const QRect& geometry)
    {
        setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setGeometry(geometry);
        connect(this, &QPushButton::pressed, [this] { ++presses; });
    }
    int presses = 0;
};

// A round surface: an opaque disc filling its rectangle's ellipse, nothing
// drawn around it (transparent where a compositing manager runs, black where
// none does and the window is not shaped).
class Disc : public QWidget {
public:
    explicit Disc(const QRect& geometry) { setGeometry(geometry); }
    static constexpr QRgb colour = 0x20a050;
    QRegion round() const { return QRegion(rect(), QRegion::Ellipse); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setClipRegion(round());
        p.fillRect(rect(), QColor(colour));
    }
};

class FloatingSurfacesOnX : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        m_x = XOpenDisplay(nullptr);
        ASSERT_TRUE(m_x);
        m_wm = test::ChildProcess::start(QStringLiteral("openbox"), {});
        if (!m_wm)
            GTEST_SKIP() << "openbox is not installed";
        ASSERT_TRUE(QTest::qWaitFor([&] { return managerRuns(); }, 30000));
        // It announces itself before it takes windows on, and drops a map
        // request that comes while it starts: one it has framed says it is ready.
        XSetWindowAttributes attributes{};
        attributes.event_mask = StructureNotifyMask;
        const Window probe = XCreateWindow(m_x, DefaultRootWindow(m_x), 0, 0, 10, 10, 0, CopyFromParent, InputOutput,
                                           CopyFromParent, CWEventMask, &attributes);
        bool framed = false;
        for (int attempt = 0; attempt < 60 && !framed; ++attempt) {
            XMapWindow(m_x, probe);
            XSync(m_x, False);
            XEvent event;
            framed = QTest::qWaitFor([&] { return XCheckTypedWindowEvent(m_x, probe, ReparentNotify, &event); }, 500);
        }
        ASSERT_TRUE(framed) << "openbox never took a window on";
        XDestroyWindow(m_x, probe);
        XSync(m_x, False);
    }
    void TearDown() override
    {
        if (m_x)
            XCloseDisplay(m_x);
        m_wm.reset();
    }

    bool managerRuns()
    {
        return property(DefaultRootWindow(m_x), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).has_value();
    }

    std::optional<unsigned long> property(Window window, const char* name, Atom type)
    {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(m_x, window, XInternAtom(m_x, name, False), 0, 1, False, type, &actual, &format, &count,
                           &after, &data);
        std::optional<unsigned long> value;
        if (data && count == 1 && format == 32)
            value = *reinterpret_cast<unsigned long*>(data);
        if (data)
            XFree(data);
        return value;
    }

    // Position of the window (or of the frame holding it) among the root's
    // children, bottom first; -1 when it is not there.
    int stackIndex(const QWidget& widget)
    {
        const Window window = topLevel(widget);
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(m_x, DefaultRootWindow(m_x), &root, &parent, &children, &count);
        int index = -1;
        for (unsigned i = 0; i < count; ++i)
            if (children[i] == window)
                index = int(i);
        XFree(children);
        return index;
    }

    void click(const QPoint& rootPixel, unsigned button = 1)
    {
        XTestFakeMotionEvent(m_x, -1, rootPixel.x(), rootPixel.y(), CurrentTime);
        XSync(m_x, False);
        // Let the pointer's arrival be handled before the press, however busy the machine.
        QTest::qWait(200);
        XTestFakeButtonEvent(m_x, button, True, CurrentTime);
        XTestFakeButtonEvent(m_x, button, False, CurrentTime);
        XSync(m_x, False);
    }

    static void showAndWait(QWidget& w)
    {
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    }

    // The root's bounding (or input) shape of the window, in its own pixels.
    QRegion shape(const QWidget& w, int kind)
    {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(m_x, Window(w.winId()), kind, &count, &ordering);
        QRegion region;
        for (int i = 0; i < count; ++i)
            region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        XFree(rects);
        return region;
    }

    // The child of the root holding the window: its frame, or itself.
    Window topLevel(const QWidget& widget)
    {
        Window window = Window(widget.winId());
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        while (XQueryTree(m_x, window, &root, &parent, &children, &count) && parent != root) {
            XFree(children);
            window = parent;
        }
        XFree(children);
        return window;
    }

    // A plain desktop of one colour where nothing else is drawn.
    void paintDesktop(unsigned long rgb)
    {
        XSetWindowBackground(m_x, DefaultRootWindow(m_x), rgb);
        XClearWindow(m_x, DefaultRootWindow(m_x));
        XSync(m_x, False);
    }

    // What the screen shows in `rect` (root pixels).
    QImage grab(const QRect& rect)
    {
        XImage* image = XGetImage(m_x, DefaultRootWindow(m_x), rect.x(), rect.y(), unsigned(rect.width()),
                                  unsigned(rect.height()), AllPlanes, ZPixmap);
        if (!image)
            return {};
        QImage out(rect.size(), QImage::Format_RGB32);
        for (int y = 0; y < rect.height(); ++y)
            for (int x = 0; x < rect.width(); ++x)
                out.setPixel(x, y, QRgb(XGetPixel(image, x, y)) | 0xff000000u);
        XDestroyImage(image);
        return out;
    }

    // The pixels of `rect` outside `shown` (both root pixels) whose every
    // channel lies more than `by` below `desktop`'s.
    int darker(const QRect& rect, const QRegion& shown, QRgb desktop, int by)
    {
        const QImage image = grab(rect);
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (shown.contains(rect.topLeft() + QPoint(x, y)))
                    continue;
                const QRgb p = image.pixel(x, y);
                count += qRed(p) < qRed(desktop) - by && qGreen(p) < qGreen(desktop) - by
                    && qBlue(p) < qBlue(desktop) - by;
            }
        }
        return count;
    }

    static void keepScreenshot(const QString& name)
    {
        const QString path = test::Artifacts::path(name);
        if (!path.isEmpty())
            QGuiApplication::primaryScreen()->grabWindow(0).save(path);
    }

    Display* m_x = nullptr;
    std::unique_ptr<test::ChildProcess> m_wm;
};

} // namespace

// Levels hold whatever order the windows came in, for managed and
// override-redirect surfaces alike, and the managed ones are on every desktop.
TEST_F(FloatingSurfacesXvfb, StackingKeepsLevels) { runOnServer("Stacking"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, Stacking)
{
    const auto kit = PlatformLoader::loadFloatingSurfaces();
    const QRect area(100, 100, 300, 200);
    Surface floating(area), menu(area.translated(20, 20)), overlay(area.translated(40, 40));
    kit->prepare(&floating, {SurfaceLevel::floating, false, false});
    kit->prepare(&menu, {SurfaceLevel::popUpMenu, true, false});
    kit->prepare(&overlay, {SurfaceLevel::overlay, false, false});
    for (Surface* w : {&overlay, &menu, &floating})
        showAndWait(*w);
    ASSERT_FALSE(HasFatalFailure());

    auto inLevelOrder = [&] {
        const int f = stackIndex(floating), m = stackIndex(menu), o = stackIndex(overlay);
        return f >= 0 && f < m && m < o;
    };
    // Raising the lowest must not lift it over the others; the manager answers
    // its requests in its own time.
    for (Surface* w : {&floating, &menu, &overlay}) {
        kit->raise(w);
        EXPECT_TRUE(QTest::qWaitFor(inLevelOrder, 10000))
            << "raised the one at " << w->geometry().x() << ", stack " << stackIndex(floating) << ' '
            << stackIndex(menu) << ' ' << stackIndex(overlay);
    }
    EXPECT_EQ(uint32_t(property(Window(floating.winId()), "_NET_WM_DESKTOP", XA_CARDINAL).value_or(0)), 0xFFFFFFFFu);
}

// Every wait for the X server is a turn behind any client keeping it busy, and
// the stop question's frame sets off a restacking of ours: placing many
// surfaces waits as often as placing one. Walked one window and one level of
// its tree after another, each surface in a frame cost two waits more.
TEST_F(FloatingSurfacesXvfb, RestackingWaitsAsOftenForManySurfacesAsForOne) { runOnServer("RestackWaits"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, RestackWaits)
{
    X11FloatingSurfaces kit;
    std::vector<std::unique_ptr<Surface>> surfaces;
    auto waitsToRaise = [&](int count) {
        while (int(surfaces.size()) < count) {
            const int i = int(surfaces.size());
            surfaces.push_back(std::make_unique<Surface>(QRect(50 + 20 * i, 50 + 15 * i, 160, 100)));
            // Framed by the window manager and past it in turn, as the toolbar and its menus are.
            const bool past = i % 2 == 1;
            kit.prepare(surfaces.back().get(), {past ? SurfaceLevel::popUpMenu : SurfaceLevel::floating, past, false});
            showAndWait(*surfaces.back());
        }
        EXPECT_TRUE(QTest::qWaitFor([&] {
            for (int i = 0; i < count; i += 2) {
                if (topLevel(*surfaces[size_t(i)]) == Window(surfaces[size_t(i)]->winId()))
                    return false;
            }
            return true;
        }, 20000)) << "every managed surface in its frame";
        const int before = kit.serverWaits();
        kit.raise(surfaces.front().get());
        return kit.serverWaits() - before;
    };
    const int one = waitsToRaise(1);
    const int many = waitsToRaise(12);
    EXPECT_EQ(many, one);
    EXPECT_LE(one, 3) << "Qt's requests sent, then a wait for each level up to the frames";
}

// Beside a client that keeps the server busy, each of Qt's waits for the
// server (a paint's, a window's making) was a turn behind it, and the main
// thread waited most of the time: with the kit, the program's windows are
// served first; another client is not.
TEST_F(FloatingSurfacesXvfb, TheProgramsWindowsAreServedBeforeOtherClients) { runOnServer("ServedFirst"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, ServedFirst)
{
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(other);
    EXPECT_EQ(X11ClientPriority::of(X11QtConnection::display()), 0);
    X11FloatingSurfaces kit;
    EXPECT_GT(X11ClientPriority::of(X11QtConnection::display()), 0);
    EXPECT_EQ(X11ClientPriority::of(other), 0);
    XCloseDisplay(other);
}

// A surface's new window is watched before it is mapped, so the frame a window
// manager puts it in is told by its ReparentNotify: looking one up then is a
// wait for nothing, a turn behind any client keeping the server busy. Making
// the window waits as often as reshaping it; shown, it still gets its frame's
// request for no shadow.
TEST_F(FloatingSurfacesXvfb, ANewSurfaceWindowLooksUpNoFrame) { runOnServer("NewWindowWaits"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, NewWindowWaits)
{
    X11FloatingSurfaces kit;
    Surface card(QRect(200, 150, 240, 160));
    kit.prepare(&card, {SurfaceLevel::floating, false, false});
    int before = kit.serverWaits();
    card.winId();
    const int made = kit.serverWaits() - before;
    before = kit.serverWaits();
    kit.setClickThrough(&card, true);
    EXPECT_EQ(made, kit.serverWaits() - before);

    showAndWait(card);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const Window top = topLevel(card);
        return top != Window(card.winId()) && property(top, "_COMPTON_SHADOW", XA_CARDINAL) == 0ul;
    }, 20000)) << "framed, and the frame asks for no shadow";
}

// An empty input shape lets a click through to the window beneath; turned off,
// the surface takes clicks again.
TEST_F(FloatingSurfacesXvfb, ClickThrough) { runOnServer("ClickThrough"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, ClickThrough)
{
    const auto kit = PlatformLoader::loadFloatingSurfaces();
    const QRect area(300, 200, 200, 120);
    Beneath beneath(area);
    showAndWait(beneath);
    Surface tip(area);
    kit->prepare(&tip, {SurfaceLevel::status, true, true});
    showAndWait(tip);
    ASSERT_FALSE(HasFatalFailure());
    kit->raise(&tip);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIndex(tip) > stackIndex(beneath); }, 10000));

    click(area.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return beneath.presses == 1; }, 30000));
    EXPECT_EQ(tip.presses, 0);

    kit->setClickThrough(&tip, false);
    click(area.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return tip.presses == 1; }, 30000));
    EXPECT_EQ(beneath.presses, 1);
}

// Without a compositing manager a canvas takes the pointer through a window of
// its own: a canvas deleted while shown must take that window with it, or the
// whole screen stops answering clicks.
TEST_F(FloatingSurfacesXvfb, ACanvasDeletedWhileShownLeavesThePointerToTheDesktop) { runOnServer("CanvasGone"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, CanvasGone)
{
    const auto kit = PlatformLoader::loadFloatingSurfaces();
    const QRect area(300, 200, 200, 120);
    Beneath beneath(area);
    showAndWait(beneath);
    auto* canvas = new Surface(area.adjusted(-50, -50, 50, 50));
    canvas->setWindowFlags(Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    kit->prepare(canvas, {SurfaceLevel::overlay, true, false, true});
    showAndWait(*canvas);
    ASSERT_FALSE(HasFatalFailure());
    click(area.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return canvas->presses == 1; }, 30000)) << "the canvas never took the pointer";
    EXPECT_EQ(beneath.presses, 0);

    delete canvas;
    click(area.center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return beneath.presses == 1; }, 30000));
}

// A press in another program's window is told with its place and button, and
// still reaches that window; wheel steps are not presses.
TEST_F(FloatingSurfacesXvfb, OutsideClicks) { runOnServer("OutsideClicks"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, OutsideClicks)
{
    const auto monitor = PlatformLoader::loadOutsideClickMonitor();
    std::vector<std::pair<QPointF, int>> seen;
    const auto subscription = monitor->observe([&](const QPointF& p, int button) { seen.emplace_back(p, button); });
    ASSERT_TRUE(subscription) << "XInput2 on Xvfb";

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = ButtonPressMask;
    const Window other = XCreateWindow(m_x, DefaultRootWindow(m_x), 600, 300, 200, 150, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    XMapRaised(m_x, other);
    XSync(m_x, False);
    auto otherPressed = [&] {
        XEvent event;
        return XCheckTypedWindowEvent(m_x, other, ButtonPress, &event) == True;
    };

    click(QPoint(650, 340));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 30000));
    EXPECT_EQ(seen[0], std::make_pair(QPointF(650, 340), 1));
    EXPECT_TRUE(QTest::qWaitFor(otherPressed, 30000)) << "the press is observed, not taken";

    click(QPoint(700, 400), 4);
    click(QPoint(700, 400), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, 30000));
    QTest::qWait(100);
    ASSERT_EQ(seen.size(), 2u) << "the wheel step was told";
    EXPECT_EQ(seen[1], std::make_pair(QPointF(700, 400), 3));
    XDestroyWindow(m_x, other);
}

// Without a compositing manager the visible region becomes the window's shape,
// so transparent margins neither show black nor take clicks; with one the
// window keeps its whole shape.
TEST_F(FloatingSurfacesXvfb, VisibleRegionShapesOnlyWithoutCompositor) { runOnServer("VisibleRegion"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, VisibleRegion)
{
    const auto kit = PlatformLoader::loadFloatingSurfaces();
    Surface card(QRect(200, 150, 240, 160));
    kit->prepare(&card, {SurfaceLevel::floating, true, false});
    showAndWait(card);
    ASSERT_FALSE(HasFatalFailure());
    const Window window = Window(card.winId());
    auto shape = [&](int kind) {
        int count = 0, ordering = 0;
        XRectangle* rects = XShapeGetRectangles(m_x, window, kind, &count, &ordering);
        QRegion region;
        for (int i = 0; i < count; ++i)
            region += QRect(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
        XFree(rects);
        return region;
    };
    const QRegion round = QRegion(QRect(0, 0, 240, 160), QRegion::Ellipse);

    ASSERT_FALSE(kit->compositing());
    kit->setVisibleRegion(&card, round);
    EXPECT_EQ(shape(ShapeBounding), round);
    EXPECT_EQ(shape(ShapeInput), round);
    kit->setVisibleRegion(&card, {});
    EXPECT_EQ(shape(ShapeBounding), QRegion(0, 0, 240, 160)) << "an empty region clears the shape";

    const auto compositor = test::ChildProcess::start(QStringLiteral("xcompmgr"), {});
    if (!compositor)
        GTEST_SKIP() << "xcompmgr is not installed";
    ASSERT_TRUE(QTest::qWaitFor([&] { return kit->compositing(); }, 30000));
    kit->setVisibleRegion(&card, round);
    EXPECT_EQ(shape(ShapeBounding), QRegion(0, 0, 240, 160));
}

// A compositing manager that stops while our surfaces show leaves the server to
// show their transparent parts as they are, black: every shown surface, managed
// or past the window manager, is shaped at once, and reshaped when a manager
// comes back; whoever watches hears of each change.
TEST_F(FloatingSurfacesXvfb, ACompositorThatComesOrGoesReshapesEverySurface) { runOnServer("CompositorChange"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, CompositorChange)
{
    const QRgb desktop = 0x808080;
    paintDesktop(desktop);
    QString why;
    auto compositor = test::WindowManager::startCompositor(m_x, &why);
    if (!compositor)
        GTEST_SKIP() << why.toStdString();
    const auto kit = PlatformLoader::loadFloatingSurfaces();
    ASSERT_TRUE(QTest::qWaitFor([&] { return kit->compositing(); }, 30000));
    int heard = 0;
    QObject watcher;
    kit->watchCompositing(&watcher, [&] { ++heard; });

    Disc bubble(QRect(200, 150, 240, 240)), card(QRect(600, 150, 240, 160));
    kit->prepare(&bubble, {SurfaceLevel::floating, false, false});
    kit->prepare(&card, {SurfaceLevel::popUpMenu, true, false});
    for (Disc* d : {&bubble, &card}) {
        showAndWait(*d);
        ASSERT_FALSE(HasFatalFailure());
        kit->setVisibleRegion(d, d->round());
        ASSERT_EQ(shape(*d, ShapeBounding), QRegion(d->rect())) << "a compositing manager shows the margins";
    }
    const auto shapedRound = [&] {
        return shape(bubble, ShapeBounding) == bubble.round() && shape(card, ShapeBounding) == card.round();
    };
    // Black where the windows stand but their discs do not.
    const auto blackBoxes = [&] {
        int black = 0;
        for (Disc* d : {&bubble, &card})
            black += darker(d->geometry(), d->round().translated(d->geometry().topLeft()), desktop, 100);
        return black;
    };

    compositor->terminate();
    EXPECT_TRUE(QTest::qWaitFor(shapedRound, 20000)) << "both surfaces shaped once the manager is gone";
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard == 1; }, 20000)) << heard;
    EXPECT_TRUE(QTest::qWaitFor([&] { return blackBoxes() == 0; }, 20000)) << blackBoxes() << " black pixels";
    keepScreenshot(QStringLiteral("without-compositor.png"));

    compositor = test::WindowManager::startCompositor(m_x, &why);
    ASSERT_TRUE(compositor) << why.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return shape(bubble, ShapeBounding) == QRegion(bubble.rect()) && shape(card, ShapeBounding) == QRegion(card.rect());
    }, 20000)) << "whole again under a manager";
    EXPECT_TRUE(QTest::qWaitFor([&] { return heard == 2; }, 20000)) << heard;
    EXPECT_EQ(shape(bubble, ShapeInput), bubble.round()) << "the margins never take clicks";
}

// Compositing managers draw a rectangular shadow round every window unless it
// asks for none; our surfaces draw their own. picom reads the request on the
// top-level window, which for a managed surface is the window manager's frame.
TEST_F(FloatingSurfacesXvfb, SurfacesAskForNoShadow) { runOnServer("NoShadow"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, NoShadow)
{
    const auto kit = PlatformLoader::loadFloatingSurfaces();
    Disc bubble(QRect(200, 150, 240, 240)), card(QRect(600, 150, 240, 160));
    kit->prepare(&bubble, {SurfaceLevel::floating, false, false});
    kit->prepare(&card, {SurfaceLevel::popUpMenu, true, false});
    for (Disc* d : {&bubble, &card}) {
        showAndWait(*d);
        ASSERT_FALSE(HasFatalFailure());
    }
    const auto noShadow = [&](Window w) { return property(w, "_COMPTON_SHADOW", XA_CARDINAL) == 0ul; };
    EXPECT_TRUE(QTest::qWaitFor([&] { return noShadow(Window(bubble.winId())) && noShadow(Window(card.winId())); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return topLevel(bubble) != Window(bubble.winId()); }, 20000)) << "framed";
    EXPECT_TRUE(QTest::qWaitFor([&] { return noShadow(topLevel(bubble)); }, 20000)) << "on the frame too";

    // Shown again, the surface gets a new frame, which asks the same.
    bubble.hide();
    showAndWait(bubble);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(QTest::qWaitFor([&] { return topLevel(bubble) != Window(bubble.winId()) && noShadow(topLevel(bubble)); }, 20000));
}

// On screen under picom drawing shadows: a round surface wears no dark frame
// round it.
TEST_F(FloatingSurfacesXvfb, NoShadowRoundARoundSurfaceUnderPicom) { runOnServer("PicomShadow"); }
ON_SERVER_TEST_F(FloatingSurfacesOnX, PicomShadow)
{
    QString why;
    const QString picom = QStringLiteral("picom");
    auto compositor = test::WindowManager::startCompositor(m_x, &why, picom, test::WindowManager::shadowArguments(picom));
    if (!compositor)
        GTEST_SKIP() << why.toStdString();
    const auto kit = PlatformLoader::loadFloatingSurfaces();
    ASSERT_TRUE(QTest::qWaitFor([&] { return kit->compositing(); }, 30000));
    const auto pixel = [&](const QPoint& p) { return grab(QRect(p, QSize(1, 1))).pixel(0, 0) & 0xffffff; };
    // Another program's window first: picom owns its selection before it
    // takes windows on, and once it shows this one with its shadow, it
    // composites, with shadows, whatever maps next.
    const QRect other(700, 200, 120, 120);
    const Window foreign = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), other.x(), other.y(), unsigned(other.width()),
                                               unsigned(other.height()), 0, 0, 0xffffff);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    XChangeWindowAttributes(m_x, foreign, CWOverrideRedirect, &attributes);
    const QPoint aside = other.topLeft() - QPoint(60, 60); // where nothing reaches
    QRgb desktop = 0;
    bool otherShadowed = false;
    for (int attempt = 0; attempt < 10 && !otherShadowed; ++attempt) {
        // A window mapped while picom starts may never be painted: mapped anew.
        XUnmapWindow(m_x, foreign);
        XMapRaised(m_x, foreign);
        XSync(m_x, False);
        otherShadowed = QTest::qWaitFor([&] {
            desktop = pixel(aside);
            return pixel(other.center()) == 0xffffff && darker(other.adjusted(-40, -40, 40, 40), QRegion(other), desktop, 15) > 100;
        }, 3000);
    }
    ASSERT_TRUE(otherShadowed) << "picom draws a shadow round another program's window; desktop " << std::hex << desktop;

    Disc bubble(QRect(300, 200, 200, 200));
    kit->prepare(&bubble, {SurfaceLevel::floating, false, false});
    showAndWait(bubble);
    ASSERT_FALSE(HasFatalFailure());
    kit->setVisibleRegion(&bubble, bubble.round());
    const QRect around = bubble.geometry().adjusted(-40, -40, 40, 40);
    const QRegion shown = bubble.round().translated(bubble.geometry().topLeft());
    // picom paints a window and its shadow together, once the window is
    // damaged after picom took its frame on: painted until it shows. On a busy
    // machine picom may miss a window mapped while it takes on another's
    // frame: shown anew, as with the other program's window.
    bool painted = false;
    for (int attempt = 0; attempt < 6 && !painted; ++attempt) {
        if (attempt) {
            bubble.hide();
            showAndWait(bubble);
            ASSERT_FALSE(HasFatalFailure());
            kit->setVisibleRegion(&bubble, bubble.round());
        }
        painted = QTest::qWaitFor([&] {
            bubble.update();
            return pixel(bubble.geometry().center()) == Disc::colour;
        }, 5000);
    }
    // Seen only beside the whole suite on a loaded machine, never beside the
    // other X tests alone: picom then leaves the desktop where the bubble is
    // for all of half a minute, and there is no shadow to measure.
    if (!painted) {
        keepScreenshot(QStringLiteral("picom-bubble-never-shown.png"));
        XDestroyWindow(m_x, foreign);
        XSync(m_x, False);
        GTEST_SKIP() << "picom did not paint the bubble within 30 s (left " << std::hex
                     << pixel(bubble.geometry().center()) << "): nothing to measure";
    }
    int dark = -1;
    const bool clean = QTest::qWaitFor([&] { return (dark = darker(around, shown, desktop, 15)) == 0; }, 10000);
    keepScreenshot(QStringLiteral("picom-no-shadow-round-ours.png"));
    EXPECT_TRUE(clean) << dark << " pixels darkened round the bubble";
    XDestroyWindow(m_x, foreign);
    XSync(m_x, False);
}

// The monitor's connection outlives its server: no exit, and no more observing.
TEST_F(FloatingSurfacesXvfb, OutsideClickMonitorOutlivesTheServer)
{
    if (IsSkipped() || HasFatalFailure())
        return;
    if (!X11ConnectionLoss::isSurvivable())
        GTEST_SKIP() << "this libX11 (before 1.7) always ends the program on a lost connection";
    X11OutsideClickMonitor monitor(s_xvfb->display());
    auto subscription = monitor.observe([](const QPointF&, int) {});
    ASSERT_TRUE(subscription);
    s_xvfb->kill();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        monitor.processPendingEvents();
        return !monitor.isAvailable();
    }, 30000));
    EXPECT_FALSE(monitor.observe([](const QPointF&, int) {}));
    startServer(); // for the tests after this one
}
