#pragma once

#include "settings/CaptureOptions.h"

#include <memory>

class InstanceCommands;
class GlobalHotKeyManager;
class LoginItem;
class MediaProbeInspector;
class PreferencesStore;
class PulseSourceMonitor;
class QSettingsDefaultsStore;
class QtDesktopServices;
class RecorderController;
class RecordingStarter;
class RecorderCommands;
class RecorderWindows;
class StatusBarController;
class SystemDeviceCatalog;
class PlatformLoader;
struct Platform;

// The composition root: builds the program's four long-lived objects once, in order, over
// the desktop's services. Everything lives until the process exits. Needs the QApplication.
class TandryApplication {
public:
    // The platform `loader` chose (its window system already set up) is loaded here.
    explicit TandryApplication(const PlatformLoader& loader);
    ~TandryApplication();

    // Only the recorder's shutdown: the hot key stays, nothing is saved.
    void shutdown();
    // The session manager's save request (Qt's commitDataRequest): a checkpoint, or the
    // first step of logging out.
    void commitData();

    PreferencesStore& prefs() const { return *prefs_; }
    RecorderController& recorder() const { return *recorder_; }
    StatusBarController& statusBar() const { return *statusBar_; }
    GlobalHotKeyManager& hotKey() const { return *hotKey_; }
    Platform& platform() const { return *platform_; }

private:
    // The desktop's services the four objects stand on.
    std::unique_ptr<QSettingsDefaultsStore> defaults_;
    std::unique_ptr<LoginItem> loginItem_;
    std::unique_ptr<PulseSourceMonitor> soundSources_;
    std::unique_ptr<SystemDeviceCatalog> devices_;
    // Capture, access checks, the hot key's grab, the floating windows' support and the
    // camera, as the session needs them (PlatformLoader).
    std::unique_ptr<Platform> platform_;
    // Keeps the platform's floating-window support installed from before the first window
    // until after the last.
    class FloatingWindowsInstalled;
    std::unique_ptr<FloatingWindowsInstalled> floatingWindowsInstalled_;
    std::unique_ptr<QtDesktopServices> desktopServices_;
    std::unique_ptr<RecorderWindows> windows_;
    std::unique_ptr<MediaProbeInspector> movies_;

    std::unique_ptr<PreferencesStore> prefs_;
    // Starts engines with the settings, so it comes after them.
    std::unique_ptr<RecordingStarter> starter_;
    std::unique_ptr<RecorderController> recorder_;
    std::unique_ptr<StatusBarController> statusBar_;
    std::unique_ptr<GlobalHotKeyManager> hotKey_;
    // `tandry --toggle` from a shell or the desktop's own shortcut settings.
    std::unique_ptr<RecorderCommands> recorderCommands_;
    std::unique_ptr<InstanceCommands> commands_;
};
