#pragma once

#include <QLocalServer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// Commands from the command line to the running Tandry: `tandry --toggle` does what the
// hot key does, so any desktop's own shortcut settings can start and stop a recording
// (on Wayland a program can grab no global key of its own). The running instance listens
// on a local socket in the user's runtime directory; each command is one line ("toggle")
// answered by "ok" or "unknown".
//
// Adding a command: a name here in `commandFor` and a handler where the application
// builds its InstanceCommands.
class InstanceCommands {
public:
    using Handlers = std::map<QString, std::function<void()>>;

    // Main thread; handlers run there.
    explicit InstanceCommands(Handlers handlers);
    ~InstanceCommands();

    // Starts listening; false when the socket cannot be made (commands then don't reach
    // this instance, and say that Tandry is not running).
    bool listen();

    // The command a command-line argument asks for ("--toggle" → "toggle"), or nothing.
    static std::optional<QString> commandFor(const QString& argument);
    // When the arguments hold a command: sends it and returns the exit status (0 when the
    // running instance took it; 1, with a message on the standard error, when Tandry is
    // not running or did not answer). Nothing otherwise.
    static std::optional<int> runFromCommandLine(int argc, char** argv);
    // Sends one command; 0 or 1 as above.
    static int send(const QString& command);

    static QString socketPath();

private:
    Handlers handlers_;
    std::unique_ptr<QLocalServer> server_;
};
