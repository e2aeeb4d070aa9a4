#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// The sound server's capture sources that are not monitors of an output (the
// microphones), kept current through the server's change notifications on a PulseAudio
// thread of its own. Without a sound server the list is empty; the monitor tries again
// every second, so a server that restarts (or starts later) is found again.
class PulseSourceMonitor : public QObject {
    Q_OBJECT
public:
    struct Source {
        QString name;        // the server's identifier, stable across restarts
        QString description; // what people read
        friend bool operator==(const Source&, const Source&) = default;
    };

    // `server`: a PulseAudio server address; the client's default (PULSE_SERVER, the
    // user's session socket) when absent. Waits up to `firstAnswerWait` for the first
    // list, so the lists are filled when construction returns; a server that has not
    // answered by then is taken as not answering, and nothing waits for it any more.
    explicit PulseSourceMonitor(const std::optional<QString>& server = std::nullopt, QObject* parent = nullptr);
    ~PulseSourceMonitor() override;

    static constexpr int firstAnswerWaitMs = 2000;

    // Main thread: the state as of the last sourcesChanged.
    bool isConnected() const;
    // False while the server took the connection but has not answered it (not for a
    // server that is simply not there).
    bool isAnswering() const;
    QList<Source> sources() const; // in the server's order
    std::optional<QString> defaultSourceName() const;

signals:
    // On the main thread, when a source came, went or was renamed, or the server was lost,
    // found again or answered at last.
    void sourcesChanged();

private:
    struct Snapshot {
        bool answering = true;
        bool connected = false;
        QList<Source> sources;
        std::optional<QString> defaultSource;
    };
    struct Connection;

    void adopt(Snapshot snapshot);

    std::unique_ptr<Connection> connection_;
    Snapshot published_;
};
