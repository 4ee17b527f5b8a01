/*
 * Tests that a reveal asks a D-Bus file manager to select the files. When no bus or no file
 * manager answers, it opens each distinct folder with an opener instead and reports through a done
 * callback whether every folder opened. FakeFileManager records the URIs it is asked to show.
 * Outcome supplies an opener that records folders and answers with its handlerOpens flag, and a
 * done that stores the result. revealLines collects the "[reveal]" lines of the log. Each test
 * runs under test::TempHome, and the bus tests skip without a dbus-daemon.
 */
#include "support/PrivateBus.h"

#include "platform/core/XdgPaths.h"
#include "platform/dbus/FileManagerReveal.h"
#include "support/TempHome.h"

#include <QDBusConnection>
#include <QFile>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace corvessa;
using corvessa::test::PrivateBus;

namespace {

// Q_CLASSINFO names the interface under which ShowItems is exported, so once the object is
// registered at FileManagerReveal::path it answers as the file manager.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        // Appending lets several calls accumulate in order.
        shown << uris;
    }
};

struct Outcome {
    bool handlerOpens = true; // whether the desktop's default handler opens folders
    // This records the folders in the order the reveal opened them.
    QList<QUrl> opened{};
    // This stays empty until done is called, so the tests can wait on has_value.
    std::optional<bool> shown{};

    FileManagerReveal::FolderOpener opener()
    {
        // The lambda captures this, so the Outcome must outlive every call the reveal makes to it.
        // It answers at once with handlerOpens.
        return [this](const QUrl& folder, std::function<void(bool)> done) {
            opened << folder;
            done(handlerOpens);
        };
    }
    FileManagerReveal::Done done()
    {
        return [this](bool s) { shown = s; };
    }
};

QStringList revealLines()
{
    // With no log file, the result is an empty list.
    QFile log(XdgPaths::logFile());
    if (!log.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.contains("[reveal]"))
            out << QString::fromUtf8(line).section(QLatin1Char(' '), 1); // without the time stamp
    }
    return out;
}

// The first two paths share a folder, so the folder list holds only two entries for three files.
const QStringList kFiles{QStringLiteral("/home/u/Videos/Rec 1.mov"), QStringLiteral("/home/u/Videos/Rec 1 Camera.mov"),
                         QStringLiteral("/tmp/other.mov")};

} // namespace

TEST(FileReveal, FoldersAreListedOnce)
{
    // Folders come in order of first appearance, and a repeated folder is dropped.
    EXPECT_EQ(FileReveal::folders(kFiles),
              (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/u/Videos")), QUrl::fromLocalFile(QStringLiteral("/tmp"))}));
    EXPECT_TRUE(FileReveal::folders({}).isEmpty());
}

// Each way taken is logged; the request counts as shown when the default
// handler opened every folder, and as failed when it opened none or some.
TEST(FileReveal, WithoutABusItOpensTheFoldersAndSaysHowItWent)
{
    test::TempHome home;
    for (const bool handlerOpens : {true, false}) {
        Outcome out{handlerOpens};
        FileManagerReveal::showItems(kFiles, PrivateBus::nowhere(), out.opener(), out.done());
        EXPECT_EQ(out.opened, FileReveal::folders(kFiles));
        EXPECT_EQ(out.shown, handlerOpens);
    }
    // There are two lines for each run: the opening run first, then the failing one.
    EXPECT_EQ(revealLines(),
              (QStringList{QStringLiteral("[reveal] no session bus; opened /home/u/Videos with the desktop's default handler"),
                           QStringLiteral("[reveal] no session bus; opened /tmp with the desktop's default handler"),
                           QStringLiteral("[reveal] no session bus; could not open /home/u/Videos with the desktop's default handler"),
                           QStringLiteral("[reveal] no session bus; could not open /tmp with the desktop's default handler")}));
}

TEST(FileReveal, WithoutAFileManagerItOpensTheFolders)
{
    PrivateBus bus;
    if (!bus.available())
        GTEST_SKIP() << "no dbus-daemon";
    test::TempHome home;
    for (const bool handlerOpens : {true, false}) {
        Outcome out{handlerOpens};
        FileManagerReveal::showItems(kFiles, bus.connect(), out.opener(), out.done());
        // The answer comes through the bus asynchronously, so the test waits up to 10 s for done.
        EXPECT_TRUE(QTest::qWaitFor([&] { return out.shown.has_value(); }, 10000));
        EXPECT_EQ(out.shown, handlerOpens);
        EXPECT_EQ(out.opened, FileReveal::folders(kFiles));
    }
    const QStringList lines = revealLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[reveal] no file manager answered (org.freedesktop.DBus.Error.ServiceUnknown); opened ")))
        << lines[0].toStdString();
    // The fourth line belongs to the second run, where the opener answered false for /tmp.
    EXPECT_TRUE(lines[3].contains(QStringLiteral("could not open /tmp"))) << lines[3].toStdString();
}

// Starting xdg-open says nothing: without a handler for folders (a bare window
// manager) it exits 3, and the reveal must then report a failure, not an
// opened folder. Here a stand-in xdg-open first in PATH exits as told.
TEST(FileReveal, TheOpenersExitStatusSaysWhetherTheFolderOpened)
{
    test::TempHome home;
    QTemporaryDir bin;
    ASSERT_TRUE(bin.isValid());
    const QString opener = bin.filePath(QStringLiteral("xdg-open"));
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/asked\"\nexit \"$(cat \"$(dirname \"$0\")/status\")\"\n");
        ASSERT_TRUE(script.setPermissions(script.permissions() | QFileDevice::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + path);
    // This writes the exit status, makes the request and waits up to 20 s. If no answer ever comes
    // it returns true, so an expected failure then fails the test.
    const auto reveal = [&](const QByteArray& status, const std::function<void(FileReveal::Done)>& ask) {
        QFile statusFile(bin.filePath(QStringLiteral("status")));
        EXPECT_TRUE(statusFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        statusFile.write(status);
        statusFile.close();
        std::optional<bool> shown;
        ask([&](bool s) { shown = s; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.has_value(); }, 20000));
        return shown.value_or(true);
    };
    const auto showItems = [](FileReveal::Done done) {
        FileManagerReveal::showItems(kFiles, PrivateBus::nowhere(), FileManagerReveal::openWithDesktop, std::move(done));
    };
    const auto openFolder = [](FileReveal::Done done) { FileManagerReveal().openFolder(QStringLiteral("/home/u/Videos"), std::move(done)); };
    EXPECT_FALSE(reveal("3", showItems));
    EXPECT_TRUE(reveal("0", showItems));
    EXPECT_FALSE(reveal("3", openFolder));
    EXPECT_TRUE(reveal("0", openFolder));
    // No xdg-open at all.
    qputenv("PATH", QFile::encodeName(bin.path()));
    QFile::remove(opener);
    EXPECT_FALSE(reveal("0", openFolder));
    qputenv("PATH", path);

    QFile asked(bin.filePath(QStringLiteral("asked")));
    ASSERT_TRUE(asked.open(QIODevice::ReadOnly));
    // The folders of one request are opened side by side.
    QList<QByteArray> folders = asked.readAll().split('\n');
    std::sort(folders.begin(), folders.end());
    // Two showItems runs ask for each folder twice, and two openFolder runs add two more for
    // /home/u/Videos. The trailing newline gives the empty entry. Sorting removes the order of
    // folders opened side by side.
    EXPECT_EQ(folders, (QList<QByteArray>{"", "/home/u/Videos", "/home/u/Videos", "/home/u/Videos", "/home/u/Videos", "/tmp", "/tmp"}));
    const QStringList lines = revealLines();
    // The count is 3: two folders in the failing showItems run and one in the failing openFolder
    // run.
    EXPECT_EQ(lines.filter(QStringLiteral("xdg-open exited with 3")).size(), 3);
    // The count is 3: the failing showItems run, the failing openFolder run, and the one where
    // xdg-open could not start.
    EXPECT_EQ(lines.filter(QStringLiteral("could not open /home/u/Videos with the desktop's default handler")).size(), 3);
    EXPECT_EQ(lines.filter(QStringLiteral("xdg-open could not be started")).size(), 1);
}

TEST(FileReveal, AsksTheFileManagerToSelectTheFiles)
{
    PrivateBus bus;
    if (!bus.available())
        GTEST_SKIP() << "no dbus-daemon";
    FakeFileManager manager;
    QDBusConnection service = bus.connect();
    // Both the well-known name and the object must be on the bus before the reveal calls it.
    ASSERT_TRUE(service.registerService(FileManagerReveal::service));
    ASSERT_TRUE(service.registerObject(FileManagerReveal::path, &manager, QDBusConnection::ExportAllSlots));

    Outcome out;
    FileManagerReveal::showItems(kFiles, bus.connect(), out.opener(), out.done());
    EXPECT_TRUE(QTest::qWaitFor([&] { return out.shown.has_value(); }, 10000));
    EXPECT_EQ(out.shown, true);
    // When the file manager answers, the opener is never used.
    EXPECT_TRUE(out.opened.isEmpty());
    // Spaces in the paths are percent-encoded in the file URIs.
    EXPECT_EQ(manager.shown, (QStringList{QStringLiteral("file:///home/u/Videos/Rec%201.mov"),
                                          QStringLiteral("file:///home/u/Videos/Rec%201%20Camera.mov"),
                                          QStringLiteral("file:///tmp/other.mov")}));
    // The object is unregistered before manager goes out of scope.
    service.unregisterObject(FileManagerReveal::path);
}

#include "FileManagerRevealTest.moc"
