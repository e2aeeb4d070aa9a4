#pragma once

#include "control/RecordingEngineControl.h"
#include "selection/SelectionResult.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

// Turns a picked target into a running engine: finds it among the capturable content,
// builds the recording's configuration and file name, and starts capture.
class RecordingStarter {
public:
    struct Request {
        SelectionResult selection;
        bool useMic = false;
        // The camera bubble's window when it is on screen: the one window of the program that
        // display and area recordings show.
        std::optional<uint32_t> includedWindow;
    };
    // A failure is one of ours, or the capture service's own description of its error.
    using Result = std::variant<std::shared_ptr<RecordingEngineControl>, TandryError, std::string>;

    virtual ~RecordingStarter() = default;

    // Resumes on the main thread with an engine that is capturing, or the reason it could
    // not start (screenPermissionDenied when the user declined screen capture).
    // `onUnexpectedStop` is installed on the engine before capture starts; the engine calls
    // it on the main thread, at most once, if capture ends without being asked to.
    virtual QCoro::Task<Result> start(Request request, std::function<void(RecordingOutcome)> onUnexpectedStop) = 0;

    // The engine a start in progress is waiting for, so that quitting can give it up;
    // nothing when no start waits.
    virtual std::shared_ptr<RecordingEngineControl> engineStarting() const { return nullptr; }
};
