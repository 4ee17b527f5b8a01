#include "platform/DialogPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

using namespace corvessa;

TEST(DialogPlacement, CentresALittleAboveTheMiddle)
{
    // 1920x1080 usable: centre (960, 540), raised by 4 % of 1080 = 43.2.
    EXPECT_EQ(DialogPlacement::placedOrigin(QRect(0, 0, 1920, 1080), QSize(400, 200)), QPoint(760, 397));
    // Odd sizes land on whole pixels, halves away from zero: 960 - 200.5 = 759.5.
    EXPECT_EQ(DialogPlacement::placedOrigin(QRect(0, 0, 1920, 1080), QSize(401, 201)), QPoint(760, 396));
    // A screen left of and above the primary one, with a panel taking its top 32 pixels.
    EXPECT_EQ(DialogPlacement::placedOrigin(QRect(-1280, -992, 1280, 992), QSize(401, 200)), QPoint(-841, -636));
}

// A dialog as tall as a 400-point screen was raised past its top, and one taller
// than the screen hung off both edges: its heading or its buttons out of reach.
TEST(DialogPlacement, KeepsADialogInsideTheScreen)
{
    EXPECT_EQ(DialogPlacement::placedOrigin(QRect(0, 0, 640, 400), QSize(600, 390)), QPoint(20, 0));
    EXPECT_EQ(DialogPlacement::placedOrigin(QRect(0, 20, 640, 380), QSize(600, 380)), QPoint(20, 20));
    // Larger than the screen: its top-left corner at the screen's.
    EXPECT_EQ(DialogPlacement::placedOrigin(QRect(0, 0, 800, 600), QSize(1000, 700)), QPoint(0, 0));
    EXPECT_EQ(DialogPlacement::placedOrigin(QRect(-1280, -992, 1280, 992), QSize(1300, 1000)), QPoint(-1280, -992));

    struct Case {
        QRect frame, available, fitted;
    };
    for (const Case& c : std::vector<Case>{
             // The folder chooser grown to 412 points on a 400-point screen: as tall as the screen.
             {{8, 10, 624, 412}, {0, 0, 640, 400}, {8, 0, 624, 400}},
             // Wider and taller than a panel-less area to the right of the primary.
             {{1900, -50, 1400, 900}, {1920, 0, 1280, 800}, {1920, 0, 1280, 800}},
             // Off the bottom only: placed again, its size kept.
             {{100, 300, 400, 200}, {0, 0, 640, 400}, {120, 84, 400, 200}},
             // Inside: left where it is.
             {{10, 10, 300, 200}, {0, 0, 640, 400}, {10, 10, 300, 200}},
         }) {
        EXPECT_EQ(DialogPlacement::fitted(c.frame, c.available), c.fitted)
            << c.frame.x() << "," << c.frame.y() << " " << c.frame.width() << "x" << c.frame.height();
    }
}

TEST(DialogPlacement, PicksTheScreenUnderThePointer)
{
    const auto at = [](QPoint p) { return [p] { return p; }; };
    // Primary at the origin, a second screen to its left and higher, a gap between them.
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(-1300, -200, 1280, 1024)};
    EXPECT_EQ(DialogPlacement::screenIndex(at({100, 100}), screens, -1, 0), 0);
    EXPECT_EQ(DialogPlacement::screenIndex(at({-1300, -200}), screens, -1, 0), 1);
    EXPECT_EQ(DialogPlacement::screenIndex(at({-10, 500}), screens, 1, 0), 1) << "in the gap: the focused window's screen";
    EXPECT_EQ(DialogPlacement::screenIndex(at({-10, 500}), screens, -1, 0), 0) << "else the primary";
    EXPECT_EQ(DialogPlacement::screenIndex(at({5000, 5000}), {}, -1, -1), -1);
}

// Asking where the pointer is waits for the X server, which a client flooding
// it keeps busy: the stop question waited for it even with one screen.
TEST(DialogPlacement, OneScreenIsChosenWithoutAskingForThePointer)
{
    int asked = 0;
    const auto pointer = [&] {
        ++asked;
        return QPoint(2000, 10);
    };
    EXPECT_EQ(DialogPlacement::screenIndex(pointer, {QRect(0, 0, 1920, 1080)}, -1, 0), 0);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(DialogPlacement::screenIndex(pointer, {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)}, -1, 0), 1);
    EXPECT_EQ(asked, 1);
}

TEST(DialogPlacement, AFocusedWindowIsOnTheScreenItStandsOn)
{
    // A display that went away and came back: the toolkit still says the bar is on the primary.
    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};
    EXPECT_EQ(DialogPlacement::windowScreenIndex(QRect(2200, 900, 600, 60), screens, 0), 1);
    EXPECT_EQ(DialogPlacement::windowScreenIndex(QRect(1900, 500, 10, 10), screens, 1), 0) << "by its centre";
    EXPECT_EQ(DialogPlacement::windowScreenIndex(QRect(5000, 5000, 10, 10), screens, 1), 1) << "off every screen";
}

TEST(DialogPlacement, PresentRegistersKeepsOnTopAndPlaces)
{
    QList<QWindow*> registered;
    DialogPlacement::setRegistrar([&](QWindow* w) { registered << w; });
    QWindow window;
    window.resize(301, 151);
    DialogPlacement::present(&window);
    DialogPlacement::setRegistrar({});

    EXPECT_EQ(registered, QList<QWindow*>{&window});
    EXPECT_TRUE(window.flags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(window.isVisible()) << "the owner shows it";
    QScreen* screen = DialogPlacement::currentScreen();
    ASSERT_TRUE(screen);
    EXPECT_EQ(window.screen(), screen);
    EXPECT_EQ(window.framePosition(), DialogPlacement::placedOrigin(screen->availableGeometry(), QSize(301, 151)));

    DialogPlacement::present(nullptr); // harmless
}
