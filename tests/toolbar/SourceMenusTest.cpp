/*
 * Checks that the camera, microphone, system audio and tools menus, the source visuals, the
 * recording row texts and the time label all follow a RecorderModel. Each menu is flattened into
 * one text line per row, so a whole expected menu can be compared as a string list, order and
 * count included. The fixture's fresh rebuilds the model over fake cameras, microphones,
 * permission answers and stored choices. Cases then change the model and read the menus again, or
 * click rows and check the model or preferences.
 */
#include "support/ModelHarness.h"

#include "toolbar/RecordingRowTexts.h"
#include "toolbar/RecordingTimeLabel.h"
#include "toolbar/SourceMenus.h"
#include "toolbar/SourceVisual.h"
#include "toolbar/ToolMenu.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace corvessa::test {
namespace {

using Access = Permissions::Access;
using Kind = Permissions::Kind;
using Tint = SourceVisual::Tint;

// A row as one line: "* " when checked, " -" when disabled.
QString line(const MenuRow& row)
{
    // Rows are tried as item, then note, then slider; anything else falls through to "---", which
    // is how separators appear in the expected lists. A checked, disabled "Cam" reads "* Cam -".
    if (const auto* i = row.asItem())
        return (i->checked ? QStringLiteral("* ") : QString()) + i->title
            + (i->enabled ? QString() : QStringLiteral(" -"));
    // The "note:" prefix keeps a note apart from an item with the same text.
    if (const auto* n = row.asNote())
        return QStringLiteral("note:") + n->text;
    if (const auto* s = row.asSlider())
        return QStringLiteral("slider:") + s->title;
    return QStringLiteral("---");
}

// Row order is kept, so comparing the lists also checks where each separator and note sits.
QStringList lines(const MenuRows& rows)
{
    QStringList out;
    for (const MenuRow& r : rows)
        out << line(r);
    return out;
}

// Returns the first item whose title matches, and skips notes and sliders even when their text
// matches. A missing title throws, so the test fails with the title in the message.
const MenuRow::Item& item(const MenuRows& rows, const QString& title)
{
    for (const MenuRow& r : rows) {
        if (r.asItem() && r.asItem()->title == title)
            return *r.asItem();
    }
    throw std::runtime_error("no row " + title.toStdString());
}

void click(const MenuRows& rows, const QString& title)
{
    // Runs the action captured when the menu was built; the assertions after each click check what
    // it did to the model.
    item(rows, title).action();
}

class SourceMenusTest : public ModelHarness {
protected:
    // A new model over two cameras and two microphones, or none.
    RecorderModel& fresh(Access cameraAccess, Access micAccess, bool cameraOn, bool micOn, bool devices = true)
    {
        // Everything below is set before make, so the new model starts from these devices, access
        // answers and stored choices. Because the previous model is reset, a reference from an
        // earlier call must not be used after this.
        model.reset();
        // Clearing first means that devices == false leaves no camera and no microphone, which the
        // "nothing connected" case relies on.
        camera->cameras.clear();
        audio->setSources({});
        if (devices) {
            camera->cameras = {cameraDevice("cam0", "Cam"), cameraDevice("cam1", "Other")};
            audio->setSources({mic("built_in", "Built-in Microphone", true), mic("usb", "USB Microphone")});
        }
        permissions->setAccess(Kind::camera, cameraAccess);
        permissions->setAccess(Kind::microphone, micAccess);
        // cam0 is the stored choice, which is why "Cam" is the checked row whenever the camera
        // menu lists devices.
        store().setString("cameraID", "cam0");
        store().setBool("cameraOn", cameraOn);
        store().setBool("micOn", micOn);
        return make(false);
    }
};

TEST_F(SourceMenusTest, CameraAndMicrophoneMenusFollowTheModel)
{
    struct Case {
        const char* what;
        Access cameraAccess, micAccess;
        bool cameraOn, micOn, micMuted, noDevices;
        RecorderPhase phase;
        QStringList camera, mic;
    };
    // tail holds the camera rows shared by the refused case and the no-camera case; in both, feed
    // and full-screen are disabled but mirroring stays usable.
    const QStringList tail{"---", "Hide Camera Feed -", "Full-Screen Camera -", "Mirror Camera Horizontally"};
    const Case cases[] = {
        {"camera refused while recording: grant row disabled, only the chosen devices, no off row",
         Access::denied, Access::granted, true, false, false, false, RecorderPhase::recording(),
         QStringList{"Grant Camera Access… -", "---", "Cam -"} + tail,
         {"Built-in Microphone -", "---", "Unmute Microphone -"}},
        {"ready with both on and the microphone muted: level and mute rows",
         Access::granted, Access::granted, true, true, true, false, RecorderPhase::ready(),
         {"* Cam", "Other", "---", "Hide Camera Feed", "Full-Screen Camera -", "Mirror Camera Horizontally",
          "Don't Record Camera"},
         {"* Built-in Microphone", "USB Microphone", "---", "slider:Microphone Level", "* Temporary Mute", "---",
          "Turn Off Microphone"}},
        {"nothing connected, microphone refused but on: no level rows",
         Access::granted, Access::denied, false, true, false, true, RecorderPhase::ready(),
         QStringList{"note:No camera found"} + tail + QStringList{"Don't Record Camera -"},
         {"Grant Microphone Access…", "---", "note:No microphone found", "---", "Turn Off Microphone"}},
    };
    // Each case gets a model of its own. Mute and phase are applied after construction because
    // fresh takes neither.
    for (const Case& c : cases) {
        RecorderModel& m = fresh(c.cameraAccess, c.micAccess, c.cameraOn, c.micOn, !c.noDevices);
        m.setMicMuted(c.micMuted);
        m.setPhase(c.phase);
        EXPECT_EQ(lines(SourceMenus::camera(m)), c.camera) << c.what;
        EXPECT_EQ(lines(SourceMenus::microphone(m)), c.mic) << c.what;
    }

    // The rows act on the model when clicked, reading it at the click.
    RecorderModel& m = fresh(Access::granted, Access::granted, true, true);
    // After this click, the menu is built again to read the level slider.
    click(SourceMenus::microphone(m), QStringLiteral("Temporary Mute"));
    EXPECT_TRUE(m.micMuted());
    const MenuRows mic = SourceMenus::microphone(m);
    // Index 3 is the level slider in the ready layout: two microphones, a separator, then the
    // slider. at() and the ASSERT stop the test before a non-slider row is dereferenced.
    ASSERT_TRUE(mic.at(3).asSlider());
    // The slider writes straight through to the model, so get reads back the -12 just set.
    mic[3].asSlider()->set(-12);
    EXPECT_EQ(mic[3].asSlider()->get(), -12);
    click(SourceMenus::camera(m), QStringLiteral("Mirror Camera Horizontally"));
    EXPECT_TRUE(prefs().cameraMirrored());
}

TEST_F(SourceMenusTest, GrantRowsAskOnceOrOpenTheSettings)
{
    // The fake answers the camera request with granted. This must be set before the click that
    // asks.
    permissions->setRequestAnswer(Kind::camera, Access::granted);
    // Camera not yet determined makes its row ask the system. Microphone refused makes its row
    // open the settings instead.
    RecorderModel& m = fresh(Access::notDetermined, Access::denied, true, true);
    click(SourceMenus::camera(m), QStringLiteral("Grant Camera Access…"));
    EXPECT_FALSE(m.cameraAuthorized()) << "the answer is read on the main thread, later";
    // runPosted runs the posted task that applies the answer; only then does the model see the
    // camera as authorized.
    scheduler.runPosted();
    EXPECT_TRUE(m.cameraAuthorized());
    EXPECT_EQ(permissions->requestCount(Kind::camera), 1);

    click(SourceMenus::microphone(m), QStringLiteral("Grant Microphone Access…"));
    // A refused microphone is not asked again: the request count stays at zero and the privacy
    // pane is opened instead.
    EXPECT_EQ(permissions->requestCount(Kind::microphone), 0);
    EXPECT_EQ(permissions->openedPanes(), QStringList{QStringLiteral("Privacy_Microphone")});
}

// With the sound server not answering the bar's microphone said "Not
// Granted" and its menu offered to grant access, while the Permissions pane
// rightly said nothing was refused. Both follow the server: when it answers
// again the item is the microphone's own.
TEST_F(SourceMenusTest, ASoundServerNotAnsweringIsNotARefusal)
{
    // The obstacle is set before fresh, so the model starts with the server down even though
    // microphone access reads as denied.
    permissions->setObstacle(Kind::microphone, Permissions::Obstacle::serviceDown);
    RecorderModel& m = fresh(Access::granted, Access::denied, false, true);
    EXPECT_EQ(SourceVisual::microphone(m).text, QStringLiteral("Sound Server Not Answering"));
    EXPECT_EQ(SourceVisual::microphone(m).textTint, Tint::warning);
    for (const QString& row : lines(SourceMenus::microphone(m)))
        EXPECT_FALSE(row.startsWith(QStringLiteral("Grant"))) << row.toStdString();

    permissions->setObstacle(Kind::microphone, Permissions::Obstacle::none);
    permissions->setAccess(Kind::microphone, Access::granted);
    // The model picks up the new obstacle and access only when refreshPermissions is called.
    m.refreshPermissions();
    EXPECT_EQ(SourceVisual::microphone(m).text, QStringLiteral("Built-in Microphone"));
}

// With the sound server down the microphone's item said the server was not
// answering while its menu said "No microphone found", and the System Audio
// menu offered to mute the speakers as if the server were there. Every menu
// and item now tells the one story, and it ends with the server. What to record
// can still be chosen: it joins the recording once the server is back.
TEST_F(SourceMenusTest, ASoundServerNotAnsweringIsOneStoryInEveryMenuAndItem)
{
    const QString down = QStringLiteral("Sound Server Not Answering");
    permissions->setObstacle(Kind::microphone, Permissions::Obstacle::serviceDown);
    // No devices here, so the only microphone note can come from the server being down.
    RecorderModel& m = fresh(Access::granted, Access::denied, false, true, false);
    ASSERT_TRUE(m.micServiceDown());
    EXPECT_EQ(SourceVisual::microphone(m).text, down);
    const QStringList mic = lines(SourceMenus::microphone(m));
    EXPECT_TRUE(mic.contains(QStringLiteral("note:") + down)) << mic.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(mic.contains(QStringLiteral("note:No microphone found")));

    EXPECT_EQ(SourceVisual::systemAudio(m).text, down);
    EXPECT_EQ(SourceVisual::systemAudio(m).textTint, Tint::warning);
    // While the server is down, unmuting the speakers is disabled but starting system audio
    // recording stays enabled.
    EXPECT_EQ(lines(SourceMenus::systemAudio(m)),
              (QStringList{QStringLiteral("note:") + down, "---", "Unmute Speakers -", "---",
                           "Start Recording System Audio"}));

    // The server back: the menus are the devices' own again.
    permissions->setObstacle(Kind::microphone, Permissions::Obstacle::none);
    permissions->setAccess(Kind::microphone, Access::granted);
    m.refreshPermissions();
    m.setSystemAudio(false);
    EXPECT_EQ(lines(SourceMenus::systemAudio(m)),
              (QStringList{"Unmute Speakers", "---", "Start Recording System Audio"}));
    EXPECT_NE(SourceVisual::systemAudio(m).text, down);
    // With the server back and still no devices, the plain "No microphone found" note returns.
    EXPECT_TRUE(lines(SourceMenus::microphone(m)).contains(QStringLiteral("note:No microphone found")));
}

// A microphone allowed only after the recording started is not in the movie:
// its item showed a level meter all the same. The meter moves only for a
// microphone the recording records.
TEST_F(SourceMenusTest, TheMeterMovesOnlyForAMicrophoneTheRecordingRecords)
{
    RecorderModel& m = fresh(Access::granted, Access::denied, false, true);
    // The first flag is the microphone, as the meter turning active after
    // setRecordingSources(true, false) shows.
    m.setRecordingSources(false, false);
    m.setPhase(RecorderPhase::recording());
    permissions->setAccess(Kind::microphone, Access::granted);
    m.refreshPermissions();
    ASSERT_TRUE(m.micAuthorized());
    // Microphone access is granted at this point, but the recording does not include the
    // microphone, so both meters stay still.
    EXPECT_FALSE(SourceVisual::microphone(m).meter->active);
    EXPECT_FALSE(SourceVisual::compactMic(m).meter->active);
    m.setRecordingSources(true, false);
    EXPECT_TRUE(SourceVisual::microphone(m).meter->active);
    EXPECT_TRUE(SourceVisual::compactMic(m).meter->active);
    m.setPhase(RecorderPhase::ready());
    m.setRecordingSources(false, false);
    // Outside a recording, the meter follows the level monitor and no longer depends on the
    // recording's sources.
    EXPECT_TRUE(SourceVisual::microphone(m).meter->active) << "the level monitor's, before a recording";
}

TEST_F(SourceMenusTest, SystemNoteAndToolsMenu)
{
    // make(false) builds the harness's default model with system audio off, so the menu has no
    // level slider.
    RecorderModel& m = make(false);
    EXPECT_EQ(lines(SourceMenus::systemAudio(m)),
              (QStringList{"Unmute Speakers", "---", "Start Recording System Audio"}));
    m.setSystemAudio(true);
    m.setRecordingSources(false, false);
    m.setPhase(RecorderPhase::recording());
    const QStringList live{"Unmute Speakers", "---", "slider:System Audio Level", "---",
                           "Stop Recording System Audio -"};
    // The off note is added only while recording with system audio on but not among the
    // recording's sources.
    EXPECT_EQ(lines(SourceMenus::systemAudio(m)), live + QStringList{"note:" + SourceMenus::systemAudioOffNote});
    m.setPhase(RecorderPhase::paused());
    // Paused with the same sources gives the same rows without the note.
    EXPECT_EQ(lines(SourceMenus::systemAudio(m)), live) << "no note while paused";

    const ToolActions actions = ToolActions::forModel(m);
    // Focus mode 1 makes the switch row offer Follow Cursor; clicking it sets the mode to 0.
    prefs().setFocusMode(1);
    EXPECT_EQ(lines(ToolMenu::tools(m, actions)),
              (QStringList{"Full-Screen Camera -", "---", "Toggle Magnifier", "Switch to Follow Cursor",
                           "Re-select Magnifier Region", "Zoom In", "Zoom Out", "---", "Pen", "Teleprompter"}));
    click(ToolMenu::tools(m, actions), QStringLiteral("Switch to Follow Cursor"));
    EXPECT_EQ(prefs().focusMode(), 0);
    // Index 3 counts full-screen, separator, magnifier toggle, then the switch row, whose title
    // now offers the other mode.
    EXPECT_EQ(lines(ToolMenu::tools(m, actions))[3], QStringLiteral("Switch to Select Region"));

    // The pen row: usable where the pen works; elsewhere only to switch it off.
    const RecorderPhase phases[] = {RecorderPhase::ready(), RecorderPhase::countdown(3), RecorderPhase::recording(),
                                    RecorderPhase::paused(), RecorderPhase::finishing(),
                                    RecorderPhase::saved(QStringLiteral("/tmp/x.mov")), RecorderPhase::failed("x")};
    // Each phase is tried with the pen off and on. The row is enabled where the pen works, meaning
    // ready or a live phase, or whenever the pen is on so it can be switched off. Checked always
    // mirrors the pen state.
    for (const RecorderPhase& phase : phases) {
        m.setPhase(phase);
        for (const bool on : {false, true}) {
            m.setPenOn(on);
            const MenuRows rows = ToolMenu::tools(m, actions);
            const MenuRow::Item& pen = item(rows, QStringLiteral("Pen"));
            const bool works = phase.is(RecorderPhase::Kind::ready) || phase.isLive();
            EXPECT_EQ(pen.enabled, works || on) << int(phase.kind) << on;
            EXPECT_EQ(pen.checked, on);
        }
    }
}

TEST_F(SourceMenusTest, VisualsFollowTheRules)
{
    // Both sources are refused while on and muted; the warning must still win over the orange
    // muted tint.
    RecorderModel& refused = fresh(Access::denied, Access::denied, true, true);
    refused.setMicMuted(true);
    for (const SourceVisual& v : {SourceVisual::camera(refused), SourceVisual::microphone(refused)}) {
        EXPECT_EQ(v.text, QStringLiteral("Not Granted"));
        EXPECT_EQ(v.iconTint, Tint::warning) << "even when on and muted";
        EXPECT_EQ(v.textTint, Tint::warning);
    }
    EXPECT_EQ(SourceVisual::compactMic(refused).iconTint, Tint::warning);

    // The microphone icon turns orange only when muted while on and authorized; the text never.
    RecorderModel& m = fresh(Access::granted, Access::granted, true, true);
    // A device's own name, which the bar cuts to its item (BarViewTest).
    EXPECT_EQ(SourceVisual::microphone(m).text, QStringLiteral("Built-in Microphone"));
    // deviceName marks the text as a device's own name rather than a status.
    EXPECT_TRUE(SourceVisual::microphone(m).deviceName);
    m.setMicMuted(true);
    const SourceVisual muted = SourceVisual::microphone(m);
    EXPECT_EQ(muted.symbol, QStringLiteral("mic.slash.fill"));
    EXPECT_EQ(muted.iconTint, Tint::orange);
    EXPECT_EQ(muted.textTint, Tint::primary);
    m.setMicOn(false);
    // With the microphone off, the icon goes secondary and the text falls back to the plain
    // "Microphone".
    EXPECT_EQ(SourceVisual::microphone(m).iconTint, Tint::secondary);
    EXPECT_EQ(SourceVisual::microphone(m).text, QStringLiteral("Microphone"));

    EXPECT_EQ(SourceVisual::camera(m).badge, QString());
    m.setCameraPreviewHidden(true);
    // Hiding the feed adds the eye badge. Once the camera is off and lost, the badge goes and the
    // text reads "Not Connected".
    EXPECT_EQ(SourceVisual::camera(m).badge, QStringLiteral("eye.slash.fill"));
    m.setCameraOn(false);
    m.setCameraLost(true);
    EXPECT_EQ(SourceVisual::camera(m).text, QStringLiteral("Not Connected"));
    EXPECT_EQ(SourceVisual::camera(m).badge, QString());

    // The layout toggle offers "expand" only in a live phase with the compact row chosen.
    EXPECT_EQ(RecordingRowTexts::layoutToggleText(RecorderPhase::ready(), true),
              QStringLiteral("Use Compact Recording Toolbar"));
    EXPECT_EQ(RecordingRowTexts::layoutToggleSymbol(RecorderPhase::paused(), true),
              QStringLiteral("arrow.up.left.and.arrow.down.right"));
    // An out-of-range pen index gives the same symbol as index 0.
    EXPECT_EQ(RecordingRowTexts::penSymbol(99), RecordingRowTexts::penSymbol(0));
    EXPECT_EQ(RecordingRowTexts::statusGlyph(false, RecorderEngine::PauseTier::deep),
              RecordingRowTexts::StatusGlyph::pulsingDot);
    EXPECT_EQ(RecordingRowTexts::statusGlyph(true, std::nullopt), RecordingRowTexts::StatusGlyph::pausedDot);
}

TEST(RecordingTimeLabelTest, TimeTextAndSteadyWidth)
{
    // 59.9 is cut to 59, not rounded. 3725 s is 1 h 2 min 5 s. 360000 s is 100 hours, so the hours
    // field grows to three digits. NaN, infinity, negative values and 1e300 all show zero.
    const std::pair<double, const char*> times[] = {
        {0, "00:00:00"},        {59.9, "00:00:59"}, {3725, "01:02:05"}, {360000, "100:00:00"},
        {std::nan(""), "00:00:00"}, {std::numeric_limits<double>::infinity(), "00:00:00"}, {-5, "00:00:00"},
        {1e300, "00:00:00"}};
    for (const auto& [seconds, text] : times)
        EXPECT_EQ(RecordingTimeLabel::time(seconds), QString::fromLatin1(text)) << seconds;

    RecordingTimeLabel label;
    // Measured before any value is set: the label reserves a sample's width up front.
    const int width = label.sizeHint().width();
    EXPECT_GT(width, 0) << "an empty value still takes the sample's width";
    label.setValue(RecordingTimeLabel::time(9 * 3600 + 59 * 60 + 59));
    // Nine hours 59 minutes 59 seconds fits that width; only three-digit hours make the label
    // wider.
    EXPECT_EQ(label.sizeHint().width(), width);
    EXPECT_EQ(label.accessibleName(), QStringLiteral("09:59:59"));
    label.setValue(RecordingTimeLabel::time(360000));
    EXPECT_GT(label.sizeHint().width(), width);
}

} // namespace
} // namespace corvessa::test
