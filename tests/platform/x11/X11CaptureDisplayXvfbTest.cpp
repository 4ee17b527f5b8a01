#include "platform/x11/X11ScreenSourceFixture.h"

#include "platform/x11/X11ClientPriority.h"

// The atoms the session's parts ask for were each a wait of their own as a
// stream opened; asked with the connection, Xlib answers them from memory.
TEST_F(X11ScreenSourceXvfb, TheSessionsAtomsComeWithTheConnection)
{
    X11CaptureDisplay display;
    ASSERT_FALSE(display.open(s_xvfb->display()));
    Display* dpy = display.get();
    const unsigned long next = NextRequest(dpy);
    for (const char* name : {"_NET_WM_CM_S0", "_XROOTPMAP_ID", "ESETROOT_PMAP_ID", "_NET_WM_PID"})
        EXPECT_NE(XInternAtom(dpy, name, False), Atom(None)) << name;
    EXPECT_EQ(NextRequest(dpy), next);
}

// Beside a client that keeps the server busy, a read waited its turn behind
// that client's requests and missed its slot: the capture's connection is
// served first (before our own windows too), other clients' as before.
TEST_F(X11ScreenSourceXvfb, TheCapturesConnectionIsServedBeforeOtherClients)
{
    X11CaptureDisplay display;
    ASSERT_FALSE(display.open(s_xvfb->display()));
    Display* other = XOpenDisplay(s_xvfb->display().toLatin1().constData());
    ASSERT_TRUE(other);
    EXPECT_GT(X11ClientPriority::of(display.get()), int(X11ClientPriority::Level::windows)) << "and before our own windows";
    EXPECT_EQ(X11ClientPriority::of(other), 0);
    XCloseDisplay(other);
}
