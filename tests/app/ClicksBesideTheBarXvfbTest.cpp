// Clicks around the bar, run as a user would with openbox, with and without a
// compositing manager: the see-through margin round the drawn bar, where its
// shadow falls, lets a click through to the window under it, and the bar
// still takes its own.
#include "app/CorvessaProgramFixture.h"
#include "support/WindowManager.h"
#include "toolbar/BarPlacement.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace corvessa::test {
namespace {

// Under the compositing manager of the parameter ("" for none).
class ClicksBesideTheBarXvfb : public CorvessaProgramXvfb, public ::testing::WithParamInterface<const char*> {
protected:
    // The bar's panel: the largest of our windows once it stopped moving.
    std::optional<QRect> settledPanel()
    {
        QRect panel;
        int still = 0;
        const bool settled = waitFor([&] {
            std::vector<Shown> shown = shownWindows();
            std::erase_if(shown, [](const Shown& s) { return s.inTray; });
            if (shown.empty())
                return false;
            const QRect largest = std::max_element(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
                return a.rect.width() * a.rect.height() < b.rect.width() * b.rect.height();
            })->rect;
            still = largest == panel ? still + 1 : 0;
            panel = largest;
            return panel.height() > 2 * BarPlacement::panelInset && still >= 20;
        });
        return settled ? std::optional<QRect>(panel) : std::nullopt;
    }
};

// The window manager's frame round the bar's window took every click in the
// margin once a compositing manager ran from launch: the bar's window keeps
// its whole shape then, and openbox gives the frame the window's input shape
// only when it hears of a change, while ours was set before the framing.
TEST_P(ClicksBesideTheBarXvfb, AClickBesideTheBarReachesTheWindowUnderItAndOneOnTheBarTheBar)
{
    const QString manager = QLatin1String(GetParam());
    std::unique_ptr<ChildProcess> compositor;
    if (!manager.isEmpty()) {
        QString why;
        compositor = WindowManager::startCompositor(m_x, &why, manager);
        if (!compositor)
            GTEST_SKIP() << why.toStdString();
    }
    Prefs::shared().setCountdown(false);
    m_program = launch(QStringLiteral("margin"));
    ASSERT_TRUE(m_program);
    const std::optional<QRect> panel = settledPanel();
    ASSERT_TRUE(panel) << "the bar never settled:" << describe(shownWindows()).toStdString() << logText().toStdString();

    const Window under = otherWindow(panel->adjusted(-40, -40, 40, 40));
    ASSERT_TRUE(waitFor([&] { return placeOf(under).contains(*panel); }))
        << "the window under the bar never showed where asked";
    // Midway through the margin, left and right of the drawn bar.
    const int half = int(BarPlacement::panelInset / 2);
    for (const QPoint& beside : {QPoint(panel->left() + half, panel->center().y()),
                                 QPoint(panel->right() - half, panel->center().y())}) {
        EXPECT_TRUE(clickReaches(under, beside))
            << "at " << beside.x() << "," << beside.y() << " beside" << describe({Shown{None, *panel}}).toStdString();
    }

    // The record button, drawn blue on the bar: its click starts a recording
    // and never reaches the window under the bar.
    const int inset = int(BarPlacement::panelInset);
    const QRect bar = panel->adjusted(inset, inset, -inset, -inset);
    std::pair<int, QPoint> blue;
    ASSERT_TRUE(waitFor([&] { return (blue = pixelsLike(bar, QColor(41, 135, 250))).first > 100; }, 10000))
        << "the record button shows";
    EXPECT_FALSE(clickReaches(under, blue.second)) << "the bar's click went through it";
    EXPECT_TRUE(waitFor(recording)) << logText().toStdString();
    XDestroyWindow(m_x, under);
    XSync(m_x, False);
    m_program->terminate();
    m_program.reset();
}

INSTANTIATE_TEST_SUITE_P(Managers, ClicksBesideTheBarXvfb, ::testing::Values("", "xcompmgr"),
                         [](const auto& info) { return info.index == 0 ? std::string("None") : std::string("Xcompmgr"); });

} // namespace
} // namespace corvessa::test
