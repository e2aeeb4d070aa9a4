#pragma once

#include "views/DesktopServices.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QMimeData;

// The desktop services on Qt, each trying what the desktop has in turn until one does it:
// - a file in its folder: the freedesktop FileManager1 ShowItems call, the OpenURI
//   portal's OpenDirectory, then the opener on the folder;
// - a folder: FileManager1 ShowFolders, the OpenURI portal's OpenFile, then the opener;
// - a file with its default application: the OpenURI portal's OpenFile, then the opener.
// The opener is xdg-open, judged by its exit status. The clipboard gets the formats file
// managers paste, and the plain path as text.
class QtDesktopServices : public DesktopServices {
public:
    QtDesktopServices();

    void openWithDefaultApplication(const std::filesystem::path& file) override;
    void showInFileManager(const std::filesystem::path& file) override;
    void copyFileToClipboard(const std::filesystem::path& file) override;

    // text/uri-list and x-special/gnome-copied-files ("copy" then the URI) for one file,
    // and text/plain with its path.
    static QMimeData* fileClipboardData(const std::filesystem::path& file);

    // The program of last resort, given the file or folder's path; xdg-open unless
    // replaced (tests).
    QString opener = QStringLiteral("xdg-open");

private:
    // One way to do it: reports through `next(true)` that it was done (or the user
    // declined it), through `next(false)` that it could not be done.
    using Attempt = std::function<void(std::function<void(bool)> next)>;
    void tryInTurn(std::vector<Attempt> attempts, std::string failureMessage);

    Attempt fileManagerCall(const char* method, const std::filesystem::path& item) const;
    Attempt portalCall(const char* method, const std::filesystem::path& item) const;
    Attempt openerRun(const std::filesystem::path& item) const;

    // Attempts still running when the services are gone do nothing more.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};
