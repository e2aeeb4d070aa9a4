#pragma once

#include "control/CameraBubblePresenter.h"
#include "control/RecordingChrome.h"
#include "control/RecordingEngineControl.h"
#include "control/Toast.h"
#include "control/ToastPresenter.h"
#include "pipeline/CaptureDevice.h"
#include "selection/SelectionResult.h"
#include "settings/CaptureOptions.h"

#include <QCoro/QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class CountdownWindow;
class DeviceCatalog;
class MovieInspector;
class Permissions;
class PreferencesStore;
class RecorderWindows;
class RecordingStarter;
class SelectionOverlayWindow;

// The recorder: its phase machine, every user command, the picker and the countdown. What
// is on screen while it records is its RecordingChrome's, the toasts are its
// ToastPresenter's and the camera bubble its CameraBubblePresenter's.
// Main thread only, except the engine stop that shutdown() waits for.
class RecorderController : public QObject {
    Q_OBJECT
public:
    class Phase {
    public:
        enum class Kind { idle, preparing, selecting, countdown, recording, paused, saving };

        constexpr Phase(Kind kind = Kind::idle) : kind_(kind) {}
        static constexpr Phase countdown(int secondsLeft) { return Phase(Kind::countdown, secondsLeft); }

        constexpr Kind kind() const { return kind_; }
        // The seconds left during a countdown; 0 otherwise.
        constexpr int secondsLeft() const { return secondsLeft_; }
        constexpr bool isCapturing() const { return kind_ == Kind::recording || kind_ == Kind::paused; }

        friend constexpr bool operator==(const Phase&, const Phase&) = default;

    private:
        constexpr Phase(Kind kind, int secondsLeft) : kind_(kind), secondsLeft_(secondsLeft) {}
        Kind kind_;
        int secondsLeft_ = 0;
    };

    struct Dependencies {
        Permissions& permissions;
        DeviceCatalog& devices;
        RecorderWindows& windows;
        RecordingStarter& starter;
        // Reads a saved file back for its toast; without it the toast shows the size only.
        MovieInspector* movies = nullptr;
        // One second of the countdown; resumes on the main thread.
        std::function<QCoro::Task<>()> countdownSecond = [] { return waitOneSecond(); };
        std::chrono::milliseconds timerInterval{500};
        std::chrono::milliseconds shutdownWait{3000};
    };

    static constexpr double errorToastSeconds = ToastPresenter::errorSeconds;
    static constexpr const char* microphoneOffMessage =
        "Microphone access is off, so this recording won't include your voice.";
    // The saved toast's line when the chosen microphone was not there, at the start or for
    // part of the recording, and the default one (\u201c%1\u201d) was recorded instead.
    static constexpr const char* microphoneStandInNote =
        "Recorded with \u201c%1\u201d: the microphone chosen in Options isn't connected.";
    // The saved toast's line when frames were dropped because the machine could not keep
    // up with the settings: how many, and those of H.264, 30 fps and a smaller resolution
    // that would lighten the load.
    static std::string droppedFramesNote(int64_t dropped, VideoCodec codec, FrameRate rate, ResolutionCap resolution);
    static constexpr const char* soundServerSilentMessage =
        "The sound server isn't answering, so Tandry can't list microphones or record sound.";
    // The name given for the default microphone when the sound server does not list it.
    static constexpr const char* defaultMicrophoneName = "System Default";

    // Forces the camera setting off (so no bubble at launch) and subscribes to the camera
    // settings and to device changes. The device lists stay empty until refreshDevices().
    RecorderController(PreferencesStore& prefs, Dependencies dependencies, QObject* parent = nullptr);
    ~RecorderController() override;

    Phase phase() const { return phase_; }
    // Recorded seconds, published once per whole second; kept after a recording ends.
    double elapsed() const { return elapsed_; }
    const QList<CaptureDevice>& microphones() const { return microphones_; }
    const QList<CaptureDevice>& cameras() const { return cameras_; }
    bool screenPermissionGranted() const { return screenPermissionGranted_; }
    PreferencesStore& prefs() const { return prefs_; }
    RecorderWindows& windows() const { return deps_.windows; }
    ToastModel& toastModel() { return toasts_.model(); }

    bool hasEngine() const { return engine_ != nullptr; }
    bool timerRunning() const { return chrome_.timerRunning(); }
    bool countdownCancelled() const { return countdownCancelled_; }

    // Installed by the status bar: run after a change of phase, after each published second,
    // and when a start is accepted (before anything else happens).
    std::function<void()> onPhaseChanged;
    std::function<void()> onTick;
    std::function<void()> onWillStart;

    // The status item's click and the hot key: start when idle, otherwise the natural next
    // step of the phase (cancel the picker or countdown, stop a recording).
    void primaryAction();
    void startFlow();
    void togglePause();
    void stop();
    void discard();
    // At quit. A running recording is stopped off the main thread while this thread waits
    // for it at most `shutdownWait` (a stop or discard under way is waited for the same
    // way, and a recording still starting is given up without a file); then the camera
    // bubble is hidden. Nothing else.
    void shutdown();
    void refreshDevices();
    void refreshPermission();
    void requestScreenPermission();
    void chooseSaveFolder();
    // Also the countdown's Escape: hides the countdown at once; the phase returns to idle
    // when the current second ends.
    void cancelCountdown();

    void presentToast(const ToastContent& content, double seconds);
    void dismissToast();
    // The saved toast for a recording rebuilt at launch, titled "Recording recovered".
    void showRecovered(const std::filesystem::path& file);

    static QCoro::Task<> waitOneSecond();

signals:
    void phaseChanged();
    void elapsedChanged();
    void microphonesChanged();
    void camerasChanged();
    void screenPermissionGrantedChanged();

private:
    void setPhase(Phase phase);
    void setElapsed(double seconds);
    void setScreenPermissionGranted(bool granted);

    QCoro::Task<> runFlow();
    // Notes, once per recording, that the chosen microphone is missing and the default
    // one stands in for it.
    void noteMicrophoneStandIn(const QList<CaptureDevice>& connected);
    // Says once, when it starts, that the sound server takes connections but never answers.
    void checkSoundServer();
    QCoro::Task<std::optional<SelectionResult>> select(CaptureMode mode);
    QCoro::Task<bool> runCountdown(QScreen* screen);
    QCoro::Task<> begin(SelectionResult selection, bool useMic);
    // Publishes the recorded time, on the chrome's timer.
    void readElapsed();

    QCoro::Task<> stopJob(std::shared_ptr<RecordingEngineControl> engine);
    QCoro::Task<> discardJob(std::shared_ptr<RecordingEngineControl> engine);
    void finish(const RecordingOutcome& outcome);

    PreferencesStore& prefs_;
    Dependencies deps_;

    Phase phase_;
    double elapsed_ = 0;
    QList<CaptureDevice> microphones_;
    QList<CaptureDevice> cameras_;
    bool screenPermissionGranted_ = false;

    std::shared_ptr<RecordingEngineControl> engine_;
    // The microphone the current recording was asked for (none: the default one, or no
    // microphone), and what its saved toast will say about it.
    std::optional<QString> recordingMicrophone_;
    std::optional<std::string> microphoneNote_;
    bool soundServerSilenceTold_ = false;
    // Tells an engine's late report of its own end from the current recording's.
    uint64_t recordingNumber_ = 0;
    std::unique_ptr<SelectionOverlayWindow> overlay_;
    std::unique_ptr<CountdownWindow> countdownWindow_;
    bool countdownCancelled_ = false;
    RecordingChrome chrome_;
    ToastPresenter toasts_;
    CameraBubblePresenter cameraBubble_;
};
