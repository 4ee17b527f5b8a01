#include "platform/core/SerialQueue.h"
#include "platform/x11/X11ConnectionLoss.h"
#include "platform/x11/X11ScreenSource.h"
#include "platform/x11/XRandRDisplayList.h"
#include "platform/x11/ScreenStreamCollector.h"
#include "support/XvfbTest.h"

#include <gtest/gtest.h>


// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include "platform/x11/X11ScreenStream.h"
#include "platform/x11/X11SpareCaptureDisplay.h"

using namespace corvessa;

// The connection opened ahead for the next capture stream, once the server is
// gone. The suite kills its server, so it has one of its own.

namespace {

class X11SpareServerLossXvfb : public test::XvfbTest {};

} // namespace

// A stream stopped after its server went away opens no connection ahead for
// the next stream, nor does one that could not start without it: the opening
// would run on a thread of its own as the program ends after the save, and
// the exit would free Xlib's locks under it.
TEST_F(X11SpareServerLossXvfb, StreamsStoppedAfterTheServerWentOpenNoConnectionAhead)
{
    if (!X11ConnectionLoss::isSurvivable())
        GTEST_SKIP() << "this libX11 (before 1.7) always ends the program on a lost connection";
    const QString display = s_xvfb->display();
    const auto content = X11ScreenSource(display).content();
    ASSERT_TRUE(content && !content->displays.empty());
    const auto [filter, config] = test::smallDisplayStream(content->displays.front().id);
    SerialQueue queue("test.capture");
    test::Collector collector;
    const ScreenStreamOutput output = collector.output();
    const X11ScreenSource::Layout layout = [](_XDisplay* dpy) { return XRandRDisplayList::outputs(dpy); };
    const auto spare = std::make_shared<X11SpareCaptureDisplay>(display);
    X11ScreenStream stream(display, layout, layout, filter, config, &queue, output, nullptr, spare);
    ASSERT_FALSE(stream.start());

    s_xvfb->kill();
    ASSERT_TRUE(collector.waitFor([&] { return collector.stopError.has_value(); }, 30000));
    stream.stop();
    EXPECT_EQ(spare->openings(), 0);

    // The engine's retry: a stream that finds no server.
    X11ScreenStream retry(display, layout, layout, filter, config, &queue, output, nullptr, spare);
    const auto error = retry.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, int(ScreenCaptureErrorCode::ServerUnavailable));
    retry.stop();
    EXPECT_EQ(spare->openings(), 0);
}
