/*
 * Ensures a recordings folder exists with QDir::mkpath, then hands its locally encoded path to
 * DesktopServices to open in the default application.
 */
#include "views/RecordingsFolder.h"

#include "views/DesktopServices.h"

#include <QDir>
#include <QFile>

QString creatingDirectoryIfNeeded(const QString& folder)
{
    QDir().mkpath(folder);
    return folder;
}

void openRecordingsFolder(const QString& folder, DesktopServices& desktop)
{
    // A directory's default application is the file manager.
    desktop.openWithDefaultApplication(QFile::encodeName(creatingDirectoryIfNeeded(folder)).toStdString());
}
