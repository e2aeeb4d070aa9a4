#pragma once

#include "views/DesktopServices.h"

#include <QString>
#include <QUrl>

#include <functional>

class QMimeData;

// The desktop services on Qt: the default application through QDesktopServices, the file
// manager through the freedesktop FileManager1 ShowItems call (the folder opens instead
// when no file manager answers), and the clipboard in the formats file managers paste.
class QtDesktopServices : public DesktopServices {
public:
    QtDesktopServices() = default;

    void openWithDefaultApplication(const std::filesystem::path& file) override;
    void showInFileManager(const std::filesystem::path& file) override;
    void copyFileToClipboard(const std::filesystem::path& file) override;

    // text/uri-list and x-special/gnome-copied-files ("copy" then the URI) for one file.
    static QMimeData* fileClipboardData(const std::filesystem::path& file);

    // Where URLs go; QDesktopServices::openUrl unless replaced (tests).
    std::function<bool(const QUrl&)> openUrl;

private:
    bool open(const QUrl& url) const;
};
