#pragma once

#include "TandryCommandLine.h"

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
// answered by "ok" or "unknown". `tandry --record MODE` and `tandry --stop` come the same
// way, and a second plain launch sends "open" so the running instance shows its panel.
//
// Adding a command: its option in TandryCommandLine, its line in `commandFor` and a
// handler where the application builds its InstanceCommands.
class InstanceCommands {
public:
    using Handlers = std::map<QString, std::function<void()>>;

    // Main thread; handlers run there.
    explicit InstanceCommands(Handlers handlers);
    ~InstanceCommands();

    // Starts listening; false when the socket cannot be made (commands then don't reach
    // this instance, and say that Tandry is not running).
    bool listen();

    // The line a parsed command line sends ("toggle", "record area", "stop"); empty for
    // one that sends nothing.
    static QString commandFor(const TandryCommandLine& commandLine);
    // Sends the command line's command and returns the exit status: 0 when the running
    // instance took it; 1, with a message on the standard error, when Tandry is not
    // running or did not answer.
    static int runFromCommandLine(int argc, char** argv, const TandryCommandLine& commandLine);
    // Sends one command; 0 or 1 as above.
    static int send(const QString& command, bool reportFailure = true);

    static QString socketPath();

private:
    Handlers handlers_;
    std::unique_ptr<QLocalServer> server_;
};
