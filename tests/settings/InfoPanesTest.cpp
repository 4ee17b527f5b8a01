/*
 * Tests for the About, Permissions and Camera settings panes and the camera controls dialog, each
 * built on the settings fixture. Where a pane needs a service, a synthetic one stands behind it,
 * so the test can set states and read back what the pane asked for. Widgets are found by object
 * name or text, then clicked or set, and the test checks the labels shown or the service's
 * recorded calls. AboutPane's page choice is static state, which later panes also read.
 */
#include "platform/core/UserDefaults.h"
#include "platform/synthetic/SyntheticCameraService.h"
#include "platform/synthetic/SyntheticPermissions.h"
#include "prefs/Prefs.h"
#include "settings/AboutPane.h"
#include "settings/CameraControlsDialog.h"
#include "settings/CameraPane.h"
#include "settings/PermissionsPane.h"
#include "settings/SettingRow.h"
#include "settings/SettingsFixture.h"

#include <QLabel>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QSlider>

#include <gtest/gtest.h>

using namespace corvessa;
using namespace Qt::StringLiterals;

namespace {

// Adds nothing; the tests only need the shared fixture's setup and teardown.
class InfoPanesTest : public test::SettingsFixture {};

TEST_F(InfoPanesTest, AboutShowsTheBuildsVersionAndTheWholeGuide)
{
    QList<QUrl> opened;
    // openGuideNext is shared by every AboutPane, so it is cleared first to make this pane open on
    // the about page whatever ran before.
    AboutPane::openGuideNext = false;
    // The link callback records each URL instead of opening it, so clicks and key presses can be
    // counted.
    AboutPane pane(LinkActions([&opened](const QUrl& url) {
        opened << url;
        return true;
    }));
    EXPECT_EQ(pane.page(), AboutPane::Page::about);
    EXPECT_EQ(pane.findChild<QLabel*>(u"version"_s)->text(), u"Version dev (0)"_s);
    EXPECT_EQ(AboutPane::nameText(), u"Corvessa"_s);

    const auto sections = AboutPane::guideSections();
    // Five sections holding 20 items in all, checked after the loop.
    ASSERT_EQ(sections.size(), 5u);
    size_t items = 0;
    for (const auto& section : sections) {
        items += section.items.size();
        // Only the pause levels carry a note and tinted icons.
        const bool paused = section.title == u"While Paused"_s;
        EXPECT_EQ(!section.note.isEmpty(), paused) << section.title.toStdString();
        for (const auto& item : section.items)
            EXPECT_EQ(item.tint.isValid(), paused) << item.title.toStdString();
    }
    EXPECT_EQ(items, 20u);

    // Only the two link buttons are clicked, so exactly two URLs are expected, one of them the
    // website.
    for (QPushButton* button : pane.findChildren<QPushButton*>())
        if (button->text() == u"Website"_s || button->text() == u"GitHub"_s)
            button->click();
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(opened.contains(QUrl(u"https://corvessa.app/"_s)));
    // From the keyboard a focused link opens with Return as with Space (Return
    // did nothing).
    for (QPushButton* button : pane.findChildren<QPushButton*>()) {
        if (button->text() != u"Website"_s)
            continue;
        // Return, Enter and Space must each open the link once; opened is cleared before every key
        // so the counts stay separate.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            opened.clear();
            QTest::keyClick(button, key);
            EXPECT_EQ(opened.size(), 1) << "key " << int(key);
        }
    }

    // The Guide command turns the open pane to the guide and makes every later
    // pane start on it; the About command then turns both back to the about
    // page, so a pane rebuilt in a new language does not open on the guide.
    AboutPane::show(AboutPane::Page::usage);
    // show is static: it turns the pane already open and also sets the page a newly built pane
    // starts on.
    EXPECT_EQ(pane.page(), AboutPane::Page::usage);
    EXPECT_EQ(AboutPane().page(), AboutPane::Page::usage);
    AboutPane::show(AboutPane::Page::about);
    EXPECT_EQ(pane.page(), AboutPane::Page::about);
    EXPECT_EQ(AboutPane().page(), AboutPane::Page::about);
    // Going back to the about page also clears the flag that sent later panes to the guide.
    EXPECT_FALSE(AboutPane::openGuideNext);
}

TEST_F(InfoPanesTest, PermissionRowsFollowTheServicesStates)
{
    using Kind = Permissions::Kind;
    using Access = Permissions::Access;
    // The synthetic service takes each kind's access from the test and counts the requests made to
    // it.
    auto service = std::make_shared<SyntheticPermissions>();
    service->setAccess(Kind::screen, Access::denied);
    service->setAccess(Kind::microphone, Access::denied);
    service->setAccess(Kind::camera, Access::granted);
    // The empty third argument means no settings program, which is why the microphone's settings
    // button is disabled below.
    PermissionsPane pane(service, nullptr, QString());
    // findChild returns null for a missing name, so a renamed status label or button crashes here
    // instead of failing an expectation.
    const auto status = [&](const char* kind) { return pane.findChild<QLabel*>(u"status-"_s + QLatin1String(kind))->text(); };
    const auto button = [&](const char* kind) {
        return pane.findChild<QPushButton*>(u"button-"_s + QLatin1String(kind));
    };

    // A refused screen can only be asked for again; without a settings program
    // the settings button cannot do anything.
    EXPECT_EQ(status("screen"), u"Not Granted"_s);
    EXPECT_EQ(button("screen")->text(), u"Grant Access"_s);
    EXPECT_EQ(status("microphone"), u"Not Granted"_s);
    EXPECT_EQ(button("microphone")->text(), u"Open Desktop Settings"_s);
    EXPECT_FALSE(button("microphone")->isEnabled());
    EXPECT_EQ(status("camera"), u"Granted"_s);
    EXPECT_EQ(button("camera")->text(), u"Open Desktop Settings"_s);

    // A refused screen's button asks the service again; one click gives exactly one request.
    button("screen")->click();
    EXPECT_EQ(service->requestCount(Kind::screen), 1);

    service->setAccess(Kind::microphone, Access::notDetermined);
    service->setAccess(Kind::camera, Access::denied);
    // refresh re-reads the service after the two changes above.
    pane.refresh();
    EXPECT_EQ(button("microphone")->text(), u"Grant Access"_s);
    EXPECT_TRUE(button("microphone")->isEnabled());
    EXPECT_EQ(status("camera"), u"Not Granted"_s);
    EXPECT_TRUE(pane.findChild<QLabel*>(u"detail-camera"_s)->text().contains(u"\"video\""_s));

    // A program path enables the settings button; clicking it on the camera row asks the service
    // to open the "Privacy_Camera" pane.
    PermissionsPane withProgram(service, nullptr, u"/usr/bin/true"_s);
    withProgram.findChild<QPushButton*>(u"button-camera"_s)->click();
    EXPECT_EQ(service->openedPanes(), QStringList{u"Privacy_Camera"_s});

    // A sound server that does not answer refused nothing, and access to no
    // camera at all is no camera: the rows read "Not allowed" and "Granted".
    // Each says what is true, with a button that checks again.
    service->setAccess(Kind::microphone, Access::denied);
    // The obstacle, not the access, decides the status: a denied microphone with the service down
    // reads as not answering.
    service->setObstacle(Kind::microphone, Permissions::Obstacle::serviceDown);
    service->setAccess(Kind::camera, Access::granted);
    service->setObstacle(Kind::camera, Permissions::Obstacle::noDevice);
    pane.refresh();
    EXPECT_EQ(status("microphone"), u"Sound Server Not Answering"_s);
    EXPECT_TRUE(pane.findChild<QLabel*>(u"detail-microphone"_s)->text().contains(u"PulseAudio or PipeWire"_s));
    EXPECT_EQ(status("camera"), u"No Camera Connected"_s);
    for (const char* kind : {"microphone", "camera"}) {
        EXPECT_EQ(button(kind)->text(), u"Check Again"_s);
        EXPECT_TRUE(button(kind)->isEnabled()) << kind;
    }
    service->setObstacle(Kind::microphone, Permissions::Obstacle::none);
    service->setAccess(Kind::microphone, Access::granted);
    // Check Again re-reads the service, so after clearing the obstacle one click shows Granted and
    // opens no further pane.
    button("microphone")->click();
    EXPECT_EQ(status("microphone"), u"Granted"_s);
    EXPECT_EQ(service->openedPanes(), QStringList{u"Privacy_Camera"_s}) << "checking again opens nothing";
}

TEST_F(InfoPanesTest, CameraCornersFollowTheShape)
{
    // The percentage is the radius over 0.5: 0.12 / 0.5 = 24%, and 0.5 gives 100%; shape 2 gives a
    // dash instead.
    for (const auto& [radius, text] : {std::pair{0.12, "24%"}, std::pair{0.0, "0%"}, std::pair{0.5, "100%"}})
        EXPECT_EQ(CameraPane::radiusText(radius, 1), QLatin1String(text));
    EXPECT_EQ(CameraPane::radiusText(0.3, 2), u"—"_s);

    CameraPane pane(*prefs, nullptr, {});
    QSlider* radius = nullptr;
    for (QSlider* slider : pane.findChildren<QSlider*>())
        if (slider->objectName() == u"cameraRadius"_s)
            radius = slider;
    ASSERT_TRUE(radius);
    const auto descs = [&] {
        QStringList all;
        for (SettingRow* row : pane.findChildren<SettingRow*>())
            all << row->desc();
        return all;
    };
    // A circle (shape 2) disables the slider but keeps the stored radius at 0.2; back on shape 1
    // the slider reads 200, the radius times 1000.
    prefs->setCameraRadius(0.2);
    prefs->setCameraShape(2);
    EXPECT_FALSE(radius->isEnabled());
    EXPECT_TRUE(descs().contains(u"Circle shape has no adjustable corners."_s));
    EXPECT_DOUBLE_EQ(prefs->cameraRadius(), 0.2);
    prefs->setCameraShape(1);
    EXPECT_TRUE(radius->isEnabled());
    EXPECT_EQ(radius->value(), 200);

    prefs->setCameraBurn(false);
    EXPECT_TRUE(descs().contains(u"Camera and screen are saved as separate files for editing later."_s));
    // Without a model: no format or preview rows; without a controls dialog the button waits.
    EXPECT_EQ(pane.findChildren<SettingRow*>().size(), 5);
    EXPECT_FALSE(pane.findChild<QPushButton*>(u"videoEffects"_s)->isEnabled());
}

TEST_F(InfoPanesTest, CameraControlsReachTheCamera)
{
    using Kind = CameraPictureControl::Kind;
    auto service = std::make_shared<SyntheticCameraService>();
    const QString id = SyntheticCameraService::defaultDevice().id;
    // Reads the synthetic camera's current value for a kind, or -1 if the camera offers no such
    // control.
    const auto value = [&](Kind kind) {
        for (const auto& c : service->controls(id))
            if (c.kind == kind)
                return c.value;
        return -1;
    };
    CameraControlsDialog dialog(service, id);
    QSlider* brightness = nullptr;
    for (QSlider* slider : dialog.findChildren<QSlider*>())
        if (slider->objectName() == u"Brightness"_s)
            brightness = slider;
    ASSERT_TRUE(brightness);
    // The slider writes through to the service at once; no apply step is needed.
    brightness->setValue(200);
    EXPECT_EQ(value(Kind::brightness), 200);
    // The dialog's first check box drives backlight compensation: checked gives 1.
    dialog.findChild<QCheckBox*>()->setChecked(true);
    EXPECT_EQ(value(Kind::backlightCompensation), 1);

    // Restore Defaults puts brightness back to 128 and compensation to 0.
    for (QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons())
        if (button->text() == u"Restore Defaults"_s)
            button->click();
    EXPECT_EQ(value(Kind::brightness), 128);
    EXPECT_EQ(value(Kind::backlightCompensation), 0);

    // Nonsense: an unknown camera has no controls and takes none.
    EXPECT_TRUE(service->controls(u"nothing"_s).empty());
    EXPECT_FALSE(service->setControl(u"nothing"_s, Kind::brightness, 1));
    // A dialog for an unknown camera shows only the label named "none".
    CameraControlsDialog none(service, u"nothing"_s);
    EXPECT_TRUE(none.findChild<QLabel*>(u"none"_s));
}

} // namespace
