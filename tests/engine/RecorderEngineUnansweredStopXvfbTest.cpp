#include "engine/EngineTestSupport.h"

#include "engine/RecoveryJournal.h"
#include "platform/ffmpeg/MovieProbe.h"
#include "platform/MovieTestSupport.h"
#include "platform/x11/X11ConnectionLoss.h"
#include "platform/x11/X11ScreenSource.h"
#include "support/XvfbTest.h"

#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

// After gtest: Xlib defines macros (None, Bool) that clash with it.
#include "support/Painter.h"

using namespace corvessa;
using namespace corvessa::test;

// A recording of the real X11 source whose server stops answering the
// capture as the user stops: another client holds the server (XGrabServer),
// as a reply behind a flood of another client's requests never comes in
// time. The stop waited for the capture's last round trip without a limit,
// and no movie was saved; now the capture is left behind and the movie is
// finished with what was written.

namespace {

class RecorderEngineUnansweredStopXvfb : public XvfbTest {
protected:
    static void SetUpTestSuite() { startServer(QStringLiteral("640x480x24")); }
};

} // namespace

TEST_F(RecorderEngineUnansweredStopXvfb, TheStopSavesTheMovieWhenTheCaptureNeverHearsBack)
{
    if (!X11ConnectionLoss::isSurvivable())
        GTEST_SKIP() << "this libX11 (before 1.7) always ends the program on a lost connection";
    MovieFolder folder(QStringLiteral("RecorderEngineUnansweredStopXvfb"));
    EngineHarness h(true);
    auto source = std::make_shared<X11ScreenSource>(s_xvfb->display());
    source->setAudioInput(h.audio);
    h.engine->setScreenSource(source);
    const auto content = source->content();
    ASSERT_TRUE(content && !content->displays.empty());
    Painter painter(s_xvfb->display());
    ASSERT_TRUE(painter.isOpen());
    const Window w = painter.window(QRect(100, 100, 200, 150), 0x0000ff);

    auto config = h.config(12);
    config.target = RecorderEngine::Target::display(content->displays.front().id);
    config.outputURL = folder.file(QStringLiteral("Unanswered.mov"));
    ASSERT_FALSE(h.engine->startInner(config));
    ASSERT_TRUE(waitUntil([&] { return h.engine->stats().writtenVideo > 0; }, 10));
    painter.recolour(w, 0x00ff00);
    spin(1.0);

    XGrabServer(painter.display());
    XSync(painter.display(), False);
    // The grab stays until the stop has returned: a stop that needs one more
    // answer from the server never does. Its bounds (a second or two) are the
    // engine's; the limit here only keeps a failing run from hanging, and is
    // generous for a machine busy with other work.
    auto stopped = std::async(std::launch::async, [&] { return h.engine->stop(); });
    const bool inTime = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    XUngrabServer(painter.display());
    XSync(painter.display(), False);
    const auto path = stopped.get();
    EXPECT_TRUE(inTime) << "the stop waited for the X server";
    ASSERT_TRUE(path);
    EXPECT_EQ(h.events.count(line(RecorderEngine::Line::completed)), 1);
    EXPECT_FALSE(QFile::exists(RecoveryJournal::file()));
    const MovieProbe::Result probe = MovieProbe::probe(*path);
    ASSERT_TRUE(probe.playable) << probe.error.toStdString();
    const MovieProbe::Stream* video = probe.firstOf(MovieProbe::Stream::Kind::Video);
    ASSERT_TRUE(video);
    EXPECT_GT(video->seconds, 0.9);
}
