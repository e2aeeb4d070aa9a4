/*
 * Keeps per-user settings in a QSettings INI file. It turns the text INI returns into strings,
 * booleans and integers with lenient parsing, and each setter writes, then syncs at once.
 */
#include "desktop/QSettingsDefaultsStore.h"

#include <QStandardPaths>
#include <QVariant>

QSettingsDefaultsStore::QSettingsDefaultsStore() : QSettingsDefaultsStore(standardFilePath()) {}

QSettingsDefaultsStore::QSettingsDefaultsStore(const QString& filePath) : settings_(filePath, QSettings::IniFormat) {}

QString QSettingsDefaultsStore::standardFilePath()
{
    // GenericConfigLocation is $XDG_CONFIG_HOME (or ~/.config).
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/Tandry/Tandry.conf");
}

std::optional<QString> QSettingsDefaultsStore::string(const QString& key) const
{
    const QVariant value = settings_.value(key);
    // A hand-edited list ("a, b") or other non-scalar reads as no string.
    if (!value.isValid() || !value.canConvert<QString>() || value.typeId() == QMetaType::QStringList)
        return std::nullopt;
    return value.toString();
}

bool QSettingsDefaultsStore::contains(const QString& key) const { return settings_.contains(key); }

bool QSettingsDefaultsStore::boolean(const QString& key) const
{
    const QVariant value = settings_.value(key);
    // A value that is already a bool is taken as is; values read from the file are text.
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // INI values come back as text. Accept the usual spellings of true and any non-zero
    // number; junk reads as false rather than as "non-empty, so true".
    const QString text = value.toString().trimmed().toLower();
    // For example, " Yes " and "2" give true, while "0.0", "no" and "on" give false.
    if (text == QLatin1String("true") || text == QLatin1String("yes"))
        return true;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    return isNumber && number != 0;
}

int64_t QSettingsDefaultsStore::integer(const QString& key) const
{
    const QVariant value = settings_.value(key);
    bool ok = false;
    // " 42 " gives 42 and "true" (as setBoolean writes it) gives 1. "3.5", "false" and a missing
    // key give 0.
    const qlonglong number = value.toString().trimmed().toLongLong(&ok);
    if (ok)
        return number;
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") ? 1 : 0;
}

void QSettingsDefaultsStore::setString(const QString& key, const std::optional<QString>& value)
{
    // An absent value removes the key, so contains then reports false.
    if (value)
        settings_.setValue(key, *value);
    else
        settings_.remove(key);
    // Syncing here keeps the file current and sets the status that lastWriteSucceeded reads.
    settings_.sync();
}

void QSettingsDefaultsStore::setBoolean(const QString& key, bool value)
{
    settings_.setValue(key, value);
    settings_.sync();
}

void QSettingsDefaultsStore::setInteger(const QString& key, int64_t value)
{
    settings_.setValue(key, qlonglong(value));
    settings_.sync();
}
