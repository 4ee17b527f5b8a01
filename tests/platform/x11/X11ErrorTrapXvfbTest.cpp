#include "platform/x11/X11ErrorTrap.h"
#include "platform/x11/X11WindowFamily.h"
#include "support/XvfbTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <functional>
#include <memory>
#include <thread>

// Last: X11's macros clash with names in Qt and GoogleTest.
#include "platform/x11/X11PixelReader.h"

using namespace corvessa;

namespace {

class X11ErrorTrapXvfb : public test::XvfbTest {};

// A request that fails: mapping a window that does not exist.
void fail(Display* dpy)
{
    XMapWindow(dpy, 0x3fffff);
}

} // namespace

// The capture thread holds a trap across a whole screen's read; a trap of the
// main thread on its own connection waited for it, so the main thread stalled
// for as long as the server took to hand over a picture.
TEST_F(X11ErrorTrapXvfb, TrapsOnTwoConnectionsNeitherWaitForTheOtherNorTakeItsErrors)
{
    const QByteArray name = s_xvfb->display().toLocal8Bit();
    Display* held = XOpenDisplay(name.constData());
    Display* mine = XOpenDisplay(name.constData());
    ASSERT_TRUE(held && mine);

    std::promise<void> trapped;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    int heldErrors = -1;
    std::thread holder([&] {
        X11ErrorTrap trap(held);
        fail(held);
        trap.sync();
        trapped.set_value();
        released.wait();
        heldErrors = trap.errorCount();
    });
    trapped.get_future().wait();

    auto other = std::async(std::launch::async, [mine] {
        X11ErrorTrap trap(mine);
        fail(mine);
        fail(mine);
        const int first = trap.sync();
        return std::make_pair(first, trap.errorCount());
    });
    // Only a guard against waiting forever: the trap needs no other thread.
    const bool done = other.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    release.set_value();
    holder.join();
    ASSERT_TRUE(done) << "a trap on one connection waited for a trap on another";
    const auto [first, count] = other.get();
    EXPECT_EQ(first, BadWindow);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(heldErrors, 1);

    // Nested on one connection: the inner trap takes the errors, then the outer again.
    {
        X11ErrorTrap outer(mine);
        {
            X11ErrorTrap inner(mine);
            fail(mine);
            EXPECT_EQ(inner.sync(), BadWindow);
        }
        EXPECT_EQ(outer.errorCount(), 0);
        fail(mine);
        EXPECT_EQ(outer.sync(), BadWindow);
        EXPECT_EQ(outer.errorCount(), 1);
    }
    XCloseDisplay(held);
    XCloseDisplay(mine);
}

// The capture asks for a window's family, its pid and its picture through XCB,
// several at once. Asked unchecked, the error of a window gone meanwhile did
// not come with the reply but went to Xlib's handler at the next sync, where
// it counted against whatever that checked: a tooltip closing as a recording
// opened failed the start with "The X server refused to report screen changes."
TEST_F(X11ErrorTrapXvfb, AGoneWindowsAnswerIsNotCountedByTheNextCheck)
{
    Display* dpy = XOpenDisplay(s_xvfb->display().toLocal8Bit().constData());
    ASSERT_TRUE(dpy);
    const Window gone = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 64, 64, 0, 0, 0);
    XDestroyWindow(dpy, gone);
    XSync(dpy, False);
    auto reader = std::make_unique<X11PixelReader>(dpy, true); // freed before the connection closes

    const std::pair<const char*, std::function<void(X11ErrorTrap&)>> asks[] = {
        {"family and pids",
         [&](X11ErrorTrap&) {
             const auto families = X11WindowFamily::read(dpy, {{gone, 2}}, 64, 64, nullptr);
             ASSERT_EQ(families.size(), 1u);
             EXPECT_EQ(families[0].pids, std::vector<int64_t>{0});
         }},
        {"picture",
         [&](X11ErrorTrap& trap) {
             ASSERT_TRUE(reader->send(trap, gone, DefaultVisual(dpy, 0), DefaultDepth(dpy, 0), QRect(0, 0, 64, 64)));
             EXPECT_FALSE(reader->receive(trap));
         }},
    };
    for (const auto& [what, ask] : asks) {
        X11ErrorTrap trap(dpy);
        ask(trap);
        EXPECT_EQ(trap.sync(), 0) << what;
        EXPECT_EQ(trap.errorCount(), 0) << what;
        fail(dpy); // and the trap still catches an error of its own
        EXPECT_EQ(trap.sync(), BadWindow) << what;
    }
    reader.reset();
    XCloseDisplay(dpy);
}

namespace {

int s_errorsPassedOn = 0;

int countErrorPassedOn(Display*, XErrorEvent*)
{
    ++s_errorsPassedOn;
    return 0;
}

// A connection of the test's own, whose errors that no trap takes are counted.
struct CountedConnection {
    explicit CountedConnection(const QString& display)
        : dpy(XOpenDisplay(display.toLocal8Bit().constData())), before(XSetErrorHandler(countErrorPassedOn))
    {
    }
    ~CountedConnection()
    {
        XSetErrorHandler(before);
        if (dpy)
            XCloseDisplay(dpy);
    }
    Display* const dpy;
    const XErrorHandler before;
};

} // namespace

// A trap ending on its own check synced once more as it went: behind a client
// flooding the server, a second wait of a tenth of a second or more.
TEST_F(X11ErrorTrapXvfb, AnEndRightAfterACheckWaitsNoMoreAndAnErrorAfterItIsStillCaught)
{
    const CountedConnection connection(s_xvfb->display());
    Display* dpy = connection.dpy;
    ASSERT_TRUE(dpy);
    struct Case {
        const char* what;
        bool failsAfterCheck;
        unsigned long sentAsItEnds;
    };
    const Case cases[] = {
        {"the check last", false, 0},
        {"a failing request after the check", true, 1},
    };
    for (const Case& c : cases) {
        s_errorsPassedOn = 0;
        unsigned long next = 0;
        {
            X11ErrorTrap trap(dpy);
            fail(dpy);
            EXPECT_EQ(trap.sync(), BadWindow) << c.what;
            if (c.failsAfterCheck)
                fail(dpy);
            next = NextRequest(dpy);
        }
        EXPECT_EQ(NextRequest(dpy) - next, c.sentAsItEnds) << c.what;
        XSync(dpy, False);
        EXPECT_EQ(s_errorsPassedOn, 0) << c.what;
    }
}

// A trap set right after another ended (the stream's own after its layout's)
// synced again: behind a client flooding the server, another turn. Where a
// request before it may still fail, its error still goes to the handler
// before the trap, never to the trap's check.
TEST_F(X11ErrorTrapXvfb, ASetWaitsOnlyForRequestsNotAnsweredYet)
{
    const CountedConnection connection(s_xvfb->display());
    Display* dpy = connection.dpy;
    ASSERT_TRUE(dpy);
    struct Case {
        const char* what;
        bool failsBefore;
        unsigned long sentAsItIsSet;
    };
    const Case cases[] = {
        {"everything answered", false, 0},
        {"a failing request not answered yet", true, 1},
    };
    for (const Case& c : cases) {
        XSync(dpy, False);
        s_errorsPassedOn = 0;
        if (c.failsBefore)
            fail(dpy);
        const unsigned long next = NextRequest(dpy);
        X11ErrorTrap trap(dpy);
        EXPECT_EQ(NextRequest(dpy) - next, c.sentAsItIsSet) << c.what;
        EXPECT_EQ(s_errorsPassedOn, c.failsBefore ? 1 : 0) << c.what;
        EXPECT_EQ(trap.sync(), 0) << c.what;
    }
}
