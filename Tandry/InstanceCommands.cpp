#include "InstanceCommands.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>

#include <cstdio>

namespace {

constexpr int answerWaitMs = 3000;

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
            QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
                while (client->canReadLine()) {
                    const QString command = QString::fromUtf8(client->readLine()).trimmed();
                    const auto handler = handlers_.find(command);
                    client->write(handler != handlers_.end() ? "ok\n" : "unknown\n");
                    client->flush();
                    if (handler != handlers_.end())
                        handler->second();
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
    if (!socket.waitForConnected(answerWaitMs)) {
        if (reportFailure)
            std::fputs("Tandry is not running. Start Tandry first, then try again.\n", stderr);
        return 1;
    }
    socket.write((command + "\n").toUtf8());
    socket.flush();
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(answerWaitMs)) {
            if (reportFailure)
                std::fputs("Tandry did not answer.\n", stderr);
            return 1;
        }
    const QByteArray answer = socket.readLine().trimmed();
    if (answer != "ok") {
        if (reportFailure)
            std::fprintf(stderr, "The running Tandry does not know \"%s\".\n", qPrintable(command));
        return 1;
    }
    return 0;
}

int InstanceCommands::runFromCommandLine(int argc, char** argv, const TandryCommandLine& commandLine)
{
    QCoreApplication application(argc, argv); // the socket wants one
    return send(commandFor(commandLine));
}
