#include "TandryApplication.h"

#include "AppRecorderWindows.h"
#include "InstanceCommands.h"
#include "LaunchRecovery.h"
#include "PlatformLoader.h"
#include "RecorderCommands.h"
#include "control/EngineRecordingStarter.h"
#include "control/RecorderController.h"
#include "desktop/QSettingsDefaultsStore.h"
#include "desktop/QtDesktopServices.h"
#include "desktop/SystemDeviceCatalog.h"
#include "desktop/XdgAutostartLoginItem.h"
#include "media/FFmpegRecordingBackend.h"
#include "media/MediaProbeInspector.h"
#include "pulse/PulseSourceMonitor.h"
#include "settings/GlobalHotKeyManager.h"
#include "settings/PreferencesStore.h"
#include "views/StatusBarController.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSessionManager>
#include <QSystemTrayIcon>

#include <cstdio>

// Installs a floating-window support and puts back the one before it when it goes.
class TandryApplication::FloatingWindowsInstalled {
public:
    explicit FloatingWindowsInstalled(FloatingWindowSupport* support) : previous_(FloatingWindowSupport::installed())
    {
        FloatingWindowSupport::install(support);
    }
    ~FloatingWindowsInstalled() { FloatingWindowSupport::install(previous_); }

private:
    FloatingWindowSupport* previous_;
};

TandryApplication::TandryApplication(const PlatformLoader& loader)
{
    defaults_ = std::make_unique<QSettingsDefaultsStore>();
    loginItem_ = std::make_unique<XdgAutostartLoginItem>(QCoreApplication::applicationFilePath());
    soundSources_ = std::make_unique<PulseSourceMonitor>();
    devices_ = std::make_unique<SystemDeviceCatalog>(*soundSources_);
    platform_ = loader.load(*defaults_, [sources = soundSources_.get()] { return sources->isConnected(); });
    floatingWindowsInstalled_ = std::make_unique<FloatingWindowsInstalled>(platform_->floatingWindows.get());
    desktopServices_ = std::make_unique<QtDesktopServices>();
    auto windows = std::make_unique<AppRecorderWindows>(*desktopServices_, *platform_);
    AppRecorderWindows* appWindows = windows.get();
    windows_ = std::move(windows);
    movies_ = std::make_unique<MediaProbeInspector>();

    prefs_ = std::make_unique<PreferencesStore>(*defaults_, loginItem_.get());
    starter_ = std::make_unique<EngineRecordingStarter>(*prefs_, FFmpegRecordingBackend::make(*platform_->capture),
                                                        QCoreApplication::applicationPid());
    RecorderController::Dependencies dependencies{*platform_->permissions, *devices_, *windows_, *starter_};
    dependencies.movies = movies_.get();
    recorder_ = std::make_unique<RecorderController>(*prefs_, std::move(dependencies));
    statusBar_ = std::make_unique<StatusBarController>(*recorder_, *prefs_, *desktopServices_,
                                                      std::move(platform_->clickMonitor));
    hotKey_ = std::make_unique<GlobalHotKeyManager>(*platform_->hotKeyGrabber, [recorder = recorder_.get()] {
        recorder->primaryAction();
    });

    appWindows->onNotice = [recorder = recorder_.get()](const std::string& message) {
        recorder->presentToast(ToastContent{ToastContent::Error{message, std::nullopt}},
                               RecorderController::errorToastSeconds);
    };
    desktopServices_->onFailure = appWindows->onNotice;
    recorderCommands_ = std::make_unique<RecorderCommands>(*recorder_, *prefs_);
    using Reply = InstanceCommands::Reply;
    commands_ = std::make_unique<InstanceCommands>(InstanceCommands::Handlers{
        {"toggle", [commands = recorderCommands_.get()](Reply reply) { commands->toggle(reply); }},
        {"record display", [commands = recorderCommands_.get()](Reply reply) { commands->record(CaptureMode::display, reply); }},
        {"record window", [commands = recorderCommands_.get()](Reply reply) { commands->record(CaptureMode::window, reply); }},
        {"record area", [commands = recorderCommands_.get()](Reply reply) { commands->record(CaptureMode::area, reply); }},
        {"stop", [commands = recorderCommands_.get()](Reply reply) { commands->stop(reply); }},
        {"open", [statusBar = statusBar_.get()](Reply reply) {
             if (!statusBar->isPanelVisible())
                 statusBar->openPanel();
             reply(InstanceCommands::Answer::ok());
         }},
    });
    commands_->listen();

    // Every toast also goes to the standard error, so a failure seen by nobody (a toast
    // shown while away, a session without a tray) is still on record.
    QObject::connect(&recorder_->toastModel(), &ToastModel::contentChanged, [model = &recorder_->toastModel()] {
        if (!model->content())
            return;
        if (const auto* error = std::get_if<ToastContent::Error>(&model->content()->kind))
            std::fprintf(stderr, "tandry: %s\n", error->message.c_str());
        else if (const auto* saved = std::get_if<ToastContent::Saved>(&model->content()->kind)) {
            std::fprintf(stderr, "tandry: %s %s\n", saved->recovered ? "recovered" : "saved", saved->url.c_str());
            if (saved->note)
                std::fprintf(stderr, "tandry: %s\n", saved->note->c_str());
        }
    });

    QObject::connect(qApp, &QGuiApplication::commitDataRequest, [this](QSessionManager&) { commitData(); });

    // The setting's value now, once; the handler only sees later assignments.
    hotKey_->setEnabled(prefs_->globalHotKeyEnabled());
    prefs_->onHotKeySettingChanged = [hotKey = hotKey_.get()](bool enabled) { hotKey->setEnabled(enabled); };

    LaunchRecovery::start(*prefs_, *recorder_);

    // No tray to hold the item: the panel as a window is the way in. A tray that comes later
    // takes the item by itself, and the panel opens from it again.
    statusBar_->isTrayHostPresent = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    if (!platform_->capabilities.hasTray)
        statusBar_->openPanelWindow();
}

TandryApplication::~TandryApplication() = default;

void TandryApplication::shutdown() { recorder_->shutdown(); }

// A save request is not the end: a checkpoint comes back to a program that goes on, and
// logging out ends the process afterwards (a quit or SIGTERM), which saves the recording.
// Stopping here would finish the file while the HUD still shows it running.
void TandryApplication::commitData() {}
