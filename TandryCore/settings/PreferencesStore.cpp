/*
 * Reads every setting from the DefaultsStore once, in the constructor, and keeps it in a field. A
 * missing or unrecognised stored value falls back to the default. Each setter goes through
 * `assign`, which updates the field and emits the setting's own signal and then `changed`, and
 * only afterwards writes the value under its key. Launch at login is not stored here; it goes to
 * and comes from the LoginItem on every call.
 */
#include "settings/PreferencesStore.h"

#include "settings/DefaultsStore.h"
#include "settings/LoginItem.h"

#include <QDir>
#include <QStandardPaths>

namespace {

// Builds from pointer and length because a string_view need not end in a null character.
QString toQString(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The stored text must equal a raw value exactly; e.g. "p720" gives ResolutionCap::p720, while
// "720p" or a missing key give `fallback`.
template <class Option>
Option stringOption(const DefaultsStore& defaults, const char* key, Option fallback)
{
    const auto stored = defaults.string(QString::fromLatin1(key));
    if (!stored)
        return fallback;
    const QByteArray utf8 = stored->toUtf8();
    return fromRawValue<Option>(std::string_view(utf8.constData(), size_t(utf8.size()))).value_or(fallback);
}

} // namespace

PreferencesStore::PreferencesStore(DefaultsStore& defaults, LoginItem* loginItem, QObject* parent)
    : QObject(parent), defaults_(defaults), loginItem_(loginItem)
{
    mode_ = stringOption(defaults_, captureModeKey, CaptureMode::display);
    // Goes through `readBoolean`, because a missing key would read as false and turn off settings
    // whose default is on.
    micEnabled_ = readBoolean(micEnabledKey, true);
    // Device ids stay nullopt when their key is missing.
    micDeviceID_ = defaults_.string(QString::fromLatin1(micDeviceIDKey));
    systemAudioEnabled_ = readBoolean(systemAudioEnabledKey, true);
    cameraEnabled_ = readBoolean(cameraEnabledKey, false);
    cameraDeviceID_ = defaults_.string(QString::fromLatin1(cameraDeviceIDKey));
    // Only an exact 30 selects 30 fps; 0 (absent), 24 or junk keep the 60 fps default.
    frameRate_ = defaults_.integer(QString::fromLatin1(frameRateKey)) == 30 ? FrameRate::fps30 : FrameRate::fps60;
    resolution_ = stringOption(defaults_, resolutionKey, ResolutionCap::native);
    codec_ = stringOption(defaults_, codecKey, VideoCodec::hevc);
    showCursor_ = readBoolean(showCursorKey, true);
    countdownEnabled_ = readBoolean(countdownEnabledKey, true);
    // An empty stored path counts as unset, so the default folder is used instead.
    const auto folder = defaults_.string(QString::fromLatin1(saveFolderPathKey));
    saveFolder_ = folder && !folder->isEmpty() ? *folder : defaultSaveFolder();
    globalHotKeyEnabled_ = readBoolean(globalHotKeyEnabledKey, true);
}

bool PreferencesStore::readBoolean(const char* key, bool fallback) const
{
    const QString k = QString::fromLatin1(key);
    // `contains` decides first, because `boolean` cannot tell a stored false from a missing key.
    return defaults_.contains(k) ? defaults_.boolean(k) : fallback;
}

template <class T, class Signal>
void PreferencesStore::assign(T& field, const T& value, Signal signal)
{
    field = value;
    // The field is set before either signal fires, so a slot reading the getter already sees the
    // new value. Both signals fire even when the value has not changed.
    emit(this->*signal)(value);
    emit changed();
}

void PreferencesStore::setMode(CaptureMode value)
{
    assign(mode_, value, &PreferencesStore::modeChanged);
    // Stored as its raw string, e.g. CaptureMode::area writes "area", which `stringOption` reads
    // back on the next start.
    defaults_.setString(QString::fromLatin1(captureModeKey), toQString(rawValue(value)));
}

void PreferencesStore::setMicEnabled(bool value)
{
    assign(micEnabled_, value, &PreferencesStore::micEnabledChanged);
    defaults_.setBoolean(QString::fromLatin1(micEnabledKey), value);
}

void PreferencesStore::setMicDeviceID(const std::optional<QString>& value)
{
    assign(micDeviceID_, value, &PreferencesStore::micDeviceIDChanged);
    defaults_.setString(QString::fromLatin1(micDeviceIDKey), value);
}

void PreferencesStore::setSystemAudioEnabled(bool value)
{
    assign(systemAudioEnabled_, value, &PreferencesStore::systemAudioEnabledChanged);
    defaults_.setBoolean(QString::fromLatin1(systemAudioEnabledKey), value);
}

void PreferencesStore::setCameraEnabled(bool value)
{
    assign(cameraEnabled_, value, &PreferencesStore::cameraEnabledChanged);
    defaults_.setBoolean(QString::fromLatin1(cameraEnabledKey), value);
}

void PreferencesStore::setCameraDeviceID(const std::optional<QString>& value)
{
    assign(cameraDeviceID_, value, &PreferencesStore::cameraDeviceIDChanged);
    defaults_.setString(QString::fromLatin1(cameraDeviceIDKey), value);
}

void PreferencesStore::setFrameRate(FrameRate value)
{
    assign(frameRate_, value, &PreferencesStore::frameRateChanged);
    // Stored as the integer 30 or 60; the constructor's test for exactly 30 reads either back
    // correctly.
    defaults_.setInteger(QString::fromLatin1(frameRateKey), rawValue(value));
}

void PreferencesStore::setResolution(ResolutionCap value)
{
    assign(resolution_, value, &PreferencesStore::resolutionChanged);
    defaults_.setString(QString::fromLatin1(resolutionKey), toQString(rawValue(value)));
}

void PreferencesStore::setCodec(VideoCodec value)
{
    assign(codec_, value, &PreferencesStore::codecChanged);
    defaults_.setString(QString::fromLatin1(codecKey), toQString(rawValue(value)));
}

void PreferencesStore::setShowCursor(bool value)
{
    assign(showCursor_, value, &PreferencesStore::showCursorChanged);
    defaults_.setBoolean(QString::fromLatin1(showCursorKey), value);
}

void PreferencesStore::setCountdownEnabled(bool value)
{
    assign(countdownEnabled_, value, &PreferencesStore::countdownEnabledChanged);
    defaults_.setBoolean(QString::fromLatin1(countdownEnabledKey), value);
}

void PreferencesStore::setSaveFolder(const QString& path)
{
    assign(saveFolder_, path, &PreferencesStore::saveFolderChanged);
    defaults_.setString(QString::fromLatin1(saveFolderPathKey), path);
}

void PreferencesStore::setGlobalHotKeyEnabled(bool value)
{
    assign(globalHotKeyEnabled_, value, &PreferencesStore::globalHotKeyEnabledChanged);
    defaults_.setBoolean(QString::fromLatin1(globalHotKeyEnabledKey), value);
    // Runs after the value is written, and also when it did not change.
    if (onHotKeySettingChanged)
        onHotKeySettingChanged(value);
}

bool PreferencesStore::launchAtLoginEnabled() const
{
    // A null login item reads as not enabled.
    return loginItem_ && loginItem_->isEnabled();
}

void PreferencesStore::setLaunchAtLoginEnabled(bool enabled)
{
    // No field or key holds this setting, and no setting-specific signal exists for it; the login
    // item is the only record.
    emit changed();
    if (loginItem_)
        loginItem_->setEnabled(enabled);
}

QString PreferencesStore::defaultSaveFolder()
{
    // When the platform has no movies folder, "Videos" under the home folder is used, e.g.
    // "/home/u" gives "/home/u/Videos/Tandry".
    QString movies = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (movies.isEmpty())
        movies = QDir::homePath() + QStringLiteral("/Videos");
    return QDir(movies).filePath(QStringLiteral("Tandry"));
}
