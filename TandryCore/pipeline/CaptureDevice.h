#pragma once

#include <QHashFunctions>
#include <QString>

// A camera or microphone: the identifier the settings store (stable across launches) and
// the name people read.
struct CaptureDevice {
    QString id;
    QString name;

    friend bool operator==(const CaptureDevice&, const CaptureDevice&) = default;
};

inline size_t qHash(const CaptureDevice& device, size_t seed = 0) noexcept
{
    return qHashMulti(seed, device.id, device.name);
}
