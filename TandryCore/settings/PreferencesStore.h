#pragma once

#include "settings/CaptureOptions.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class DefaultsStore;
class LoginItem;

// Every user setting. Loaded once at construction; each assignment notifies observers and
// then writes the value under its key, so a crash never loses a setting. Main thread only.
class PreferencesStore : public QObject {
    Q_OBJECT
public:
    // Keys of the settings file; they are part of the stored format.
    static constexpr const char* captureModeKey = "captureMode";
    static constexpr const char* micEnabledKey = "micEnabled";
    static constexpr const char* micDeviceIDKey = "micDeviceID";
    static constexpr const char* systemAudioEnabledKey = "systemAudioEnabled";
    static constexpr const char* cameraEnabledKey = "cameraEnabled";
    static constexpr const char* cameraDeviceIDKey = "cameraDeviceID";
    static constexpr const char* frameRateKey = "frameRate";
    static constexpr const char* resolutionKey = "resolution";
    static constexpr const char* codecKey = "codec";
    static constexpr const char* showCursorKey = "showCursor";
    static constexpr const char* countdownEnabledKey = "countdownEnabled";
    static constexpr const char* saveFolderPathKey = "saveFolderPath";
    static constexpr const char* globalHotKeyEnabledKey = "globalHotKeyEnabled";

    // `loginItem` may be null (no login-item facility): launch at login then reads false.
    explicit PreferencesStore(DefaultsStore& defaults, LoginItem* loginItem = nullptr, QObject* parent = nullptr);

    CaptureMode mode() const { return mode_; }
    bool micEnabled() const { return micEnabled_; }
    std::optional<QString> micDeviceID() const { return micDeviceID_; }
    bool systemAudioEnabled() const { return systemAudioEnabled_; }
    bool cameraEnabled() const { return cameraEnabled_; }
    std::optional<QString> cameraDeviceID() const { return cameraDeviceID_; }
    FrameRate frameRate() const { return frameRate_; }
    ResolutionCap resolution() const { return resolution_; }
    VideoCodec codec() const { return codec_; }
    bool showCursor() const { return showCursor_; }
    bool countdownEnabled() const { return countdownEnabled_; }
    QString saveFolder() const { return saveFolder_; } // absolute directory path
    bool globalHotKeyEnabled() const { return globalHotKeyEnabled_; }

    void setMode(CaptureMode value);
    void setMicEnabled(bool value);
    void setMicDeviceID(const std::optional<QString>& value);
    void setSystemAudioEnabled(bool value);
    void setCameraEnabled(bool value);
    void setCameraDeviceID(const std::optional<QString>& value);
    void setFrameRate(FrameRate value);
    void setResolution(ResolutionCap value);
    void setCodec(VideoCodec value);
    void setShowCursor(bool value);
    void setCountdownEnabled(bool value);
    void setSaveFolder(const QString& path);
    void setGlobalHotKeyEnabled(bool value);

    bool launchAtLoginEnabled() const;
    void setLaunchAtLoginEnabled(bool enabled);

    // The user's videos folder with "Tandry" appended. Not created here.
    static QString defaultSaveFolder();

    // Called with the new value after every assignment of globalHotKeyEnabled, even an
    // unchanged one. Not persisted.
    std::function<void(bool)> onHotKeySettingChanged;

signals:
    void changed();
    void modeChanged(CaptureMode value);
    void micEnabledChanged(bool value);
    void micDeviceIDChanged(const std::optional<QString>& value);
    void systemAudioEnabledChanged(bool value);
    void cameraEnabledChanged(bool value);
    void cameraDeviceIDChanged(const std::optional<QString>& value);
    void frameRateChanged(FrameRate value);
    void resolutionChanged(ResolutionCap value);
    void codecChanged(VideoCodec value);
    void showCursorChanged(bool value);
    void countdownEnabledChanged(bool value);
    void saveFolderChanged(const QString& path);
    void globalHotKeyEnabledChanged(bool value);

private:
    // Updates a field and notifies observers; the caller then persists the value.
    template <class T, class Signal>
    void assign(T& field, const T& value, Signal signal);
    bool readBoolean(const char* key, bool fallback) const;

    DefaultsStore& defaults_;
    LoginItem* loginItem_;

    CaptureMode mode_ = CaptureMode::display;
    bool micEnabled_ = true;
    std::optional<QString> micDeviceID_;
    bool systemAudioEnabled_ = true;
    bool cameraEnabled_ = false;
    std::optional<QString> cameraDeviceID_;
    FrameRate frameRate_ = FrameRate::fps60;
    ResolutionCap resolution_ = ResolutionCap::native;
    VideoCodec codec_ = VideoCodec::hevc;
    bool showCursor_ = true;
    bool countdownEnabled_ = true;
    QString saveFolder_;
    bool globalHotKeyEnabled_ = true;
};
