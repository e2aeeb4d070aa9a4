#include "InstanceCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int connectWaitMs = 3000;

// The socket's folder and mode keep other users out already; asking the kernel who is on
// the other end holds even where the runtime folder is a shared temporary one.
bool peerIsThisUser(const QLocalSocket& client)
{
    struct ucred credentials = {};
    socklen_t size = sizeof credentials;
    const auto fd = int(client.socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && size == sizeof credentials
        && credentials.uid == ::geteuid();
}

} // namespace

InstanceCommands::InstanceCommands(Handlers handlers) : handlers_(std::move(handlers)) {}

InstanceCommands::~InstanceCommands() = default;

QString InstanceCommands::socketPath()
{
    // Beside the single-instance lock, which decides who may listen here.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        runtime = QDir::tempPath();
    return QDir(runtime).filePath("tandry.commands");
}

bool InstanceCommands::listen()
{
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // Only the instance holding the lock gets here, so a socket left behind is stale.
    QLocalServer::removeServer(socketPath());
    if (!server_->listen(socketPath())) {
        server_.reset();
        return false;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            if (!peerIsThisUser(*client)) {
                client->abort();
                client->deleteLater();
                continue;
            }
            QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
                while (client->canReadLine()) {
                    const QString command = QString::fromUtf8(client->readLine()).trimmed();
                    const auto handler = handlers_.find(command);
                    if (handler == handlers_.end()) {
                        client->write("unknown\n");
                        client->flush();
                        continue;
                    }
                    auto answered = std::make_shared<bool>(false);
                    handler->second([socket = QPointer<QLocalSocket>(client), answered](const Answer& answer) {
                        if (*answered || !socket)
                            return;
                        *answered = true;
                        // A reason is one line, so the answer stays one line too.
                        QString reason = answer.reason;
                        reason.replace('\n', ' ');
                        socket->write(answer.done ? QByteArray("ok\n") : "no " + reason.toUtf8() + "\n");
                        socket->flush();
                    });
                }
            });
        }
    });
    return true;
}

QString InstanceCommands::commandFor(const TandryCommandLine& commandLine)
{
    switch (commandLine.action) {
    case TandryCommandLine::Action::toggle:
        return "toggle";
    case TandryCommandLine::Action::record:
        return "record " + QString::fromStdString(commandLine.mode);
    case TandryCommandLine::Action::stop:
        return "stop";
    default:
        return {};
    }
}

int InstanceCommands::send(const QString& command, bool reportFailure)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(connectWaitMs)) {
        if (reportFailure)
            std::fputs("Tandry is not running. Start Tandry first, then try again.\n", stderr);
        return 1;
    }
    socket.write((command + "\n").toUtf8());
    socket.flush();
    // No time limit: the answer comes once the command has taken effect, and a recording
    // waits for the user to pick what to record, a stop for the file to be finished.
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(-1)) {
            if (reportFailure)
                std::fputs("Tandry did not answer.\n", stderr);
            return 1;
        }
    const QByteArray answer = socket.readLine().trimmed();
    if (answer == "ok")
        return 0;
    if (answer.startsWith("no ")) {
        if (reportFailure)
            std::fprintf(stderr, "%s\n", answer.mid(3).constData());
        return 1;
    }
    if (reportFailure)
        std::fprintf(stderr, "The running Tandry does not know \"%s\".\n", qPrintable(command));
    return 1;
}

int InstanceCommands::runFromCommandLine(int& qtArgc, char** qtArgv, const TandryCommandLine& commandLine)
{
    QCoreApplication application(qtArgc, qtArgv); // the socket wants one
    return send(commandFor(commandLine));
}
