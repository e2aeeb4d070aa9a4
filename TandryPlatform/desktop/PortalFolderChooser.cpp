/*
 * Asks the FileChooser portal for one folder and sorts its answer into chosen, cancelled or
 * unavailable. The overload taking a bus does the work and waits in PortalRequest::call's local
 * event loop for up to an hour.
 */
#include "desktop/PortalFolderChooser.h"

#include "desktop/PortalRequest.h"

#include <QDBusConnection>

#include <QFile>
#include <QStringList>
#include <QUrl>

namespace {

// The user may take their time in the dialog.
constexpr int userAnswerMs = 60 * 60 * 1000;

} // namespace

PortalFolderChooser::Result PortalFolderChooser::choose(const QString& start, const QString& title)
{
    return choose(start, title, QDBusConnection::sessionBus());
}

PortalFolderChooser::Result PortalFolderChooser::choose(const QString& start, const QString& title,
                                                        const QDBusConnection& bus)
{
    QVariantMap options{{"modal", true}, {"directory", true}, {"accept_label", QStringLiteral("Choose")}};
    if (!start.isEmpty())
        options.insert("current_folder", QFile::encodeName(start) + '\0'); // a NUL-terminated byte string
    // The empty first argument is the parent window. The options map must come last, since
    // PortalRequest adds its handle token there.
    const auto response = PortalRequest::call(bus, "org.freedesktop.portal.FileChooser", "OpenFile",
                                              {QString(), title, options}, userAnswerMs);
    if (!response)
        return {};
    if (response->code == 1)
        return {Outcome::cancelled, {}};
    const QStringList uris = response->results.value("uris").toStringList();
    const QUrl url = uris.isEmpty() ? QUrl() : QUrl(uris.constFirst());
    // Any code other than 0 or 1, an empty URI list (an empty URL) or a non-file URI reads as
    // unavailable.
    if (response->code != 0 || !url.isLocalFile())
        return {};
    return {Outcome::chosen, url.toLocalFile()};
}
