#include "platform/x11/X11ScreenSourceFixture.h"
#include "platform/x11/X11CaptureSession.h"
#include "platform/x11/X11SpareCaptureDisplay.h"
#include "support/BusyXClient.h"
#include "support/PublishedWallpaper.h"

#include <atomic>
#include <thread>

// What a picture costs at the X server beside a client that keeps it busy: a
// terminal-sized window scrolling text as fast as the server takes it, under
// a window of ours. Every round trip of the capture waits its turn behind that
// client, so a picture must cost a few, however much the client draws; and
// the pictures keep to the frame grid, never closer than the frame interval.

namespace {

// Scrolls lines of changing text up a window of the whole screen without a pause.
std::unique_ptr<test::BusyXClient> textFlood(const QString& display)
{
    return std::make_unique<test::BusyXClient>(display, QRect(0, 0, kScreenWidth, kScreenHeight),
                                               [](Display* dpy, Window w, GC gc, unsigned long n) {
        constexpr int kLine = 13;
        std::string text(200, 'x');
        XCopyArea(dpy, w, w, gc, 0, kLine, kScreenWidth, kScreenHeight - kLine, 0, 0);
        XSetForeground(dpy, gc, 0);
        XFillRectangle(dpy, w, gc, 0, kScreenHeight - kLine, kScreenWidth, kLine);
        XSetForeground(dpy, gc, 0xffffff);
        for (size_t i = 0; i < text.size(); ++i)
            text[i] = char('!' + (n * 7 + i * 13) % 90);
        XDrawString(dpy, w, gc, 0, kScreenHeight - 2, text.data(), int(text.size()));
    });
}

// Ours, over the scrolling text once it scrolls: rebuilt from what lies
// under it in every picture.
ScreenFilter oursOverTheFlood(const test::BusyXClient& flood, Painter& painter, ScreenFilter filter)
{
    for (int i = 0; i < 1000 && flood.rounds() < 10; ++i)
        QThread::msleep(10);
    EXPECT_GE(flood.rounds(), 10);
    filter.excludedWindows = {uint32_t(painter.window(QRect(300, 600, 640, 60), kRed))};
    return filter;
}

} // namespace

TEST_F(X11ScreenSourceXvfb, AFloodingClientCostsAFewRoundTripsAPicture)
{
    const auto flood = textFlood(s_xvfb->display());
    const ScreenFilter filter = oursOverTheFlood(*flood, *painter, displayFilter());
    ScreenStreamConfig config = screenConfig();
    config.pixelFormat = PixelFormat::NV12VideoRange;
    config.minimumFrameInterval = MediaTime(1, 30);
    startStream(filter, config);
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames >= 40; }, 60000));
    const X11ScreenStream::Statistics stats = static_cast<X11ScreenStream*>(stream.get())->statistics();
    stream->stop();

    ASSERT_GT(stats.frames, 0u);
    // One wait a picture: the screen and the text beneath ours asked for
    // together; a few more when a window comes or goes. Reading each source
    // on its own cost three a picture, and answering each change the client
    // reported with a round trip of its own dozens.
    EXPECT_LE(double(stats.roundTrips) / double(stats.frames), 2.0)
        << stats.roundTrips << " round trips for " << stats.frames << " pictures";
    EXPECT_GT(stats.repairs, 0u);
    std::lock_guard lock(collector.mutex);
    ASSERT_TRUE(collector.shortestStep.isValid());
    EXPECT_GE(collector.shortestStep, config.minimumFrameInterval - MediaTime(1, 1000000000))
        << collector.shortestStep.seconds() * 1000 << " ms between two pictures";
}

// The rebuild's first work (which windows are ours, the window beneath's shape
// and picture, the memory shared with the server for it and for the screen)
// is done while the stream is made ready: the first picture waits for the
// server no more often than those after it, each wait a turn behind any busy
// client, just as the recording begins.
TEST_F(X11ScreenSourceXvfb, TheFirstPictureWaitsNoLongerThanTheNext)
{
    painter->window(QRect(100, 100, 400, 300), kRed);
    const Window ours = painter->window(QRect(200, 200, 300, 200), kGreen);
    ScreenFilter filter = displayFilter();
    filter.excludedWindows = {uint32_t(ours)};
    std::atomic<int> firstWaits{-1};
    collector.inspect = [&](const PixelBuffer& b) {
        if (firstWaits.load() < 0)
            firstWaits = b.attachment(PixelAttachmentKey::ServerRoundTrips).toInt();
    };
    startStream(filter, screenConfig());
    ASSERT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return near(pixel(b, 350, 300), kRed); }));
    EXPECT_EQ(count(*collector.last(), kGreen), 0);
    // The screen's picture and the one beneath ours, asked for together.
    EXPECT_LE(firstWaits.load(), 2);
}

// Under a compositing manager the first picture waits until the manager has
// painted as the session asked. Asked as the session opens, while the damage
// of the screen before was still unread, a screen that kept changing told
// nothing new: the paint went unseen and the first picture waited out the
// whole deadline.
TEST_F(X11ScreenSourceXvfb, TheManagersPaintIsSeenBesideAFloodingClient)
{
    QString why;
    const auto compositor = test::WindowManager::startCompositor(painter->display(), &why);
    if (!compositor)
        GTEST_SKIP() << why.toStdString();
    const auto flood = textFlood(s_xvfb->display());
    startStream(oursOverTheFlood(*flood, *painter, displayFilter()), screenConfig());
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames >= 1; }, 60000));
    EXPECT_FALSE(static_cast<X11ScreenStream*>(stream.get())->statistics().managerUnanswered);
}

// A display's start needs no window list, and a stream starts from the
// layout the target was just found in: each is several waits, each a turn
// behind a busy client (the layout's ten or so were read again as every
// stream started). A display made since is still read.
TEST_F(X11ScreenSourceXvfb, ADisplaysStartAsksNeitherTheWindowsNorTheLayoutAgain)
{
    painter->window(QRect(100, 100, 400, 300), kRed);
    const auto found = source->displayContent();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->displays.size(), 1u);
    EXPECT_TRUE(found->windows.empty());
    ScreenFilter filter;
    filter.kind = ScreenFilter::Kind::Display;
    filter.displayId = found->displays.front().id;
    const int reads = source->layoutReads();
    startStream(filter, screenConfig());
    ASSERT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return near(pixel(b, 300, 200), kRed); }));
    EXPECT_EQ(source->layoutReads(), reads);
}

// A display's session, on the connection opened ahead for it, asks for the
// root's children with the compositing manager's selection and the
// wallpaper, then for the children's facts with the wallpaper's size and the
// check of it all, the redirection's too: two waits, where one after another
// they were eight, each a turn behind a busy client.
TEST_F(X11ScreenSourceXvfb, ADisplaysSessionOpensInTwoWaits)
{
    for (int i = 0; i < 5; ++i)
        painter->window(QRect(50 + 60 * i, 50, 40, 40), kRed);
    const test::PublishedWallpaper wallpaper(painter->display(), QSize(kScreenWidth, kScreenHeight));
    painter->sync();
    X11SpareCaptureDisplay spare(s_xvfb->display());
    spare.openAhead();
    X11CaptureSession session(displayFilter(), screenConfig());
    ASSERT_FALSE(session.open(s_xvfb->display(), spare.take()));
    EXPECT_LE(session.openWaits(), 2u);
}
