#include "platform/x11/X11ScreenSourceFixture.h"

TEST_F(X11ScreenSourceXvfb, ContentListsTheDisplayAndTheWindowsFrontToBack)
{
    const Window red = painter->window(QRect(100, 120, 200, 150), kRed);
    painter->setUtf8Title(red, QStringLiteral("Rot – ünïcødé"));
    painter->setClass(red, "red", "RedApp");
    painter->setPid(red, 4242);
    const Window blue = painter->window(QRect(250, 200, 300, 100), kBlue);
    XStoreName(painter->display(), blue, "Plain Latin-1 \xe9t\xe9");
    // A frame holding a client, as a reparenting window manager makes them.
    const Window frame = painter->window(QRect(700, 300, 320, 240), kGrey);
    const Window client = painter->window(QRect(10, 30, 300, 200), kGreen, frame);
    painter->setWmState(client);
    painter->setUtf8Title(client, QStringLiteral("Managed"));
    painter->sync();

    RecorderError error;
    const auto content = source->content(&error);
    ASSERT_TRUE(content) << error.message.toStdString();
    ASSERT_EQ(content->displays.size(), 1u);
    EXPECT_EQ(content->displays[0].frame, GlobalRect(0, 0, kScreenWidth, kScreenHeight));
    const uint32_t display = content->displays[0].id;

    ASSERT_EQ(content->windows.size(), 3u);
    // Front to back: the last mapped is on top.
    const WindowInfo& managed = content->windows[0];
    EXPECT_EQ(managed.id, uint32_t(client)); // the client, not its frame
    EXPECT_EQ(managed.title, QStringLiteral("Managed"));
    EXPECT_EQ(managed.frame, QRectF(700, 300, 320, 240)); // the frame's bounds
    const WindowInfo& b = content->windows[1];
    EXPECT_EQ(b.id, uint32_t(blue));
    EXPECT_EQ(b.title, QString::fromUtf8("Plain Latin-1 été"));
    EXPECT_EQ(b.ownerPid, 0);
    const WindowInfo& r = content->windows[2];
    EXPECT_EQ(r.id, uint32_t(red));
    EXPECT_EQ(r.title, QString::fromUtf8("Rot – ünïcødé"));
    EXPECT_EQ(r.appName, QStringLiteral("RedApp"));
    EXPECT_EQ(r.ownerPid, 4242);
    EXPECT_EQ(r.frame, QRectF(100, 120, 200, 150));
    EXPECT_EQ(r.layer, 0);
    EXPECT_TRUE(r.onScreen);
    EXPECT_EQ(r.displayId, display);

    // An unmapped window is not among the root's shown children.
    XUnmapWindow(painter->display(), blue);
    painter->sync();
    const auto after = source->content();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->windows.size(), 2u);
}

TEST_F(X11ScreenSourceXvfb, WithoutAServerContentAndStartReportErrors)
{
    // A display number nobody serves: the connection fails at once.
    auto nowhere = std::make_shared<X11ScreenSource>(QStringLiteral("unix:59999"));
    RecorderError error;
    EXPECT_FALSE(nowhere->content(&error));
    EXPECT_EQ(error.domain, ScreenCaptureErrorDomain);
    EXPECT_EQ(error.code, int(ScreenCaptureErrorCode::ServerUnavailable));
    EXPECT_FALSE(error.message.isEmpty());

    ScreenFilter filter;
    filter.displayId = 1;
    auto s = nowhere->makeStream(filter, screenConfig(), &queue, collector.output());
    const auto startError = s->start();
    ASSERT_TRUE(startError);
    EXPECT_EQ(startError->code, int(ScreenCaptureErrorCode::ServerUnavailable));
    s->stop();
}

TEST_F(X11ScreenSourceXvfb, StartRefusesMissingTargetsAndBadConfigurations)
{
    ScreenFilter unknownDisplay;
    unknownDisplay.displayId = DisplayInfo::idForName(QStringLiteral("HDMI-9"));
    auto s = source->makeStream(unknownDisplay, screenConfig(), &queue, collector.output());
    auto error = s->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, int(ScreenCaptureErrorCode::DisplayUnavailable));

    const Window red = painter->window(QRect(10, 10, 50, 50), kRed);
    painter->destroy(red);
    s = source->makeStream(windowFilter(red), screenConfig(), &queue, collector.output());
    error = s->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, int(ScreenCaptureErrorCode::WindowUnavailable));

    ScreenStreamConfig odd = bgraConfig(641, 480);
    odd.pixelFormat = PixelFormat::NV12VideoRange;
    s = source->makeStream(displayFilter(), odd, &queue, collector.output());
    error = s->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, int(ScreenCaptureErrorCode::InvalidConfiguration));

    ScreenStreamConfig outside = bgraConfig(100, 100);
    outside.sourceRect = QRectF(5000, 5000, 100, 100);
    s = source->makeStream(displayFilter(), outside, &queue, collector.output());
    error = s->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, int(ScreenCaptureErrorCode::InvalidConfiguration));
    EXPECT_EQ(collector.frameCount(), 0);
}

TEST_F(X11ScreenSourceXvfb, DisplayFramesShowForeignWindowsAndNeverTheExcludedOnes)
{
    painter->window(QRect(100, 100, 400, 300), kRed);
    // Excluded by id, over the red window's right part.
    const Window green = painter->window(QRect(400, 150, 200, 100), kGreen);
    // Excluded by pid (ours), over the red window's lower part.
    const Window yellow = painter->window(QRect(150, 350, 100, 120), kYellow);
    painter->setPid(yellow, getpid());
    // A foreign window on top of an excluded one stays.
    painter->window(QRect(550, 200, 100, 100), kBlue);
    // A frame holding an excluded client goes as a whole.
    const Window frame = painter->window(QRect(800, 400, 200, 150), kGrey);
    const Window client = painter->window(QRect(5, 20, 190, 125), kCyan, frame);

    ScreenFilter filter = displayFilter();
    filter.excludedWindows = {uint32_t(green), uint32_t(client)};
    filter.excludedPids = {int64_t(getpid())};
    std::atomic<int> leaks{0};
    collector.inspect = [&](const PixelBuffer& b) {
        if (count(b, kGreen) + count(b, kYellow) + count(b, kCyan) + count(b, kGrey) > 0)
            ++leaks;
    };
    startStream(filter, screenConfig());
    ASSERT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return near(pixel(b, 120, 120), kRed); }));
    const PixelBufferRef frame0 = collector.last();
    ASSERT_EQ(frame0->width(), kScreenWidth);
    EXPECT_EQ(leaks.load(), 0);
    // Under the excluded windows: what the screen would show without them.
    EXPECT_TRUE(near(pixel(*frame0, 450, 200), kRed));    // red under green
    EXPECT_TRUE(near(pixel(*frame0, 550, 160), kBlack));  // root under green
    EXPECT_TRUE(near(pixel(*frame0, 200, 380), kRed));    // red under yellow
    EXPECT_TRUE(near(pixel(*frame0, 200, 450), kBlack));  // root under yellow
    EXPECT_TRUE(near(pixel(*frame0, 575, 225), kBlue));   // blue over green
    EXPECT_TRUE(near(pixel(*frame0, 900, 500), kBlack));  // the excluded frame
    EXPECT_EQ(alpha(*frame0, 10, 10), 255);

    // The excluded window moves across the red one; no frame shows it.
    for (int step = 0; step < 10; ++step) {
        const int before = collector.frameCount();
        painter->move(green, 100 + step * 40, 120 + step * 20);
        collector.waitFor([&] { return collector.frames > before; }, 2000);
    }
    painter->raise(green);
    QThread::msleep(200);
    EXPECT_EQ(leaks.load(), 0);
    EXPECT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return count(b, kRed) > 0; }));
    stream->stop();
    std::lock_guard lock(collector.mutex);
    EXPECT_FALSE(collector.wrongThread);
    EXPECT_TRUE(collector.timesIncrease);
}

TEST_F(X11ScreenSourceXvfb, Nv12FramesCarryBt709VideoRangeAndColourTags)
{
    painter->window(QRect(0, 0, 640, 400), kRed);
    ScreenStreamConfig config = bgraConfig(640, 400); // half the screen each way
    config.pixelFormat = PixelFormat::NV12VideoRange;
    startStream(displayFilter(), config);
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    const PixelBufferRef f = collector.last();
    ASSERT_EQ(f->format(), PixelFormat::NV12VideoRange);
    ASSERT_EQ(f->width(), 640);
    // Red in BT.709 video range: Y 63, Cb 102, Cr 240; the top-left quarter of the screen.
    const uint8_t y = f->baseAddress(0)[size_t(50) * f->bytesPerRow(0) + 50];
    const uint8_t* cbcr = f->baseAddress(1) + size_t(25) * f->bytesPerRow(1) + 50;
    EXPECT_NEAR(y, 63, 3);
    EXPECT_NEAR(cbcr[0], 102, 3);
    EXPECT_NEAR(cbcr[1], 240, 3);
    // Black outside it: Y 16.
    EXPECT_NEAR(f->baseAddress(0)[size_t(300) * f->bytesPerRow(0) + 500], 16, 2);
    EXPECT_EQ(f->attachment(PixelAttachmentKey::FrameStatus).toInt(), int(FrameStatus::Complete));
    EXPECT_EQ(f->attachment(PixelAttachmentKey::ColorPrimaries).toString(), ColorTag::PrimariesBT709);
    EXPECT_EQ(f->attachment(PixelAttachmentKey::TransferFunction).toString(), ColorTag::TransferSRGB);
    EXPECT_EQ(f->attachment(PixelAttachmentKey::YCbCrMatrix).toString(), ColorTag::MatrixBT709);
}

TEST_F(X11ScreenSourceXvfb, WindowTargetReadsTheWindowEvenWhenCovered)
{
    const Window red = painter->window(QRect(200, 200, 300, 200), kRed);
    painter->window(QRect(150, 150, 500, 400), kBlue); // covers all of it
    startStream(windowFilter(red), bgraConfig(300, 200));
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    const PixelBufferRef f = collector.last();
    EXPECT_EQ(count(*f, kRed), 300 * 200);

    // A change of the covered window makes a new frame.
    const int before = collector.frameCount();
    painter->recolour(red, kYellow);
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > before; }));
    EXPECT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return near(pixel(b, 150, 100), kYellow); }));

    // Resized, the window keeps its aspect in the unchanged output: black above and below.
    XResizeWindow(painter->display(), red, 300, 100);
    painter->sync();
    ASSERT_TRUE(collector.waitForFrame([](const PixelBuffer& b) {
        return near(pixel(b, 150, 10), kBlack) && near(pixel(b, 150, 100), kYellow) && near(pixel(b, 150, 190), kBlack);
    }));
}

TEST_F(X11ScreenSourceXvfb, WindowInsideAFrameIsReadWithItsFrame)
{
    const Window frame = painter->window(QRect(100, 100, 220, 160), kGrey);
    const Window client = painter->window(QRect(10, 30, 200, 120), kGreen, frame);
    painter->setWmState(client);
    startStream(windowFilter(client), bgraConfig(220, 160));
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    const PixelBufferRef f = collector.last();
    EXPECT_TRUE(near(pixel(*f, 5, 5), kGrey));
    EXPECT_TRUE(near(pixel(*f, 110, 90), kGreen));

    // The client going away ends the stream, even though only its frame was read.
    painter->destroy(client);
    ASSERT_TRUE(collector.waitFor([&] { return collector.stops > 0; }));
    EXPECT_EQ(collector.stopped()->code, int(ScreenCaptureErrorCode::WindowUnavailable));
}

TEST_F(X11ScreenSourceXvfb, AreaTargetIsACropOfItsDisplay)
{
    painter->window(QRect(100, 100, 200, 200), kRed);
    painter->window(QRect(300, 100, 200, 200), kBlue);
    ScreenStreamConfig config = bgraConfig(200, 100);
    config.sourceRect = QRectF(200, 150, 200, 100); // half red, half blue
    startStream(displayFilter(), config);
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    const PixelBufferRef f = collector.last();
    EXPECT_EQ(count(*f, kRed), 100 * 100);
    EXPECT_EQ(count(*f, kBlue), 100 * 100);
    EXPECT_TRUE(near(pixel(*f, 99, 50), kRed));
    EXPECT_TRUE(near(pixel(*f, 100, 50), kBlue));

    // A change outside the area makes no frame; one inside does.
    const Window far = painter->window(QRect(900, 600, 50, 50), kGreen);
    painter->recolour(far, kYellow);
    QThread::msleep(300);
    EXPECT_EQ(collector.frameCount(), 1);
    painter->window(QRect(290, 190, 20, 20), kYellow);
    EXPECT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return near(pixel(b, 100, 50), kYellow); }));
}

TEST_F(X11ScreenSourceXvfb, FramesComeOnlyWhenSomethingChanged)
{
    const Window w = painter->window(QRect(100, 100, 100, 100), kRed);
    startStream(displayFilter(), bgraConfig(640, 400));
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    QThread::msleep(500);
    EXPECT_EQ(collector.frameCount(), 1) << "a still screen makes no frames";

    painter->recolour(w, kBlue);
    ASSERT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return near(pixel(b, 75, 75), kBlue); }, 2000));
    const int afterChange = collector.frameCount();
    QThread::msleep(300);
    EXPECT_EQ(collector.frameCount(), afterChange);
}

// Frames of the screen's own size are built on a pooled buffer that holds an
// earlier frame, converting again only the rows changed since. Windows in
// separate rows change colour in turn; every frame that shows a step shows every
// window in its colour of that step, never one a reused buffer left behind.
// Frames are built on earlier ones from the damage the server reports; with a
// compositing manager that damage comes from its repaints of the root window,
// and the space a window leaves shows its grey root tile.
void X11ScreenSourceXvfb::framesShowTheWholeScreen(bool composited)
{
    QString why;
    const auto compositor = composited ? test::WindowManager::startCompositor(painter->display(), &why) : nullptr;
    if (composited && !compositor)
        GTEST_SKIP() << why.toStdString();
    const uint32_t colours[] = {kRed, kGreen, kBlue, kYellow, kGrey, kCyan};
    const auto luma = [](uint32_t c) {
        return int(std::lround(NV12Converter::exact((c >> 16) & 0xff, (c >> 8) & 0xff, c & 0xff).y));
    };
    constexpr int kWindows = 4;
    std::vector<Window> windows;
    std::vector<uint32_t> shown;
    for (int i = 0; i < kWindows; ++i) {
        windows.push_back(painter->window(QRect(100 + 200 * i, 60 + 180 * i, 120, 90), colours[i]));
        shown.push_back(colours[i]);
    }
    ScreenStreamConfig config = screenConfig();
    config.pixelFormat = PixelFormat::NV12VideoRange;
    config.queueDepth = 3;
    startStream(displayFilter(), config);
    const auto lumaOf = [](const PixelBuffer& b, int i) {
        return int(b.baseAddress(0)[size_t(60 + 180 * i + 45) * b.bytesPerRow(0) + size_t(100 + 200 * i + 60)]);
    };
    // And one that moves down the left edge, leaving black behind.
    const uint32_t moverColour = composited ? kCyan : kGrey;
    const int bg = composited ? 126 : 16;
    const Window mover = painter->window(QRect(10, 0, 60, 40), moverColour);
    const auto lumaAt = [](const PixelBuffer& b, int x, int y) {
        return int(b.baseAddress(0)[size_t(y) * b.bytesPerRow(0) + size_t(x)]);
    };
    std::vector<PixelBufferRef> held; // keeps a few frames from the pool, so its buffers take turns
    for (int step = 0; step < 30; ++step) {
        const int w = step % kWindows;
        shown[size_t(w)] = colours[size_t(step + w + 1) % std::size(colours)];
        painter->recolour(windows[size_t(w)], shown[size_t(w)]);
        const int moverY = 50 * ((step + 1) % 15);
        XMoveWindow(painter->display(), mover, 10, moverY);
        XSync(painter->display(), False);
        SCOPED_TRACE(testing::Message() << "step " << step);
        const int want = luma(shown[size_t(w)]);
        ASSERT_TRUE(collector.waitForFrame([&](const PixelBuffer& b) {
            return std::abs(lumaOf(b, w) - want) <= 1 && std::abs(lumaAt(b, 40, moverY + 20) - luma(moverColour)) <= 1;
        }));
        const PixelBufferRef frame = collector.last();
        for (int i = 0; i < kWindows; ++i)
            EXPECT_NEAR(lumaOf(*frame, i), luma(shown[size_t(i)]), 1) << "window " << i;
        for (int y = 20; y < 750; y += 50) // the mover's other places
            if (y != moverY + 20) {
                EXPECT_NEAR(lumaAt(*frame, 40, y), bg, 3) << "row " << y;
            }
        EXPECT_NEAR(frame->baseAddress(0)[size_t(790) * frame->bytesPerRow(0) + 10], bg, 3);
        held.push_back(frame);
        if (held.size() > 2)
            held.erase(held.begin());
    }
}

TEST_F(X11ScreenSourceXvfb, FramesBuiltOnEarlierFramesShowTheWholeScreen)
{
    framesShowTheWholeScreen(false);
}

TEST_F(X11ScreenSourceXvfb, FramesBuiltOnEarlierFramesShowTheWholeScreenUnderACompositor)
{
    framesShowTheWholeScreen(true);
}

// The damage a frame takes from the server after its read may have been
// painted after the picture, and no further event says so: the next frame is due.
TEST_F(X11ScreenSourceXvfb, DamageTakenWhileReadingAsksForTheNextFrame)
{
    const Window w = painter->window(QRect(100, 100, 100, 100), kRed);
    X11CaptureSession session(displayFilter(), screenConfig());
    ASSERT_FALSE(session.open(s_xvfb->display()));
    session.applyLayout(XRandRDisplayList(s_xvfb->display()).outputs());
    X11ErrorTrap trap(session.display());
    for (int i = 0; i < 10 && session.isDirty(); ++i) {
        ASSERT_TRUE(session.frame(trap, 0));
        session.handleEvents(trap, false);
    }
    ASSERT_FALSE(session.isDirty());
    painter->recolour(w, kBlue); // before the read, so its damage is handled after it
    ASSERT_TRUE(session.frame(trap, 0));
    EXPECT_TRUE(session.isDirty());
    ASSERT_TRUE(session.frame(trap, 0));
    EXPECT_FALSE(session.isDirty()); // and nothing more once nothing changed
}

TEST_F(X11ScreenSourceXvfb, FramesKeepTheMinimumInterval)
{
    const Window w = painter->window(QRect(100, 100, 100, 100), kRed);
    ScreenStreamConfig config = bgraConfig(320, 200);
    config.minimumFrameInterval = MediaTime(1, 10);
    startStream(displayFilter(), config);
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    // Changes at about 100 per second until ten more frames came (however
    // slowly a busy machine delivers them), timed by the frames' own clock.
    const auto [before, from] = collector.framesAndTime();
    QElapsedTimer clock;
    clock.start();
    int i = 0;
    while (collector.frameCount() < before + 10 && clock.elapsed() < 60000) {
        painter->recolour(w, (i++ % 2) ? kRed : kBlue);
        QThread::msleep(10);
    }
    const auto [after, to] = collector.framesAndTime();
    ASSERT_GE(after, before + 10);
    // Never faster than 10 a second, give or take a frame of timer slack.
    EXPECT_LE(after - before, (to - from).seconds() * 10 + 1.5);

    // A faster rate while running applies at once.
    config.minimumFrameInterval = MediaTime(1, 60);
    ASSERT_FALSE(stream->updateConfiguration(config));
    const auto [faster, fasterFrom] = collector.framesAndTime();
    clock.restart();
    while (collector.frameCount() < faster + 20 && clock.elapsed() < 60000) {
        painter->recolour(w, (i++ % 2) ? kRed : kBlue);
        QThread::msleep(5);
    }
    const auto [fasterAfter, fasterTo] = collector.framesAndTime();
    ASSERT_GE(fasterAfter, faster + 20);
    EXPECT_GT(fasterAfter - faster, (fasterTo - fasterFrom).seconds() * 10 + 1.5) << "faster than before";
}

TEST_F(X11ScreenSourceXvfb, UpdateConfigurationChangesTheSizeWhileRunning)
{
    painter->window(QRect(0, 0, 640, 400), kRed);
    startStream(displayFilter(), bgraConfig(640, 400));
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    ScreenStreamConfig smaller = bgraConfig(320, 200);
    ASSERT_FALSE(stream->updateConfiguration(smaller));
    ASSERT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return b.width() == 320; }));
    EXPECT_TRUE(near(pixel(*collector.last(), 100, 50), kRed));

    ScreenStreamConfig bad = smaller;
    bad.width = 0;
    const auto error = stream->updateConfiguration(bad);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, int(ScreenCaptureErrorCode::InvalidConfiguration));
}

TEST_F(X11ScreenSourceXvfb, DestroyedWindowEndsTheStreamWithAnError)
{
    const Window red = painter->window(QRect(100, 100, 200, 100), kRed);
    startStream(windowFilter(red), bgraConfig(200, 100));
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    painter->destroy(red);
    ASSERT_TRUE(collector.waitFor([&] { return collector.stops > 0; }));
    EXPECT_EQ(collector.stopped()->domain, ScreenCaptureErrorDomain);
    EXPECT_EQ(collector.stopped()->code, int(ScreenCaptureErrorCode::WindowUnavailable));
    EXPECT_EQ(collector.stopped()->message, windowLostError().message);
    const int frames = collector.frameCount();
    QThread::msleep(200);
    EXPECT_EQ(collector.frameCount(), frames);
    EXPECT_EQ(collector.stopCount(), 1);
}

TEST_F(X11ScreenSourceXvfb, UnpluggedDisplayEndsTheStream)
{
    // Xvfb has a single output it cannot lose: the layout forgets it instead,
    // and a RandR event tells the stream to look again.
    std::atomic<bool> unplugged{false};
    source->setLayout([&unplugged](_XDisplay* display) {
        return unplugged ? std::vector<XRandRDisplayList::Output>{} : XRandRDisplayList::outputs(display);
    });
    startStream(displayFilter(), bgraConfig(640, 400));
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));

    painter->pokeRandr(); // a layout change that keeps the display
    QThread::msleep(200);
    EXPECT_EQ(collector.stopCount(), 0);

    unplugged = true;
    painter->pokeRandr();
    ASSERT_TRUE(collector.waitFor([&] { return collector.stops > 0; }));
    EXPECT_EQ(collector.stopped()->code, int(ScreenCaptureErrorCode::DisplayUnavailable));
    EXPECT_EQ(collector.stopped()->message, displayLostError().message);
}

TEST_F(X11ScreenSourceXvfb, StopEndsDeliveryAndCannotBeUndone)
{
    const Window w = painter->window(QRect(100, 100, 100, 100), kRed);
    startStream(displayFilter(), bgraConfig(320, 200));
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    stream->stop();
    const int frames = collector.frameCount();
    painter->recolour(w, kBlue);
    QThread::msleep(200);
    EXPECT_EQ(collector.frameCount(), frames);
    EXPECT_EQ(collector.stopCount(), 0) << "onStop is not called after stop()";
    stream->stop(); // twice is harmless
    EXPECT_TRUE(stream->start());
}

TEST_F(X11ScreenSourceXvfb, AStoppedStreamLeavesNoSharedMemoryBehind)
{
    const int before = ownShmSegments();
    painter->window(QRect(100, 100, 400, 300), kRed);
    const Window green = painter->window(QRect(200, 150, 200, 100), kGreen);
    ScreenFilter filter = displayFilter();
    filter.excludedWindows = {uint32_t(green)};
    startStream(filter, bgraConfig(640, 400));
    ASSERT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return count(b, kRed) > 0; }));
    const int during = ownShmSegments();
    if (during == before)
        GTEST_SKIP() << "the server offers no XShm";
    // One per screen reader used so far (the second is taken while the first
    // picture is converted), and one per source asked for with the picture to
    // rebuild under the excluded window (the red window and the root's
    // background), and at most one more for a rebuild the stack changed under.
    EXPECT_GE(during, before + 3);
    EXPECT_LE(during, before + 5);
    stream->stop();
    EXPECT_EQ(ownShmSegments(), before);
}

TEST_F(X11ScreenSourceXvfb, MicrophoneIsASecondOutputOnTheSameQueue)
{
    auto microphone = std::make_shared<SyntheticAudioInput>();
    source->setAudioInput(microphone);
    ScreenStreamConfig config = bgraConfig(320, 200);
    config.captureMicrophone = true;
    std::atomic<bool> offQueue{false};
    ScreenStreamOutput output = collector.output();
    auto countMicrophone = output.onMicrophone;
    output.onMicrophone = [&, countMicrophone](const SampleBuffer& s) {
        if (!queue.isCurrent())
            offQueue = true;
        countMicrophone(s);
    };
    stream = source->makeStream(displayFilter(), config, &queue, output);
    ASSERT_FALSE(stream->start());
    ASSERT_TRUE(collector.waitFor([&] { return collector.microphoneBuffers >= 5 && collector.frames > 0; }));
    EXPECT_FALSE(offQueue);

    // Off while running: the buffers stop, the screen goes on.
    config.captureMicrophone = false;
    ASSERT_FALSE(stream->updateConfiguration(config));
    QThread::msleep(50);
    const int buffers = collector.microphoneCount();
    QThread::msleep(100);
    EXPECT_EQ(collector.microphoneCount(), buffers);
    stream->stop();

    // A microphone that cannot start refuses the whole start.
    microphone->failAt(AudioInputError::Stage::Start, QStringLiteral("busy"));
    config.captureMicrophone = true;
    Collector second;
    auto failing = source->makeStream(displayFilter(), config, &queue, second.output());
    const auto error = failing->start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, int(ScreenCaptureErrorCode::MicrophoneUnavailable));
    EXPECT_TRUE(error->message.contains(QStringLiteral("busy")));
    QThread::msleep(100);
    EXPECT_EQ(second.frameCount(), 0);
}

TEST_F(X11ScreenSourceXvfb, AnUnmappedWindowTargetPausesAndComesBack)
{
    const Window red = painter->window(QRect(100, 100, 200, 100), kRed);
    startStream(windowFilter(red), bgraConfig(200, 100));
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    XUnmapWindow(painter->display(), red);
    painter->sync();
    QThread::msleep(200);
    const int frames = collector.frameCount();
    EXPECT_EQ(collector.stopCount(), 0);
    XMapWindow(painter->display(), red);
    painter->recolour(red, kBlue);
    EXPECT_TRUE(collector.waitForFrame([](const PixelBuffer& b) { return near(pixel(b, 100, 50), kBlue); }));
    EXPECT_GT(collector.frameCount(), frames);
    EXPECT_EQ(collector.stopCount(), 0);
}

// Another client holds the server (XGrabServer) as the stream stops: the
// capture thread's last waits for the server (its trap's sync, the frees and
// the close) are never answered. The stop waited for the thread without a
// limit, and a recording's save with it; now it cuts the connection and lets
// the thread end on its own, and nothing more is delivered.
TEST_F(X11ScreenSourceXvfb, AStopEndsInTimeWhenTheServerNoLongerAnswers)
{
    painter->window(QRect(100, 100, 200, 100), kRed);
    startStream(displayFilter(), bgraConfig(640, 400));
    ASSERT_TRUE(collector.waitFor([&] { return collector.frames > 0; }));
    Display* grabber = painter->display();
    XGrabServer(grabber);
    XSync(grabber, False);
    // Held until the stop has returned: one that needs an answer never does.
    // The limit only keeps a failing run from hanging on a busy machine.
    auto stopped = std::async(std::launch::async, [this] { stream->stop(); });
    const bool inTime = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    XUngrabServer(grabber);
    XSync(grabber, False);
    stopped.wait();
    EXPECT_TRUE(inTime) << "the stop waited for the server";
    const int frames = collector.frameCount();
    painter->recolour(painter->window(QRect(300, 200, 100, 100), kGreen), kBlue);
    QThread::msleep(200);
    EXPECT_EQ(collector.frameCount(), frames) << "delivered after the stop";
    EXPECT_EQ(collector.stopCount(), 0) << "a stream stopped is not told it ended";

    // The next stream, on a server that answers again, runs as any.
    stream.reset();
    Collector next;
    next.queue = &queue;
    stream = source->makeStream(displayFilter(), bgraConfig(640, 400), &queue, next.output());
    ASSERT_FALSE(stream->start());
    EXPECT_TRUE(next.waitFor([&] { return next.frames > 0; }));
}
