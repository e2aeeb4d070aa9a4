#pragma once

#include <QCameraDevice>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

// The cameras Qt Multimedia knows, one entry per camera.
//
// The back end lists a PipeWire camera that is there at launch twice (it takes it from
// its first scan and again from the announcement of the same device), and numbers the
// entries in the order it met them, so its own identifiers name a place in that list
// rather than a camera. A camera's identifier here is its name (for PipeWire, the node's
// description), which stays the same across launches and replugs; of the back end's
// entries of one name, the first is the one that opens.
//
// Process-wide, like the back end's own list. Main thread only.
class CameraList : public QObject {
    Q_OBJECT
public:
    static CameraList& instance();
    // Before the first instance(): the media back end is never to be touched in this
    // process (its first use would wait on a sound server that does not answer).
    static void holdOff();

    // Every entry of the back end, duplicates included, in its order.
    QList<QCameraDevice> entries() const;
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
    // After the back end's list changed.
    void changed();

private:
    CameraList();
    ~CameraList() override;
};
