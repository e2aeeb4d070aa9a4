#pragma once

#include <QString>

class QDBusConnection;

// The desktop's own folder chooser, through the FileChooser portal: the dialog other
// programs on the desktop show. Waits in a local event loop, as a modal dialog does.
// Main thread only.
class PortalFolderChooser {
public:
    enum class Outcome { chosen, cancelled, unavailable };
    struct Result {
        Outcome outcome = Outcome::unavailable;
        QString folder; // when chosen
    };

    // Asks for one folder, starting at `start`. Unavailable when the session has no portal
    // with a FileChooser that can pick folders (or it answered nothing usable): the caller
    // then shows a dialog of its own.
    static Result choose(const QString& start, const QString& title);
    // The same over `bus` (tests).
    static Result choose(const QString& start, const QString& title, const QDBusConnection& bus);
};
