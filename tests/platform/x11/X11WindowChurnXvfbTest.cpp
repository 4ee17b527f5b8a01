#include "platform/x11/X11ScreenSourceFixture.h"
#include "support/WindowChurn.h"

#include "platform/synthetic/SyntheticAudioInput.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

// A client that maps and destroys small override-redirect windows without a
// pause, twenty at a time, as a burst of tooltips or notifications does. Each
// new window's facts cost the capture round trips, each waiting behind the
// client: pictures stopped coming, the events piled up in memory, and a stop
// waited behind them.

namespace {

// This process's resident memory in MB.
double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A display recorded at 30 fps with `ours` left out, and every other window's
// pid asked for, matching none; `showing` counts the pictures in which ours
// shows within `watched`.
class X11WindowChurnXvfb : public X11ScreenSourceXvfb {
protected:
    void recordWithout(Window ours, const QRect& watched, std::atomic<int>& showing)
    {
        collector.inspect = [&showing, watched](const PixelBuffer& b) {
            for (int y = watched.top(); y <= watched.bottom(); y += 4) {
                for (int x = watched.left(); x <= watched.right(); x += 4) {
                    if (near(pixel(b, x, y), kRed)) {
                        ++showing;
                        return;
                    }
                }
            }
        };
        ScreenFilter filter = displayFilter();
        filter.excludedWindows = {uint32_t(ours)};
        filter.excludedPids = {int64_t(getpid()) + 100000};
        ScreenStreamConfig config = screenConfig();
        config.minimumFrameInterval = MediaTime(1, 30);
        startStream(filter, config);
        ASSERT_TRUE(collector.waitFor([&] { return collector.frames >= 1; }, 60000));
    }
};

} // namespace

TEST_F(X11WindowChurnXvfb, WindowsComingAndGoingCostAFewRoundTripsAPictureAndNoMemory)
{
    // Ours, where the churn comes and goes over and under it: painted over in every picture.
    const QRect oursAt(300, 300, 640, 120);
    const Window ours = painter->window(oursAt, kRed);
    std::atomic<int> showingOurs{0};
    ASSERT_NO_FATAL_FAILURE(recordWithout(ours, oursAt, showingOurs));

    const auto churn = windowChurn(s_xvfb->display(), kScreenWidth, kScreenHeight);
    for (int i = 0; i < 6000 && churn->rounds() < 50; ++i)
        QThread::msleep(10);
    ASSERT_GE(churn->rounds(), 50);
    auto* x11 = static_cast<X11ScreenStream*>(stream.get());
    ASSERT_TRUE(collector.waitFor([&] { return x11->statistics().catchUps >= 1; }, 60000))
        << "the windows' events were followed all along";
    const X11ScreenStream::Statistics before = x11->statistics();
    const double memoryBefore = residentMegabytes();
    const int framesBefore = collector.frameCount();
    // Pictures keep coming however many windows come and go meanwhile.
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames >= framesBefore + 60; }, 120000))
        << collector.frameCount() - framesBefore << " pictures beside " << churn->rounds() << " rounds of windows";
    const X11ScreenStream::Statistics after = x11->statistics();
    const double memoryAfter = residentMegabytes();
    const int rounds = churn->rounds();
    // The stop comes while the windows still come and go: it waited behind
    // their round trips, past the save's limit.
    stream->stop();
    {
        std::lock_guard lock(collector.mutex); // frames still on the queue meet no check
        collector.inspect = nullptr;
    }

    const uint64_t frames = after.frames - before.frames;
    ASSERT_GT(frames, 0u);
    // A few waits a picture: each new window's facts asked with the others',
    // once it shows in a picture. Asking them at each window's map cost
    // thousands of round trips for one picture.
    EXPECT_LE(double(after.roundTrips - before.roundTrips) / double(frames), 12.0)
        << after.roundTrips - before.roundTrips << " round trips for " << frames << " pictures beside " << rounds
        << " rounds of 20 windows";
    // Not taken in one by one: the windows are read afresh with each picture
    // while they come and go so fast, and the root's damage tells only a
    // larger box. Followed, their events came a thousand and more a picture,
    // and all that came while the thread was starved were held in memory.
    EXPECT_LE(double(after.eventsHandled - before.eventsHandled) / double(frames), 200.0)
        << after.eventsHandled - before.eventsHandled << " events for " << frames << " pictures";
    // What one wait for a starved server brings in is held all the same.
    EXPECT_LT(memoryAfter - memoryBefore, 128.0) << memoryBefore << " MB, then " << memoryAfter << " MB; at most "
                                                << after.mostEventsWaiting << " events waiting, " << after.catchUps
                                                << " times read afresh";
    EXPECT_EQ(showingOurs.load(), 0) << "pictures showing our window";
}

// The capture thread is held up between opening its connection and its first
// picture, as a thread starved of CPU is, while the windows come and go: the
// server keeps their events for it meanwhile, a hundred thousand and more.
// The first picture's shared memory was set up with a wait for the server
// that read every one of them into memory before the backlog was looked at
// and dropped; behind a starved thread each wait read more than the one
// before, and no picture came.
TEST_F(X11WindowChurnXvfb, TheFirstPictureComesWithoutReadingTheWindowsBacklogFirst)
{
    const auto churn = windowChurn(s_xvfb->display(), kScreenWidth, kScreenHeight);
    for (int i = 0; i < 6000 && churn->rounds() < 50; ++i)
        QThread::msleep(10);
    ASSERT_GE(churn->rounds(), 50);
    const ScreenFilter filter = displayFilter();
    // The stream's first read of the layout, on its thread once its
    // connection follows the windows, is where it is held up, after its
    // waits for the server.
    std::atomic<bool> heldUp{false};
    source->setLayout([&heldUp](Display* display) {
        auto outputs = XRandRDisplayList::outputs(display);
        XSync(display, False); // every request answered: nothing left to wait for after
        if (!heldUp.exchange(true))
            std::this_thread::sleep_for(std::chrono::seconds(1));
        return outputs;
    });
    const int roundsBefore = churn->rounds();
    ScreenStreamConfig config = screenConfig();
    config.minimumFrameInterval = MediaTime(1, 30);
    startStream(filter, config);
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames >= 1; }, 60000));
    auto* x11 = static_cast<X11ScreenStream*>(stream.get());
    const X11ScreenStream::Statistics first = x11->statistics();
    const int rounds = churn->rounds() - roundsBefore;
    stream->stop();

    ASSERT_TRUE(heldUp.load());
    // Held in memory at once: no more than a picture's bound lets in.
    EXPECT_LE(first.mostEventsWaiting, 10000) << rounds << " rounds of 20 windows before the first picture";
}

namespace {

// A microphone whose opening takes two seconds, as a sound server on a starved
// machine does: the capture waits, prepared, for the start to go ahead.
class SlowMicrophone : public SyntheticAudioInput {
public:
    std::unique_ptr<AudioCaptureStream> openSource(const StreamRequest& request) override
    {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return SyntheticAudioInput::openSource(request);
    }
};

} // namespace

// The same, held up after the capture was made ready (its shared memory and
// the repair's first asking done): the windows were followed from there on,
// and their events came in all at once before the first picture.
TEST_F(X11WindowChurnXvfb, TheFirstPictureComesWithoutTheBacklogOfACaptureHeldUpOnceReady)
{
    const auto churn = windowChurn(s_xvfb->display(), kScreenWidth, kScreenHeight);
    for (int i = 0; i < 6000 && churn->rounds() < 50; ++i)
        QThread::msleep(10);
    ASSERT_GE(churn->rounds(), 50);
    source->setAudioInput(std::make_shared<SlowMicrophone>());
    const int roundsBefore = churn->rounds();
    ScreenStreamConfig config = screenConfig();
    config.minimumFrameInterval = MediaTime(1, 30);
    config.captureMicrophone = true;
    startStream(displayFilter(), config);
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames >= 1; }, 60000));
    auto* x11 = static_cast<X11ScreenStream*>(stream.get());
    const X11ScreenStream::Statistics first = x11->statistics();
    const int rounds = churn->rounds() - roundsBefore;
    stream->stop();

    EXPECT_LE(first.mostEventsWaiting, 10000)  << rounds << " rounds of 20 windows before the first picture";
}

TEST_F(X11WindowChurnXvfb, WindowsOfOursStayOutWhileABurstOfWindowsIsReadWithEachPicture)
{
    // No event tells of ours while the windows are read with each picture:
    // each picture's own read must find ours where they show in it, mapped,
    // moved or gone.
    const Window ours = painter->window(QRect(200, 200, 400, 100), kRed, 0, false);
    std::atomic<int> showingOurs{0};
    ASSERT_NO_FATAL_FAILURE(recordWithout(ours, QRect(0, 0, kScreenWidth, kScreenHeight), showingOurs));
    auto* x11 = static_cast<X11ScreenStream*>(stream.get());

    auto churn = windowChurn(s_xvfb->display(), kScreenWidth, kScreenHeight);
    ASSERT_TRUE(collector.waitFor([&] { return x11->statistics().catchUps >= 1; }, 60000))
        << "the windows' events were followed all along";
    // A picture after each step: where the windows are followed again, a move makes one.
    const auto step = [&](int i) {
        const int frames = collector.frameCount();
        ASSERT_TRUE(collector.waitFor([&] { return collector.frames >= frames + 1; }, 60000)) << "step " << i;
    };
    painter->map(ours);
    for (int i = 1; i < 7; ++i) {
        painter->move(ours, 100 + 150 * i, 80 + 90 * i);
        ASSERT_NO_FATAL_FAILURE(step(i));
    }
    // Once the burst is over the windows are followed by their events again,
    // after two seconds of calm: a hundred pictures of ours moving.
    churn.reset();
    for (int i = 7; i < 107; ++i) {
        painter->move(ours, 100 + 7 * i, 600 - 5 * i);
        ASSERT_NO_FATAL_FAILURE(step(i));
    }
    painter->destroy(ours);
    ASSERT_NO_FATAL_FAILURE(step(107));
    stream->stop();
    {
        std::lock_guard lock(collector.mutex); // frames still on the queue meet no check
        collector.inspect = nullptr;
    }
    EXPECT_EQ(showingOurs.load(), 0) << "pictures showing our window";
}
