#include "platform/x11/X11ScreenSourceFixture.h"
#include "platform/x11/X11WindowList.h"

// The window list beside a client keeping the server busy: each wait for the
// server is a turn behind that client, so the list must cost a few waits
// however many windows there are; asked one window and one fact at a time,
// it cost a dozen a window. It must still tell every kind of window as the
// one-by-one reading did, and a window gone while it is read costs only
// that window.

namespace {

// A connection of the test's own, as content() opens one for each reading.
struct Reader {
    explicit Reader(const QString& display) : dpy(XOpenDisplay(display.toLocal8Bit().constData())) {}
    ~Reader()
    {
        if (dpy)
            XCloseDisplay(dpy);
    }
    Display* dpy;
    Window root() const { return DefaultRootWindow(dpy); }
};

void setLongs(Display* dpy, Window w, const char* property, Atom type, const std::vector<unsigned long>& values)
{
    XChangeProperty(dpy, w, XInternAtom(dpy, property, False), type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(values.data()), int(values.size()));
    XSync(dpy, False);
}

void setAtom(Display* dpy, Window w, const char* property, const char* value)
{
    setLongs(dpy, w, property, XA_ATOM, {XInternAtom(dpy, value, False)});
}

// The stacking list a window manager publishes on the root, bottom to top;
// taken away again with the guard, since the server outlives the test.
struct StackingList {
    StackingList(Display* dpy, const std::vector<Window>& clients) : dpy(dpy)
    {
        setLongs(dpy, DefaultRootWindow(dpy), "_NET_CLIENT_LIST_STACKING", XA_WINDOW,
                 std::vector<unsigned long>(clients.begin(), clients.end()));
    }
    ~StackingList()
    {
        XDeleteProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False));
        XSync(dpy, False);
    }
    Display* dpy;
};

// A frame of a reparenting window manager holding a client with WM_STATE.
struct Framed {
    Window frame;
    Window client;
};
Framed framed(Painter& painter, const QRect& r, uint32_t colour)
{
    const Window frame = painter.window(r, kGrey);
    const Window client = painter.window(QRect(0, 20, r.width(), r.height() - 20), colour, frame);
    painter.setWmState(client);
    return {frame, client};
}

const WindowInfo* find(const ShareableContent& content, Window w)
{
    for (const WindowInfo& info : content.windows) {
        if (info.id == uint32_t(w))
            return &info;
    }
    return nullptr;
}

} // namespace

TEST_F(X11ScreenSourceXvfb, TheWindowListWaitsAsOftenForSixtyWindowsAsForFive)
{
    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "clients in frames, as a window manager stacks them" : "no window manager");
        Painter painter(s_xvfb->display());
        std::vector<Window> clients;
        std::unique_ptr<StackingList> stacking;
        Reader reader(s_xvfb->display());
        auto waitsFor = [&](int count) {
            while (int(clients.size()) < count) {
                const int i = int(clients.size());
                const QRect r(10 + i * 15, 10 + i * 10, 200, 120);
                const Window client = managed ? framed(painter, r, kBlue).client : painter.window(r, kBlue);
                painter.setPid(client, 1000 + i);
                painter.setUtf8Title(client, QStringLiteral("window %1").arg(i));
                clients.push_back(client);
            }
            stacking.reset();
            if (managed)
                stacking = std::make_unique<StackingList>(painter.display(), clients);
            int waits = 0;
            const auto list = X11WindowList::read(reader.dpy, reader.root(), &waits);
            EXPECT_EQ(list.size(), size_t(count));
            if (!list.empty()) {
                EXPECT_EQ(list.front().title, QStringLiteral("window %1").arg(count - 1)); // front first
            }
            return waits;
        };
        const int five = waitsFor(5);
        const int sixty = waitsFor(60);
        EXPECT_EQ(sixty, five);
        // The atoms, the stacking list, a level of each tree, the facts.
        EXPECT_LE(five, 6);
    }
}

TEST_F(X11ScreenSourceXvfb, TheWindowListTellsEachKindOfWindow)
{
    Display* dpy = painter->display();
    struct Expected {
        const char* kind;
        Window id;
        bool listed;
        QString title;
        int64_t pid;
        int layer;
        std::optional<double> alpha;
    };
    std::vector<Expected> table;

    const Window plain = painter->window(QRect(10, 10, 100, 80), kRed);
    painter->setUtf8Title(plain, QStringLiteral("plain ünïcødé"));
    painter->setPid(plain, 4242);
    table.push_back({"with a pid", plain, true, QStringLiteral("plain ünïcødé"), 4242, 0, std::nullopt});

    const Window latin1 = painter->window(QRect(30, 30, 100, 80), kBlue);
    XStoreName(dpy, latin1, "only WM_NAME \xe9t\xe9");
    table.push_back({"title only in WM_NAME, no pid", latin1, true, QString::fromUtf8("only WM_NAME été"), 0, 0,
                     std::nullopt});

    XSetWindowAttributes popupAttributes;
    popupAttributes.override_redirect = True;
    const Window popup = XCreateWindow(dpy, DefaultRootWindow(dpy), 50, 50, 60, 20, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &popupAttributes);
    XMapWindow(dpy, popup);
    painter->sync();
    table.push_back({"override-redirect", popup, true, QString(), 0, 101, std::nullopt});

    const Window withdrawn = painter->window(QRect(70, 70, 100, 80), kGreen, 0, false);
    painter->setUtf8Title(withdrawn, QStringLiteral("withdrawn"));
    table.push_back({"withdrawn", withdrawn, false, QString(), 0, 0, std::nullopt});

    const Window inputOnly = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 50, 50, 0, 0, InputOnly,
                                           CopyFromParent, 0, nullptr);
    XMapWindow(dpy, inputOnly);
    painter->sync();
    table.push_back({"input only", inputOnly, false, QString(), 0, 0, std::nullopt});

    const std::pair<const char*, int> layers[] = {{"_NET_WM_WINDOW_TYPE_DOCK", 20},
                                                  {"_NET_WM_WINDOW_TYPE_DESKTOP", -1000},
                                                  {"_NET_WM_WINDOW_TYPE_TOOLTIP", 101},
                                                  {"_NET_WM_STATE_ABOVE", 3},
                                                  {"_NET_WM_STATE_BELOW", -1}};
    for (const auto& [value, layer] : layers) {
        const Window w = painter->window(QRect(90, 90, 100, 80), kGrey);
        const bool state = QByteArray(value).startsWith("_NET_WM_STATE");
        setAtom(dpy, w, state ? "_NET_WM_STATE" : "_NET_WM_WINDOW_TYPE", value);
        table.push_back({value, w, true, QString(), 0, layer, std::nullopt});
    }

    // What the frame carries stands in for what its client lacks.
    const Framed f = framed(*painter, QRect(200, 200, 300, 200), kRed);
    painter->setPid(f.frame, 777);
    XStoreName(dpy, f.frame, "the frame's title");
    setLongs(dpy, f.frame, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL, {0x80000000ul});
    table.push_back({"a client in a frame saying its pid, title and opacity", f.client, true,
                     QStringLiteral("the frame's title"), 777, 0, double(0x80000000u) / double(0xffffffffu)});
    const Framed g = framed(*painter, QRect(400, 300, 300, 200), kBlue);
    painter->setPid(g.client, 888);
    painter->setUtf8Title(g.client, QStringLiteral("the client's title"));
    setLongs(dpy, g.client, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL, {0xfffffffful});
    painter->setPid(g.frame, 999);
    XStoreName(dpy, g.frame, "not this");
    table.push_back({"a client in a frame saying its own", g.client, true, QStringLiteral("the client's title"), 888,
                     0, 1.0});

    for (const bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "a stacking list" : "no window manager");
        std::unique_ptr<StackingList> stacking;
        if (managed) {
            std::vector<Window> listed;
            for (const Expected& e : table) {
                if (e.listed)
                    listed.push_back(e.id);
            }
            stacking = std::make_unique<StackingList>(dpy, listed);
        }
        RecorderError error;
        const auto content = source->content(&error);
        ASSERT_TRUE(content) << error.message.toStdString();
        size_t listed = 0;
        for (const Expected& e : table) {
            SCOPED_TRACE(e.kind);
            const WindowInfo* info = find(*content, e.id);
            ASSERT_EQ(info != nullptr, e.listed);
            if (!info)
                continue;
            ++listed;
            EXPECT_EQ(info->title, e.title);
            EXPECT_EQ(info->ownerPid, e.pid);
            EXPECT_EQ(info->layer, e.layer);
            EXPECT_EQ(info->alpha.has_value(), e.alpha.has_value());
            if (info->alpha && e.alpha) {
                EXPECT_NEAR(*info->alpha, *e.alpha, 1e-9);
            }
            EXPECT_TRUE(info->onScreen);
        }
        EXPECT_EQ(content->windows.size(), listed);
        // The frame's bounds, title bar included, for a client inside one.
        ASSERT_TRUE(find(*content, f.client));
        EXPECT_EQ(find(*content, f.client)->frame, QRectF(200, 200, 300, 200));
        // Front to back: the last mapped is on top.
        EXPECT_EQ(content->windows.front().id, uint32_t(g.client));
        EXPECT_EQ(content->windows.back().id, uint32_t(plain));
    }
}

TEST_F(X11ScreenSourceXvfb, TheWindowListFramesABorderedWindowWithItsBorder)
{
    Display* dpy = painter->display();
    const Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 100, 60, 200, 100, 3, 0, kRed);
    XMapWindow(dpy, w);
    painter->sync();
    const auto content = source->content();
    ASSERT_TRUE(content);
    ASSERT_TRUE(find(*content, w));
    EXPECT_EQ(find(*content, w)->frame, QRectF(100, 60, 206, 106));
}

TEST_F(X11ScreenSourceXvfb, AWindowGoneWhileTheListIsReadCostsOnlyThatWindow)
{
    const Framed kept = framed(*painter, QRect(10, 10, 200, 150), kRed);
    painter->setUtf8Title(kept.client, QStringLiteral("kept"));
    const Framed gone = framed(*painter, QRect(300, 10, 200, 150), kBlue);
    const Framed later = framed(*painter, QRect(10, 300, 200, 150), kGreen);
    painter->setUtf8Title(later.client, QStringLiteral("later"));
    // A client the stacking list still names, already destroyed.
    const Window stale = painter->window(QRect(600, 300, 50, 50), kGrey);
    painter->destroy(stale);
    const StackingList stacking(painter->display(), {kept.client, stale, gone.client, later.client});

    Reader reader(s_xvfb->display());
    // Errors that reached Xlib's handler would count against this trap's check.
    X11ErrorTrap trap(reader.dpy);
    const auto candidates = X11WindowList::candidates(reader.dpy, reader.root(), nullptr);
    ASSERT_EQ(candidates.size(), 3u); // the stale one cost only itself

    // Held by the server until the painter lets go: the window is destroyed
    // after every request is sent and before any is answered.
    XGrabServer(painter->display());
    painter->sync();
    X11WindowFacts asked(reader.dpy, reader.root(), candidates);
    XDestroyWindow(painter->display(), gone.frame);
    XUngrabServer(painter->display());
    painter->sync();
    int waits = 0;
    const auto facts = asked.take(&waits);

    EXPECT_EQ(waits, 1);
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].client, kept.client);
    EXPECT_EQ(facts[0].title, QStringLiteral("kept"));
    EXPECT_EQ(facts[0].pixels, QRect(10, 10, 200, 150));
    EXPECT_EQ(facts[1].client, later.client);
    EXPECT_EQ(facts[1].title, QStringLiteral("later"));
    EXPECT_EQ(trap.sync(), 0);
    EXPECT_EQ(trap.errorCount(), 0);
}

// The floating surfaces find their frames as the list does: a level of every
// window's tree at a time, so the walk waits as often as the deepest tree is
// deep. A window gone, the root and none get 0 and cost only themselves; their
// errors reach no check's trap.
TEST_F(X11ScreenSourceXvfb, TopLevelsAreSoughtALevelAtATimeAndAWindowGoneCostsOnlyItself)
{
    const Framed inFrame = framed(*painter, QRect(10, 10, 200, 150), kRed);
    const Window plain = painter->window(QRect(300, 10, 100, 100), kBlue);
    const Window outer = painter->window(QRect(10, 300, 200, 150), kGrey);
    const Window deep = painter->window(QRect(0, 0, 50, 50), kGreen, painter->window(QRect(0, 20, 200, 130), kGrey, outer));
    const Window gone = painter->window(QRect(600, 300, 50, 50), kGrey);
    painter->destroy(gone);
    painter->sync();

    Reader reader(s_xvfb->display());
    X11ErrorTrap trap(reader.dpy);
    const Window root = reader.root();
    int waits = 0;
    const std::vector<X11WindowProperties::WindowId> tops = X11WindowProperties::topLevels(
        reader.dpy, root, {inFrame.client, gone, plain, deep, root, 0, inFrame.frame}, &waits);
    const std::vector<X11WindowProperties::WindowId> expected{inFrame.frame, 0, plain, outer, 0, 0, inFrame.frame};
    EXPECT_EQ(tops, expected);
    EXPECT_EQ(waits, 3) << "as deep as the deepest tree";
    EXPECT_EQ(trap.sync(), 0);
    EXPECT_EQ(trap.errorCount(), 0);
}
