// The settings window's menu bar on a real X server with openbox, from the
// keyboard alone: F10 opens the first menu, Alt with a menu's letter opens
// that menu and a letter picks an entry in it, Alt alone puts the bar in
// keyboard mode. The checks run in a second run of the program on the private
// server (the disabled test below).
#include "support/DrivenTest.h"
#include "support/English.h"
#include "support/ModelHarness.h"
#include "support/OnServerTest.h"
#include "support/XvfbTest.h"

#include "app/MainMenu.h"
#include "app/MenuBuilders.h"
#include "platform/synthetic/SyntheticGlobalHotKeys.h"
#include "prefs/HotKeyCenter.h"
#include "settings/PageScrollArea.h"
#include "settings/SettingsFrameWindow.h"
#include "settings/SettingsView.h"
#include "settings/SettingsWindow.h"
#include "toolbar/ToolActions.h"

#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace corvessa::test {
namespace {

using namespace Qt::StringLiterals;

class MainMenuXvfbTest : public XvfbTest {};

// F10 and Alt with a letter did not open the menu bar: no title had a letter.
TEST_F(MainMenuXvfbTest, F10AndAltOpenTheMenusFromTheKeyboard)
{
    runOnServer("MainMenuOnX.DISABLED_Keys");
}

// The fakes' model, outside a test of its own.
class Fakes : public ModelHarness {
public:
    void start()
    {
        SetUp();
        make();
    }
    void stop() { TearDown(); }
    RecorderModel* recorder() const { return model.get(); }
    void TestBody() override {}
};

class MainMenuOnX : public OnServerTest {
protected:
    void SetUp() override
    {
        OnServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fakes.start();
        useEnglish();
        MenuContext c;
        c.model = fakes.recorder();
        c.prefs = &Prefs::shared();
        c.tools = ToolActions::forModel(*fakes.recorder());
        c.showGuide = [this] { ++guides; };
        auto menus = std::make_shared<MenuBuilders>(std::move(c));
        SettingsWindow::configure({fakes.recorder(), &center, nullptr, {},
                                   [menus](QMainWindow* window) { MainMenu::install(window, menus); }, {}});
    }
    void TearDown() override
    {
        SettingsWindow::discard();
        spin(50);
        SettingsWindow::configure({});
        fakes.stop();
        OnServerTest::TearDown();
    }

    SettingsFrameWindow* window() const { return SettingsWindow::window(); }
    QMenu* menu(int index) const { return window()->menuBar()->actions().at(index)->menu(); }
    static bool opened(QMenu* menu) { return waitFor([menu] { return QApplication::activePopupWidget() == menu; }, 5000); }
    static bool closed() { return waitFor([] { return !QApplication::activePopupWidget(); }, 5000); }

    Fakes fakes;
    HotKeyCenter center{std::make_shared<SyntheticGlobalHotKeys>()};
    int guides = 0;
};

ON_SERVER_TEST_F(MainMenuOnX, Keys)
{
    SettingsWindow::show();
    ASSERT_TRUE(window());
    ASSERT_TRUE(waitFor([this] { return window()->windowHandle()->isExposed() && window()->windowOpacity() == 1.0; }));
    ASSERT_TRUE(waitFor([this] {
        if (QApplication::activeWindow() != window())
            window()->activateWindow();
        return QApplication::activeWindow() == window();
    }, 15000));
    QMenuBar* bar = window()->menuBar();
    ASSERT_EQ(bar->actions().size(), 5);
    // The window's height counts the bar: the page ends inside it.
    QWidget* page = window()->view(SettingsPane::general)->page();
    EXPECT_TRUE(window()->rect().contains(QRect(page->mapTo(window(), QPoint()), page->size())));

    key(XK_F10);
    EXPECT_TRUE(opened(menu(0))) << "F10 opens the first menu";
    key(XK_Escape);
    key(XK_Escape);
    ASSERT_TRUE(closed());

    chord({XK_Alt_L, XK_e});
    EXPECT_TRUE(opened(menu(1))) << "Alt+E opens Edit";
    key(XK_Escape);
    ASSERT_TRUE(closed());

    // In the Help menu, G picks the Guide.
    chord({XK_Alt_L, XK_h});
    ASSERT_TRUE(opened(menu(4)));
    key(XK_g);
    EXPECT_TRUE(waitFor([this] { return guides == 1; }, 5000));
    ASSERT_TRUE(closed());

    // Alt alone puts the bar in keyboard mode; Down opens the menu it is on.
    key(XK_Alt_L);
    EXPECT_TRUE(waitFor([bar] { return bar->activeAction() != nullptr; }, 5000));
    key(XK_Down);
    EXPECT_TRUE(opened(menu(0)));
    key(XK_Escape);
    key(XK_Escape);
    EXPECT_TRUE(closed());
}

} // namespace
} // namespace corvessa::test
