// The settings window on a real X server with openbox: opened from nothing on
// General with its ten tabs, each built pane kept as a screenshot, the lock of
// the Recording pane during a recording, shortcut capture from real key
// presses (including a combination another X client holds), a language switch
// that keeps the pane, and Esc hiding it; the panes walked with the keyboard
// alone; every pane reachable on a 1280×800 screen at twice the scale. The
// checks run in a second run of the program on the private server (the
// disabled tests below).
#include "model/Stealth.h"
#include "platform/core/UserDefaults.h"
#include "platform/synthetic/SyntheticCameraService.h"
#include "platform/x11/X11GlobalHotKeys.h"
#include "prefs/HotKeyCenter.h"
#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "prefs/ShortcutCapture.h"
#include "settings/AboutPane.h"
#include "settings/CameraControlsDialog.h"
#include "settings/SettingRow.h"
#include "settings/GatedSegmented.h"
#include "settings/PageScrollArea.h"
#include "settings/PaneWholeness.h"
#include "settings/SettingsFrameWindow.h"
#include "settings/SettingsTabStrip.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindow.h"
#include "settings/ShortcutsPane.h"
#include "support/DrivenTest.h"
#include "support/English.h"
#include "support/OnServerTest.h"
#include "support/ServiceScope.h"
#include "support/TempHome.h"
#include "support/WindowManager.h"
#include "support/XvfbTest.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QToolBar>
#include <QWindow>

#include <gtest/gtest.h>


#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>

namespace corvessa::test {
namespace {

using namespace Qt::StringLiterals;

class SettingsWindowXvfbTest : public XvfbTest {};

TEST_F(SettingsWindowXvfbTest, OpensCapturesSwitchesLanguageAndHides)
{
    runOnServer("SettingsWindowOnX.DISABLED_Works");
}

// At twice the scale the 1280×800 screen is 640×400 points: less than the
// window's natural size.
TEST_F(SettingsWindowXvfbTest, FitsASmallScreenAtTwiceTheScale)
{
    runOnServer("SettingsWindowOnX.DISABLED_FitsTheScreen", {u"QT_SCALE_FACTOR=2"_s});
}

// A 1366×768 laptop at one and a half times the scale: 910×512 points, where
// the window is fitted to the screen less its frame.
class SettingsWindowLaptopXvfbTest : public XvfbTest {
protected:
    static void SetUpTestSuite() { startServer(u"1366x768x24"_s); }
};

// The title bar was left above the screen in some openings, out of the
// pointer's reach.
TEST_F(SettingsWindowLaptopXvfbTest, EveryOpeningKeepsTheFrameOnTheScreen)
{
    runOnServer("SettingsWindowOnX.DISABLED_EveryOpeningKeepsTheFrameOnTheScreen", {u"QT_SCALE_FACTOR=1.5"_s});
}

// Tab cycled inside the pane shown and no key reached the pane buttons.
TEST_F(SettingsWindowXvfbTest, ThePanesAreWalkedWithTheKeyboardAlone)
{
    runOnServer("SettingsWindowOnX.DISABLED_KeyboardAlone");
}

class SettingsWindowOnX : public OnServerTest {
protected:
    void SetUp() override
    {
        OnServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        home = std::make_unique<TempHome>();
        useEnglish();
        Prefs::resetShared();
        prefs = &Prefs::shared();
        center = std::make_unique<HotKeyCenter>(std::make_shared<X11GlobalHotKeys>());
        center->apply(prefs->bindings());
        SettingsWindow::configure({nullptr, center.get(), nullptr, [this](QWindow* w) { stealth.track(w); }, {}, {}});
    }

    void TearDown() override
    {
        SettingsWindow::discard();
        spin(50);
        center.reset();
        Prefs::resetShared();
        home.reset();
        OnServerTest::TearDown();
    }

    SettingsFrameWindow* window() const { return SettingsWindow::window(); }

    bool focused()
    {
        return waitFor([this] {
            if (QApplication::activeWindow() != window())
                window()->activateWindow();
            return QApplication::activeWindow() == window();
        }, 15000);
    }

    QStringList tabTitles() const { return window()->tabStrip()->titles(); }

    static QWidget* focus() { return QApplication::focusWidget(); }
    bool paneIs(SettingsPane pane) { return waitFor([&] { return window()->selectedPane() == pane; }, 5000); }

    std::unique_ptr<TempHome> home;
    Prefs* prefs = nullptr;
    std::unique_ptr<HotKeyCenter> center;
    Stealth stealth;
};

ON_SERVER_TEST_F(SettingsWindowOnX, Works)
{
    SettingsWindow::show();
    ASSERT_TRUE(window());
    ASSERT_TRUE(waitFor([this] { return window()->isVisible() && window()->windowHandle()->isExposed(); }));
    EXPECT_EQ(window()->windowTitle(), u"General"_s);
    EXPECT_EQ(tabTitles(), (QStringList{u"General"_s, u"Recording"_s, u"Audio"_s, u"Cursor"_s, u"Magnifier"_s,
                                        u"Pen"_s, u"Camera"_s, u"Permissions"_s, u"Shortcuts"_s, u"About"_s}));
    EXPECT_EQ(Stealth::sharing(window()->windowHandle()), Stealth::Sharing::readOnly) << "registered, not hidden";
    stealth.setActive(true);
    EXPECT_EQ(Stealth::sharing(window()->windowHandle()), Stealth::Sharing::none);
    stealth.setActive(false);

    for (SettingsPane pane : SettingsPanes::allCases) {
        if (pane == SettingsPane::audio)
            continue; // this window has no model: the audio pane is shot by its own test
        SettingsWindow::show(pane);
        EXPECT_EQ(window()->windowTitle(), SettingsPanes::title(pane));
        spin(300);
        WindowManager::keepScreenshot(u"settings-"_s + SettingsPanes::rawValue(pane) + u".png"_s);
    }

    auto* about = qobject_cast<AboutPane*>(window()->view(SettingsPane::about)->content());
    ASSERT_TRUE(about);
    about->setPage(AboutPane::Page::usage);
    spin(300);
    WindowManager::keepScreenshot(u"settings-about-guide.png"_s);

    // The camera's own controls, of the synthetic camera.
    std::optional<ServiceScope> camera{std::in_place, std::make_shared<SyntheticCameraService>()};
    SettingsWindow::show(SettingsPane::camera);
    window()->view(SettingsPane::camera)->content()->findChild<QPushButton*>(u"videoEffects"_s)->click();
    auto* effects = window()->findChild<CameraControlsDialog*>();
    ASSERT_TRUE(effects);
    spin(300);
    WindowManager::keepScreenshot(u"settings-camera-controls.png"_s);
    effects->close();
    camera.reset();

    // The Recording pane is locked while a recording runs.
    SettingsWindow::show(SettingsPane::recording);
    prefs->setIsRecording(true);
    EXPECT_TRUE(window()->view(SettingsPane::recording)->isLocked());
    EXPECT_FALSE(window()->view(SettingsPane::recording)->content()->isEnabled());
    EXPECT_TRUE(window()->view(SettingsPane::focus)->content()->isEnabled());
    spin(300);
    WindowManager::keepScreenshot(u"settings-recording-locked.png"_s);
    prefs->setIsRecording(false);
    EXPECT_TRUE(window()->view(SettingsPane::recording)->content()->isEnabled());

    // Shortcuts typed on the keyboard.
    SettingsWindow::show(SettingsPane::shortcuts);
    ASSERT_TRUE(focused());
    auto* pane = window()->view(SettingsPane::shortcuts)->content()->findChild<ShortcutsPane*>();
    if (!pane)
        pane = qobject_cast<ShortcutsPane*>(window()->view(SettingsPane::shortcuts)->content());
    ASSERT_TRUE(pane);
    ShortcutCapture& capture = pane->capture();

    capture.setRecording(HotKeyAction::start);
    chord({XK_Alt_L, XK_Shift_L, XK_k});
    EXPECT_TRUE(waitFor([&] { return prefs->hotkeyMessage() == u"Include Ctrl or Super, or the shortcut won't work."_s; }));
    EXPECT_EQ(capture.recording(), HotKeyAction::start);

    chord({XK_Control_L, XK_Alt_L, XK_s});
    EXPECT_TRUE(waitFor([&] {
        return prefs->hotkeyMessage() == u"Ctrl+Alt+S is already used for “Stop Recording”. Please choose a different one."_s;
    })) << prefs->hotkeyMessage().value_or(QString()).toStdString();

    capture.setRecording(HotKeyAction::start);
    chord({XK_Control_L, XK_Shift_L, XK_j});
    EXPECT_TRUE(waitFor([&] { return prefs->bindings().at(HotKeyAction::start) == KeyBinding{38, 0x1200}; }));
    EXPECT_TRUE(center->isRegistered(HotKeyAction::start));
    // Another X client holds Ctrl+Shift+K: the old shortcut and its stored data stay.
    const QByteArray before = UserDefaults::standard().data(u"hotkeys"_s).value_or(QByteArray());
    XGrabKey(m_x, XKeysymToKeycode(m_x, XK_k), ControlMask | ShiftMask, DefaultRootWindow(m_x), False, GrabModeAsync,
             GrabModeAsync);
    XSync(m_x, False);
    capture.setRecording(HotKeyAction::start);
    // The grab takes the keys of our window too: the press is typed as the
    // other program's, so the capture sees nothing; set() is what the capture
    // would call with it.
    capture.set(HotKeyAction::start, 40, 0x1200);
    EXPECT_EQ(prefs->hotkeyMessage(), u"Ctrl+Shift+K is used by another app. Please choose a different one."_s);
    EXPECT_EQ(UserDefaults::standard().data(u"hotkeys"_s).value_or(QByteArray()), before);
    EXPECT_EQ(prefs->bindings().at(HotKeyAction::start), (KeyBinding{38, 0x1200}));
    EXPECT_FALSE(before.isEmpty());
    capture.setRecording(std::nullopt);
    EXPECT_TRUE(center->isRegistered(HotKeyAction::start)) << "the old shortcut is held again";
    XUngrabKey(m_x, XKeysymToKeycode(m_x, XK_k), ControlMask | ShiftMask, DefaultRootWindow(m_x));
    XSync(m_x, False);

    pane->reset(HotKeyAction::start);
    EXPECT_EQ(prefs->bindings().at(HotKeyAction::start), (KeyBinding{15, 0x1800}));

    // Esc during a capture ends it and leaves the window up.
    capture.setRecording(HotKeyAction::pen);
    key(XK_Escape);
    EXPECT_TRUE(waitFor([&] { return !capture.recording(); }));
    EXPECT_TRUE(window()->isVisible());

    // A new language rebuilds the window on the same pane.
    SettingsFrameWindow* old = window();
    const QRectF oldFrame = QRectF(old->frameGeometry());
    Loc::choose(u"de"_s);
    ASSERT_TRUE(waitFor([&] { return window() && window() != old && window()->isVisible(); }));
    EXPECT_EQ(window()->selectedPane(), SettingsPane::shortcuts);
    EXPECT_EQ(window()->windowTitle(), Loc::text(u"Shortcuts"_s));
    EXPECT_EQ(Loc::code(), u"de"_s);
    bool translatedRow = false;
    for (SettingRow* row : window()->findChildren<SettingRow*>())
        translatedRow = translatedRow || (row->title() == HotKeyActions::title(HotKeyAction::start) &&
                                          row->title() != u"Start Recording"_s);
    EXPECT_TRUE(translatedRow) << "the rows are in German";
    EXPECT_EQ(tabTitles().first(), Loc::text(u"General"_s));
    ASSERT_TRUE(waitFor([&] { return window()->windowOpacity() == 1.0; }));
    spin(500);
    const QRectF frame = QRectF(window()->frameGeometry());
    EXPECT_NEAR(frame.center().x(), oldFrame.center().x(), 2);
    EXPECT_NEAR(frame.top(), oldFrame.top(), 40);
    WindowManager::keepScreenshot(u"settings-shortcuts-de.png"_s);

    // Esc hides it; the next show brings back the same window.
    ASSERT_TRUE(focused());
    SettingsFrameWindow* kept = window();
    key(XK_Escape);
    EXPECT_TRUE(waitFor([&] { return !kept->isVisible(); }));
    SettingsWindow::show();
    EXPECT_EQ(window(), kept);
    EXPECT_TRUE(waitFor([&] { return kept->isVisible(); }));
    Loc::choose(u"en"_s);
}

ON_SERVER_TEST_F(SettingsWindowOnX, FitsTheScreen)
{
    SettingsWindow::show();
    ASSERT_TRUE(window());
    ASSERT_TRUE(waitFor([this] { return window()->windowHandle()->isExposed() && window()->windowOpacity() == 1.0; }));
    spin(300);
    QScreen* screen = window()->screen();
    ASSERT_TRUE(screen);
    ASSERT_EQ(screen->devicePixelRatio(), 2);
    const QRect room = screen->availableGeometry();
    const QRect pixelRoom(room.topLeft() * 2, room.size() * 2);
    EXPECT_FALSE(window()->windowHandle()->frameMargins().isNull()) << "framed by the window manager";
    // The frame where the server has it: Qt's own frame geometry can stay a
    // move behind the window manager's placing for as long as nothing else moves it.
    std::optional<QRect> frame;
    EXPECT_TRUE(waitFor([&] {
        frame = serverFrameRect(window());
        return frame && pixelRoom.contains(*frame);
    })) << "frame " << (frame ? frame->x() : 0) << "," << (frame ? frame->y() : 0) << " "
        << (frame ? frame->width() : 0) << "×" << (frame ? frame->height() : 0) << " px on " << pixelRoom.width()
        << "×" << pixelRoom.height();
    WindowManager::keepScreenshot(u"settings-scale-2.png"_s);
    // What no longer fits scrolls, on every pane, both ways: the Pen pane was
    // cut at its right edge and the About pane at its bottom, neither with a
    // scroll bar.
    for (SettingsPane pane : SettingsPanes::allCases) {
        SCOPED_TRACE(SettingsPanes::rawValue(pane).toStdString());
        SettingsWindow::show(pane);
        spin(150);
        PageScrollArea* page = window()->view(pane)->page();
        const QStringList faults = cutParts(page);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
        EXPECT_TRUE(room.contains(window()->frameGeometry())) << "the window keeps its size across tabs";
        if (pane == SettingsPane::general || pane == SettingsPane::shortcuts || pane == SettingsPane::about) {
            EXPECT_GT(page->verticalScrollBar()->maximum(), 0);
        }
        if (pane == SettingsPane::pen) {
            EXPECT_GT(page->horizontalScrollBar()->maximum(), 0) << "the tool picker is wider than 640 points";
        }
        WindowManager::keepScreenshot(u"settings-scale-2-"_s + SettingsPanes::rawValue(pane) + u".png"_s);
    }
}

ON_SERVER_TEST_F(SettingsWindowOnX, EveryOpeningKeepsTheFrameOnTheScreen)
{
    const double scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect pixelRoom = QRectF(QPointF(room.topLeft()) * scale, QSizeF(room.size()) * scale).toAlignedRect();
    // Where the server has the frame once it stays put.
    const auto settledFrame = [&] {
        std::optional<QRect> last;
        int still = 0;
        waitFor([&] {
            const std::optional<QRect> now = serverFrameRect(window());
            still = now && now == last ? still + 1 : 0;
            last = now;
            spin(20);
            return still >= 15;
        }, 10000);
        return last;
    };
    const auto text = [](const std::optional<QRect>& r) {
        return r ? std::to_string(r->x()) + "," + std::to_string(r->y()) + " " + std::to_string(r->width()) + "x"
                + std::to_string(r->height())
                 : std::string("none");
    };
    ASSERT_TRUE(windowManager());
    for (int opening = 0; opening < 8; ++opening) {
        SCOPED_TRACE("opening " + std::to_string(opening));
        // A new window, as after a launch or a change of language; every other
        // one while the window manager is too busy to frame it for a while.
        const bool busyManager = opening % 2 == 1;
        SettingsWindow::discard();
        spin(30);
        if (busyManager)
            ::kill(windowManager()->pid(), SIGSTOP);
        SettingsWindow::show();
        ASSERT_TRUE(window());
        if (busyManager) {
            spin(1500);
            ::kill(windowManager()->pid(), SIGCONT);
        }
        ASSERT_TRUE(waitFor([this] { return window()->windowHandle()->isExposed() && window()->windowOpacity() == 1.0; }));
        std::optional<QRect> frame = settledFrame();
        EXPECT_TRUE(frame && pixelRoom.contains(*frame)) << "new: frame " << text(frame) << " px on " << text(pixelRoom);
        // The same window closed and opened again.
        window()->close();
        ASSERT_TRUE(waitFor([this] { return !window()->isVisible(); }));
        spin(30);
        SettingsWindow::show();
        ASSERT_TRUE(waitFor([this] { return window()->windowHandle()->isExposed(); }));
        frame = settledFrame();
        EXPECT_TRUE(frame && pixelRoom.contains(*frame)) << "again: frame " << text(frame) << " px on " << text(pixelRoom);
    }
}

ON_SERVER_TEST_F(SettingsWindowOnX, KeyboardAlone)
{
    SettingsWindow::show(SettingsPane::general);
    ASSERT_TRUE(window());
    ASSERT_TRUE(waitFor([this] { return window()->windowHandle()->isExposed() && window()->windowOpacity() == 1.0; }));
    ASSERT_TRUE(focused());
    SettingsTabStrip* strip = window()->tabStrip();
    // The window opens with the keyboard on the pane's button.
    ASSERT_TRUE(waitFor([&] { return focus() == strip->button(0); }, 5000));

    // The arrows, Home and End move along the pane buttons.
    key(XK_Right);
    EXPECT_TRUE(paneIs(SettingsPane::recording));
    EXPECT_EQ(focus(), strip->button(1));
    key(XK_Left);
    EXPECT_TRUE(paneIs(SettingsPane::general));
    key(XK_Down);
    EXPECT_TRUE(paneIs(SettingsPane::recording));
    key(XK_End);
    EXPECT_TRUE(paneIs(SettingsPane::about));
    key(XK_Home);
    EXPECT_TRUE(paneIs(SettingsPane::general));
    EXPECT_EQ(focus(), strip->button(0));

    // Tab goes into the page, Shift+Tab back to the pane's button.
    key(XK_Tab);
    EXPECT_TRUE(waitFor([&] { return focus() && window()->view(SettingsPane::general)->isAncestorOf(focus()); }, 5000));
    chord({XK_Shift_L, XK_Tab});
    EXPECT_TRUE(waitFor([&] { return focus() == strip->button(0); }, 5000));

    // From anywhere in the window, the keys of tabbed windows switch panes,
    // round the ends; the keyboard goes to the new pane's button.
    key(XK_Tab);
    chord({XK_Control_L, XK_Tab});
    EXPECT_TRUE(paneIs(SettingsPane::recording));
    EXPECT_TRUE(waitFor([&] { return focus() == strip->button(1); }, 5000));
    chord({XK_Control_L, XK_Shift_L, XK_Tab});
    EXPECT_TRUE(paneIs(SettingsPane::general));
    chord({XK_Control_L, XK_Next});
    EXPECT_TRUE(paneIs(SettingsPane::recording));
    chord({XK_Control_L, XK_Prior});
    chord({XK_Control_L, XK_Prior});
    EXPECT_TRUE(paneIs(SettingsPane::about));

    // A picker is chosen with the arrows.
    for (int i = 0; i < 5; ++i)
        chord({XK_Control_L, XK_Next});
    ASSERT_TRUE(paneIs(SettingsPane::focus));
    prefs->setFocusMode(0);
    key(XK_Tab);
    ASSERT_TRUE(waitFor([&] { return qobject_cast<GatedSegmented*>(focus()); }, 5000));
    key(XK_Right);
    EXPECT_TRUE(waitFor([&] { return prefs->focusMode() == 1; }, 5000));
    WindowManager::keepScreenshot(u"settings-keyboard-picker.png"_s);

    // The guide, text alone, is read with Page Down.
    chord({XK_Shift_L, XK_Tab});
    key(XK_End);
    ASSERT_TRUE(paneIs(SettingsPane::about));
    key(XK_Tab);
    key(XK_Right);
    auto* about = qobject_cast<AboutPane*>(window()->view(SettingsPane::about)->content());
    ASSERT_TRUE(about);
    EXPECT_TRUE(waitFor([&] { return about->page() == AboutPane::Page::usage; }, 5000));
    // The guide's page is laid out after it is chosen: its range comes then.
    QScrollBar* down = window()->view(SettingsPane::about)->page()->verticalScrollBar();
    ASSERT_TRUE(waitFor([&] { return down->maximum() > 0; }, 5000)) << "the guide never scrolls";
    key(XK_Next);
    EXPECT_TRUE(waitFor([&] { return down->value() > 0; }, 5000));

    // Right to left, Left goes on to the next pane.
    SettingsFrameWindow* old = window();
    Loc::choose(u"ar"_s);
    ASSERT_TRUE(waitFor([&] { return window() && window() != old && window()->isVisible() && window()->windowOpacity() == 1.0; }));
    ASSERT_TRUE(focused());
    SettingsWindow::show(SettingsPane::general);
    window()->tabStrip()->button(0)->setFocus();
    ASSERT_TRUE(waitFor([&] { return focus() == window()->tabStrip()->button(0); }, 5000));
    key(XK_Left);
    EXPECT_TRUE(paneIs(SettingsPane::recording));
    EXPECT_TRUE(waitFor([&] { return focus() == window()->tabStrip()->button(1); }, 5000));
    spin(200);
    WindowManager::keepScreenshot(u"settings-keyboard-ar.png"_s);
    Loc::choose(u"en"_s);
}

} // namespace
} // namespace corvessa::test
