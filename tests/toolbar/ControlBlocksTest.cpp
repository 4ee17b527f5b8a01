/*
 * Tests the toolbar's press-handling pieces on a virtual clock, driven by QTest mouse events.
 * TapOrHold must choose between a tap, a hold or neither from the release time and place.
 * AnchorClick reports its global rectangle on the press. ReopenGuard ignores a press soon after an
 * outside close on an overlapping anchor. PopupMenuArea toggles a menu through a fake
 * MenuPresenter, whose guard the test fills in by hand.
 */
#include "support/VirtualScheduler.h"
#include "toolbar/AnchorClick.h"
#include "toolbar/MenuPresenter.h"
#include "toolbar/PopupMenuArea.h"
#include "toolbar/ReopenGuard.h"
#include "toolbar/TapOrHold.h"

#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace corvessa;

TEST(TapOrHold, ReleaseTimeAndPlaceDecideBetweenTapHoldAndNeither)
{
    const struct {
        double releasedAfter;
        bool inside;
        int taps;
        int holds;
    } cases[] = {
        {0.3, true, 1, 0},  // short click
        {0.5, true, 0, 1},  // held: the menu opened at the hold, no tap follows
        {0.3, false, 0, 0}, // dragged off before the hold: nothing
        {0.5, false, 0, 1}, // the hold happened while still on the control
        {TapOrHold::holdDelay - 0.001, true, 1, 0},
    };
    for (const auto& c : cases) {
        VirtualScheduler clock;
        int taps = 0;
        std::vector<QRect> holds;
        TapOrHold w(clock, [&] { ++taps; }, [&](const QRect& r) { holds.push_back(r); });
        w.setGeometry(200, 300, 24, 36);
        w.show();
        QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(10, 10));
        // The press is at 10,10 inside the 24 × 36 widget; the clock then runs for the case's time
        // before the release.
        clock.advance(c.releasedAfter);
        // A release at x = −40 lies left of the widget, so it counts as off the control.
        QTest::mouseRelease(&w, Qt::LeftButton, {}, c.inside ? QPoint(12, 12) : QPoint(-40, 12));
        // Running the clock 5 more lets any hold timer left armed by the release fire, which would
        // show up as a stray hold in the tap cases.
        clock.advance(5);
        SCOPED_TRACE(testing::Message() << c.releasedAfter << (c.inside ? " inside" : " outside"));
        EXPECT_EQ(taps, c.taps);
        ASSERT_EQ(int(holds.size()), c.holds);
        if (!holds.empty()) {
            EXPECT_EQ(holds.front(), w.globalRect());
        }
        // After the release and the extra 5, no timer may still be running in any case.
        EXPECT_FALSE(w.isTiming());
    }
}

TEST(AnchorClick, ReportsTheControlsRectangleOnThePress)
{
    std::vector<QRect> clicks;
    AnchorClick w([&](const QRect& r) { clicks.push_back(r); });
    w.setGeometry(50, 60, 28, 36);
    w.show();
    QTest::mousePress(&w, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_EQ(clicks.size(), 1u) << "on the press, before any release";
    EXPECT_EQ(clicks.front(), w.globalRect());
}

// The cases require that blocking needs both a time since the close of at least 0 and below
// window, and an anchor that intersects the closed one. A shift of 40 clears the 24-wide control,
// while a shift of 10 still overlaps it.
TEST(ReopenGuard, OnlyAPressSoonAfterAnOutsideCloseOnTheSameControlIsIgnored)
{
    const QRectF control(100, 100, 24, 36);
    const struct {
        double since;
        QRectF anchor;
        bool blocks;
    } cases[] = {
        {0.0, control, true},
        {0.1, control, true},
        {ReopenGuard::window, control, false},
        {0.2, control, false},
        {0.05, control.translated(40, 0), false}, // another control
        {0.05, control.translated(10, 0), true},  // overlapping
        {-0.05, control, false},                  // closed "in the future"
    };
    for (const auto& c : cases) {
        ReopenGuard guard;
        guard.closedByOutsideClick(10.0, control);
        EXPECT_EQ(guard.blocks(10.0 + c.since, c.anchor), c.blocks) << c.since << " " << c.anchor.x();
    }
    ReopenGuard never;
    EXPECT_FALSE(never.blocks(0, control)) << "nothing was closed yet";
    ReopenGuard nonsense;
    // A NaN time compares false with everything, so the guard must never block, whichever side
    // holds the NaN.
    nonsense.closedByOutsideClick(std::numeric_limits<double>::quiet_NaN(), control);
    EXPECT_FALSE(nonsense.blocks(0, control));
    EXPECT_FALSE(nonsense.blocks(std::numeric_limits<double>::quiet_NaN(), control));
}

namespace {
// A menu that is open for one anchor at a time and remembers its outside close.
struct FakeMenu final : MenuPresenter {
    std::optional<QRect> open;
    ReopenGuard guard;
    // An empty optional never equals a rectangle, so nothing is showing until open is set.
    bool isShowingFor(const QRect& anchor) const override { return open == anchor; }
    bool dismissIfShowing(const QRect& anchor) override
    {
        if (open != anchor)
            return false;
        open.reset();
        return true;
    }
    // The guard is returned by value, so what the test records later in guard is read at each
    // call.
    ReopenGuard outsideClose() const override { return guard; }
};
} // namespace

TEST(PopupMenuArea, SecondPressClosesAndThePressThatClosedItOutsideDoesNotReopen)
{
    VirtualScheduler clock(100);
    FakeMenu menu;
    int opens = 0;
    QRect avoided;
    PopupMenuArea area(menu, clock, [&](const QRect& anchor, const QRect& avoiding) {
        ++opens;
        avoided = avoiding;
        menu.open = anchor;
    }, QStringLiteral("Microphone"));
    EXPECT_FALSE(area.openMenu()) << "no window yet";
    area.setGeometry(400, 500, 24, 36);
    area.show();

    QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opens, 1);
    // The rectangle to avoid is the area's frame shrunk by 30 on every side.
    EXPECT_EQ(avoided, area.frameGeometry().adjusted(30, 30, -30, -30));
    QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(opens, 1);
    EXPECT_FALSE(menu.open) << "the second press closed it";

    // The same mouse-down closed the menu as an outside click first.
    menu.guard.closedByOutsideClick(clock.now(), area.globalRect());
    clock.advance(0.05);
    // openMenu still reports true while the guard swallows the press, and opens stays at 1. Only
    // after 0.25 past the close does the press open again.
    EXPECT_TRUE(area.openMenu());
    EXPECT_EQ(opens, 1);
    clock.advance(0.2);
    EXPECT_TRUE(area.openMenu());
    EXPECT_EQ(opens, 2) << "a deliberate later press opens again";
}
