/*
 * Tests how RecordingTarget::resolve finds a display, a selected area or a window, using a
 * synthetic source with two displays and one window. It compares a lookup at a start with a lookup
 * at the rebuild of a stream. Each test builds a fresh Screens fixture, whose find passes the
 * source, a provider of excluded window ids {5, 6}, an optional window size and the lookup. The
 * checks read the Found result: either its missing message, or the filter, points, display frame
 * and primary height it carries. The last test counts requests for the full content to show that
 * only a window lookup asks for the window list.
 */
#include "engine/EngineTestSupport.h"

#include "engine/RecordingTarget.h"

#include <unistd.h>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace corvessa::test;

// A start and the rebuild of a lost stream look the target up differently; one
// lookup serves both, so each difference is pinned here.

namespace {

// The fields are set up in declaration order before the constructor body runs, so the constructor
// can build the source from first, primary and hidden.
struct Screens {
    DisplayInfo first = testDisplay(QStringLiteral("LEFT-1"), GlobalRect(0, 0, 640, 360), 1, false);
    // The primary sits to the right of first, at x 640. Its scale of 2 and height of 450 are what
    // a lost display resolves to at a start.
    DisplayInfo primary = testDisplay(QStringLiteral("RIGHT-1"), GlobalRect(640, 0, 800, 450), 2, true);
    WindowInfo hidden;
    std::shared_ptr<SyntheticScreenSource> source;

    Screens()
    {
        hidden.id = 77;
        // The frame, 700 to 1000 across, lies inside the primary's 640 to 1440 span, and displayId
        // ties the window to that display.
        hidden.frame = QRectF(700, 20, 300, 200);
        hidden.onScreen = false;
        hidden.displayId = primary.id;
        // The source gets its own vector of windows, so a later change to hidden reaches it only
        // through setWindows.
        source = std::make_shared<SyntheticScreenSource>(std::vector<DisplayInfo>{first, primary},
                                                         std::vector<WindowInfo>{hidden});
    }

    RecordingTarget::Found find(const RecordingTarget& target, const RecordingTarget::Lookup& lookup,
                                std::optional<QSizeF> windowSize = std::nullopt)
    {
        // The lambda supplies the window ids to leave out, and the tests expect {5, 6} back in the
        // filter's excludedWindows.
        return target.resolve(source.get(), [] { return std::vector<uint32_t>{5, 6}; }, windowSize, lookup);
    }
};

} // namespace

// A lost display is the primary at a start; a rebuild never records another
// display or an area of one in its place: it fails until the display is back.
TEST(RecordingTarget, LostDisplayIsThePrimaryAtAStartAndNoneAtARebuild)
{
    Screens s;
    // No display has id 999, so a start falls back to the primary and takes its scale of 2 and
    // height of 450.
    const auto started = s.find(RecordingTarget::display(999), RecordingTarget::atStart());
    ASSERT_FALSE(started.missing);
    EXPECT_EQ(started.filter.displayId, s.primary.id);
    EXPECT_EQ(started.filter.pointPixelScale, 2);
    EXPECT_EQ(started.primaryHeight, 450);

    const auto area = RecordingTarget::area(999, QRectF(10, 10, 200, 100));
    struct Case {
        RecordingTarget target;
        RecordingTarget::Lookup lookup;
        const char* missing;
    };
    // Every case here must miss. An area gets its own message, whatever the lookup.
    const Case cases[] = {
        {RecordingTarget::display(999), RecordingTarget::atRebuild(2), "No screen available to record"},
        {area, RecordingTarget::atStart(),
         "The screen containing the selection is no longer available. Please select again."},
        {area, RecordingTarget::atRebuild(1),
         "The screen containing the selection is no longer available. Please select again."},
    };
    for (const Case& c : cases) {
        const auto found = s.find(c.target, c.lookup);
        ASSERT_TRUE(found.missing);
        EXPECT_STREQ(found.missing, c.missing);
    }

    // Back: found again, on its own display.
    const auto back = s.find(RecordingTarget::area(s.first.id, QRectF(10, 10, 200, 100)), RecordingTarget::atRebuild(1));
    ASSERT_FALSE(back.missing);
    EXPECT_EQ(back.filter.displayId, s.first.id);
    // The points are the area's 200 by 100, not the 640 by 360 of the display that holds it.
    EXPECT_EQ(back.points, QSizeF(200, 100));
    EXPECT_EQ(back.displayFrame, s.first.frame);
}

TEST(RecordingTarget, HiddenWindowFailsAStartButARebuildKeepsTheStreamsScale)
{
    Screens s;
    const auto started = s.find(RecordingTarget::window(77), RecordingTarget::atStart());
    ASSERT_TRUE(started.missing);
    EXPECT_STREQ(started.missing, "Can't find this window (it may have been closed). Please select it again.");

    // At a rebuild the scale of 1.5 comes from atRebuild's argument, not from the primary's 2, and
    // no display frame is set.
    const auto rebuilt = s.find(RecordingTarget::window(77), RecordingTarget::atRebuild(1.5));
    ASSERT_FALSE(rebuilt.missing);
    EXPECT_EQ(rebuilt.filter.kind, ScreenFilter::Kind::Window);
    EXPECT_EQ(rebuilt.filter.pointPixelScale, 1.5);
    EXPECT_FALSE(rebuilt.displayFrame);

    // Id 78 is in no window list, so even a rebuild misses, with a shorter message than the one at
    // a start.
    const auto gone = s.find(RecordingTarget::window(78), RecordingTarget::atRebuild(1.5));
    ASSERT_TRUE(gone.missing);
    EXPECT_STREQ(gone.missing, "Can't find this window.");
}

TEST(RecordingTarget, ShownWindowTakesItsDisplaysScaleAndTheGivenSize)
{
    Screens s;
    s.hidden.onScreen = true;
    // The source holds its own copy of the window, so the now-visible window has to be handed over
    // again.
    s.source->setWindows({s.hidden});
    const auto found = s.find(RecordingTarget::window(77), RecordingTarget::atStart(), QSizeF(320, 240));
    ASSERT_FALSE(found.missing);
    // The scale of 2 belongs to the primary, the display that hidden.displayId names.
    EXPECT_EQ(found.filter.pointPixelScale, 2);
    EXPECT_EQ(found.points, QSizeF(320, 240));
    // This process's windows and the named ones stay out.
    EXPECT_EQ(found.filter.excludedPids, std::vector<int64_t>{int64_t(::getpid())});
    EXPECT_EQ(found.filter.excludedWindows, (std::vector<uint32_t>{5, 6}));
}

// A display or an area needs only the displays: the window list, asked of
// the X server apart, is several waits behind a busy client as a recording
// starts. A window needs it.
TEST(RecordingTarget, OnlyAWindowAsksForTheWindowList)
{
    struct Counting : SyntheticScreenSource {
        using SyntheticScreenSource::SyntheticScreenSource;
        int windowLists = 0;
        // Only full-content requests are counted. displayContent calls the base class's content
        // directly, which bypasses this override.
        std::optional<ShareableContent> content(RecorderError* error) override
        {
            ++windowLists;
            return SyntheticScreenSource::content(error);
        }
        std::optional<ShareableContent> displayContent(RecorderError* error) override
        {
            auto found = SyntheticScreenSource::content(error);
            found->windows.clear();
            return found;
        }
    };
    Screens s;
    auto source = std::make_shared<Counting>(std::vector<DisplayInfo>{s.first, s.primary},
                                             std::vector<WindowInfo>{s.hidden});
    s.source = source;
    const struct {
        RecordingTarget target;
        int windowLists;
    } cases[] = {
        {RecordingTarget::display(s.primary.id), 0},
        {RecordingTarget::area(s.first.id, QRectF(10, 10, 200, 100)), 0},
        {RecordingTarget::window(s.hidden.id), 1},
    };
    for (const auto& c : cases) {
        // The count is reset for each case, so each expectation covers a single resolve.
        source->windowLists = 0;
        const auto found = s.find(c.target, RecordingTarget::atRebuild(1));
        EXPECT_FALSE(found.missing);
        EXPECT_EQ(source->windowLists, c.windowLists);
    }
}
