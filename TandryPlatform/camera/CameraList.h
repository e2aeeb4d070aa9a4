#pragma once

#include <QCameraDevice>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// The cameras Qt Multimedia knows, read on a thread of their own and handed to the main
// thread as a finished list, so the main thread never calls into the media back end's
// device listing. That listing opens every kind of device on its first use, sound
// included, and waits for ever on a sound server that takes the connection but never
// answers; the main thread then only has no cameras.
//
// One entry per camera: the back end lists a PipeWire camera that is there at launch
// twice (it takes it from its first scan and again from the announcement of the same
// device), and numbers the entries in the order it met them, so its own identifiers name
// a place in that list rather than a camera. A camera's identifier here is its name (for
// PipeWire, the node's description), which stays the same across launches; of the
// back end's entries of one name, the first is the one that opens.
//
// Process-wide, like the back end's own list. Main thread only.
class CameraList : public QObject {
    Q_OBJECT
public:
    // How long the first use waits for the first list before going on without cameras.
    static constexpr std::chrono::milliseconds firstListWait{1500};

    static CameraList& instance();

    // Whether a list has come from the back end at all.
    bool hasAnswered() const { return answered_; }

    // Every entry of the back end, duplicates included, in its order.
    const QList<QCameraDevice>& entries() const { return entries_; }
    // One per camera, in the back end's order.
    QList<QCameraDevice> cameras() const;
    std::optional<QCameraDevice> defaultCamera() const;

    // The stable identifier of the camera an entry belongs to.
    static QString idOf(const QCameraDevice& camera);
    // The back end's own identifier of an entry, which lasts only as long as the process.
    static QString entryIDOf(const QCameraDevice& camera);

    // The first entry of the camera `id` whose back-end identifier is not in `passOver`.
    std::optional<QCameraDevice> find(const QString& id, const QSet<QString>& passOver = {}) const;
    // The entry with the back end's identifier `entryID`, while it is listed.
    std::optional<QCameraDevice> entry(const QString& entryID) const;

signals:
    // On the main thread, after the lists above changed.
    void changed();

private:
    struct Reader;
    CameraList();
    ~CameraList() override;
    void adopt(const QList<QCameraDevice>& entries, const QCameraDevice& defaultEntry);

    std::shared_ptr<Reader> reader_;
    bool answered_ = false;
    QList<QCameraDevice> entries_;
    QCameraDevice default_;
};
