#pragma once

#include "control/TandryError.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <variant>

// How a recording ended: the finished file, or why there is none.
using RecordingOutcome = std::variant<std::filesystem::path, TandryError>;

// The running capture engine of one recording, as the recorder drives it. Every call but
// stopAndWait is made on the main thread, and the tasks resume there.
class RecordingEngineControl {
public:
    virtual ~RecordingEngineControl() = default;

    // Return at once; the engine stamps the call with the host clock and applies it on its
    // own queue.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Recorded seconds so far, paused stretches excluded.
    virtual double elapsedSeconds() = 0;
    // Frames refused so far because the encoder could not take them in time; still
    // readable after the recording ended.
    virtual int64_t droppedVideoFrames() { return 0; }

    // Ends capture and finishes the file.
    virtual QCoro::Task<RecordingOutcome> stop() = 0;
    // Ends capture and deletes the unfinished file; cannot fail.
    virtual QCoro::Task<void> cancel() = 0;

    // For quitting: stops as stop() does, or waits for a stop or cancel already under way,
    // and returns when the engine has nothing left to do. Callable from any thread and must
    // never need the main thread, which may be the one blocked waiting for it.
    virtual RecordingOutcome stopAndWait() = 0;
    // For quitting before the recording has begun: cancels as cancel() does (the file is
    // deleted first of all), or waits for an end already under way. Any thread.
    virtual void cancelAndWait() = 0;
};
