#include "desktop/QtDesktopServices.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMimeData>

namespace {

QUrl fileUrl(const std::filesystem::path& file)
{
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

} // namespace

bool QtDesktopServices::open(const QUrl& url) const
{
    return openUrl ? openUrl(url) : QDesktopServices::openUrl(url);
}

void QtDesktopServices::openWithDefaultApplication(const std::filesystem::path& file)
{
    open(fileUrl(file));
}

void QtDesktopServices::showInFileManager(const std::filesystem::path& file)
{
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string()));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        open(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QString::fromUtf8(fileUrl(file).toEncoded())} << QString();
    // Asynchronous: a file manager that is slow to start must not freeze the toast.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 10000));
    const auto openUrlCopy = openUrl;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder, openUrlCopy] {
        if (watcher->isError()) {
            if (openUrlCopy)
                openUrlCopy(folder);
            else
                QDesktopServices::openUrl(folder);
        }
        watcher->deleteLater();
    });
}

QMimeData* QtDesktopServices::fileClipboardData(const std::filesystem::path& file)
{
    const QUrl url = fileUrl(file);
    auto* data = new QMimeData();
    data->setUrls({url});
    data->setData("x-special/gnome-copied-files", QByteArray("copy\n") + url.toEncoded());
    return data;
}

void QtDesktopServices::copyFileToClipboard(const std::filesystem::path& file)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(fileClipboardData(file));
}
