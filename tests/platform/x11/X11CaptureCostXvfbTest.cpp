#include "platform/x11/X11ScreenSourceFixture.h"

#include <thread>

// What a picture costs at the X server beside a client that keeps it busy: a
// terminal-sized window scrolling text as fast as the server takes it, under
// a window of ours. Every round trip of the capture waits its turn behind that
// client, so a picture must cost a few, however much the client draws; and
// the pictures keep to the frame grid, never closer than the frame interval.

namespace {

// Scrolls lines of changing text up a window of the whole screen without a
// pause, each batch waited for, on a connection and thread of its own.
class TextFlood {
public:
    explicit TextFlood(const QString& display)
    {
        m_thread = std::thread([this, name = display.toStdString()] {
            Display* dpy = XOpenDisplay(name.c_str());
            if (!dpy)
                return;
            const Window w =
                XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, kScreenWidth, kScreenHeight, 0, 0, 0);
            XMapWindow(dpy, w);
            const GC gc = XCreateGC(dpy, w, 0, nullptr);
            constexpr int kLine = 13;
            std::string text(200, 'x');
            for (unsigned n = 0; !m_stop.load(); ++n) {
                XCopyArea(dpy, w, w, gc, 0, kLine, kScreenWidth, kScreenHeight - kLine, 0, 0);
                XSetForeground(dpy, gc, 0);
                XFillRectangle(dpy, w, gc, 0, kScreenHeight - kLine, kScreenWidth, kLine);
                XSetForeground(dpy, gc, 0xffffff);
                for (size_t i = 0; i < text.size(); ++i)
                    text[i] = char('!' + (n * 7 + i * 13) % 90);
                XDrawString(dpy, w, gc, 0, kScreenHeight - 2, text.data(), int(text.size()));
                XSync(dpy, False);
                m_batches.fetch_add(1);
            }
            XCloseDisplay(dpy);
        });
    }
    ~TextFlood()
    {
        m_stop = true;
        m_thread.join();
    }
    int batches() const { return m_batches.load(); }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_batches{0};
    std::thread m_thread;
};

} // namespace

TEST_F(X11ScreenSourceXvfb, AFloodingClientCostsAFewRoundTripsAPicture)
{
    TextFlood flood(s_xvfb->display());
    for (int i = 0; i < 1000 && flood.batches() < 10; ++i)
        QThread::msleep(10);
    ASSERT_GE(flood.batches(), 10);
    // Ours, over the scrolling text: rebuilt from what lies under it in every picture.
    const Window ours = painter->window(QRect(300, 600, 640, 60), kRed);
    ScreenFilter filter = displayFilter();
    filter.excludedWindows = {uint32_t(ours)};
    ScreenStreamConfig config = screenConfig();
    config.pixelFormat = PixelFormat::NV12VideoRange;
    config.minimumFrameInterval = MediaTime(1, 30);
    startStream(filter, config);
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames >= 40; }, 60000));
    const X11ScreenStream::Statistics stats = static_cast<X11ScreenStream*>(stream.get())->statistics();
    stream->stop();

    ASSERT_GT(stats.frames, 0u);
    // The read of the screen, and of the text beneath ours; a few more when
    // a window comes or goes. Handling each change the client reported with
    // a round trip of its own cost dozens a picture.
    EXPECT_LE(double(stats.roundTrips) / double(stats.frames), 4.0)
        << stats.roundTrips << " round trips for " << stats.frames << " pictures";
    EXPECT_GT(stats.repairs, 0u);
    std::lock_guard lock(collector.mutex);
    ASSERT_TRUE(collector.shortestStep.isValid());
    EXPECT_GE(collector.shortestStep, config.minimumFrameInterval - MediaTime(1, 1000000000))
        << collector.shortestStep.seconds() * 1000 << " ms between two pictures";
}
