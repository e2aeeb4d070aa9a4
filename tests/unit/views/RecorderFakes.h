/*
 * Sets up a real RecorderController and its preferences against fakes. The tests set the fakes'
 * public fields to choose the answers and read their counters to see what was called. Recorder
 * owns all of it and builds the settings store, then the preferences, then the controller, each
 * from the one before. Starter makes a fresh Engine on every start and keeps the latest in its
 * engine field. Tests reach the running recording's counters and elapsed time through that field.
 */
#pragma once

// A real RecorderController over a scratch settings file, with small fakes for the desktop
// it would otherwise drive: screen access that the test grants or withdraws, device lists
// the test sets, windows that do nothing, and a starter whose engine the test controls.
// Shared by the panel and status bar tests (offscreen and on the private desktop).

#include "control/RecorderController.h"
#include "control/RecorderWindows.h"
#include "control/RecordingStarter.h"
#include "desktop/QSettingsDefaultsStore.h"
#include "pipeline/DeviceCatalog.h"
#include "pipeline/Permissions.h"
#include "settings/LoginItem.h"
#include "settings/PreferencesStore.h"
#include "views/DesktopServices.h"

#include <QCoro/QCoroTimer>

#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

namespace fakes {

class Permissions final : public ::Permissions {
public:
    bool hasScreenRecording() override { return screenGranted; }
    // Each request is counted and sets the grant to screenGrantedOnRequest. With the defaults
    // (true, then false), a request therefore withdraws a grant the test started with.
    bool requestScreenRecording() override
    {
        ++screenRequests;
        screenGranted = screenGrantedOnRequest;
        return screenGranted;
    }
    AuthorizationStatus authorizationStatus(MediaType) override { return AuthorizationStatus::authorized; }
    void openPrivacySettings(const QString& anchor) override { openedPanes.push_back(anchor); }
    bool canOpenPrivacySettings(const QString&) override { return true; }
    std::string privacySettingsHint(const QString&) override { return {}; }

    bool screenGranted = true;
    bool screenGrantedOnRequest = false;
    int screenRequests = 0;
    QStringList openedPanes;

protected:
    QCoro::Task<bool> askUser(MediaType) override { co_return true; }
};

class Devices final : public DeviceCatalog {
public:
    QList<CaptureDevice> microphones() const override { return mics; }
    QList<CaptureDevice> cameras() const override { return cams; }
    std::optional<QString> defaultMicrophoneID() const override { return std::nullopt; }
    std::optional<QString> defaultCameraID() const override { return std::nullopt; }

    QList<CaptureDevice> mics;
    QList<CaptureDevice> cams;
};

class Windows final : public RecorderWindows {
public:
    // Countdown is the only fake window that tracks being shown. The other windows ignore their
    // calls and report themselves hidden.
    struct Countdown final : CountdownWindow {
        void showOn(QScreen*) override { visible = true; }
        void hideNow() override { visible = false; }
        bool isVisible() const override { return visible; }
        bool visible = false;
    };
    struct Hud final : HudWindow {
        void showOn(QScreen*) override {}
        void hide(bool) override {}
        bool isVisible() const override { return false; }
    };
    struct Toast final : ToastWindow {
        void present() override {}
        void hide(bool) override {}
        bool containsPointer() const override { return false; }
    };
    struct Frame final : AreaFrame {
        void show() override {}
    };
    struct Bubble final : CameraBubbleWindow {
        void show(const std::optional<QString>&) override {}
        void hide() override {}
        bool isVisible() const override { return false; }
        uint32_t windowID() const override { return 0; }
    };
    struct Overlay final : SelectionOverlayWindow {
        void begin(std::function<void(std::optional<SelectionResult>)> done) override { completion = std::move(done); }
        // std::exchange empties the slot before the callback runs. So only the first finish after
        // a begin reaches it, and a finish with nothing pending, or a later one, does nothing.
        void finish(std::optional<SelectionResult> result) override
        {
            if (auto done = std::exchange(completion, nullptr))
                done(std::move(result));
        }
        std::function<void(std::optional<SelectionResult>)> completion;
    };

    // Reports exactly one screen, the primary one.
    QList<QScreen*> screens() const override { return {QGuiApplication::primaryScreen()}; }
    std::unique_ptr<CountdownWindow> makeCountdownWindow(RecorderController&) override { return std::make_unique<Countdown>(); }
    std::unique_ptr<HudWindow> makeHud(RecorderController&) override { return std::make_unique<Hud>(); }
    std::unique_ptr<ToastWindow> makeToast(ToastModel&) override { return std::make_unique<Toast>(); }
    std::unique_ptr<AreaFrame> makeAreaFrame(const QRectF&) override { return std::make_unique<Frame>(); }
    std::unique_ptr<CameraBubbleWindow> makeCameraBubble() override { return std::make_unique<Bubble>(); }
    std::unique_ptr<SelectionOverlayWindow> makeSelectionOverlay(CaptureMode) override { return std::make_unique<Overlay>(); }
    // Records every starting folder so tests can check where the dialog opened. It returns
    // chosenFolder as set, which is empty unless the test fills it.
    std::optional<QString> chooseFolder(const QString& start) override
    {
        folderDialogStarts.push_back(start);
        return chosenFolder;
    }
    WindowPick windowPick() const override { return pick; }

    WindowPick pick = WindowPick::ownPicker;
    QStringList folderDialogStarts;
    std::optional<QString> chosenFolder;
};

// Stands still until the test says how far it got; stops and cancels at once.
class Engine final : public RecordingEngineControl {
public:
    void pause() override { ++pauses; }
    void resume() override { ++resumes; }
    double elapsedSeconds() override { return elapsed; }
    QCoro::Task<RecordingOutcome> stop() override
    {
        ++stops;
        // With a positive delay the stop stays suspended for that long, which keeps the controller
        // in its saving phase where a test can observe it.
        if (stopDelay.count() > 0)
            co_await QCoro::sleepFor(stopDelay);
        co_return RecordingOutcome(std::filesystem::path("/nonexistent/Tandry test.mp4"));
    }
    QCoro::Task<void> cancel() override { co_return; }
    // The blocking stop returns the same fixed path as the awaited one but never counts or waits.
    RecordingOutcome stopAndWait() override { return std::filesystem::path("/nonexistent/Tandry test.mp4"); }
    void cancelAndWait() override {}

    double elapsed = 0;
    // How long saving takes.
    std::chrono::milliseconds stopDelay{0};
    int pauses = 0;
    int resumes = 0;
    int stops = 0;
};

class Starter final : public RecordingStarter {
public:
    // The completion callback is dropped and never called. Replacing engine releases only this
    // copy of the previous engine; anything else holding its shared_ptr keeps it alive.
    QCoro::Task<Result> start(Request, std::function<void(RecordingOutcome)>) override
    {
        ++starts;
        engine = std::make_shared<Engine>();
        // The delay is copied at start, so changing starter.stopDelay afterwards leaves the
        // running engine alone. To change it mid-recording, a test sets engine->stopDelay
        // directly.
        engine->stopDelay = stopDelay;
        co_return Result(std::shared_ptr<RecordingEngineControl>(engine));
    }
    int starts = 0;
    std::chrono::milliseconds stopDelay{0};
    std::shared_ptr<Engine> engine;
};

class LoginItem final : public ::LoginItem {
public:
    bool isEnabled() const override { return enabled; }
    // A refusing item ends up off whatever is asked: with refuses true, setEnabled(true) leaves
    // enabled false.
    void setEnabled(bool on) override { enabled = on && !refuses; }
    bool enabled = false;
    bool refuses = false;
};

class Desktop final : public DesktopServices {
public:
    // Only openings are recorded; the other two calls do nothing.
    void openWithDefaultApplication(const std::filesystem::path& file) override { opened.push_back(file); }
    void showInFileManager(const std::filesystem::path&) override {}
    void copyFileToClipboard(const std::filesystem::path&) override {}
    std::vector<std::filesystem::path> opened;
};

// Everything a panel or status bar needs, over a settings file of its own. Start quickly:
// no countdown, no microphone prompt, display mode on one screen (no picker).
struct Recorder {
    // Order matters here. The store must exist before the preferences take a reference to it, and
    // the preferences are written before the controller is built, so it starts from these values.
    Recorder()
    {
        defaults = std::make_unique<QSettingsDefaultsStore>(settingsPath());
        prefs = std::make_unique<PreferencesStore>(*defaults, &loginItem);
        prefs->setSaveFolder(dir.filePath("Movies/Tandry"));
        prefs->setCountdownEnabled(false);
        prefs->setMicEnabled(false);
        RecorderController::Dependencies dependencies{permissions, devices, windows, starter};
        // Published seconds arrive quickly.
        dependencies.timerInterval = std::chrono::milliseconds(20);
        recorder = std::make_unique<RecorderController>(*prefs, std::move(dependencies));
    }

    QString settingsPath() const { return dir.filePath("Tandry.conf"); }
    // What is on disk now, read by a separate reader.
    QVariant stored(const char* key) const { return QSettings(settingsPath(), QSettings::IniFormat).value(key); }
    // Uses contains rather than value, so a key stored with an empty value still counts as stored.
    bool isStored(const char* key) const { return QSettings(settingsPath(), QSettings::IniFormat).contains(key); }

    // Starts a recording and waits until it is capturing; false if it never did.
    template <class Pump>
    bool startRecording(Pump pump)
    {
        recorder->startFlow();
        // startFlow may return before capturing begins. pump is therefore handed a check on the
        // phase, and its answer is returned.
        return pump([this] { return recorder->phase().kind() == RecorderController::Phase::Kind::recording; });
    }

    // Members are destroyed in reverse order. The controller goes first, then the preferences and
    // store, then the fakes they used, and finally the directory holding the settings file.
    QTemporaryDir dir;
    Permissions permissions;
    Devices devices;
    Windows windows;
    Starter starter;
    LoginItem loginItem;
    Desktop desktop;
    std::unique_ptr<QSettingsDefaultsStore> defaults;
    std::unique_ptr<PreferencesStore> prefs;
    std::unique_ptr<RecorderController> recorder;
};

} // namespace fakes
