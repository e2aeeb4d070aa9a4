// The recorder's phase machine, driven precisely through fake windows, a fake engine and
// fake permissions; the settings are the real store over a scratch file.

#include "support/TestSupport.h"
#include "control/RecorderController.h"
#include "control/RecorderWindows.h"
#include "control/MovieInspector.h"
#include "control/RecordingStarter.h"
#include "desktop/QSettingsDefaultsStore.h"
#include "pipeline/DeviceCatalog.h"
#include "pipeline/Permissions.h"
#include "settings/PreferencesStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using Phase = RecorderController::Phase;
using Kind = Phase::Kind;

// The fixture calls this before it creates any store or recorder, so an application object is in
// place for queued signals and timers.
QCoreApplication& app() { return testApplication<QCoreApplication>(); }

// Five passes, so that work posted by a handler in one pass, such as a queued signal that posts
// another event, also runs. A single pass would leave chains of queued steps half done.
void processEvents()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Readable phase names for logs and assertion messages. A countdown includes its seconds, so
// countdown(3) and countdown(2) compare as different strings.
std::string name(Phase phase)
{
    switch (phase.kind()) {
    case Kind::idle: return "idle";
    case Kind::preparing: return "preparing";
    case Kind::selecting: return "selecting";
    case Kind::countdown: return "countdown(" + std::to_string(phase.secondsLeft()) + ")";
    case Kind::recording: return "recording";
    case Kind::paused: return "paused";
    case Kind::saving: return "saving";
    }
    return "?";
}

// A point where a fake's job waits until the test lets it go on. release() resumes whoever
// waits now; open() also lets every later wait through. Jobs await wait(), a handle:
// QCoro copies an awaitable given to co_await by name.
class Gate {
public:
    // The awaitable. It is ready at once when the gate is open; otherwise the coroutine is queued
    // until release or open.
    struct Waiter {
        Gate* gate;
        bool await_ready() const noexcept { return gate->open_; }
        // Keeps the handle; the job stays suspended until this gate resumes it.
        void await_suspend(std::coroutine_handle<> waiter) { gate->waiters_.push_back(waiter); }
        void await_resume() const noexcept {}
    };
    Waiter wait() { return Waiter{this}; }

    void release()
    {
        // Takes the list first, so a resumed job that waits at this gate again goes into the new
        // list and is not resumed in the same call.
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto waiter : waiters)
            waiter.resume();
    }
    void open()
    {
        // Set before releasing, so a job that reaches the gate again during the release passes
        // straight through.
        open_ = true;
        release();
    }
    // Lets a test confirm that a job is held here, for example a pending camera permission
    // question.
    bool hasWaiters() const { return !waiters_.empty(); }

private:
    bool open_ = false;
    std::vector<std::coroutine_handle<>> waiters_;
};

using Log = std::vector<std::string>;

// Logs pause, resume, stop and cancel into the shared log. stop and cancel suspend at their own
// gates, so a test decides when those jobs end. The blocking variants used at shutdown wait on a
// mutex and condition variable that another thread can release.
class FakeEngine final : public RecordingEngineControl {
public:
    explicit FakeEngine(Log& log) : log_(log) {}

    void pause() override { log_.push_back("engine.pause"); }
    int64_t droppedVideoFrames() override { return dropped; }
    void resume() override { log_.push_back("engine.resume"); }
    double elapsedSeconds() override
    {
        // Counted so the timer tests can wait until the recorder has polled the engine a given
        // number of times.
        ++reads;
        return elapsed;
    }
    QCoro::Task<RecordingOutcome> stop() override
    {
        log_.push_back("engine.stop");
        co_await stopGate.wait();
        // A copy: QCoro moves from an lvalue given to co_return.
        co_return RecordingOutcome(stopOutcome);
    }
    QCoro::Task<void> cancel() override
    {
        log_.push_back("engine.cancel");
        co_await cancelGate.wait();
    }
    // Blocks the calling thread until finishBlockingStops. The two counters show whether a
    // shutdown entered the stop and whether the stop has returned.
    RecordingOutcome stopAndWait() override
    {
        ++blockingStops;
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wakeups and a release that came before the wait began.
        blockingStopReleased_.wait(lock, [this] { return blockingStopFinishes; });
        ++blockingStopsReturned;
        return stopOutcome;
    }
    // Returns at once and is only counted.
    void cancelAndWait() override { ++blockingCancels; }
    // Sets the flag under the lock and notifies after leaving it. It can be called from any
    // thread, as finishBlockingStopsLater does.
    void finishBlockingStops()
    {
        {
            std::lock_guard lock(mutex_);
            blockingStopFinishes = true;
        }
        blockingStopReleased_.notify_all();
    }

    double elapsed = 0;
    int reads = 0;
    Gate stopGate;
    Gate cancelGate;
    // What stop returns. By default this is a path the saved toast is expected to show; tests
    // replace it with an error to make the stop fail.
    RecordingOutcome stopOutcome = std::filesystem::path("/nonexistent/Tandry test.mp4");
    int64_t dropped = 0;
    bool blockingStopFinishes = false; // guarded by mutex_
    // Atomic because the shutdown tests read these on the main thread while another thread may be
    // inside stopAndWait or finishing it.
    std::atomic<int> blockingStops = 0;
    std::atomic<int> blockingStopsReturned = 0;
    std::atomic<int> blockingCancels = 0;

private:
    Log& log_;
    std::mutex mutex_;
    std::condition_variable blockingStopReleased_;
};

// Logs and records every request and keeps the recorder's unexpected-stop callback so a test can
// fire it. Each start is held at the gate. While it is held, starting exposes the new engine,
// which engineStarting hands to a shutdown.
class FakeStarter final : public RecordingStarter {
public:
    explicit FakeStarter(Log& log) : log_(log) {}

    QCoro::Task<Result> start(Request request, std::function<void(RecordingOutcome)> onUnexpectedStop) override
    {
        log_.push_back("starter.start");
        requests.push_back(request);
        this->onUnexpectedStop = std::move(onUnexpectedStop);
        // Made before the wait, so engineStarting has an engine to report while the start is held.
        starting = std::make_shared<FakeEngine>(log_);
        co_await gate.wait();
        // Cleared as soon as the gate lets the start go on, whatever the result.
        auto engine = std::exchange(starting, nullptr);
        // error is checked before serviceError. On either one, the new engine is dropped and
        // lastEngine keeps the previous recording's engine.
        if (error)
            co_return *error;
        if (serviceError)
            co_return Result(*serviceError);
        lastEngine = engine;
        co_return Result(lastEngine);
    }
    std::shared_ptr<RecordingEngineControl> engineStarting() const override { return starting; }

    Gate gate;
    std::optional<TandryError> error;
    // The capture service's own description of a failure.
    std::optional<std::string> serviceError;
    std::vector<Request> requests;
    std::function<void(RecordingOutcome)> onUnexpectedStop;
    std::shared_ptr<FakeEngine> lastEngine;
    std::shared_ptr<FakeEngine> starting; // while a start waits at the gate

private:
    Log& log_;
};

// Answers at once with what the test sets, and notes the times pictures were asked for.
class FakeMovies final : public MovieInspector {
public:
    // Returns seconds whatever the path; nullopt acts as a file whose duration cannot be read.
    QCoro::Task<std::optional<double>> duration(std::filesystem::path) override { co_return seconds; }
    QCoro::Task<std::optional<QImage>> frameImage(std::filesystem::path, double at) override
    {
        // The time is recorded before answering, so a test can check where a picture was asked for
        // even when none is returned.
        pictureTimes.push_back(at);
        co_return picture;
    }

    std::optional<double> seconds;
    std::optional<QImage> picture;
    std::vector<double> pictureTimes;
};

class FakePermissions final : public Permissions {
public:
    explicit FakePermissions(Log& log) : log_(log) {}

    bool hasScreenRecording() override { return screenGranted; }
    // A request sets the granted state to screenGrantedOnRequest, so a refused request stays
    // refused until a test changes that flag.
    bool requestScreenRecording() override
    {
        log_.push_back("permissions.requestScreen");
        screenGranted = screenGrantedOnRequest;
        return screenGranted;
    }
    AuthorizationStatus authorizationStatus(MediaType type) override
    {
        // video maps to the camera status, and any other media type to the microphone status.
        return type == MediaType::video ? camera : microphone;
    }
    void openPrivacySettings(const QString& anchor) override
    {
        log_.push_back("settings:" + anchor.toStdString());
    }
    // Panes listed in panesWithoutSettings report no settings page; privacySettingsHint gives the
    // text the toast is then expected to carry instead.
    bool canOpenPrivacySettings(const QString& anchor) override { return !panesWithoutSettings.contains(anchor); }
    std::string privacySettingsHint(const QString& anchor) override { return "Look in " + anchor.toStdString() + "."; }

    QStringList panesWithoutSettings;
    bool screenGranted = true;
    bool screenGrantedOnRequest = false;
    AuthorizationStatus camera = AuthorizationStatus::authorized;
    AuthorizationStatus microphone = AuthorizationStatus::authorized;
    bool answer = true;
    Gate askGate;

protected:
    QCoro::Task<bool> askUser(MediaType) override
    {
        // Logged before the gate, so a test can see that the question began while its answer is
        // still held.
        log_.push_back("permissions.ask");
        co_await askGate.wait();
        co_return answer;
    }

private:
    Log& log_;
};

class FakeDevices final : public DeviceCatalog {
public:
    explicit FakeDevices(Log& log) : log_(log) {}

    QList<CaptureDevice> microphones() const override
    {
        // Each listing is logged, so a test sees when and in what order the recorder refreshes the
        // two lists.
        log_.push_back("devices.microphones");
        return mics;
    }
    QList<CaptureDevice> cameras() const override
    {
        log_.push_back("devices.cameras");
        return cams;
    }
    std::optional<QString> defaultMicrophoneID() const override { return defaultMic; }
    // Always no default camera.
    std::optional<QString> defaultCameraID() const override { return std::nullopt; }
    bool soundServerAnswers() const override { return soundServer; }
    // Emits devicesChanged as the catalog does when devices come and go. The tests expect the
    // recorder to react only in a later event-loop pass.
    void announce() { emit devicesChanged(); }

    bool soundServer = true;
    std::optional<QString> defaultMic;
    QList<CaptureDevice> mics;
    QList<CaptureDevice> cams;

private:
    Log& log_;
};

// Every fake window writes what is done to it into the shared log.
class FakeWindows final : public RecorderWindows {
public:
    explicit FakeWindows(Log& log) : log_(log) {}

    struct Countdown final : CountdownWindow {
        explicit Countdown(Log& log) : log(log) {}
        void showOn(QScreen*) override
        {
            visible = true;
            log.push_back("countdown.show");
        }
        void hideNow() override
        {
            visible = false;
            log.push_back("countdown.hide");
        }
        bool isVisible() const override { return visible; }
        Log& log;
        bool visible = false;
    };
    struct Hud final : HudWindow {
        explicit Hud(Log& log) : log(log) {}
        void showOn(QScreen*) override
        {
            visible = true;
            log.push_back("hud.show");
        }
        // The argument is ignored; only visibility and the log entry matter here.
        void hide(bool) override
        {
            visible = false;
            log.push_back("hud.hide");
        }
        bool isVisible() const override { return visible; }
        Log& log;
        bool visible = false;
    };
    struct Toast final : ToastWindow {
        explicit Toast(Log& log) : log(log) {}
        void present() override
        {
            visible = true;
            log.push_back("toast.present");
        }
        void hide(bool) override
        {
            // Logs only a real dismissal, so "toast.hide" counts toasts that were actually hidden;
            // the reuse test expects exactly one.
            if (visible)
                log.push_back("toast.hide");
            visible = false;
        }
        bool containsPointer() const override { return pointerInside; }
        Log& log;
        bool visible = false;
        bool pointerInside = false;
    };
    struct Frame final : AreaFrame {
        explicit Frame(Log& log) : log(log) {}
        // The frame has no hide method; the log sees its destruction as area.close.
        ~Frame() override { log.push_back("area.close"); }
        void show() override { log.push_back("area.show"); }
        Log& log;
    };
    struct Bubble final : CameraBubbleWindow {
        explicit Bubble(Log& log) : log(log) {}
        void show(const std::optional<QString>& id) override
        {
            visible = true;
            log.push_back("bubble.show:" + id.value_or("default").toStdString());
        }
        void hide() override
        {
            visible = false;
            log.push_back("bubble.hide");
        }
        bool isVisible() const override { return visible; }
        // A fixed ID, which the area test expects to reappear as the start request's
        // includedWindow.
        uint32_t windowID() const override { return 0x2a00007; }
        Log& log;
        bool visible = false;
    };
    struct Overlay final : SelectionOverlayWindow {
        Overlay(Log& log, FakeWindows& owner) : log(log), owner(owner) {}
        // Clears the owner's pointer when this picker is destroyed, so a test can see that it was
        // released after one use.
        ~Overlay() override
        {
            if (owner.overlay == this)
                owner.overlay = nullptr;
        }
        void begin(std::function<void(std::optional<SelectionResult>)> done) override
        {
            log.push_back("overlay.begin");
            completion = std::move(done);
        }
        void finish(std::optional<SelectionResult> result) override
        {
            log.push_back(result ? "overlay.finish(pick)" : "overlay.finish(none)");
            // exchange clears the completion first, so a second finish, or one made from inside
            // the callback, does not call it again.
            if (auto done = std::exchange(completion, nullptr))
                done(std::move(result));
        }
        Log& log;
        FakeWindows& owner;
        std::function<void(std::optional<SelectionResult>)> completion;
    };

    // Null entries: the tests vary only how many screens there are, and the windows here ignore
    // which screen they are shown on.
    QList<QScreen*> screens() const override { return QList<QScreen*>(screenCount, nullptr); }
    std::unique_ptr<CountdownWindow> makeCountdownWindow(RecorderController&) override
    {
        auto window = std::make_unique<Countdown>(log_);
        // The recorder owns the window; this raw pointer stays valid only while that window lives.
        countdown = window.get();
        return window;
    }
    std::unique_ptr<HudWindow> makeHud(RecorderController&) override
    {
        auto window = std::make_unique<Hud>(log_);
        hud = window.get();
        return window;
    }
    std::unique_ptr<ToastWindow> makeToast(ToastModel&) override
    {
        auto window = std::make_unique<Toast>(log_);
        toast = window.get();
        return window;
    }
    std::unique_ptr<AreaFrame> makeAreaFrame(const QRectF& area) override
    {
        // Records the area so a test can compare it with the one that was picked.
        frameArea = area;
        return std::make_unique<Frame>(log_);
    }
    std::unique_ptr<CameraBubbleWindow> makeCameraBubble() override
    {
        // Counted so a test can check that one bubble is made and then reused.
        ++bubblesMade;
        auto window = std::make_unique<Bubble>(log_);
        bubble = window.get();
        return window;
    }
    std::unique_ptr<SelectionOverlayWindow> makeSelectionOverlay(CaptureMode mode) override
    {
        overlayMode = mode;
        auto window = std::make_unique<Overlay>(log_, *this);
        overlay = window.get();
        return window;
    }
    std::optional<QString> chooseFolder(const QString& start) override
    {
        folderDialogStart = start;
        // nullopt acts as a cancelled dialog.
        return chosenFolder;
    }

    int screenCount = 1;
    Countdown* countdown = nullptr;
    Hud* hud = nullptr;
    Toast* toast = nullptr;
    Bubble* bubble = nullptr;
    Overlay* overlay = nullptr;
    int bubblesMade = 0;
    std::optional<CaptureMode> overlayMode;
    QRectF frameArea;
    QString folderDialogStart;
    std::optional<QString> chosenFolder;

private:
    Log& log_;
};

// The area every area recording picks; it is compared with what reaches makeAreaFrame.
const QRectF pickedArea(100, 120, 640, 360);

class RecorderControllerTest : public ::testing::Test {
protected:
    // Each test gets a new settings file in its own temp dir. With the microphone off, no
    // countdown and area mode, startFlow goes straight to the picker without asking about the
    // microphone.
    RecorderControllerTest()
    {
        app();
        defaults = std::make_unique<QSettingsDefaultsStore>(dir.filePath("Tandry.conf"));
        prefs = std::make_unique<PreferencesStore>(*defaults);
        prefs->setMicEnabled(false);
        prefs->setCountdownEnabled(false);
        prefs->setMode(CaptureMode::area);
    }

    ~RecorderControllerTest() override
    {
        // Let every suspended job run to its end, so none outlives the test.
        recorder.reset();
        starter.gate.open();
        permissions.askGate.open();
        countdownSecond.open();
        // The gates are opened rather than released, so a job that reaches one of them later
        // during processEvents also passes.
        for (FakeEngine* engine : engines()) {
            engine->stopGate.open();
            engine->cancelGate.open();
            engine->finishBlockingStops();
        }
        processEvents();
    }

    // Raw pointers to every engine started so far, for the teardown loop.
    std::vector<FakeEngine*> engines() const
    {
        std::vector<FakeEngine*> all;
        for (const auto& engine : startedEngines)
            all.push_back(engine.get());
        return all;
    }

    // Builds a new recorder over the same fakes and settings and replaces any earlier one. Callers
    // that rebuild in a loop reset windows.overlay themselves.
    RecorderController& make(std::chrono::milliseconds shutdownWait = std::chrono::milliseconds(3000))
    {
        RecorderController::Dependencies deps{permissions, devices, windows, starter};
        deps.movies = &movies;
        // Each countdown second waits at countdownSecond, so a test steps the countdown with
        // release instead of waiting in real time.
        deps.countdownSecond = [this]() -> QCoro::Task<> { return waitSecond(); };
        // A 5 ms timer lets the elapsed-time tests see several polls quickly.
        deps.timerInterval = std::chrono::milliseconds(5);
        deps.shutdownWait = shutdownWait;
        recorder = std::make_unique<RecorderController>(*prefs, deps);
        // Phase changes go into the same log as the window and engine effects, which lets the
        // phase table check their relative order.
        recorder->onPhaseChanged = [this] { log.push_back("phase:" + name(recorder->phase())); };
        recorder->onWillStart = [this] { log.push_back("onWillStart"); };
        recorder->onTick = [this] { ++ticks; };
        return *recorder;
    }

    QCoro::Task<> waitSecond() { co_await countdownSecond.wait(); }

    // Brings a new recorder into `target` the way a user would, then clears the log.
    void driveTo(Phase target)
    {
        make();
        switch (target.kind()) {
        case Kind::idle:
            break;
        // Display mode with one screen skips the picker, so the flow stops in preparing while the
        // start waits at the closed starter gate.
        case Kind::preparing:
            prefs->setMode(CaptureMode::display);
            recorder->startFlow();
            break;
        case Kind::selecting:
            recorder->startFlow();
            break;
        // The countdown waits at the closed countdownSecond gate, so it stays at its first value,
        // 3.
        case Kind::countdown:
            prefs->setMode(CaptureMode::display);
            prefs->setCountdownEnabled(true);
            recorder->startFlow();
            break;
        case Kind::recording:
        case Kind::paused:
        case Kind::saving:
            startRecordingOfArea();
            if (target.kind() == Kind::paused)
                recorder->togglePause();
            if (target.kind() == Kind::saving)
                recorder->stop();
            break;
        }
        processEvents();
        // Compared as names, so a countdown holding a different number of seconds also fails.
        ASSERT_EQ(name(recorder->phase()), name(target));
        log.clear();
    }

    void startRecordingOfArea()
    {
        // Opened first, so the start that follows the picker completes without the test releasing
        // it.
        starter.gate.open();
        recorder->startFlow();
        processEvents();
        ASSERT_NE(windows.overlay, nullptr);
        // Completes the picker as a user choosing pickedArea.
        windows.overlay->finish(SelectionResult::area(nullptr, pickedArea));
        processEvents();
        ASSERT_EQ(recorder->phase(), Phase(Kind::recording));
        // Remembered so engine() and the teardown can reach this recording's engine.
        startedEngines.push_back(starter.lastEngine);
    }

    // The engine of the latest recording started through startRecordingOfArea. At least one
    // recording must have been started.
    FakeEngine& engine() { return *startedEngines.back(); }

    QTemporaryDir dir;
    std::unique_ptr<QSettingsDefaultsStore> defaults;
    std::unique_ptr<PreferencesStore> prefs;
    Log log;
    FakePermissions permissions{log};
    FakeDevices devices{log};
    FakeWindows windows{log};
    FakeStarter starter{log};
    FakeMovies movies;
    Gate countdownSecond;
    std::vector<std::shared_ptr<FakeEngine>> startedEngines;
    std::unique_ptr<RecorderController> recorder;
    int ticks = 0;
};

// --- the phase machine as a table ------------------------------------------------------

enum class Command { primaryAction, startFlow, togglePause, stop, discard };

struct Row {
    Phase from;
    Command command;
    Phase to;
    Log effects; // in order: callbacks, windows, engine
};

std::string name(Command command)
{
    switch (command) {
    case Command::primaryAction: return "primaryAction";
    case Command::startFlow: return "startFlow";
    case Command::togglePause: return "togglePause";
    case Command::stop: return "stop";
    case Command::discard: return "discard";
    }
    return "?";
}

// A start from idle in area mode: the callback, then preparing, then selecting with the picker
// opened.
const Log startAccepted{"onWillStart", "phase:preparing", "phase:selecting", "overlay.begin"};
// Stopping or discarding moves to saving, hides the HUD and closes the area frame before the
// engine job begins; the two lists differ only in that last step.
const Log stopped{"phase:saving", "hud.hide", "area.close", "engine.stop"};
const Log discarded{"phase:saving", "hud.hide", "area.close", "engine.cancel"};
// A countdown with 3 seconds left, as driveTo leaves it.
const Phase countdown3 = Phase::countdown(3);

// Every command from every phase. A row with no effects means the command is ignored in that
// phase; for example, a second startFlow while preparing starts nothing. While recording or
// paused, startFlow and primaryAction stop the recording.
const Row phaseTable[] = {
    {Kind::idle, Command::primaryAction, Kind::selecting, startAccepted},
    {Kind::idle, Command::startFlow, Kind::selecting, startAccepted},
    {Kind::idle, Command::togglePause, Kind::idle, {}},
    {Kind::idle, Command::stop, Kind::idle, {}},
    {Kind::idle, Command::discard, Kind::idle, {}},

    {Kind::preparing, Command::primaryAction, Kind::preparing, {}},
    {Kind::preparing, Command::startFlow, Kind::preparing, {}},
    {Kind::preparing, Command::togglePause, Kind::preparing, {}},
    {Kind::preparing, Command::stop, Kind::preparing, {}},
    {Kind::preparing, Command::discard, Kind::preparing, {}},

    {Kind::selecting, Command::primaryAction, Kind::idle, {"overlay.finish(none)", "phase:idle"}},
    {Kind::selecting, Command::startFlow, Kind::selecting, {}},
    {Kind::selecting, Command::togglePause, Kind::selecting, {}},
    {Kind::selecting, Command::stop, Kind::selecting, {}},
    {Kind::selecting, Command::discard, Kind::selecting, {}},

    // The countdown hides at once; the phase follows when the current second ends.
    {countdown3, Command::primaryAction, countdown3, {"countdown.hide"}},
    {countdown3, Command::startFlow, countdown3, {}},
    {countdown3, Command::togglePause, countdown3, {}},
    {countdown3, Command::stop, countdown3, {}},
    {countdown3, Command::discard, countdown3, {}},

    {Kind::recording, Command::primaryAction, Kind::saving, stopped},
    {Kind::recording, Command::startFlow, Kind::saving, stopped},
    {Kind::recording, Command::togglePause, Kind::paused, {"engine.pause", "phase:paused"}},
    {Kind::recording, Command::stop, Kind::saving, stopped},
    {Kind::recording, Command::discard, Kind::saving, discarded},

    {Kind::paused, Command::primaryAction, Kind::saving, stopped},
    {Kind::paused, Command::startFlow, Kind::saving, stopped},
    {Kind::paused, Command::togglePause, Kind::recording, {"engine.resume", "phase:recording"}},
    {Kind::paused, Command::stop, Kind::saving, stopped},
    {Kind::paused, Command::discard, Kind::saving, discarded},

    {Kind::saving, Command::primaryAction, Kind::saving, {}},
    {Kind::saving, Command::startFlow, Kind::saving, {}},
    {Kind::saving, Command::togglePause, Kind::saving, {}},
    {Kind::saving, Command::stop, Kind::saving, {}},
    {Kind::saving, Command::discard, Kind::saving, {}},
};

class PhaseTable : public RecorderControllerTest, public ::testing::WithParamInterface<Row> {};

TEST_P(PhaseTable, CommandLeadsToPhaseWithItsEffects)
{
    const Row& row = GetParam();
    driveTo(row.from);
    // Taken before the command, because after a stop the phase is already saving.
    const bool wasCapturing = recorder->phase().isCapturing();

    switch (row.command) {
    case Command::primaryAction: recorder->primaryAction(); break;
    case Command::startFlow: recorder->startFlow(); break;
    case Command::togglePause: recorder->togglePause(); break;
    case Command::stop: recorder->stop(); break;
    case Command::discard: recorder->discard(); break;
    }
    processEvents();

    EXPECT_EQ(name(recorder->phase()), name(row.to));
    EXPECT_EQ(log, row.effects);
    // The elapsed-time timer runs exactly while a recording is capturing.
    EXPECT_EQ(recorder->timerRunning(), recorder->phase().isCapturing());
    if (wasCapturing) {
        EXPECT_TRUE(recorder->hasEngine()) << "the engine stays until its job ends";
    }
}

// Test names are built from the row. The parentheses of countdown(3) are removed because gtest
// parameter names may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(RecorderController, PhaseTable, ::testing::ValuesIn(phaseTable),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string from = name(info.param.from);
                             std::erase_if(from, [](char c) { return c == '(' || c == ')'; });
                             return from + "_" + name(info.param.command);
                         });

// --- how the jobs end ------------------------------------------------------------------

TEST_F(RecorderControllerTest, StopEndsInSavedToastAndDiscardInSilence)
{
    driveTo(Kind::recording);
    recorder->stop();
    // Releasing the gate resumes the stop job right here, so the phase is checked without running
    // the event loop.
    engine().stopGate.release();
    EXPECT_EQ(recorder->phase(), Phase(Kind::idle));
    EXPECT_FALSE(recorder->hasEngine());
    ASSERT_TRUE(recorder->toastModel().content());
    const auto* saved = std::get_if<ToastContent::Saved>(&recorder->toastModel().content()->kind);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->url, std::filesystem::path("/nonexistent/Tandry test.mp4"));
    EXPECT_TRUE(windows.toast->visible);

    log.clear();
    FakeWindows::Hud* hud = windows.hud;
    // Cleared so that the check in startRecordingOfArea passes only for a newly made picker.
    windows.overlay = nullptr;
    startRecordingOfArea();
    EXPECT_EQ(windows.hud, hud) << "the HUD window is reused";
    EXPECT_EQ(std::count(log.begin(), log.end(), "toast.hide"), 1) << "a new start dismisses the toast";
    recorder->discard();
    engine().cancelGate.release();
    EXPECT_EQ(recorder->phase(), Phase(Kind::idle));
    EXPECT_FALSE(recorder->hasEngine());
    EXPECT_FALSE(windows.toast->visible) << "no toast after a discard";
}

// The saved toast shows the file's own duration, and its picture comes from half a second
// in, or from the middle of a shorter recording; an unreadable file shows 0 s and no picture.
TEST_F(RecorderControllerTest, SavedToastShowsDurationAndPictureOfTheFile)
{
    struct Case {
        std::optional<double> duration;
        bool pictureAvailable;
        double shownDuration;
        double pictureTime;
    };
    // A 3.2 s file takes its picture at 0.5 s. A 0.4 s file is shorter than that, so its picture
    // comes from the middle, 0.4 / 2 = 0.2 s. An unreadable duration shows 0 and asks for the
    // picture at 0.
    for (const Case& c : {Case{3.2, true, 3.2, 0.5}, Case{0.4, true, 0.4, 0.2}, Case{std::nullopt, false, 0, 0}}) {
        driveTo(Kind::recording);
        movies.seconds = c.duration;
        movies.picture = c.pictureAvailable ? std::optional<QImage>(QImage(32, 20, QImage::Format_RGB32)) : std::nullopt;
        movies.pictureTimes.clear();
        // An earlier thumbnail is put in place first, so an old picture left showing when the new
        // file has none is caught.
        recorder->toastModel().setThumbnail(QImage(8, 8, QImage::Format_RGB32)); // an earlier recording's
        recorder->stop();
        engine().stopGate.release();
        // The duration and picture arrive through coroutines, so events are pumped until the
        // picture has been asked for.
        ASSERT_TRUE(pumpUntil([&] { return !movies.pictureTimes.empty(); }));
        ASSERT_TRUE(recorder->toastModel().content());
        const auto* saved = std::get_if<ToastContent::Saved>(&recorder->toastModel().content()->kind);
        ASSERT_NE(saved, nullptr);
        EXPECT_DOUBLE_EQ(saved->duration, c.shownDuration);
        EXPECT_DOUBLE_EQ(movies.pictureTimes.front(), c.pictureTime);
        ASSERT_EQ(recorder->toastModel().thumbnail().has_value(), c.pictureAvailable)
            << "the earlier recording's picture must never show";
        if (c.pictureAvailable) {
            EXPECT_EQ(recorder->toastModel().thumbnail()->size(), QSize(32, 20));
        }
    }
}

TEST_F(RecorderControllerTest, FailedStopShowsTheErrorWithoutSettingsPane)
{
    driveTo(Kind::paused);
    // The stop now yields a write error. The expected toast puts a fixed sentence before its text
    // and offers no settings pane.
    engine().stopOutcome = TandryError::writeFailed("Disk full.");
    recorder->stop();
    engine().stopGate.release();
    EXPECT_EQ(recorder->phase(), Phase(Kind::idle));
    ASSERT_TRUE(recorder->toastModel().content());
    EXPECT_EQ(recorder->toastModel().content()->kind,
              ToastContent::Kind(ToastContent::Error{"Saving the recording failed. Disk full.", std::nullopt}));
}

TEST_F(RecorderControllerTest, CountdownRunsThreeSecondsThenStartsOrCancelsWithinTheSecond)
{
    prefs->setMode(CaptureMode::display);
    prefs->setCountdownEnabled(true);
    make();
    std::vector<std::string> phases;
    recorder->onPhaseChanged = [&] { phases.push_back(name(recorder->phase())); };

    recorder->startFlow();
    // Two released seconds take the countdown from 3 to 1, and no start is requested before the
    // third.
    countdownSecond.release();
    countdownSecond.release();
    EXPECT_EQ(recorder->phase(), Phase::countdown(1));
    EXPECT_TRUE(starter.requests.empty());
    countdownSecond.release();
    processEvents();
    // preparing comes back after countdown(1) while the start waits at the starter gate, and the
    // countdown window is hidden by then.
    EXPECT_EQ(phases, (std::vector<std::string>{"preparing", "countdown(3)", "countdown(2)", "countdown(1)", "preparing"}));
    EXPECT_FALSE(windows.countdown->visible);
    ASSERT_EQ(starter.requests.size(), 1u);

    // Escape in the second run: hidden at once, idle when the second ends, nothing started.
    starter.gate.release();
    startedEngines.push_back(starter.lastEngine);
    // Stops the first recording so the second run begins from idle.
    recorder->stop();
    engine().stopGate.release();
    ASSERT_EQ(recorder->phase(), Phase(Kind::idle));
    recorder->startFlow();
    ASSERT_EQ(recorder->phase(), Phase::countdown(3));
    ASSERT_TRUE(windows.countdown->visible) << "the window is reused and shown again";
    windows.countdown->onEscapePressed();
    EXPECT_FALSE(windows.countdown->visible);
    // The phase holds until the pending second ends, then goes to idle with no second start
    // request.
    EXPECT_EQ(recorder->phase(), Phase::countdown(3));
    countdownSecond.release();
    EXPECT_EQ(recorder->phase(), Phase(Kind::idle));
    EXPECT_EQ(starter.requests.size(), 1u);
}

TEST_F(RecorderControllerTest, PickerIsSkippedOnlyForOneDisplayInDisplayMode)
{
    struct Case {
        CaptureMode mode;
        int screens;
        bool picker;
    };
    // Only display mode with a single screen goes straight to preparing. With two screens, or in
    // window or area mode, the picker opens in the chosen mode.
    for (const Case c : {Case{CaptureMode::display, 1, false}, Case{CaptureMode::display, 2, true},
                         Case{CaptureMode::window, 1, true}, Case{CaptureMode::area, 1, true}}) {
        prefs->setMode(c.mode);
        windows.screenCount = c.screens;
        // Reset so each case sees only its own picker.
        windows.overlay = nullptr;
        make();
        recorder->startFlow();
        processEvents();
        EXPECT_EQ(windows.overlay != nullptr, c.picker) << int(c.mode) << " with " << c.screens;
        EXPECT_EQ(recorder->phase(), Phase(c.picker ? Kind::selecting : Kind::preparing));
        if (c.picker) {
            EXPECT_EQ(windows.overlayMode, c.mode);
            windows.overlay->finish(std::nullopt);
            processEvents();
            EXPECT_EQ(recorder->phase(), Phase(Kind::idle));
            EXPECT_EQ(windows.overlay, nullptr) << "the picker is made for one use";
        }
        recorder.reset();
        starter.gate.release(); // ends the pending start of the display case
    }
    // Only the display case with one screen got as far as a start request; every picker case was
    // cancelled first.
    EXPECT_EQ(starter.requests.size(), 1u);
}

TEST_F(RecorderControllerTest, AreaRecordingGetsFrameHudAndTheBubbleWindow)
{
    make();
    // Switched on after make, because the recorder turns the camera off at launch.
    prefs->setCameraEnabled(true);
    processEvents();
    ASSERT_TRUE(windows.bubble && windows.bubble->visible);
    startRecordingOfArea();
    EXPECT_EQ(windows.frameArea, pickedArea);
    EXPECT_TRUE(windows.hud->visible);
    EXPECT_TRUE(recorder->timerRunning());
    ASSERT_EQ(starter.requests.size(), 1u);
    // The request includes the bubble's window ID, the same value the bubble reports.
    EXPECT_EQ(starter.requests[0].includedWindow, std::optional<uint32_t>(0x2a00007));
    // The microphone is still off from the fixture's setup.
    EXPECT_FALSE(starter.requests[0].useMic);
}

TEST_F(RecorderControllerTest, ScreenAccessRefusedEndsInIdleWithSettingsToast)
{
    permissions.screenGranted = false;
    make();
    recorder->startFlow();
    processEvents();
    EXPECT_EQ(recorder->phase(), Phase(Kind::idle));
    // The recorder asks for access before it gives up.
    EXPECT_NE(std::find(log.begin(), log.end(), "permissions.requestScreen"), log.end());
    EXPECT_FALSE(recorder->screenPermissionGranted());
    ASSERT_TRUE(recorder->toastModel().content());
    // The toast names the screen-capture settings pane.
    EXPECT_EQ(recorder->toastModel().content()->kind,
              ToastContent::Kind(ToastContent::Error{TandryError::screenPermissionDenied().message(),
                                                     "Privacy_ScreenCapture"}));
    EXPECT_EQ(windows.overlay, nullptr);

    // Granted on request: the flow goes on.
    permissions.screenGrantedOnRequest = true;
    // With access now granted on request, the same flow reaches the picker.
    recorder->startFlow();
    processEvents();
    EXPECT_EQ(recorder->phase(), Phase(Kind::selecting));
    EXPECT_TRUE(recorder->screenPermissionGranted());
}

// A desktop with no settings page for the pane: no button that would open nothing, and the
// message says where to look instead.
TEST_F(RecorderControllerTest, PermissionToastOffersSettingsOnlyWhereTheDesktopHasThem)
{
    permissions.panesWithoutSettings = {"Privacy_ScreenCapture", "Privacy_Microphone"};
    permissions.screenGranted = false;
    make();
    recorder->startFlow();
    processEvents();
    ASSERT_TRUE(recorder->toastModel().content());
    EXPECT_EQ(recorder->toastModel().content()->kind,
              ToastContent::Kind(ToastContent::Error{
                  // With no settings page, the pane becomes nullopt and the hint is added to the
                  // message after a space.
                  TandryError::screenPermissionDenied().message() + " Look in Privacy_ScreenCapture.", std::nullopt}));

    permissions.screenGranted = true;
    // The same rule holds for the microphone's message.
    prefs->setMicEnabled(true);
    permissions.microphone = AuthorizationStatus::denied;
    recorder->startFlow();
    processEvents();
    ASSERT_TRUE(recorder->toastModel().content());
    EXPECT_EQ(recorder->toastModel().content()->kind,
              ToastContent::Kind(ToastContent::Error{
                  std::string(RecorderController::microphoneOffMessage) + " Look in Privacy_Microphone.", std::nullopt}));
}

TEST_F(RecorderControllerTest, MicrophoneRefusedWarnsAndRecordsWithoutIt)
{
    prefs->setMicEnabled(true);
    // notDetermined makes the recorder ask, and the question is held at askGate.
    permissions.microphone = AuthorizationStatus::notDetermined;
    permissions.answer = false;
    make();
    recorder->startFlow();
    EXPECT_EQ(recorder->phase(), Phase(Kind::preparing)) << "waits for the answer";
    permissions.askGate.release();
    processEvents();
    ASSERT_TRUE(recorder->toastModel().content());
    EXPECT_EQ(recorder->toastModel().content()->kind,
              ToastContent::Kind(ToastContent::Error{RecorderController::microphoneOffMessage, "Privacy_Microphone"}));
    EXPECT_TRUE(prefs->micEnabled()) << "the setting stays on";
    startRecordingOfArea();
    // The recording still starts, but without the microphone.
    EXPECT_FALSE(starter.requests.back().useMic);
}

// A chosen microphone that is unplugged, before or during the recording: the recording
// goes on with the default one (the one the panel shows), the saved toast names it, and
// the choice stays stored for when the microphone comes back.
TEST_F(RecorderControllerTest, AnUnpluggedMicrophoneRecordsWithTheDefaultAndTheSavedToastNamesIt)
{
    struct Case {
        const char* name;
        bool micOn;
        std::optional<QString> chosen;
        bool unplugDuringRecording;
        std::optional<std::string> note;
    };
    const CaptureDevice usb{"alsa_input.usb", "USB Microphone"};
    const CaptureDevice builtIn{"alsa_input.pci", "Built-in Audio"};
    // The note names the default microphone by its display name, in curly quotes.
    const std::string standIn =
        "Recorded with \u201cBuilt-in Audio\u201d: the microphone chosen in Options isn't connected.";
    // A note appears only when the microphone is on and the chosen device is missing at start or
    // goes missing during the recording. A default choice, even with another device unplugged, and
    // a microphone that is off never get one.
    for (const Case& c : {Case{"the default", true, std::nullopt, false, std::nullopt},
                          Case{"a connected one", true, usb.id, false, std::nullopt},
                          Case{"an unplugged one", true, QString("alsa_input.gone"), false, standIn},
                          Case{"one unplugged while recording", true, usb.id, true, standIn},
                          Case{"the default, another one unplugged while recording", true, std::nullopt, true, std::nullopt},
                          Case{"an unplugged one, microphone off", false, QString("alsa_input.gone"), false, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        prefs->setMicEnabled(c.micOn);
        prefs->setMicDeviceID(c.chosen);
        devices.mics = {usb, builtIn};
        devices.defaultMic = builtIn.id;
        // Reset so startRecordingOfArea finds this case's picker.
        windows.overlay = nullptr;
        starter.requests.clear();
        make();
        startRecordingOfArea();
        ASSERT_EQ(starter.requests.size(), 1u);
        EXPECT_EQ(starter.requests[0].useMic, c.micOn);
        if (c.unplugDuringRecording) {
            // The new list leaves out the USB microphone, and the announcement brings it to the
            // recorder.
            devices.mics = {builtIn};
            devices.announce();
            processEvents();
        }
        recorder->stop();
        engine().stopGate.release();
        processEvents();
        ASSERT_TRUE(recorder->toastModel().content());
        const auto* saved = std::get_if<ToastContent::Saved>(&recorder->toastModel().content()->kind);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->note, c.note);
        EXPECT_EQ(prefs->micDeviceID(), c.chosen) << "the choice is kept for when it comes back";
    }
}

// Frames the machine could not keep up with: the saved toast says how many in one line and
// which lighter settings would help, beside any other note.
TEST_F(RecorderControllerTest, DroppedFramesAreToldInTheSavedToastWithWhatWouldHelp)
{
    struct Case {
        const char* name;
        int64_t dropped;
        VideoCodec codec;
        FrameRate rate;
        ResolutionCap resolution;
        bool unpluggedMicrophone;
        std::optional<std::string> note;
    };
    const std::string standIn =
        "Recorded with \u201cBuilt-in Audio\u201d: the microphone chosen in Options isn't connected.";
    // All three hints appear when HEVC, 60 fps and native resolution are in use. Each setting
    // already at its lighter choice is left out: H.264 at 60 fps and 1080p keeps only 30 fps and
    // the resolution. With nothing left to suggest, only the count remains, in the singular for 1
    // frame. The microphone note comes first, joined by a space.
    const std::string all = "312 frames were dropped: this computer couldn't keep up. Try H.264, 30 fps or a smaller "
                            "resolution in Options.";
    for (const Case& c : {
             Case{"none dropped", 0, VideoCodec::hevc, FrameRate::fps60, ResolutionCap::native, false, std::nullopt},
             Case{"the defaults", 312, VideoCodec::hevc, FrameRate::fps60, ResolutionCap::native, false, all},
             Case{"H.264 at 60 fps, 1080p", 5, VideoCodec::h264, FrameRate::fps60, ResolutionCap::p1080, false,
                  "5 frames were dropped: this computer couldn't keep up. Try 30 fps or a smaller resolution in Options."},
             Case{"already the lightest", 1, VideoCodec::h264, FrameRate::fps30, ResolutionCap::p720, false,
                  "1 frame was dropped: this computer couldn't keep up."},
             Case{"beside the microphone's note", 312, VideoCodec::hevc, FrameRate::fps60, ResolutionCap::native, true,
                  standIn + " " + all},
         }) {
        SCOPED_TRACE(c.name);
        prefs->setCodec(c.codec);
        prefs->setFrameRate(c.rate);
        prefs->setResolution(c.resolution);
        prefs->setMicEnabled(true);
        // The microphone is on, with either a missing device or the default.
        prefs->setMicDeviceID(c.unpluggedMicrophone ? std::optional<QString>("alsa_input.gone") : std::nullopt);
        devices.mics = {{"alsa_input.pci", "Built-in Audio"}};
        devices.defaultMic = QString("alsa_input.pci");
        windows.overlay = nullptr;
        make();
        startRecordingOfArea();
        // Set on the running engine; the saved toast must report this count.
        engine().dropped = c.dropped;
        recorder->stop();
        engine().stopGate.release();
        processEvents();
        ASSERT_TRUE(recorder->toastModel().content());
        const auto* saved = std::get_if<ToastContent::Saved>(&recorder->toastModel().content()->kind);
        ASSERT_NE(saved, nullptr);
        EXPECT_EQ(saved->note, c.note);
    }
}

TEST_F(RecorderControllerTest, StartFailuresEndInIdleWithTheirToast)
{
    struct Case {
        std::variant<TandryError, std::string> error;
        std::string message;
        std::optional<std::string> pane;
    };
    // Each TandryError brings its own message and pane. A plain string from the capture service is
    // shown exactly as given, with no pane.
    for (const Case& c : {Case{TandryError::targetUnavailable(), "That screen or window is no longer available.", std::nullopt},
                          Case{TandryError::saveFolderNotWritable("Movies"),
                               "Couldn't create the video file. Tandry can't write to \u201CMovies\u201D. Choose another "
                               "folder in Options.",
                               std::nullopt},
                          Case{TandryError::screenPermissionDenied(), TandryError::screenPermissionDenied().message(),
                               "Privacy_ScreenCapture"},
                          Case{std::string("The X display can't be reached."), "The X display can't be reached.",
                               std::nullopt}}) {
        make();
        starter.error.reset();
        starter.serviceError.reset();
        if (const auto* error = std::get_if<TandryError>(&c.error))
            starter.error = *error;
        else
            starter.serviceError = std::get<std::string>(c.error);
        recorder->startFlow();
        processEvents();
        // The start is requested only after the picker. Its gate is still closed, so the error
        // applies when it is released.
        windows.overlay->finish(SelectionResult::area(nullptr, pickedArea));
        processEvents();
        starter.gate.release();
        EXPECT_EQ(recorder->phase(), Phase(Kind::idle));
        EXPECT_FALSE(recorder->hasEngine());
        EXPECT_FALSE(recorder->timerRunning());
        ASSERT_TRUE(recorder->toastModel().content());
        EXPECT_EQ(recorder->toastModel().content()->kind,
                  ToastContent::Kind(ToastContent::Error{c.message, c.pane}));
    }
    EXPECT_EQ(windows.hud, nullptr) << "no HUD for a recording that never started";
}

TEST_F(RecorderControllerTest, EngineEndingOnItsOwnFinishesOnlyItsOwnRecording)
{
    driveTo(Kind::recording);
    // Keeps the first recording's callback so it can be called again after a second recording has
    // started.
    auto firstReport = starter.onUnexpectedStop;
    firstReport(TandryError::nothingRecorded());
    EXPECT_EQ(recorder->phase(), Phase(Kind::idle));
    EXPECT_FALSE(recorder->hasEngine());
    EXPECT_FALSE(recorder->timerRunning());
    EXPECT_EQ(recorder->toastModel().content()->kind,
              ToastContent::Kind(ToastContent::Error{"Nothing was recorded.", std::nullopt}));

    windows.overlay = nullptr;
    startRecordingOfArea();
    // The old callback must no longer reach the current recording.
    firstReport(TandryError::nothingRecorded());
    EXPECT_EQ(recorder->phase(), Phase(Kind::recording)) << "a late report of the old engine";

    recorder->stop();
    // During saving, an unexpected stop is ignored and the stop job decides the end.
    starter.onUnexpectedStop(TandryError::nothingRecorded());
    EXPECT_EQ(recorder->phase(), Phase(Kind::saving)) << "the stop job finishes this one";
}

// --- the elapsed-time timer ----------------------------------------------------------------

TEST_F(RecorderControllerTest, ElapsedIsPublishedOncePerWholeSecondAndStandsStillWhilePaused)
{
    driveTo(Kind::recording);
    FakeEngine& e = engine();
    // Lets the timer read the engine at least twice more.
    const auto firings = [&] {
        const int before = e.reads;
        ASSERT_TRUE(pumpUntil([&] { return e.reads >= before + 2; }));
    };

    // 0.6 s is short of a whole second: no tick, and elapsed stays 0.
    e.elapsed = 0.6;
    firings();
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(recorder->elapsed(), 0);

    // 1.2 s crosses 1 s, so there is one tick and the exact value is published.
    e.elapsed = 1.2;
    firings();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(recorder->elapsed(), 1.2) << "the exact value, fraction included";
    // 1.7 s is still within the first second: no tick, and elapsed holds 1.2.
    e.elapsed = 1.7;
    firings();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(recorder->elapsed(), 1.2);

    recorder->togglePause(); // a paused engine's time stands still
    firings();
    EXPECT_EQ(ticks, 1);
    recorder->togglePause();
    // 2.05 s crosses 2 s: a second tick.
    e.elapsed = 2.05;
    firings();
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(recorder->elapsed(), 2.05);

    recorder->stop();
    e.stopGate.release();
    EXPECT_EQ(recorder->elapsed(), 2.05) << "kept after the end";
    windows.overlay = nullptr;
    startRecordingOfArea();
    // A new recording resets the value to 0 without a tick.
    EXPECT_EQ(recorder->elapsed(), 0);
    EXPECT_EQ(ticks, 2) << "the reset is not a tick";
}

// --- shutdown ------------------------------------------------------------------------------

TEST_F(RecorderControllerTest, ShutdownWaitsForTheEngineAtMostThreeSeconds)
{
    driveTo(Kind::recording);
    QElapsedTimer clock;
    clock.start();
    // Nothing releases the blocking stop, so shutdown must return by itself after make's default
    // wait of 3000 ms.
    recorder->shutdown();
    // The engine never finishes here: shutdown gives it the whole three seconds, no more.
    EXPECT_GE(clock.elapsed(), 2990) << "gave up on the engine early";
    // The upper bound leaves room for a slow machine.
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(engine().blockingStops, 1);
    EXPECT_EQ(recorder->phase(), Phase(Kind::recording)) << "no phase change, no toast";
    EXPECT_FALSE(recorder->toastModel().content());

    // The stop that shutdown gave up on is still blocked. Releasing it and waiting for it to
    // return lets it end before teardown.
    engine().finishBlockingStops();
    ASSERT_TRUE(pumpUntil([&] { return engine().blockingStopsReturned == 1; }));
}

// Lets the engine's blocking stop finish from another thread after `delay`, while the main
// thread is inside shutdown.
std::thread finishBlockingStopsLater(FakeEngine& engine, std::chrono::milliseconds delay)
{
    // Captures the engine by reference, so the caller must join the thread before the engine goes
    // away.
    return std::thread([&engine, delay] {
        std::this_thread::sleep_for(delay);
        engine.finishBlockingStops();
    });
}

TEST_F(RecorderControllerTest, ShutdownReturnsOnceTheEngineHasFinished)
{
    driveTo(Kind::paused);
    // 300 ms is well inside the 3 s limit, so shutdown must wait for the stop rather than give up.
    std::thread finishing = finishBlockingStopsLater(engine(), std::chrono::milliseconds(300));
    recorder->shutdown();
    EXPECT_EQ(engine().blockingStopsReturned, 1) << "returned before the stop was done";
    finishing.join();
}

TEST_F(RecorderControllerTest, ShutdownDuringSavingStillWaitsForTheFile)
{
    // The stop job is already running in saving, yet shutdown still makes a blocking stop and
    // waits for it to return.
    driveTo(Kind::saving);
    std::thread finishing = finishBlockingStopsLater(engine(), std::chrono::milliseconds(300));
    recorder->shutdown();
    EXPECT_EQ(engine().blockingStopsReturned, 1);
    finishing.join();
}

TEST_F(RecorderControllerTest, ShutdownWhileStartingGivesTheStartUp)
{
    driveTo(Kind::preparing);
    ASSERT_TRUE(starter.starting);
    const std::shared_ptr<FakeEngine> starting = starter.starting;
    recorder->shutdown();
    // While preparing, the engine exists only in the starter, and shutdown must cancel it with the
    // blocking cancel rather than stop it.
    EXPECT_EQ(starting->blockingCancels, 1) << "its file would stay behind";
    EXPECT_EQ(starting->blockingStops, 0);
}

TEST_F(RecorderControllerTest, ShutdownWhileIdleOnlyHidesTheBubble)
{
    make();
    prefs->setCameraEnabled(true);
    processEvents();
    ASSERT_TRUE(windows.bubble->visible);
    log.clear();
    recorder->shutdown();
    // With nothing recording, the camera bubble is the only thing shutdown touches.
    EXPECT_EQ(log, Log{"bubble.hide"});
    EXPECT_EQ(recorder->phase(), Phase(Kind::idle));
}

// --- camera bubble -------------------------------------------------------------------------

TEST_F(RecorderControllerTest, CameraIsOffAtEveryLaunch)
{
    // Stored on before the recorder is built. The launch must switch it off, write it off, and
    // make no bubble.
    prefs->setCameraEnabled(true);
    make();
    processEvents();
    EXPECT_FALSE(prefs->cameraEnabled());
    EXPECT_EQ(PreferencesStore(*defaults).cameraEnabled(), false) << "stored off as well";
    EXPECT_EQ(windows.bubblesMade, 0);
}

TEST_F(RecorderControllerTest, CameraGrantedShowsFollowsAndHidesTheBubble)
{
    make();
    prefs->setCameraDeviceID(QString("/dev/video2"));
    processEvents();
    EXPECT_EQ(windows.bubblesMade, 0) << "a device change alone shows nothing while off";

    prefs->setCameraEnabled(true);
    EXPECT_EQ(windows.bubblesMade, 0) << "delivered in a later step";
    processEvents();
    prefs->setCameraDeviceID(QString("/dev/video0"));
    processEvents();
    prefs->setCameraEnabled(false);
    processEvents();
    prefs->setCameraEnabled(true);
    processEvents();
    // The bubble shows the device chosen while it was off, follows a change while on, hides when
    // switched off, and shows the latest device when switched on again.
    EXPECT_EQ(log, (Log{"bubble.show:/dev/video2", "bubble.show:/dev/video0", "bubble.hide", "bubble.show:/dev/video0"}));
    EXPECT_EQ(windows.bubblesMade, 1) << "made once and reused";
    EXPECT_FALSE(recorder->toastModel().content());
}

TEST_F(RecorderControllerTest, ACameraThatGivesNoPictureIsAnErrorToastAndTheBubbleStays)
{
    make();
    prefs->setCameraEnabled(true);
    processEvents();
    // The recorder must have set the bubble's onCameraProblem; asserting first turns a missing
    // hook into a failure rather than a crash.
    ASSERT_TRUE(windows.bubble && windows.bubble->onCameraProblem);
    windows.bubble->onCameraProblem(QStringLiteral("The camera \u201cDesk\u201d was disconnected."));
    ASSERT_TRUE(recorder->toastModel().content());
    EXPECT_EQ(recorder->toastModel().content()->kind,
              ToastContent::Kind(ToastContent::Error{"The camera \u201cDesk\u201d was disconnected.", std::nullopt}));
    // The black circle stays up, and the switch with it.
    EXPECT_TRUE(prefs->cameraEnabled());
    EXPECT_TRUE(windows.bubble->isVisible());
}

TEST_F(RecorderControllerTest, CameraDeniedSwitchesTheSettingOffWithToast)
{
    permissions.camera = AuthorizationStatus::denied;
    make();
    prefs->setCameraEnabled(true);
    processEvents();
    EXPECT_FALSE(prefs->cameraEnabled());
    EXPECT_EQ(windows.bubblesMade, 0);
    ASSERT_TRUE(recorder->toastModel().content());
    // A denied camera switches the setting back off and offers the camera settings pane.
    EXPECT_EQ(recorder->toastModel().content()->kind,
              ToastContent::Kind(ToastContent::Error{"Camera access is off.", "Privacy_Camera"}));
}

TEST_F(RecorderControllerTest, CameraSwitchedOffWhileAskingShowsNothing)
{
    permissions.camera = AuthorizationStatus::notDetermined;
    make();
    prefs->setCameraEnabled(true);
    processEvents();
    ASSERT_TRUE(permissions.askGate.hasWaiters());
    // Switched off while the question is held, so the yes that follows must not make a bubble.
    prefs->setCameraEnabled(false);
    processEvents();
    permissions.askGate.release();
    processEvents();
    EXPECT_EQ(windows.bubblesMade, 0);
}

// --- devices, permission, folder, toast ---------------------------------------------------

TEST_F(RecorderControllerTest, DeviceChangeRefreshesBothListsMicrophonesFirst)
{
    make();
    EXPECT_TRUE(recorder->microphones().isEmpty()) << "not listed at construction";
    devices.mics = {{"alsa_input.usb", "USB Microphone"}};
    devices.cams = {{"/dev/video0", "Webcam"}};
    devices.announce();
    EXPECT_TRUE(log.empty()) << "delivered in a later step";
    processEvents();
    // Microphones are listed before cameras.
    EXPECT_EQ(log, (Log{"devices.microphones", "devices.cameras"}));
    EXPECT_EQ(recorder->microphones(), devices.mics);
    EXPECT_EQ(recorder->cameras(), devices.cams);
}

// A sound server that takes connections and never answers is said once, as soon as the
// program runs; again only after it answered in between.
TEST_F(RecorderControllerTest, ASilentSoundServerIsToldOnce)
{
    // Counts the toasts shown, which is what the "told once" rule is about.
    const auto errorsShown = [&] { return std::count(log.begin(), log.end(), "toast.present"); };
    devices.soundServer = false;
    make();
    processEvents();
    ASSERT_TRUE(recorder->toastModel().content());
    EXPECT_EQ(recorder->toastModel().content()->kind,
              ToastContent::Kind(ToastContent::Error{RecorderController::soundServerSilentMessage, std::nullopt}));
    EXPECT_EQ(errorsShown(), 1);
    devices.announce();
    processEvents();
    // A direct refresh while the server is still silent is not a new message either.
    recorder->refreshDevices();
    EXPECT_EQ(errorsShown(), 1) << "said once";
    // An answer in between re-arms the message, so the next silence shows it again, making 2.
    devices.soundServer = true;
    devices.announce();
    processEvents();
    devices.soundServer = false;
    devices.announce();
    processEvents();
    EXPECT_EQ(errorsShown(), 2);

    log.clear();
    devices.soundServer = true;
    // A new recorder over an answering server shows nothing.
    make();
    processEvents();
    EXPECT_EQ(errorsShown(), 0) << "nothing to say about a server that answers";
}

TEST_F(RecorderControllerTest, RefusedScreenRequestOpensTheSettings)
{
    permissions.screenGranted = false;
    make();
    EXPECT_FALSE(recorder->screenPermissionGranted());
    recorder->requestScreenPermission();
    // A refused request leads straight to the screen-capture settings page.
    EXPECT_EQ(log, (Log{"permissions.requestScreen", "settings:Privacy_ScreenCapture"}));
    EXPECT_FALSE(recorder->screenPermissionGranted());

    log.clear();
    permissions.screenGrantedOnRequest = true;
    recorder->requestScreenPermission();
    // A granted request opens nothing.
    EXPECT_EQ(log, Log{"permissions.requestScreen"});
    EXPECT_TRUE(recorder->screenPermissionGranted());
}

TEST_F(RecorderControllerTest, ChosenFolderIsStoredAndCancelKeepsTheOld)
{
    make();
    const QString before = prefs->saveFolder();
    recorder->chooseSaveFolder();
    // The dialog opens at the current folder, and nullopt, a cancel, leaves the setting unchanged.
    EXPECT_EQ(windows.folderDialogStart, before);
    EXPECT_EQ(prefs->saveFolder(), before);
    windows.chosenFolder = dir.filePath("Clips");
    recorder->chooseSaveFolder();
    EXPECT_EQ(prefs->saveFolder(), dir.filePath("Clips"));
    // The choice is written to the file and survives a reload.
    EXPECT_EQ(PreferencesStore(*defaults).saveFolder(), dir.filePath("Clips"));
}

TEST_F(RecorderControllerTest, ToastStaysWhilePointerRestsOnItAndCloseButtonHidesIt)
{
    make();
    // A 0.01 s lifetime, which is long past while the events below run, so only the pointer keeps
    // the toast visible.
    recorder->presentToast(ToastContent{ToastContent::Error{"x", std::nullopt}}, 0.01);
    windows.toast->pointerInside = true;
    // Past its time the toast waits for the pointer, looking again each second.
    pumpUntil([] { return false; }, 100);
    EXPECT_TRUE(windows.toast->visible);
    windows.toast->pointerInside = false;
    // Once the pointer leaves, a later check hides the toast.
    EXPECT_TRUE(pumpUntil([&] { return !windows.toast->visible; }));

    recorder->presentToast(ToastContent{ToastContent::Error{"y", std::nullopt}}, 60);
    // onClose, the close button's action, hides the toast at once even with 60 s left.
    recorder->toastModel().onClose();
    EXPECT_FALSE(windows.toast->visible);
}

} // namespace
