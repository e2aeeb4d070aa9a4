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
// on a local socket in the user's runtime directory and takes connections from its own
// user only. Each command is one line ("toggle"), answered by one line once the command
// has taken effect: "ok", "no REASON" when it was not done, or "unknown". `tandry --record
// MODE` and `tandry --stop` come the same way, and a second plain launch sends "open" so
// the running instance shows its panel.
//
// Adding a command: its option in TandryCommandLine, its line in `commandFor` and a
// handler where the application builds its InstanceCommands.
class InstanceCommands {
public:
    // What became of a command: done, or not done and why (one line for the sender's
    // standard error).
    struct Answer {
        bool done = true;
        QString reason;

        static Answer ok() { return {}; }
        static Answer refused(QString why) { return {false, std::move(why)}; }
    };
    // Answers the command; may be called later (once what was asked has happened), and
    // at most once. Does nothing when the sender has gone.
    using Reply = std::function<void(const Answer&)>;
    using Handlers = std::map<QString, std::function<void(Reply)>>;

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
    // instance did it; 1, with one line on the standard error, when Tandry is not
    // running, did not answer, or did not do it (the line says why). `qtArgc` and
    // `qtArgv` are the arguments Qt may see.
    static int runFromCommandLine(int& qtArgc, char** qtArgv, const TandryCommandLine& commandLine);
    // Sends one command and waits for its answer; 0 or 1 as above.
    static int send(const QString& command, bool reportFailure = true);

    static QString socketPath();

private:
    Handlers handlers_;
    std::unique_ptr<QLocalServer> server_;
};
