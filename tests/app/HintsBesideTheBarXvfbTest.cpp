// The shortcut hints at launch, run as a user would on a full HD screen with
// openbox: beside the bar from the moment they show, and never in the way of a
// click meant for a window under them.
#include "app/CorvessaProgramFixture.h"
#include "toolbar/BarPlacement.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace corvessa::test {
namespace {

// At Qt's scale of the parameter.
class HintsBesideTheBarXvfb : public CorvessaProgramXvfb, public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() { startServer(QStringLiteral("1920x1080x24")); }

    static double scale() { return QString::fromLatin1(GetParam()).toDouble(); }

    // The bar's panel is the largest of our windows; the cards beside it are the others.
    static std::vector<Shown>::const_iterator barOf(const std::vector<Shown>& shown)
    {
        return std::max_element(shown.begin(), shown.end(), [](const Shown& a, const Shown& b) {
            return a.rect.width() * a.rect.height() < b.rect.width() * b.rect.height();
        });
    }

    // Centred on the visible bar, right above or below it (the echo card may lie between).
    static bool beside(const QRect& card, const QRect& panel)
    {
        const int inset = int(std::lround(BarPlacement::panelInset * scale()));
        const QRect bar = panel.adjusted(inset, inset, -inset, -inset);
        const int reach = int(80 * scale());
        const bool above = card.bottom() < bar.top() && bar.top() - card.bottom() <= reach;
        const bool below = card.top() > bar.bottom() && card.top() - bar.bottom() <= reach;
        return (above || below) && std::abs(card.center().x() - bar.center().x()) <= 3;
    }
};

// The hints were placed while the bar's native window still stood at the
// screen's corner, before it was first mapped where the bar goes: they showed
// at the top left and stayed there until the bar next moved. Framed by the
// window manager, they also took every click their window manager's frame
// covered.
TEST_P(HintsBesideTheBarXvfb, TheHintsShowBesideTheBarFromLaunchAndLetClicksThrough)
{
    // The first launch and a later one, which finds the settings the first left.
    for (const QString& name : {QStringLiteral("first"), QStringLiteral("again")}) {
        SCOPED_TRACE(name.toStdString());
        m_program = launch(name, {}, {QStringLiteral("QT_SCALE_FACTOR=") + QLatin1String(GetParam())});
        ASSERT_TRUE(m_program);
        // Every look at the screen from the hints' first showing on: the hints
        // beside the bar each time both were there.
        std::vector<QString> wrong;
        int seen = 0;
        int still = 0;
        QRect card;
        QRect panel;
        ASSERT_TRUE(waitFor([&] {
            const std::vector<Shown> shown = shownWindows();
            const auto bar = barOf(shown);
            if (shown.size() < 2 || bar->rect.height() < 2 * BarPlacement::panelInset * scale())
                return false;
            ++seen;
            for (auto s = shown.begin(); s != shown.end(); ++s) {
                if (s != bar && !beside(s->rect, bar->rect))
                    wrong.push_back(describe({*s}) + QStringLiteral(" beside") + describe({*bar}));
            }
            const QRect first = (bar == shown.begin() ? shown.back() : shown.front()).rect;
            still = first == card && bar->rect == panel ? still + 1 : 0;
            card = first;
            panel = bar->rect;
            return still >= 20;
        }, 30000)) << "the bar and its hints never showed:" << describe(shownWindows()).toStdString()
                   << logText().toStdString();
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << seen << " looks, first:" << wrong.front().toStdString();

        // A click on the hints goes to the window under them, and so does one
        // where they were wrongly shown before.
        // On the drawn card, past its transparent margin, short of the bar's window.
        const QPoint onHints(card.center().x(), card.top() + int(6 * scale()));
        ASSERT_FALSE(panel.contains(onHints));
        const Window under = otherWindow(card.adjusted(-40, -40, 40, 40));
        ASSERT_TRUE(waitFor([&] { return placeOf(under).contains(onHints); }))
            << "the window under the hints never showed where asked";
        EXPECT_TRUE(clickReaches(under, onHints)) << "the hints at" << describe({Shown{None, card}}).toStdString();
        XDestroyWindow(m_x, under);

        const Window corner = otherWindow(QRect(20, 40, 500, 160));
        const QPoint wasHints(100, int(100 * scale()));
        ASSERT_TRUE(waitFor([&] { return placeOf(corner).contains(wasHints); }));
        EXPECT_TRUE(clickReaches(corner, wasHints)) << "the screen's corner:" << describe(shownWindows()).toStdString();
        XDestroyWindow(m_x, corner);
        XSync(m_x, False);

        m_program->terminate();
        m_program.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, HintsBesideTheBarXvfb, ::testing::Values("1", "1.25"),
                         [](const auto& info) { return info.index == 0 ? std::string("One") : std::string("OneAndAQuarter"); });

} // namespace
} // namespace corvessa::test
