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

std::optional<QString> InstanceCommands::commandFor(const QString& argument)
{
    if (argument == "--toggle")
        return QString("toggle");
    return std::nullopt;
}

int InstanceCommands::send(const QString& command)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(answerWaitMs)) {
        std::fputs("Tandry is not running, so there is nothing to toggle. Start Tandry first.\n", stderr);
        return 1;
    }
    socket.write((command + "\n").toUtf8());
    socket.flush();
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(answerWaitMs)) {
            std::fputs("Tandry did not answer.\n", stderr);
            return 1;
        }
    const QByteArray answer = socket.readLine().trimmed();
    if (answer != "ok") {
        std::fprintf(stderr, "The running Tandry does not know \"%s\".\n", qPrintable(command));
        return 1;
    }
    return 0;
}

std::optional<int> InstanceCommands::runFromCommandLine(int argc, char** argv)
{
    // Other arguments (Qt's own, such as -platform) are left to the application.
    std::optional<QString> command;
    for (int i = 1; i < argc && !command; ++i)
        command = commandFor(QString::fromLocal8Bit(argv[i]));
    if (!command)
        return std::nullopt;
    QCoreApplication application(argc, argv); // the socket wants one
    return send(*command);
}
