/*
 * Turns launch at login on or off by writing or removing one desktop entry, found by entryPath in
 * the directory given at construction. isEnabled reads that entry back. setEnabled writes it whole
 * through QSaveFile, with the Exec line built by execValue.
 */
#include "desktop/XdgAutostartLoginItem.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTextStream>

XdgAutostartLoginItem::XdgAutostartLoginItem(QString executablePath, QString autostartDirectory)
    : executablePath_(std::move(executablePath)), autostartDirectory_(std::move(autostartDirectory))
{
}

QString XdgAutostartLoginItem::standardAutostartDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart");
}

// The escaping is done before the doubling, so the backslashes it adds are doubled too. For
// example, /opt/a"b becomes /opt/a\"b, then /opt/a\\"b, and is returned as "/opt/a\\"b". A path
// /x%y becomes "/x%%y".
QString XdgAutostartLoginItem::execValue(const QString& executablePath)
{
    // Inside double quotes, ", `, $ and \ take a backslash; then the string-value rule
    // doubles every backslash again, and % must be written %% so it is no field code.
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

QString XdgAutostartLoginItem::entryPath() const
{
    return QDir(autostartDirectory_).filePath(QStringLiteral("tandry.desktop"));
}

bool XdgAutostartLoginItem::isEnabled() const
{
    QFile file(entryPath());
    // A missing or unreadable entry counts as off.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // Desktops treat Hidden=true as deleted and X-GNOME-Autostart-enabled=false as off.
    bool hasExec = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Exec=")))
            hasExec = true;
        else if (line.compare(QLatin1String("Hidden=true"), Qt::CaseInsensitive) == 0
                 || line.compare(QLatin1String("X-GNOME-Autostart-enabled=false"), Qt::CaseInsensitive) == 0)
            return false;
    }
    // An entry with neither off marker still counts as off when it has no Exec line.
    return hasExec;
}

void XdgAutostartLoginItem::setEnabled(bool enabled)
{
    if (!enabled) {
        // A missing file is simply nothing to remove; the result of remove is not checked.
        QFile::remove(entryPath());
        return;
    }
    // A line break cannot be expressed inside a desktop entry value.
    if (executablePath_.contains(u'\n') || executablePath_.contains(u'\r') || !QDir().mkpath(autostartDirectory_))
        return;
    // QSaveFile writes to a temporary file and replaces the entry only on commit, so a failed
    // write leaves any earlier entry as it was.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return;
    QTextStream out(&file);
    // The enabled marker is written as true, so isEnabled's off check does not match this entry.
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Tandry\n"
        << "Comment=Screen recorder in the system tray\n"
        << "Icon=com.halvec.Tandry\n"
        << "Exec=" << execValue(executablePath_) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    out.flush();
    file.commit();
}
