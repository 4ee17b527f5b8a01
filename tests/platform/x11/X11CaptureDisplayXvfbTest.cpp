#include "platform/x11/X11ScreenSourceFixture.h"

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
