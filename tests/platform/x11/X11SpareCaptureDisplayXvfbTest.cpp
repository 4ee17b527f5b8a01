#include "platform/x11/X11ScreenSourceFixture.h"
#include "platform/x11/X11SpareCaptureDisplay.h"

// A stream takes the connection opened ahead, ready with its extensions,
// and the next one is opened once it stops; where none can be opened, the
// stream is given nothing and opens its own, which says why.

TEST_F(X11ScreenSourceXvfb, TheConnectionOpenedAheadIsTakenReadyAndAnotherOpenedAsTheStreamStops)
{
    X11SpareCaptureDisplay spare(s_xvfb->display());
    spare.openAhead();
    std::optional<X11CaptureDisplay> first = spare.take();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->get());
    EXPECT_GT(first->damageEvent(), 0);
    EXPECT_FALSE(first->isLost());
    spare.openAhead();
    std::optional<X11CaptureDisplay> second = spare.take();
    ASSERT_TRUE(second);
    EXPECT_NE(second->get(), first->get());
}

TEST_F(X11ScreenSourceXvfb, AStreamOpensTheNextOnesConnectionAsItStops)
{
    auto spare = std::make_shared<X11SpareCaptureDisplay>(s_xvfb->display());
    const auto layout = [](Display* dpy) { return XRandRDisplayList::outputs(dpy); };
    X11ScreenStream stream(s_xvfb->display(), layout, layout, displayFilter(), screenConfig(), &queue,
                           collector.output(), nullptr, spare);
    // Not beside its start: opening one waits for the server as the start does.
    ASSERT_FALSE(stream.start());
    EXPECT_FALSE(spare->take());
    stream.stop();
    EXPECT_TRUE(spare->take());
}

TEST_F(X11ScreenSourceXvfb, NoConnectionOpenedAheadWhereTheServerIsMissing)
{
    X11SpareCaptureDisplay spare(QStringLiteral(":9999"));
    spare.openAhead();
    EXPECT_FALSE(spare.take());
}
