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
};
