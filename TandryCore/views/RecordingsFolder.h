#pragma once

#include <QString>

class DesktopServices;

// Creates `folder` with any missing parents and returns it unchanged. A failure is ignored:
// whoever opens or writes into the folder next meets it in their own way.
QString creatingDirectoryIfNeeded(const QString& folder);

// Shows the recordings folder in the file manager, creating it first so a fresh install
// opens an empty folder instead of an error.
void openRecordingsFolder(const QString& folder, DesktopServices& desktop);
