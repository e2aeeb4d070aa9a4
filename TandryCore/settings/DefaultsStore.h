#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// A persistent per-user key-value store with typed reads. Reads never fail: a missing or
// unreadable value reads as nothing, false or 0, and callers apply their own defaults.
class DefaultsStore {
public:
    virtual ~DefaultsStore() = default;

    virtual std::optional<QString> string(const QString& key) const = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual bool boolean(const QString& key) const = 0;
    virtual int64_t integer(const QString& key) const = 0;

    // A write is on disk when the call returns; a failed write is not reported (the
    // in-memory setting stays as assigned).
    virtual void setString(const QString& key, const std::optional<QString>& value) = 0; // nothing removes the key
    virtual void setBoolean(const QString& key, bool value) = 0;
    virtual void setInteger(const QString& key, int64_t value) = 0;
};
