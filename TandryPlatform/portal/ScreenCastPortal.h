#pragma once

#include <QDBusConnection>
#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

// The desktop's ScreenCast portal (org.freedesktop.portal.ScreenCast) over a private
// session-bus connection: one session, from CreateSession through SelectSources and Start
// to the PipeWire remote that carries the stream. The desktop may ask the user at Start
// (its own chooser); a restore token from an earlier session lets it skip that.
//
// Threads: every call blocks and runs its own event loop while it waits for the portal's
// answers, so it belongs on a thread of its own that has nothing else to do (the capture
// stream's set-up thread), never the main thread. One object, one thread.
class ScreenCastPortal {
public:
    enum SourceType : uint32_t { monitor = 1, window = 2, virtualMonitor = 4 };
    enum CursorMode : uint32_t { hidden = 1, embedded = 2, metadata = 4 };

    struct Stream {
        uint32_t nodeID = 0;
        std::optional<int> width, height; // what the portal reported, in the desktop's units
        std::optional<int> x, y;
    };
    struct Started {
        int pipeWireFd = -1; // owned by the caller
        Stream stream;
        std::optional<QString> restoreToken; // for the next session, when the desktop gave one
    };

    // What the portal on the session bus offers: its version and the source types
    // (SourceType bits). Nothing when there is no ScreenCast portal.
    struct Offer {
        uint32_t version = 0;
        uint32_t sourceTypes = 0;
        uint32_t cursorModes = 0;
    };
    static std::optional<Offer> offer();

    ScreenCastPortal();
    ~ScreenCastPortal(); // closes the session

    // A message for the user on failure (cancelled by the user, no portal, no stream).
    // `persists`: the desktop is asked for a restore token of the user's answer (Started's),
    // offered as `restoreToken` next time so it need not ask again.
    std::variant<Started, std::string> start(SourceType type, bool showsCursor,
                                             const std::optional<QString>& restoreToken, bool persists = true);
    // Ends the session, so the desktop stops sharing; harmless when none is open.
    void close();
    // From any thread: gives up a start under way (the desktop's chooser may be open). The
    // waiting call returns at once, the session is closed, so the desktop takes its chooser
    // down, and start() answers with a message; later starts are refused too.
    void cancel();

private:
    // Waits for the Response of a request made with `token`; nothing when it never came.
    struct Response {
        uint32_t code = 2;
        QVariantMap results;
    };
    std::optional<Response> call(const QString& method, const QList<QVariant>& arguments, const QString& token);
    QString requestPath(const QString& token) const;
    bool cancelled();

    std::mutex cancelMutex_; // guards cancelled_ and waiting_
    bool cancelled_ = false;
    QObject* waiting_ = nullptr; // the loop call() waits in, while it waits

    QString connectionName_;
    std::string lastCallError_; // the bus's own words when a call was refused
    std::optional<QDBusConnection> bus_;
    QString sessionPath_;
    Offer offer_;
};
