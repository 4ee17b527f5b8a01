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
#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <functional>
#include <map>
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

// The words of the chooser that are Qt's own, by what they name: its labels,
// its Cancel, its buttons' tips, its column heads.
std::map<std::string, QString> qtWords(QFileDialog& dialog)
{
    std::map<std::string, QString> words;
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        if (const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name)))
            words[name] = label->text();
    }
    if (const auto* buttons = dialog.findChild<QDialogButtonBox*>(); buttons && buttons->button(QDialogButtonBox::Cancel))
        words["cancel"] = buttons->button(QDialogButtonBox::Cancel)->text();
    for (const char* name :
         {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"}) {
        if (const auto* button = dialog.findChild<QToolButton*>(QString::fromLatin1(name)))
            words[name] = button->toolTip();
    }
    if (const auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // "Name" and "Type" read so in some languages; "Size" and "Date Modified" in none.
        words["size column"] = tree->model()->headerData(1, Qt::Horizontal).toString();
        words["date column"] = tree->model()->headerData(3, Qt::Horizontal).toString();
    }
    return words;
}

// The "Look in" list as it is drawn, at a width that does not depend on the
// language's labels.
QImage lookInPicture(QFileDialog& dialog)
{
    auto* lookIn = dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"));
    if (!lookIn)
        return {};
    lookIn->setFixedSize(320, lookIn->sizeHint().height());
    return lookIn->grab().toImage();
}

// Only the chooser's heading and its Choose were in the interface language:
// "Look in:", "Directory:", "Cancel", the tips and the column heads stayed
// English in every other language, Qt's "not found" warning too. In Arabic
// the "Look in" path read "tmp/" for "/tmp".
TEST(FolderChooser, SpeaksTheInterfaceLanguageThroughoutAndKeepsPathsLeftToRight)
{
    TempHome home;
    Prefs::resetShared();
    Loc::setTableDirectory(QStringLiteral(":/lang"));
    ASSERT_TRUE(Loc::choose(QStringLiteral("en")));
    std::map<std::string, QString> english;
    QImage englishLookIn;
    {
        RecordingsFolderDialog dialog(nullptr, home.path());
        english = qtWords(dialog);
        englishLookIn = lookInPicture(dialog);
    }
    ASSERT_FALSE(englishLookIn.isNull());
    ASSERT_EQ(english.size(), 12u);
    EXPECT_EQ(english["lookInLabel"], QStringLiteral("Look in:"));
    EXPECT_EQ(english["cancel"], QStringLiteral("Cancel"));

    for (const Loc::Lang& language : Loc::available()) {
        if (language.code == QLatin1String("en"))
            continue;
        SCOPED_TRACE(language.code.toStdString());
        ASSERT_TRUE(Loc::choose(language.code));
        RecordingsFolderDialog dialog(nullptr, home.path());
        const std::map<std::string, QString> words = qtWords(dialog);
        ASSERT_EQ(words.size(), english.size());
        for (const auto& [what, text] : words)
            EXPECT_NE(text.toStdString(), english[what].toStdString()) << what << " is still English";
        // Left to right in every language, the path's own direction.
        for (const char* name : {"lookInCombo", "fileNameEdit"}) {
            const auto* field = dialog.findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_TRUE(field) << name;
            EXPECT_EQ(field->layoutDirection(), Qt::LeftToRight) << name;
        }
        if (language.code == QLatin1String("ar")) {
            EXPECT_EQ(dialog.layoutDirection(), Qt::RightToLeft) << "the dialog itself is mirrored";
            EXPECT_EQ(dialog.findChild<QComboBox*>(QStringLiteral("lookInCombo"))->view()->layoutDirection(),
                      Qt::LeftToRight);
            // Drawn as in English: the folder's icon, then "/tmp/…" (not
            // "tmp/…/"), then the arrow.
            EXPECT_TRUE(lookInPicture(dialog) == englishLookIn) << "the path is not drawn as in English";
        }
        if (language.code != QLatin1String("de"))
            continue;
        EXPECT_EQ(words.at("lookInLabel").toStdString(), "Suchen in:");
        EXPECT_EQ(words.at("cancel").toStdString(), "Abbrechen");

        // A folder typed that is not there: Qt's own warning, in the language.
        QString warning;
        whenShown([&](QWidget* shown) {
            if (auto* box = qobject_cast<QMessageBox*>(shown))
                warning = box->text() + QLatin1Char('\n') + box->informativeText();
        });
        dialog.show();
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(edit);
        edit->setText(home.file(QStringLiteral("Nirgends")));
        QMetaObject::invokeMethod(&dialog, "accept", Qt::QueuedConnection);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !warning.isEmpty(); }, 15000)) << "no warning came up";
        EXPECT_TRUE(warning.contains(QStringLiteral("Nirgends"))) << warning.toStdString();
        EXPECT_FALSE(warning.contains(QStringLiteral("Directory not found"))) << warning.toStdString();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
    }

    // Back in English, Qt's words are English again.
    ASSERT_TRUE(Loc::choose(QStringLiteral("en")));
    RecordingsFolderDialog dialog(nullptr, home.path());
    EXPECT_EQ(qtWords(dialog), english);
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
