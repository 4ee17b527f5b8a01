/*
 * Tests ProfilesPanel by driving it through its widgets, found by object name and dynamic
 * properties, and checking the shared ProfileStore, Prefs and files under a temporary home. Each
 * test gets a fixture that installs synthetic global hot keys and English, resets the shared
 * stores, and builds and shows a panel. The panel's revealer and dialog presenter are replaced by
 * stubs that only record what they were given. A modal dialog blocks the click that opens it, so a
 * test schedules its answer with whenModal before the click, and the answer runs from inside the
 * dialog's event loop. settle() runs after each step so that rows the panel replaced are really
 * gone before the next lookup.
 */
#include "platform/GlobalHotKeys.h"
#include "platform/core/UserDefaults.h"
#include "platform/core/XdgPaths.h"
#include "platform/synthetic/SyntheticGlobalHotKeys.h"
#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "prefs/ProfileStore.h"
#include "prefs/widgets/ProfilesPanel.h"
#include "support/English.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace corvessa;
using namespace Qt::StringLiterals;

namespace {

// Runs `act` on the modal dialog that the next click opens, from inside its
// event loop. Gives up (and fails) if none appears within a second, closing
// whatever is modal so the test cannot hang.
void whenModal(std::function<void(QWidget*)> act)
{
    // The counter and the poll function sit behind shared pointers so that every re-posted copy of
    // the lambda sees the same count, and the lambda can schedule itself again after this function
    // has returned.
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [act, tries, poll] {
        // Acts on the first poll that finds a visible modal widget. Nothing here closes the dialog
        // afterwards, so `act` must accept, reject or otherwise end it, or the click that opened
        // it never returns.
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible()) {
            act(modal);
            return;
        }
        // At 10 ms between tries, 100 tries is about one second. After that it records a failure
        // and stops polling.
        if (++*tries > 100) {
            ADD_FAILURE() << "no modal dialog appeared";
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    // The first poll is queued, not run, so it fires only once the caller's following click has
    // entered the dialog's own event loop.
    QTimer::singleShot(0, *poll);
}

class ProfilesPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GlobalHotKeys::setCurrent(std::make_shared<SyntheticGlobalHotKeys>());
        test::useEnglish();
        // Both shared stores are reset before the panel is built. The temporary home, a member,
        // already exists by then, so the default profiles folder lies inside it.
        Prefs::resetShared();
        ProfileStore::resetShared();
        m_panel = std::make_unique<ProfilesPanel>(ProfileStore::shared(), Prefs::shared());
        // Records the path, with " +select" when the file itself is to be selected, and then
        // reports m_revealShows as the outcome, which lets a test simulate a file manager that
        // shows nothing.
        m_panel->setRevealer([this](const QString& path, bool select, std::function<void(bool)> done) {
            m_revealed << (path + (select ? u" +select"_s : u""_s));
            done(m_revealShows);
        });
        // Records each dialog by its object name instead of presenting it. The tests expect
        // "profileNameDialog" and "profileFolderDialog".
        m_panel->setDialogPresenter([this](QWidget* dialog) { m_presented << dialog->objectName(); });
        m_panel->resize(520, 360);
        m_panel->show();
        settle();
    }
    // The panel is destroyed here, before the fixture's members, the temporary home among them.
    void TearDown() override { m_panel.reset(); }

    static ProfileStore& profiles() { return ProfileStore::shared(); }
    static Prefs& prefs() { return Prefs::shared(); }

    // Lets deferred deletions and layout happen.
    static void settle()
    {
        // Qt's processEvents does not run deferred deletions posted at the current loop level, so
        // these are sent explicitly first. Rows removed with deleteLater then stop turning up in
        // findChildren.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    QStringList rowNames() const
    {
        QStringList names;
        // Every row is a widget named "profileRow", and it carries its profile's name in the
        // "profileName" property. The list keeps findChildren's order.
        for (QWidget* row : m_panel->findChildren<QWidget*>(u"profileRow"_s))
            names << row->property("profileName").toString();
        return names;
    }

    QWidget* row(const QString& name) const
    {
        for (QWidget* row : m_panel->findChildren<QWidget*>(u"profileRow"_s)) {
            if (row->property("profileName").toString() == name)
                return row;
        }
        return nullptr;
    }

    template <typename T>
    T* child(const QString& name) const
    {
        return m_panel->findChild<T*>(name);
    }

    QAction* menuAction(const QString& profile, const QString& text) const
    {
        QWidget* r = row(profile);
        if (!r)
            return nullptr;
        // Each row's actions live in the menu of its "actionsButton". Actions are matched by
        // visible text, so the English texts, including the "…" character, must match exactly.
        auto* button = r->findChild<QToolButton*>(u"actionsButton"_s);
        if (!button || !button->menu())
            return nullptr;
        for (QAction* action : button->menu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

    QStringList menuTexts(const QString& profile) const
    {
        QStringList texts;
        // Separators become "---", so a test can compare the menu's order and grouping as one
        // list.
        for (QAction* action : row(profile)->findChild<QToolButton*>(u"actionsButton"_s)->menu()->actions())
            texts << (action->isSeparator() ? u"---"_s : action->text());
        return texts;
    }

    QString status() const
    {
        auto* label = child<QLabel>(u"statusLine"_s);
        // The status label exists only while there is a message to show, so an empty string here
        // also covers "no status line".
        return label ? label->text() : QString();
    }

    // Clicks "Save as New Profile…" and answers its dialog with `typed` (none
    // keeps the proposal) and the key that ends it. Returns the proposal.
    QString saveAsNew(const std::optional<QString>& typed, Qt::Key key = Qt::Key_Return)
    {
        QString proposal;
        whenModal([&](QWidget* dialog) {
            auto* field = dialog->findChild<QLineEdit*>(u"nameField"_s);
            ASSERT_NE(field, nullptr);
            proposal = field->text();
            if (typed)
                QTest::keyClicks(field, *typed); // replaces the selected proposal
            QTest::keyClick(field, key);
        });
        // This click opens the name dialog and does not return until whenModal's answer has closed
        // it.
        QTest::mouseClick(child<QPushButton>(u"saveAsNewButton"_s), Qt::LeftButton);
        settle();
        return proposal;
    }

    test::TempHome m_home;
    std::unique_ptr<ProfilesPanel> m_panel;
    QStringList m_revealed;
    bool m_revealShows = true; // whether the file manager shows what is revealed
    QStringList m_presented;
};

TEST_F(ProfilesPanelTest, RendersThePlaceholderAndTheFolderWhenEmpty)
{
    auto* placeholder = child<QLabel>(u"placeholder"_s);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_TRUE(placeholder->isVisible());
    EXPECT_EQ(placeholder->text(), u"No profiles yet. Click “Save as New Profile…” in the top right."_s);
    EXPECT_TRUE(rowNames().isEmpty());
    EXPECT_EQ(child<QLabel>(u"statusLine"_s), nullptr);
    // "displayPath" holds the folder with the home replaced by "~". Because of the temporary home,
    // the default folder shows as this fixed string.
    EXPECT_EQ(child<QLabel>(u"folderPath"_s)->property("displayPath").toString(),
              u"~/.local/share/Recorder/Profiles"_s);

    // Renders the panel offscreen to check that painting the empty state produces an image.
    const QImage image = m_panel->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);
}

TEST_F(ProfilesPanelTest, SaveAsNewCreatesTheTypedProfile)
{
    EXPECT_EQ(saveAsNew(u"Work"_s), u"Profile 1"_s);
    EXPECT_EQ(m_presented, QStringList{u"profileNameDialog"_s});
    EXPECT_EQ(profiles().names(), QStringList{u"Work"_s});
    EXPECT_EQ(rowNames(), QStringList{u"Work"_s});
    EXPECT_EQ(child<QLabel>(u"placeholder"_s), nullptr);
    auto* dot = row(u"Work"_s)->findChild<QLabel*>(u"activeDot"_s);
    // A newly saved profile becomes the active one, shown by the dot's "active" property and its
    // tip.
    EXPECT_TRUE(dot->property("active").toBool());
    EXPECT_EQ(dot->toolTip(), u"Currently using this profile."_s);

    // The proposal counts the listed profiles.
    EXPECT_EQ(saveAsNew(std::nullopt), u"Profile 2"_s);
    EXPECT_EQ(rowNames(), (QStringList{u"Profile 2"_s, u"Work"_s}));
    EXPECT_FALSE(row(u"Work"_s)->findChild<QLabel*>(u"activeDot"_s)->property("active").toBool());
    EXPECT_TRUE(row(u"Profile 2"_s)->findChild<QLabel*>(u"activeDot"_s)->property("active").toBool());
}

TEST_F(ProfilesPanelTest, AcceptingATakenProposalShowsTheDuplicateMessage)
{
    profiles().create(u"Profile 1"_s);
    profiles().create(u"Profile 3"_s);
    settle();
    // Two profiles are listed, so the proposal is "Profile 3" (two plus one), which already
    // exists. Accepting it unchanged creates nothing and shows the duplicate message instead.
    EXPECT_EQ(saveAsNew(std::nullopt), u"Profile 3"_s);
    EXPECT_EQ(profiles().names(), (QStringList{u"Profile 1"_s, u"Profile 3"_s}));
    EXPECT_EQ(status(), u"You already have a profile named “Profile 3”. Please choose a different name."_s);
}

TEST_F(ProfilesPanelTest, CancellingEitherDialogCallsNothing)
{
    profiles().create(u"Work"_s);
    // A message set beforehand must survive both cancellations. A cancelled dialog would otherwise
    // replace it.
    profiles().setMessage(u"before"_s);
    settle();

    saveAsNew(u"Other"_s, Qt::Key_Escape);
    EXPECT_EQ(profiles().names(), QStringList{u"Work"_s});
    EXPECT_EQ(status(), u"before"_s);

    whenModal([](QWidget* dialog) {
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == u"Cancel"_s)
                QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    menuAction(u"Work"_s, u"Rename…"_s)->trigger();
    settle();
    EXPECT_EQ(profiles().names(), QStringList{u"Work"_s});
    EXPECT_EQ(status(), u"before"_s);
}

TEST_F(ProfilesPanelTest, LoadButtonLoadsAndIsDisabledWhileRecording)
{
    // The profile captures 48 fps. Prefs then change to 10, so only a real load can bring back 48.
    prefs().setFps(48);
    profiles().create(u"Work"_s);
    prefs().setFps(10);
    settle();

    auto* load = row(u"Work"_s)->findChild<QPushButton*>(u"loadButton"_s);
    ASSERT_TRUE(load->isEnabled());
    QTest::mouseClick(load, Qt::LeftButton);
    settle();
    EXPECT_EQ(prefs().fps(), 48);
    EXPECT_EQ(status(), u"Loaded “Work”."_s);

    // The keyboard works on the focused button too.
    prefs().setFps(10);
    load = row(u"Work"_s)->findChild<QPushButton*>(u"loadButton"_s);
    load->setFocus();
    // Space activates a focused QPushButton, which checks that the row's button takes the
    // keyboard.
    QTest::keyClick(load, Qt::Key_Space);
    settle();
    EXPECT_EQ(prefs().fps(), 48);

    // While recording, the Load button is disabled. Re-reading the row after settle() picks up the
    // row as rebuilt.
    prefs().setIsRecording(true);
    settle();
    EXPECT_FALSE(row(u"Work"_s)->findChild<QPushButton*>(u"loadButton"_s)->isEnabled());

    // Updating stays available while recording and writes the current settings.
    prefs().setFps(24);
    // The active name is cleared first, so the check below shows that updating makes "Work" active
    // again.
    profiles().setActiveName(std::nullopt);
    settle();
    QAction* update = menuAction(u"Work"_s, u"Update with Current Settings"_s);
    ASSERT_NE(update, nullptr);
    EXPECT_TRUE(update->isEnabled());
    update->trigger();
    settle();
    EXPECT_EQ(status(), u"Updated “Work” with current settings."_s);
    EXPECT_EQ(profiles().activeName(), u"Work"_s);
    QFile file(profiles().folder() + u"/Work.json"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The JSON on disk is written with a space after each colon, which this exact text relies on.
    EXPECT_TRUE(file.readAll().contains("\"fps\": 24"));

    prefs().setIsRecording(false);
    settle();
    EXPECT_TRUE(row(u"Work"_s)->findChild<QPushButton*>(u"loadButton"_s)->isEnabled());
}

TEST_F(ProfilesPanelTest, DefaultBadgeFollowsTheMenu)
{
    profiles().create(u"A"_s);
    profiles().create(u"B"_s);
    settle();
    EXPECT_EQ(m_panel->findChildren<QLabel*>(u"defaultBadge"_s).size(), 0);
    EXPECT_EQ(menuTexts(u"A"_s), (QStringList{u"Update with Current Settings"_s, u"Rename…"_s,
                                              u"Set as Default (Auto-Load on Startup)"_s, u"---"_s,
                                              u"Show in Folder"_s, u"Delete (Move to Trash)"_s}));

    // Setting a default adds the "Default" badge and turns the item into "Unset Default". Setting
    // B afterwards moves the badge off A, so only one profile carries it.
    menuAction(u"A"_s, u"Set as Default (Auto-Load on Startup)"_s)->trigger();
    settle();
    EXPECT_EQ(profiles().defaultName(), u"A"_s);
    ASSERT_NE(row(u"A"_s)->findChild<QLabel*>(u"defaultBadge"_s), nullptr);
    EXPECT_EQ(row(u"A"_s)->findChild<QLabel*>(u"defaultBadge"_s)->text(), u"Default"_s);
    EXPECT_NE(menuAction(u"A"_s, u"Unset Default"_s), nullptr);

    menuAction(u"B"_s, u"Set as Default (Auto-Load on Startup)"_s)->trigger();
    settle();
    EXPECT_EQ(row(u"A"_s)->findChild<QLabel*>(u"defaultBadge"_s), nullptr);
    EXPECT_NE(row(u"B"_s)->findChild<QLabel*>(u"defaultBadge"_s), nullptr);

    menuAction(u"B"_s, u"Unset Default"_s)->trigger();
    settle();
    EXPECT_EQ(profiles().defaultName(), std::nullopt);
    // Unsetting removes the "defaultProfile" key from UserDefaults rather than leaving an empty
    // value.
    EXPECT_FALSE(UserDefaults::standard().contains(u"defaultProfile"_s));
    EXPECT_EQ(m_panel->findChildren<QLabel*>(u"defaultBadge"_s).size(), 0);
}

TEST_F(ProfilesPanelTest, RenameThroughItsDialog)
{
    profiles().create(u"Old"_s);
    settle();
    QString shown;
    whenModal([&](QWidget* dialog) {
        auto* field = dialog->findChild<QLineEdit*>(u"nameField"_s);
        shown = field->text();
        // Selects the current name first, so the typed text replaces "Old" instead of being
        // appended to it.
        field->selectAll();
        QTest::keyClicks(field, u"Newer"_s);
        for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
            if (button->text() == u"OK"_s)
                QTest::mouseClick(button, Qt::LeftButton);
        }
    });
    menuAction(u"Old"_s, u"Rename…"_s)->trigger();
    settle();
    EXPECT_EQ(shown, u"Old"_s);
    EXPECT_EQ(rowNames(), QStringList{u"Newer"_s});
    // A rename also renames the profile's JSON file in the folder.
    EXPECT_TRUE(QFileInfo::exists(profiles().folder() + u"/Newer.json"_s));
}

TEST_F(ProfilesPanelTest, DeleteAndRevealFromTheMenu)
{
    profiles().create(u"A"_s);
    profiles().create(u"B"_s);
    settle();

    menuAction(u"A"_s, u"Show in Folder"_s)->trigger();
    QTest::mouseClick(child<QPushButton>(u"showFolderButton"_s), Qt::LeftButton);
    // The menu reveals the profile's file with selection; the folder button reveals just the
    // folder.
    EXPECT_EQ(m_revealed, (QStringList{profiles().folder() + u"/A.json +select"_s, profiles().folder()}));
    settle();
    EXPECT_EQ(child<QLabel>(u"statusLine"_s), nullptr);

    // Nothing could show it (no file manager, no handler for folders): the pane says so.
    m_revealShows = false;
    for (const auto& reveal : std::vector<std::function<void()>>{
             [&] { menuAction(u"A"_s, u"Show in Folder"_s)->trigger(); },
             [&] { QTest::mouseClick(child<QPushButton>(u"showFolderButton"_s), Qt::LeftButton); }}) {
        // Clearing the message before each attempt means the status line checked below comes from
        // this reveal alone.
        profiles().setMessage(std::nullopt);
        settle();
        reveal();
        settle();
        auto* status = child<QLabel>(u"statusLine"_s);
        ASSERT_TRUE(status);
        // The message shows the folder with the platform's native separators.
        EXPECT_EQ(status->text(), u"The folder could not be opened: "_s + QDir::toNativeSeparators(profiles().folder()));
    }
    m_revealShows = true;

    menuAction(u"A"_s, u"Delete (Move to Trash)"_s)->trigger();
    settle();
    EXPECT_EQ(rowNames(), QStringList{u"B"_s});
    // Deleting moves the file into the trash under the XDG data home.
    EXPECT_TRUE(QFileInfo::exists(XdgPaths::dataHome() + u"/Trash/files/A.json"_s));
}

TEST_F(ProfilesPanelTest, ChangeFolderThroughTheChooser)
{
    // Cleaned, so the path compares equal to the folder the store keeps.
    const QString other = QDir::cleanPath(m_home.file(u"Shared Profiles"_s));
    ASSERT_TRUE(QDir().mkpath(other));
    QFile f(other + u"/Team.json"_s);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    QString startedIn;
    whenModal([&](QWidget* dialog) {
        auto* chooser = qobject_cast<QFileDialog*>(dialog);
        ASSERT_NE(chooser, nullptr);
        startedIn = chooser->directory().absolutePath();
        chooser->setDirectory(other);
        // Accepted from inside the chooser's own loop, after pointing it at the new folder.
        QMetaObject::invokeMethod(chooser, "accept");
    });
    QTest::mouseClick(child<QPushButton>(u"changeFolderButton"_s), Qt::LeftButton);
    settle();
    // The chooser opens in the current profiles folder.
    EXPECT_EQ(startedIn, XdgPaths::profilesDir());
    EXPECT_EQ(m_presented, QStringList{u"profileFolderDialog"_s});
    EXPECT_EQ(profiles().folder(), other);
    EXPECT_EQ(rowNames(), QStringList{u"Team"_s});
    EXPECT_EQ(child<QLabel>(u"folderPath"_s)->property("displayPath").toString(), u"~/Shared Profiles"_s);

    // Cancelling changes nothing.
    whenModal([](QWidget* dialog) { qobject_cast<QDialog*>(dialog)->reject(); });
    QTest::mouseClick(child<QPushButton>(u"changeFolderButton"_s), Qt::LeftButton);
    settle();
    EXPECT_EQ(profiles().folder(), other);
}

// The profiles folder's chooser spoke English but for its heading and
// buttons, and in Arabic showed "/root" as "root/".
TEST_F(ProfilesPanelTest, TheFolderChooserSpeaksTheLanguageAndKeepsPathsLeftToRight)
{
    ASSERT_TRUE(Loc::choose(u"ar"_s));
    QString lookIn;
    // Each starts at the opposite of the expected value, so a widget that is not found fails the
    // checks below.
    Qt::LayoutDirection dialogDirection = Qt::LeftToRight, pathDirection = Qt::RightToLeft;
    whenModal([&](QWidget* dialog) {
        if (const auto* label = dialog->findChild<QLabel*>(u"lookInLabel"_s))
            lookIn = label->text();
        dialogDirection = dialog->layoutDirection();
        if (const auto* path = dialog->findChild<QWidget*>(u"lookInCombo"_s))
            pathDirection = path->layoutDirection();
        qobject_cast<QDialog*>(dialog)->reject();
    });
    QTest::mouseClick(child<QPushButton>(u"changeFolderButton"_s), Qt::LeftButton);
    settle();
    // English is restored before any check, so a failed check does not leave Arabic for the later
    // tests.
    ASSERT_TRUE(Loc::choose(u"en"_s));
    EXPECT_FALSE(lookIn.isEmpty());
    EXPECT_NE(lookIn.toStdString(), "Look in:");
    EXPECT_EQ(dialogDirection, Qt::RightToLeft);
    EXPECT_EQ(pathDirection, Qt::LeftToRight);
}

TEST_F(ProfilesPanelTest, FolderPathShortensTheHomeAndElidesAtTheHead)
{
    const QString home = XdgPaths::home();
    EXPECT_EQ(ProfilesPanel::displayPath(home + u"/Profiles"_s), u"~/Profiles"_s);
    EXPECT_EQ(ProfilesPanel::displayPath(home), u"~"_s);
    // The home is replaced only when it is followed by "/" or nothing. A sibling such as "<home>x"
    // keeps its full path.
    EXPECT_EQ(ProfilesPanel::displayPath(home + u"x/Profiles"_s), home + u"x/Profiles"_s);
    EXPECT_EQ(ProfilesPanel::displayPath(u"/srv/profiles"_s), u"/srv/profiles"_s);

    profiles().setFolder(home + u"/a/very/long/path/that/cannot/possibly/fit/into/a/narrow/panel/Profiles"_s);
    // At 300 px the long path cannot fit. It is elided at the head, which keeps the final folder
    // name in view, and the tip keeps the whole path.
    m_panel->resize(300, 360);
    settle();
    auto* label = child<QLabel>(u"folderPath"_s);
    EXPECT_TRUE(label->text().startsWith(u"…"_s)) << label->text().toStdString();
    EXPECT_TRUE(label->text().endsWith(u"Profiles"_s)) << label->text().toStdString();
    EXPECT_EQ(label->toolTip(), profiles().folder());
}

TEST_F(ProfilesPanelTest, ShowingThePanelRereadsTheFolder)
{
    m_panel->hide();
    // The file is added while the panel is hidden, so only a re-read on show can list it, under
    // the file's base name.
    QFile f(profiles().folder() + u"/Dropped In.json"_s);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    m_panel->show();
    settle();
    EXPECT_EQ(rowNames(), QStringList{u"Dropped In"_s});
}

} // namespace
