// The recordings-folder question, shown in a dialog whose frame has no title
// bar: the question must be read inside the dialog, in every language.
#include "platform/widgets/DialogFrames.h"
#include "prefs/Loc.h"
#include "prefs/Prefs.h"
#include "prefs/widgets/FolderChooser.h"
#include "prefs/widgets/RecordingsFolderDialog.h"
#include "support/TempHome.h"
#include "support/Unprivileged.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QTimer>
#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>
#include <memory>

#include <sys/stat.h>

namespace corvessa::test {
namespace {

// Runs `look` on the modal dialog once it shows, then cancels it; fails
// rather than hangs when none comes up.
void whenShown(std::function<void(QWidget*)> look)
{
    auto tries = std::make_shared<int>(0);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [look, tries, poll] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal->isVisible() && *tries > 5) {
            look(modal);
            QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return;
        }
        if (++*tries > 200) {
            ADD_FAILURE() << "no dialog came up";
            if (QWidget* modal = QApplication::activeModalWidget())
                QMetaObject::invokeMethod(modal, "reject", Qt::QueuedConnection);
            return;
        }
        QTimer::singleShot(10, *poll);
    };
    QTimer::singleShot(0, *poll);
}

TEST(FolderChooser, AsksItsQuestionInsideTheDialogInEveryLanguage)
{
    TempHome home;
    DialogFrames::install();
    Prefs::resetShared();
    Loc::setTableDirectory(QStringLiteral(":/lang"));
    for (const Loc::Lang& language : Loc::available()) {
        SCOPED_TRACE(language.code.toStdString());
        ASSERT_TRUE(Loc::choose(language.code));
        const QString question = Loc::text(QStringLiteral("Choose a folder to save your screen recordings"));
        bool seen = false;
        whenShown([&](QWidget* dialog) {
            ASSERT_TRUE(qobject_cast<QFileDialog*>(dialog));
            const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
            for (const QLabel* label : labels) {
                if (label->text() != question || !label->isVisible())
                    continue;
                // Above the dialog's own parts ("Look in: …" and the rest).
                seen = std::all_of(labels.begin(), labels.end(), [&](const QLabel* other) {
                    return other == label || !other->isVisible() || other->y() >= label->geometry().bottom();
                });
            }
        });
        EXPECT_FALSE(FolderChooser::ask(nullptr, Prefs::shared()));
        EXPECT_TRUE(seen) << "the question is nowhere in the dialog";
    }
    Loc::choose(QStringLiteral("en"));
}

// A folder picked that could not be written closed the question all the same,
// and nothing was said, not even in the log: the question stays, saying why,
// until a folder that takes recordings is picked.
TEST(FolderChooser, AFolderThatCannotBeWrittenKeepsTheQuestionAndSaysWhy)
{
    TempHome home;
    Prefs::resetShared();
    Loc::setTableDirectory(QStringLiteral(":/lang"));
    ASSERT_TRUE(Loc::choose(QStringLiteral("en")));
    const QString locked = home.file(QStringLiteral("Locked"));
    const QString open = home.file(QStringLiteral("Open"));
    ASSERT_TRUE(QDir().mkpath(locked) && QDir().mkpath(open));
    // Reachable by an unprivileged user; only the one folder is read-only.
    ASSERT_EQ(chmod(QFile::encodeName(home.path()).constData(), 0755), 0);
    ASSERT_EQ(chmod(QFile::encodeName(open).constData(), 0777), 0);
    ASSERT_EQ(chmod(QFile::encodeName(locked).constData(), 0555), 0);
    runUnprivileged([&] {
        RecordingsFolderDialog dialog(nullptr, home.path(), QStringLiteral("Why it asks"));
        EXPECT_EQ(dialog.message(), QStringLiteral("Why it asks"));
        dialog.selectFile(locked);
        dialog.accept();
        EXPECT_NE(dialog.result(), QDialog::Accepted) << "a read-only folder was taken";
        EXPECT_EQ(dialog.message(),
                  QStringLiteral("Recordings can't be saved in %1: the folder can't be written to. Choose another one.")
                      .arg(locked));
        dialog.selectFile(open);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    });
    chmod(QFile::encodeName(locked).constData(), 0755);
}

// A path typed, wiped with Ctrl+A and BackSpace and typed again left the
// dialog's views with the first typing's selection, which it counts before
// the field: the movie went to the home folder, with nothing said.
TEST(FolderChooser, APathTypedAgainIsTheFolderTaken)
{
    TempHome home;
    Prefs::resetShared();
    Loc::setTableDirectory(QStringLiteral(":/lang"));
    ASSERT_TRUE(Loc::choose(QStringLiteral("en")));
    const QString other = home.file(QStringLiteral("Other"));
    ASSERT_TRUE(QDir().mkpath(other));
    const struct {
        const char* name;
        bool retyped;
    } cases[] = {{"typed once", false}, {"typed, wiped and typed again", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingsFolderDialog dialog(nullptr, home.path());
        dialog.setFreeSpaceProbe([](const QString&) { return std::optional<uint64_t>(uint64_t(8) << 30); });
        dialog.show();
        // Typed as a user types: into the field that has the focus.
        QApplication::setActiveWindow(&dialog);
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(edit);
        edit->setFocus();
        if (c.retyped) {
            QTest::keyClicks(edit, QStringLiteral("~/Other"));
            QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(edit, Qt::Key_Backspace);
        }
        QTest::keyClicks(edit, QStringLiteral("~/Other"));
        QTest::keyClick(edit, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        ASSERT_FALSE(dialog.selectedFiles().isEmpty());
        EXPECT_EQ(QDir::cleanPath(dialog.selectedFiles().first()).toStdString(), other.toStdString());
    }
}

// A folder on a full disk was taken, then refused at Record ("at least
// 1 GB"), and stayed the recordings folder: the question refuses it at once,
// by the same bar as the start.
TEST(FolderChooser, AFolderWithoutRoomForARecordingKeepsTheQuestion)
{
    TempHome home;
    Prefs::resetShared();
    Loc::setTableDirectory(QStringLiteral(":/lang"));
    ASSERT_TRUE(Loc::choose(QStringLiteral("en")));
    uint64_t free = FreeSpace::neededToRecord - 1;
    RecordingsFolderDialog dialog(nullptr, home.path());
    dialog.setFreeSpaceProbe([&](const QString&) { return std::optional<uint64_t>(free); });
    dialog.selectFile(home.path());
    dialog.accept();
    EXPECT_NE(dialog.result(), QDialog::Accepted) << "a folder without room was taken";
    EXPECT_EQ(dialog.message(), QStringLiteral("Not enough free disk space to record: at least 1 GB is needed."));
    free = FreeSpace::neededToRecord;
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

} // namespace
} // namespace corvessa::test
