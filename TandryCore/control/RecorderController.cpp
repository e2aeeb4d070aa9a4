/*
 * Drives one recording at a time, from the start command to the saved toast. A start runs as a
 * coroutine chain: runFlow checks permissions, then select() and runCountdown() may run, then
 * begin() hands the request to the RecordingStarter and keeps the engine it returns in engine_.
 * Stop, discard and an unexpected end all meet again in idle, through stopJob, discardJob or
 * finish. Every phase change goes through setPhase, which emits phaseChanged and runs the status
 * bar's hook. Each coroutine holds a QPointer to the controller and returns after a co_await when
 * it is gone, because the controller may be destroyed while a task is suspended.
 */
#include "control/RecorderController.h"

#include "control/Completion.h"
#include "control/RecorderWindows.h"
#include "control/RecordingStarter.h"
#include "pipeline/DeviceCatalog.h"
#include "pipeline/Permissions.h"
#include "settings/PreferencesStore.h"

#include <QCoro/QCoroTimer>

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>

// deps_ is declared before chrome_, toasts_ and cameraBubble_, so it is already moved in when they
// take its members; cameraBubble_ comes after toasts_ and receives it. The chrome's timer calls
// readElapsed.
RecorderController::RecorderController(PreferencesStore& prefs, Dependencies dependencies, QObject* parent)
    : QObject(parent), prefs_(prefs), deps_(std::move(dependencies)),
      chrome_(deps_.windows, *this, deps_.timerInterval, [this] { readElapsed(); }),
      toasts_(deps_.windows, deps_.permissions, deps_.movies),
      cameraBubble_(prefs_, deps_.permissions, deps_.windows, toasts_)
{
    // Assigned directly, not through the setter: no signal is emitted during construction.
    screenPermissionGranted_ = deps_.permissions.hasScreenRecording();

    // Queued, so a device change reaches refreshDevices as an event on this object's thread.
    connect(&deps_.devices, &DeviceCatalog::devicesChanged, this, &RecorderController::refreshDevices,
            Qt::QueuedConnection);
    // A sound server found silent while the program started is told once it runs.
    QMetaObject::invokeMethod(this, &RecorderController::checkSoundServer, Qt::QueuedConnection);
}

RecorderController::~RecorderController()
{
    // A pick in progress ends with nothing, so the waiting start job runs to its end.
    if (overlay_)
        overlay_->finish(std::nullopt);
}

// The default countdownSecond; a test can give Dependencies a quicker one.
QCoro::Task<> RecorderController::waitOneSecond()
{
    co_await QCoro::sleepFor(std::chrono::seconds(1));
}

// --- observable state ----------------------------------------------------------------------

void RecorderController::setPhase(Phase phase)
{
    // Phase equality also compares secondsLeft, so countdown(3) to countdown(2) counts as a change
    // and emits, while setting countdown(3) twice in a row emits once.
    if (phase == phase_)
        return;
    phase_ = phase;
    emit phaseChanged();
    if (onPhaseChanged)
        onPhaseChanged();
}

void RecorderController::setElapsed(double seconds)
{
    if (seconds == elapsed_)
        return;
    elapsed_ = seconds;
    emit elapsedChanged();
}

void RecorderController::setScreenPermissionGranted(bool granted)
{
    if (granted == screenPermissionGranted_)
        return;
    screenPermissionGranted_ = granted;
    emit screenPermissionGrantedChanged();
}

// --- commands ------------------------------------------------------------------------------

void RecorderController::primaryAction()
{
    // In preparing and saving the command does nothing, since the starter or the stop is already
    // under way.
    switch (phase_.kind()) {
    case Phase::Kind::idle:
        startFlow();
        break;
    case Phase::Kind::selecting:
        if (overlay_)
            overlay_->finish(std::nullopt);
        break;
    case Phase::Kind::countdown:
        cancelCountdown();
        break;
    case Phase::Kind::recording:
    case Phase::Kind::paused:
        stop();
        break;
    case Phase::Kind::preparing:
    case Phase::Kind::saving:
        break;
    }
}

void RecorderController::startFlow()
{
    // Unlike primaryAction, this does not cancel a picker or countdown; while capturing it stops,
    // otherwise it is ignored.
    if (phase_.kind() != Phase::Kind::idle) {
        if (phase_.isCapturing())
            stop();
        return;
    }
    if (onWillStart)
        onWillStart();
    dismissToast();
    setPhase(Phase::Kind::preparing);
    // The flow's task is not kept; it carries on by itself across its co_awaits.
    runFlow();
}

void RecorderController::togglePause()
{
    // Without an engine, or outside recording and paused, this does nothing.
    if (!engine_)
        return;
    if (phase_.kind() == Phase::Kind::recording) {
        engine_->pause();
        setPhase(Phase::Kind::paused);
    } else if (phase_.kind() == Phase::Kind::paused) {
        engine_->resume();
        setPhase(Phase::Kind::recording);
    }
}

void RecorderController::stop()
{
    if (!phase_.isCapturing() || !engine_)
        return;
    // Saving is set before the stop is awaited, so primaryAction ignores further clicks and
    // onUnexpectedStop's isCapturing test fails, leaving stopJob as the only path to finish.
    setPhase(Phase::Kind::saving);
    chrome_.tearDown();
    // The engine is passed by value, so the job keeps it alive whatever happens to engine_.
    stopJob(engine_);
}

void RecorderController::discard()
{
    if (!phase_.isCapturing() || !engine_)
        return;
    setPhase(Phase::Kind::saving);
    chrome_.tearDown();
    discardJob(engine_);
}

QCoro::Task<> RecorderController::stopJob(std::shared_ptr<RecordingEngineControl> engine)
{
    QPointer self(this);
    // The controller may be destroyed while the stop is awaited; finish is skipped then.
    RecordingOutcome outcome = co_await engine->stop();
    if (self)
        finish(outcome);
}

QCoro::Task<> RecorderController::discardJob(std::shared_ptr<RecordingEngineControl> engine)
{
    QPointer self(this);
    co_await engine->cancel();
    if (!self)
        co_return;
    // A discard shows no toast: engine_ is simply dropped and the phase returns to idle.
    engine_.reset();
    setPhase(Phase::Kind::idle);
}

void RecorderController::shutdown()
{
    // A stop or discard already under way is waited for, not run a second time: quitting
    // in the middle of saving must not cut the file short either. A recording still
    // starting is given up, so no unfinished file stays behind.
    std::shared_ptr<RecordingEngineControl> engine;
    bool keep = true;
    // During saving engine_ is still set, because stopJob and discardJob reset it only after their
    // await.
    if (phase_.isCapturing() || phase_.kind() == Phase::Kind::saving) {
        engine = engine_;
    } else if (phase_.kind() == Phase::Kind::preparing) {
        // May be null when the starter has no engine yet; then nothing is waited for.
        engine = deps_.starter.engineStarting();
        keep = false;
    }
    if (engine) {
        // The task's shared state outlives a wait that gives up, and so may the thread.
        std::packaged_task<void()> end([engine, keep] {
            if (keep)
                engine->stopAndWait();
            else
                engine->cancelAndWait();
        });
        std::future<void> ended = end.get_future();
        // The detached thread holds its own copy of the shared pointer, so the engine lives as
        // long as the stop runs, even after this controller is gone. wait_for returns after
        // shutdownWait (3000 ms by default) whether or not the stop finished.
        std::thread(std::move(end)).detach();
        ended.wait_for(deps_.shutdownWait);
    }
    cameraBubble_.hide();
}

void RecorderController::refreshDevices()
{
    const QList<CaptureDevice> microphones = deps_.devices.microphones();
    // Signals are emitted only for a list that actually changed.
    if (microphones != microphones_) {
        microphones_ = microphones;
        emit microphonesChanged();
    }
    const QList<CaptureDevice> cameras = deps_.devices.cameras();
    if (cameras != cameras_) {
        cameras_ = cameras;
        emit camerasChanged();
    }
    // The sound server follows a microphone unplugged during a recording to its default.
    if (phase_.isCapturing())
        noteMicrophoneStandIn(microphones_);
    // Runs on every device change, not only at start.
    checkSoundServer();
}

void RecorderController::checkSoundServer()
{
    const bool answers = deps_.devices.soundServerAnswers();
    // The flag is cleared as soon as the server answers, so silent, silent, answers, silent gives
    // two toasts.
    if (!answers && !soundServerSilenceTold_)
        toasts_.presentError(soundServerSilentMessage, std::nullopt);
    soundServerSilenceTold_ = !answers;
}

void RecorderController::refreshPermission() { setScreenPermissionGranted(deps_.permissions.hasScreenRecording()); }

void RecorderController::requestScreenPermission()
{
    // When the request is refused, the screen capture pane of the privacy settings is opened
    // instead.
    if (!deps_.permissions.requestScreenRecording())
        deps_.permissions.openPrivacySettings(QString::fromLatin1(Permissions::screenCapturePane));
    setScreenPermissionGranted(deps_.permissions.hasScreenRecording());
}

void RecorderController::chooseSaveFolder()
{
    // A cancelled chooser leaves the folder unchanged.
    if (const std::optional<QString> folder = deps_.windows.chooseFolder(prefs_.saveFolder()))
        prefs_.setSaveFolder(*folder);
}

void RecorderController::cancelCountdown()
{
    // The flag is set even when no countdown runs; runCountdown clears it at its start.
    countdownCancelled_ = true;
    if (countdownWindow_ && countdownWindow_->isVisible())
        countdownWindow_->hideNow();
}

// --- start flow ----------------------------------------------------------------------------

QCoro::Task<> RecorderController::runFlow()
{
    QPointer self(this);

    // Permission is read again on every start; a missing one is asked for once, and a second
    // refusal ends the flow in idle with a toast.
    setScreenPermissionGranted(deps_.permissions.hasScreenRecording());
    if (!screenPermissionGranted_) {
        deps_.permissions.requestScreenRecording();
        setScreenPermissionGranted(deps_.permissions.hasScreenRecording());
    }
    if (!screenPermissionGranted_) {
        setPhase(Phase::Kind::idle);
        toasts_.presentError(TandryError::screenPermissionDenied().message(), Permissions::screenCapturePane);
        co_return;
    }

    bool useMic = false;
    if (prefs_.micEnabled()) {
        // A refused microphone does not stop the start: the recording runs without sound, useMic
        // stays false, and a toast says so.
        useMic = co_await deps_.permissions.request(MediaType::audio);
        if (!self)
            co_return;
        if (!useMic)
            toasts_.presentError(microphoneOffMessage, Permissions::microphonePane);
    }
    std::optional<SelectionResult> selection;
    const QList<QScreen*> screens = deps_.windows.screens();
    // Display mode on a single screen needs no picker; every other case shows the overlay.
    if (prefs_.mode() == CaptureMode::display && screens.size() == 1) {
        selection = SelectionResult::display(screens.first());
    } else {
        setPhase(Phase::Kind::selecting);
        selection = co_await select(prefs_.mode());
        if (!self)
            co_return;
        if (!selection) {
            setPhase(Phase::Kind::idle);
            co_return;
        }
    }

    if (prefs_.countdownEnabled()) {
        const bool ranOut = co_await runCountdown(selection->screen());
        if (!self)
            co_return;
        // ranOut is false when the countdown was cancelled.
        if (!ranOut) {
            setPhase(Phase::Kind::idle);
            co_return;
        }
    }

    // Back to preparing, since the picker and countdown set their own phases.
    setPhase(Phase::Kind::preparing);
    co_await begin(*selection, useMic);
}

void RecorderController::noteMicrophoneStandIn(const QList<CaptureDevice>& connected)
{
    // Does nothing when the default microphone was asked for, or a note already exists for this
    // recording.
    if (!recordingMicrophone_ || microphoneNote_)
        return;
    const auto named = [&](const QString& id) {
        return std::find_if(connected.begin(), connected.end(), [&](const CaptureDevice& d) { return d.id == id; });
    };
    if (named(*recordingMicrophone_) != connected.end())
        return;
    // The sound server records its default source in place of a missing one.
    QString name = QString::fromLatin1(defaultMicrophoneName);
    if (const std::optional<QString> standIn = deps_.devices.defaultMicrophoneID())
        if (const auto found = named(*standIn); found != connected.end())
            name = found->name;
    // The found or fallback name replaces %1 in the note.
    microphoneNote_ = QString::fromUtf8(microphoneStandInNote).arg(name).toStdString();
}

QCoro::Task<std::optional<SelectionResult>> RecorderController::select(CaptureMode mode)
{
    QPointer self(this);
    Completion<std::optional<SelectionResult>> picked;
    // overlay_ is kept so primaryAction and the destructor can end the pick with nothing, which
    // resolves picked and resumes this task.
    overlay_ = deps_.windows.makeSelectionOverlay(mode);
    overlay_->begin(picked.resolver());
    std::optional<SelectionResult> result = co_await picked;
    // overlay_ is only touched while the controller still exists.
    if (self)
        overlay_.reset();
    co_return result;
}

QCoro::Task<bool> RecorderController::runCountdown(QScreen* screen)
{
    QPointer self(this);
    countdownCancelled_ = false;
    // The window is made once and reused by later countdowns.
    if (!countdownWindow_)
        countdownWindow_ = deps_.windows.makeCountdownWindow(*this);
    // The handler holds a QPointer, so an Escape after destruction does nothing.
    countdownWindow_->onEscapePressed = [self] {
        if (self)
            self->cancelCountdown();
    };
    setPhase(Phase::countdown(3));
    countdownWindow_->showOn(screen);

    // Counts 3, 2, 1, one countdownSecond each; a cancel is seen only when the current second
    // ends.
    for (int n = 3; n >= 1; --n) {
        setPhase(Phase::countdown(n));
        co_await deps_.countdownSecond();
        if (!self)
            co_return false;
        if (countdownCancelled_)
            break;
    }
    // It may already be hidden by cancelCountdown.
    if (countdownWindow_->isVisible())
        countdownWindow_->hideNow();
    co_return !countdownCancelled_;
}

QCoro::Task<> RecorderController::begin(SelectionResult selection, bool useMic)
{
    QPointer self(this);

    // The camera bubble's window, if visible, is included in the request so the recording can show
    // it.
    const RecordingStarter::Request request{selection, useMic, cameraBubble_.visibleWindowID()};

    // Each start gets a new number. If recording 4 is stopped and 5 starts, a late report from
    // engine 4 carries number 4 and is ignored.
    const uint64_t number = ++recordingNumber_;
    auto onUnexpectedStop = [self, number](const RecordingOutcome& outcome) {
        // Only the running recording's own engine may end it; a stop in progress finishes
        // through its own job.
        if (self && self->engine_ && self->recordingNumber_ == number && self->phase_.isCapturing())
            self->finish(outcome);
    };
    RecordingStarter::Result result = co_await deps_.starter.start(request, onUnexpectedStop);
    if (!self)
        co_return;

    if (const TandryError* error = std::get_if<TandryError>(&result)) {
        setPhase(Phase::Kind::idle);
        std::optional<std::string> pane;
        // Only a screen permission error points the toast at a settings pane.
        if (error->errorCase() == TandryError::Case::screenPermissionDenied)
            pane = Permissions::screenCapturePane;
        toasts_.presentError(error->message(), pane);
        co_return;
    }
    if (const std::string* description = std::get_if<std::string>(&result)) {
        setPhase(Phase::Kind::idle);
        toasts_.presentError(*description, std::nullopt);
        co_return;
    }

    engine_ = std::get<std::shared_ptr<RecordingEngineControl>>(result);
    // A chosen microphone that is not connected is no reason to refuse: the recording
    // takes the default one, as the panel shows, and the saved toast says so.
    recordingMicrophone_.reset();
    microphoneNote_.reset();
    if (useMic) {
        // An empty ID counts as the default microphone, so nothing is noted.
        if (const std::optional<QString> chosen = prefs_.micDeviceID(); chosen && !chosen->isEmpty())
            recordingMicrophone_ = chosen;
        // Checked once now against the connected list; refreshDevices checks again during the
        // recording.
        noteMicrophoneStandIn(deps_.devices.microphones());
    }
    // The reset to zero is not a published second: no tick.
    setElapsed(0);
    setPhase(Phase::Kind::recording);
    const SelectionResult::Area* area = selection.areaTarget();
    // Only an area selection passes its rectangle to the chrome.
    chrome_.show(selection.screen(), area ? std::optional(area->rect) : std::nullopt);
}

void RecorderController::readElapsed()
{
    if (!engine_)
        return;
    const double seconds = engine_->elapsedSeconds();
    // Published once per whole recorded second, so the views redraw once a second.
    if (std::trunc(seconds) != std::trunc(elapsed_)) {
        setElapsed(seconds);
        if (onTick)
            onTick();
    }
}

std::string RecorderController::droppedFramesNote(int64_t dropped, VideoCodec codec, FrameRate rate,
                                                  ResolutionCap resolution)
{
    // Example: 1 gives "1 frame was dropped", 5 gives "5 frames were dropped".
    std::string line = dropped == 1 ? std::string("1 frame was dropped")
                                    : std::to_string(dropped) + " frames were dropped";
    line += ": this computer couldn't keep up.";
    std::vector<std::string> helps;
    if (codec != VideoCodec::h264)
        helps.push_back("H.264");
    if (rate != FrameRate::fps30)
        helps.push_back("30 fps");
    if (resolution != ResolutionCap::p720)
        helps.push_back("a smaller resolution");
    if (helps.empty())
        return line;
    line += " Try ";
    // Joins the hints with commas and a final "or": three give "Try H.264, 30 fps or a smaller
    // resolution in Options."; all settings already light give the first sentence alone.
    for (std::size_t i = 0; i < helps.size(); ++i) {
        if (i > 0)
            line += i + 1 == helps.size() ? " or " : ", ";
        line += helps[i];
    }
    return line + " in Options.";
}

// --- finish and toasts ---------------------------------------------------------------------

void RecorderController::finish(const RecordingOutcome& outcome)
{
    // Reached from stopJob and from an engine's unexpected end.
    chrome_.tearDown();
    // Read before engine_ is reset, since the count comes from the engine.
    const int64_t dropped = engine_ ? engine_->droppedVideoFrames() : 0;
    engine_.reset();
    setPhase(Phase::Kind::idle);
    if (const auto* file = std::get_if<std::filesystem::path>(&outcome)) {
        // Taken out and cleared, so the next recording starts without this note.
        std::optional<std::string> note = std::exchange(microphoneNote_, std::nullopt);
        if (dropped > 0) {
            const std::string line = droppedFramesNote(dropped, prefs_.codec(), prefs_.frameRate(), prefs_.resolution());
            // The dropped-frames line follows the microphone note, separated by a space.
            note = note ? *note + " " + line : line;
        }
        toasts_.presentSaved(*file, false, std::move(note));
    } else
        toasts_.presentError(std::get<TandryError>(outcome).message(), std::nullopt);
}

void RecorderController::showRecovered(const std::filesystem::path& file)
{
    // The true flag marks the toast as a recovered recording.
    toasts_.presentSaved(file, true, std::nullopt);
}

void RecorderController::presentToast(const ToastContent& content, double seconds) { toasts_.present(content, seconds); }

void RecorderController::dismissToast() { toasts_.dismiss(); }
