#include "toolbar/RecordingGlow.h"
#include "toolbar/StatusGlyphView.h"
#include "toolbar/kit/AnimationClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

using namespace corvessa;

namespace {

// Counts a widget's paints, or its window's update requests (one per paint of the window).
struct Counter : QObject {
    QEvent::Type type;
    int n = 0;
    explicit Counter(QEvent::Type t) : type(t) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        n += e->type() == type ? 1 : 0;
        return false;
    }
};

} // namespace

// The bar's glow and its pulsing dot repaint on one clock: their window is
// painted once a tick with both, not once for each (every paint of a window
// costs the main thread a wait for the X server).
TEST(AnimationClock, TheGlowAndTheDotRepaintTheirWindowTogether)
{
    QWidget bar;
    bar.resize(300, 60);
    auto* glow = new RecordingGlow(&bar);
    glow->resize(300, 60);
    auto* dot = new StatusGlyphView(RecordingRowTexts::StatusGlyph::pulsingDot, &bar);
    bar.show();
    Counter windowPaints(QEvent::UpdateRequest), glowPaints(QEvent::Paint), dotPaints(QEvent::Paint);
    bar.installEventFilter(&windowPaints);
    glow->installEventFilter(&glowPaints);
    dot->installEventFilter(&dotPaints);
    EXPECT_EQ(AnimationClock::count(), 2u);

    QElapsedTimer clock;
    clock.start();
    while (dotPaints.n < 12 && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_GE(dotPaints.n, 12);
    EXPECT_LE(windowPaints.n, dotPaints.n + 1) << glowPaints.n << " glow paints";
    EXPECT_GE(glowPaints.n, dotPaints.n - 1);

    // A paused glow stands still; a dot that goes leaves the clock.
    glow->setPaused(true);
    EXPECT_EQ(AnimationClock::count(), 1u);
    delete dot;
    EXPECT_EQ(AnimationClock::count(), 0u);
}
