#pragma once

#include "control/RecordingEngineControl.h"

#include <QFuture>
#include <QPromise>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CaptureStream;

// The end of one recording, from the first ask to a closed or deleted file. Whoever asks
// first (a stop, a discard, quitting, or capture or the writer ending on their own) starts
// the end thread, and later asks are noted for it to take up. It moves the end through one
// state under one lock: running, stopping (waiting for the sound captured before the stop,
// stopping capture), finalizing (closing the file), then closed or discarded; every wait on
// the way is woken by what it waits for. The thread is joined by the next end that starts
// one, or by join().
//
// What each step does to the recording is the engine's (`Steps`); this type holds only the
// order of the steps and who gets which outcome.
class RecordingEnd {
public:
    enum class Ending { keep, discard };

    // The engine's side of the end, each called on the end thread without the end's lock.
    struct Steps {
        // Marks this moment as the recording's end; until when the sound captured up to it
        // may still come, or nothing when there is no sound to wait for.
        std::function<std::optional<std::chrono::steady_clock::time_point>()> markStop;
        // Deletes the unfinished file, then stops capture. False when a keeping close had
        // begun already: its file is deleted once it is closed.
        std::function<bool()> abandon;
        // Stops capture once: `stream`, or without it the recording's own. Reports
        // captureStopped() when it did.
        std::function<void(std::shared_ptr<CaptureStream> stream)> stopCapture;
        // On the capture queue: settles what waits and hands over the rest of the closing
        // through closeWith(), or its outcome through closed().
        std::function<void()> beginClosing;
        // Capture or the writer ended the recording and nobody asked for an end: tells
        // whoever owns the recording.
        std::function<void(RecordingOutcome outcome)> reportUnasked;
    };

    explicit RecordingEnd(Steps steps);
    // Joins the end thread.
    ~RecordingEnd();

    // Notes the end asked for and starts the end thread unless it runs; the future is the
    // asker's outcome: a stop's once the file is closed (or discarded first), a discard's
    // once it is gone. A discard after a keeping end waits for it and then deletes its file.
    QFuture<RecordingOutcome> ask(Ending ending);
    // Capture or the writer ended the recording and its closing has begun; the end thread
    // stops `streamToStop` (if any), finishes the file and reports it, unless an end is
    // asked for by then.
    void endUnasked(std::shared_ptr<CaptureStream> streamToStop);
    bool requested();

    // Why capture ended on its own; the first reason given is kept.
    void noteStopReason(const std::string& reason);
    std::string stopReason();

    // The sound up to the stop is in (or nothing more is coming).
    void soundArrived();
    // From the capture queue: the rest of the closing, for the end thread to run.
    void closeWith(std::function<void()> completeClosing);
    // The outcome of closing, from any thread; the first one counts.
    void closed(RecordingOutcome outcome);
    // Capture has stopped and its threads are joined.
    void captureStopped();

    // Waits for the end thread; for the owner going away.
    void join();

private:
    enum class State { running, stopping, finalizing, closed, discarded };

    // The end thread: takes the end from state to state until nothing asked is left to do.
    void run();
    // Resolves the askers whose outcome is known. With lock_ held.
    void settleAskers();
    // Starts the end thread unless it runs; returns the finished one before it, to be
    // joined outside the lock. With lock_ held.
    std::thread startThread();

    const Steps steps_;

    std::mutex lock_;
    std::condition_variable changed_;
    State state_ = State::running;
    bool keepAsked_ = false;    // a stop or quit
    bool discardAsked_ = false;
    bool unasked_ = false;      // capture or the writer ended it
    std::string stopReason_;
    std::shared_ptr<CaptureStream> streamToStop_; // by an unasked end
    bool soundArrived_ = false;
    bool captureStopped_ = false;
    bool stoppedAfterClose_ = false;
    bool reported_ = false;
    std::function<void()> closing_;
    std::optional<RecordingOutcome> closedOutcome_;
    std::shared_ptr<QPromise<RecordingOutcome>> kept_;
    std::shared_ptr<QPromise<RecordingOutcome>> discarded_;
    bool running_ = false;
    std::thread thread_;
};
