#pragma once

#include "settings/DefaultsStore.h"

#include <QSettings>

// The per-user defaults on an INI file, by default $XDG_CONFIG_HOME/Tandry/Tandry.conf.
// Synced after every write so a crash loses no setting. A missing, unreadable or corrupt
// file reads as empty; a file that cannot be written leaves the settings in memory only.
class QSettingsDefaultsStore final : public DefaultsStore {
public:
    QSettingsDefaultsStore();
    explicit QSettingsDefaultsStore(const QString& filePath);

    static QString standardFilePath();

    std::optional<QString> string(const QString& key) const override;
    bool contains(const QString& key) const override;
    bool boolean(const QString& key) const override;
    int64_t integer(const QString& key) const override;

    void setString(const QString& key, const std::optional<QString>& value) override;
    void setBoolean(const QString& key, bool value) override;
    void setInteger(const QString& key, int64_t value) override;

    // Whether the last sync reached the disk.
    bool lastWriteSucceeded() const { return settings_.status() == QSettings::NoError; }

private:
    QSettings settings_;
};
