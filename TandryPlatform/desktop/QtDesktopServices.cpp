/*
 * Opens files, shows them in their folder and copies them by chaining fallbacks. Each public
 * action builds a list of attempts: a FileManager1 D-Bus call, an OpenURI portal request and the
 * opener process. tryInTurn runs them one after another and moves on only when one reports it
 * could not be done. Once all have failed it calls onFailure with a prepared message. Every
 * attempt is asynchronous and reports through its `next` callback, either from the event loop or
 * at once on an early failure.
 */
#include "desktop/QtDesktopServices.h"

#include "desktop/PortalRequest.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace {

QUrl fileUrl(const std::filesystem::path& file)
{
    return QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

QString quoted(const std::filesystem::path& item)
{
    // Only the file name, in curly quotes: /home/a/clip.mkv gives “clip.mkv”.
    return QString::fromUtf8("\u201C") + QString::fromStdString(item.filename().string()) + QString::fromUtf8("\u201D");
}

// A file manager that is slow to start must not be taken for a missing one.
constexpr int fileManagerAnswerMs = 10'000;
// The portal may ask the user which program to use.
constexpr int portalAnswerMs = 300'000;

} // namespace

QtDesktopServices::QtDesktopServices() = default;

void QtDesktopServices::tryInTurn(std::vector<Attempt> attempts, std::string failureMessage)
{
    struct Run {
        std::vector<Attempt> attempts;
        std::size_t next = 0;
        std::string failureMessage;
    };
    // The list and its position live in a shared Run because the steps outlive this call.
    auto run = std::make_shared<Run>(Run{std::move(attempts), 0, std::move(failureMessage)});
    auto step = std::make_shared<std::function<void()>>();
    std::weak_ptr<int> alive = lifetime_;
    *step = [this, run, alive, weakStep = std::weak_ptr<std::function<void()>>(step)] {
        // The services are gone once lifetime_ is destroyed; this check comes before any use of
        // `this`.
        if (alive.expired())
            return;
        if (run->next == run->attempts.size()) {
            if (onFailure)
                onFailure(run->failureMessage);
            return;
        }
        const Attempt& attempt = run->attempts[run->next++];
        auto self = weakStep.lock();
        // `next(true)` ends the chain and `next(false)` runs the following attempt, possibly from
        // inside this call when an attempt fails at once.
        attempt([self](bool done) {
            if (!done && self)
                (*self)();
        });
    };
    // Later steps are held by the attempt under way, through its callback.
    (*step)();
}

QtDesktopServices::Attempt QtDesktopServices::fileManagerCall(const char* method, const std::filesystem::path& item) const
{
    return [method, uri = QString::fromUtf8(fileUrl(item).toEncoded())](std::function<void(bool)> next) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) {
            next(false);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                           "org.freedesktop.FileManager1", method);
        // The arguments are the URI list and an empty startup id. An error reply, a missing
        // service or no answer within ten seconds all count as failure.
        call << QStringList{uri} << QString();
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, fileManagerAnswerMs));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, next] {
            next(!watcher->isError());
            watcher->deleteLater();
        });
    };
}

QtDesktopServices::Attempt QtDesktopServices::portalCall(const char* method, const std::filesystem::path& item) const
{
    return [method, item](std::function<void(bool)> next) {
        // The portal takes the file itself, open, not its name.
        const int fd = ::open(item.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            next(false);
            return;
        }
        const QDBusUnixFileDescriptor handle(fd); // keeps its own copy
        ::close(fd);
        // The empty first argument is the parent window. No response at all (no portal, a refusal,
        // or five minutes without an answer) moves on to the next attempt.
        PortalRequest::start(QDBusConnection::sessionBus(), "org.freedesktop.portal.OpenURI", method,
                             {QString(), QVariant::fromValue(handle), QVariantMap{}}, portalAnswerMs,
                             [next](std::optional<PortalRequest::Response> response) {
                                 // Cancelled by the user in the portal's own chooser: that is an answer.
                                 next(response && response->code != 2);
                             });
    };
}

QtDesktopServices::Attempt QtDesktopServices::openerRun(const std::filesystem::path& item) const
{
    // The program is read from `opener` when the attempt is built, not when it runs.
    return [program = opener, item = QString::fromStdString(item.string())](std::function<void(bool)> next) {
        auto* process = new QProcess();
        process->setProgram(program);
        process->setArguments({item});
        process->setStandardOutputFile(QProcess::nullDevice());
        process->setStandardErrorFile(QProcess::nullDevice());
        // The opener may wait for the program it started: only its end says how it went.
        QObject::connect(process, &QProcess::finished, process, [process, next](int code, QProcess::ExitStatus status) {
            next(status == QProcess::NormalExit && code == 0);
            process->deleteLater();
        });
        // Only a failed start is handled here; a process that did start reports through finished
        // instead.
        QObject::connect(process, &QProcess::errorOccurred, process, [process, next](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            next(false);
            process->deleteLater();
        });
        process->start();
    };
}

void QtDesktopServices::openWithDefaultApplication(const std::filesystem::path& file)
{
    std::error_code error;
    // The error_code form never throws, and a path that cannot be checked is treated as a file.
    if (std::filesystem::is_directory(file, error)) {
        tryInTurn({fileManagerCall("ShowFolders", file), portalCall("OpenFile", file), openerRun(file)},
                  ("Tandry couldn't open " + quoted(file) + ": this desktop has no file manager to show it.")
                      .toStdString());
        return;
    }
    tryInTurn({portalCall("OpenFile", file), openerRun(file)},
              ("Tandry couldn't open " + quoted(file) + ": this desktop has no program set to play it.").toStdString());
}

void QtDesktopServices::showInFileManager(const std::filesystem::path& file)
{
    // The opener can only show the folder, so it gets the parent path.
    tryInTurn({fileManagerCall("ShowItems", file), portalCall("OpenDirectory", file), openerRun(file.parent_path())},
              ("Tandry couldn't show " + quoted(file) + " in its folder: this desktop has no file manager to show it.")
                  .toStdString());
}

QMimeData* QtDesktopServices::fileClipboardData(const std::filesystem::path& file)
{
    const QUrl url = fileUrl(file);
    // The caller owns the returned object; copyFileToClipboard hands it to the clipboard, which
    // takes ownership.
    auto* data = new QMimeData();
    data->setUrls({url});
    // As text the file is its plain path: an address with raw spaces is neither.
    data->setText(QString::fromStdString(file.string()));
    data->setData("x-special/gnome-copied-files", QByteArray("copy\n") + url.toEncoded());
    return data;
}

void QtDesktopServices::copyFileToClipboard(const std::filesystem::path& file)
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setMimeData(fileClipboardData(file));
}
