#pragma once

#include "control/TandryError.h"
#include "pipeline/CaptureStream.h"
#include "pipeline/MovieWriting.h"
#include "pipeline/RecordingConfiguration.h"

#include <functional>
#include <memory>
#include <variant>

// The services one recording engine runs on: the screen capture service, and makers of
// the movie writer and of audio converters. The application passes the real ones; tests
// may pass fakes.
struct RecordingBackend {
    using WriterResult = std::variant<std::unique_ptr<MovieWriting>, TandryError>;

    CaptureService* capture = nullptr;
    std::function<WriterResult(const RecordingConfiguration&)> makeWriter;
    std::function<std::unique_ptr<AudioConverting>()> makeConverter;
    // The host clock the samples are stamped on; empty means MediaTime::hostNow. Tests
    // pass a clock of their own to run long recordings in simulated time.
    std::function<MediaTime()> hostClock;
};
