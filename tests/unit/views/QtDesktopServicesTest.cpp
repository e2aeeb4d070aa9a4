/*
 * Checks QtDesktopServices in two areas: the clipboard payload for a copied file, and the fallback
 * chains behind showing, playing and opening. Showing a file first asks a file manager on the
 * session bus, then the desktop portal, then an opener program given the containing folder, and
 * finally reports through onFailure. Playing a file goes from the portal to the opener to a
 * failure. Opening a folder asks the file manager and otherwise fails. The bus tests register
 * fakes on a private session bus and use a shell script as the opener, which logs its argument;
 * each case takes more of these away.
 */
#include "desktop/QtDesktopServices.h"

#include "FakeDesktopPortal.h"
#include "ViewTestSupport.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Copying twice must leave exactly one URL and the three listed formats, with the earlier plain
// text replaced rather than added to.
TEST(QtDesktopServices, CopyPutsExactlyTheFileOnTheClipboard)
{
    QtDesktopServices services;
    QGuiApplication::clipboard()->setText("something else");
    services.copyFileToClipboard("/videos/Tandry 1.mp4");
    services.copyFileToClipboard("/videos/Tandry 1.mp4");
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile("/videos/Tandry 1.mp4")});
    EXPECT_EQ(data->data("text/uri-list").trimmed(), QByteArray("file:///videos/Tandry%201.mp4"));
    // The GNOME copied-files entry is the word "copy", a newline, then the encoded file URI.
    EXPECT_EQ(data->data("x-special/gnome-copied-files"), QByteArray("copy\nfile:///videos/Tandry%201.mp4"));
    QStringList formats = data->formats();
    // Sorted so the comparison does not depend on the order in which the formats were set.
    formats.sort();
    EXPECT_EQ(formats, (QStringList{"text/plain", "text/uri-list", "x-special/gnome-copied-files"}));
}

// Pasted as text (a terminal, a chat, a file dialog's path field) the file is its plain
// path; pasted as a file it is its address, every unsafe character escaped.
TEST(QtDesktopServices, CopiedTextIsThePlainPathAndTheUriListIsEncoded)
{
    struct Case {
        const char* path;
        const char* uri;
    };
    // Spaces become %20. In the second case '#', '%' and the UTF-8 bytes of 'é' are escaped too,
    // while text/plain keeps the raw path bytes.
    for (const Case& c : {Case{"/home/me/Videos/Tandry/Tandry 2026-12-17 at 08.56.40.mp4",
                               "file:///home/me/Videos/Tandry/Tandry%202026-12-17%20at%2008.56.40.mp4"},
                          Case{"/videos/#1 100% caf\u00E9.mp4", "file:///videos/%231%20100%25%20caf%C3%A9.mp4"}}) {
        QtDesktopServices services;
        services.copyFileToClipboard(c.path);
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->text(), QString::fromUtf8(c.path));
        EXPECT_EQ(data->data("text/plain"), QByteArray(c.path));
        EXPECT_EQ(data->data("text/uri-list").trimmed(), QByteArray(c.uri));
    }
}

// A stand-in file manager on the private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QStringList folders;
public slots:
    // Each ShowItems call appends its URIs to shown, ignoring the second argument; ShowFolders
    // does the same into folders.
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
    void ShowFolders(const QStringList& uris, const QString&) { folders += uris; }
};

// Each case takes away more of what a desktop may have, down to nothing at all.
struct DesktopServicesTest : testing::Test {
    QtDesktopServices services;
    QTemporaryDir dir;
    QString openerLog;
    std::vector<std::string> failures;

    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no dbus-daemon for a private session bus";
        // A real file manager or portal on the bus would answer in place of the fakes, so the
        // tests require neither to be registered.
        ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.FileManager1"));
        ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.portal.Desktop"));
        openerLog = dir.filePath("opened");
        // The default opener path does not exist, so tests that install no opener see the opener
        // step fail.
        services.opener = dir.filePath("no-such-opener");
        // Failure messages are collected so tests can count them and search their text.
        services.onFailure = [this](const std::string& message) { failures.push_back(message); };
    }
    // A stand-in for xdg-open that notes what it was given and exits with `status`.
    void installOpener(int status)
    {
        const QString path = dir.filePath("opener");
        QFile script(path);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script appends its first argument to openerLog and exits with the given status; arg
        // fills %1 with the log path and %2 with the status.
        script.write(QString("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\nexit %2\n").arg(openerLog).arg(status).toUtf8());
        script.close();
        // The owner's execute bit is needed for the services to run the script as a program.
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        services.opener = path;
    }
    QStringList opened() const
    {
        QFile log(openerLog);
        if (!log.open(QIODevice::ReadOnly))
            return {};
        // One line per opener call; empty lines are skipped, so a missing or empty log gives an
        // empty list.
        return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    std::filesystem::path makeFile(const QString& name)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        // encodeName yields the local 8-bit bytes of the path, the form a std::filesystem::path
        // carries.
        return QFile::encodeName(file.fileName()).toStdString();
    }
    // Once the answer came, nothing more follows: no further fallback and no failure.
    void expectNothingMore(const QStringList& expectedOpened = {})
    {
        // The predicate never holds, so this always waits the full 300 ms, giving a late fallback
        // or failure time to show up.
        waitFor([] { return false; }, 300);
        EXPECT_EQ(opened(), expectedOpened);
        EXPECT_TRUE(failures.empty());
    }
};

TEST_F(DesktopServicesTest, ShowInFolderAsksTheFileManagerFirst)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeFileManager manager;
    FakeDesktopPortal portal({"org.freedesktop.portal.OpenURI"});
    installOpener(0);
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    services.showInFileManager("/videos/a b.mp4");
    // The result is kept and the service unregistered before asserting, so a failed assertion
    // still leaves the bus without the fake for later tests.
    const bool answered = waitFor([&] { return !manager.shown.isEmpty(); });
    expectNothingMore();
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
    ASSERT_TRUE(answered);
    EXPECT_EQ(manager.shown, QStringList{"file:///videos/a%20b.mp4"});
    // The file manager's answer ends the chain, so the portal must see no call.
    EXPECT_TRUE(portal.calls.empty());
}

TEST_F(DesktopServicesTest, ShowInFolderWithoutFileManagerGoesThroughThePortal)
{
    FakeDesktopPortal portal({"org.freedesktop.portal.OpenURI"});
    ASSERT_TRUE(portal.registered);
    installOpener(0);
    const std::filesystem::path file = makeFile("Tandry 1.mp4");
    services.showInFileManager(file);
    ASSERT_TRUE(waitFor([&] { return !portal.calls.empty(); }));
    expectNothingMore();
    EXPECT_EQ(portal.calls[0].method, "OpenDirectory");
    // The portal receives the file itself, under OpenDirectory, not its folder.
    EXPECT_EQ(portal.calls[0].filePath, QString::fromStdString(file.string()));
}

TEST_F(DesktopServicesTest, ShowInFolderFallsBackToTheOpenerOnTheFolder)
{
    struct Case {
        const char* what;
        std::optional<uint> portalAnswer; // nothing: no portal at all
    };
    // An absent portal and a portal answering with code 2 must both lead to the opener, which gets
    // the containing folder (dir.path()), not the file.
    for (const Case& c : {Case{"no portal", std::nullopt}, Case{"the portal found no file manager", 2u}}) {
        SCOPED_TRACE(c.what);
        std::optional<FakeDesktopPortal> portal;
        if (c.portalAnswer) {
            portal.emplace(QStringList{"org.freedesktop.portal.OpenURI"});
            portal->code = *c.portalAnswer;
        }
        // The log is removed so each case checks only its own opener call.
        QFile::remove(openerLog);
        installOpener(0);
        const std::filesystem::path file = makeFile("Tandry 2.mp4");
        services.showInFileManager(file);
        ASSERT_TRUE(waitFor([&] { return !opened().isEmpty(); }));
        expectNothingMore({dir.path()});
    }
}

TEST_F(DesktopServicesTest, NothingToShowTheFileSaysSo)
{
    struct Case {
        const char* what;
        std::optional<int> openerStatus; // nothing: no opener installed
    };
    // Both a missing opener and one exiting with status 3 must produce exactly one failure naming
    // the file in curly quotes and mentioning a file manager.
    for (const Case& c : {Case{"no opener", std::nullopt}, Case{"the opener has no handler", 3}}) {
        SCOPED_TRACE(c.what);
        // The fixture lives across the loop, so failures from the previous case are cleared.
        failures.clear();
        if (c.openerStatus)
            installOpener(*c.openerStatus);
        services.showInFileManager(makeFile("Tandry 3.mp4"));
        ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
        EXPECT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find("\u201CTandry 3.mp4\u201D"), std::string::npos) << failures[0];
        EXPECT_NE(failures[0].find("file manager"), std::string::npos) << failures[0];
    }
}

TEST_F(DesktopServicesTest, PlayingTheRecordingTriesThePortalThenTheOpenerThenSaysSo)
{
    // Three steps follow: the portal answers with OpenFile; once its block ends the opener gets
    // the file; with the opener path missing, a failure names the file.
    const std::filesystem::path file = makeFile("Tandry 4.mp4");
    {
        FakeDesktopPortal portal({"org.freedesktop.portal.OpenURI"});
        installOpener(0);
        services.openWithDefaultApplication(file);
        ASSERT_TRUE(waitFor([&] { return !portal.calls.empty(); }));
        expectNothingMore();
        EXPECT_EQ(portal.calls[0].method, "OpenFile");
        EXPECT_EQ(portal.calls[0].filePath, QString::fromStdString(file.string()));
    }
    services.openWithDefaultApplication(file);
    ASSERT_TRUE(waitFor([&] { return !opened().isEmpty(); }));
    expectNothingMore({QString::fromStdString(file.string())});

    services.opener = dir.filePath("no-such-opener");
    services.openWithDefaultApplication(file);
    ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
    EXPECT_NE(failures[0].find("\u201CTandry 4.mp4\u201D"), std::string::npos) << failures[0];
}

TEST_F(DesktopServicesTest, OpeningAFolderAsksTheFileManagerThenSaysSo)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    {
        FakeFileManager manager;
        ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
        // Given a directory, the file manager's ShowFolders must receive its fully encoded file
        // URL.
        services.openWithDefaultApplication(QFile::encodeName(dir.path()).toStdString());
        const bool answered = waitFor([&] { return !manager.folders.isEmpty(); });
        bus.unregisterService("org.freedesktop.FileManager1");
        bus.unregisterObject("/org/freedesktop/FileManager1");
        ASSERT_TRUE(answered);
        EXPECT_EQ(manager.folders, QStringList{QUrl::fromLocalFile(dir.path()).toString(QUrl::FullyEncoded)});
    }
    // With the file manager gone and no opener installed, a failure mentioning the file manager
    // must be reported.
    services.openWithDefaultApplication(QFile::encodeName(dir.path()).toStdString());
    ASSERT_TRUE(waitFor([&] { return !failures.empty(); }));
    EXPECT_NE(failures[0].find("file manager"), std::string::npos) << failures[0];
}

} // namespace

#include "QtDesktopServicesTest.moc"
