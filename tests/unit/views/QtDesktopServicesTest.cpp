#include "desktop/QtDesktopServices.h"

#include "ViewTestSupport.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QGuiApplication>
#include <QMimeData>

#include <gtest/gtest.h>

namespace {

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
    EXPECT_EQ(data->data("x-special/gnome-copied-files"), QByteArray("copy\nfile:///videos/Tandry%201.mp4"));
    QStringList formats = data->formats();
    formats.sort();
    EXPECT_EQ(formats, (QStringList{"text/uri-list", "x-special/gnome-copied-files"}));
}

// A stand-in file manager on the private session bus.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

struct ShowInFileManagerTest : testing::Test {
    QtDesktopServices services;
    QList<QUrl> opened;
    void SetUp() override
    {
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no dbus-daemon for a private session bus";
        services.openUrl = [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        };
    }
};

TEST_F(ShowInFileManagerTest, AsksTheFileManagerToShowTheFile)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakeFileManager manager;
    ASSERT_TRUE(bus.registerObject("/org/freedesktop/FileManager1", &manager, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(bus.registerService("org.freedesktop.FileManager1"));
    services.showInFileManager("/videos/a b.mp4");
    const bool answered = waitFor([&] { return !manager.shown.isEmpty(); });
    bus.unregisterService("org.freedesktop.FileManager1");
    bus.unregisterObject("/org/freedesktop/FileManager1");
    ASSERT_TRUE(answered);
    EXPECT_EQ(manager.shown, QStringList{"file:///videos/a%20b.mp4"});
    QApplication::processEvents();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(ShowInFileManagerTest, OpensTheFolderWhenNoFileManagerAnswers)
{
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered("org.freedesktop.FileManager1"));
    services.showInFileManager("/videos/a b.mp4");
    ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile("/videos")});
}

} // namespace

#include "QtDesktopServicesTest.moc"
