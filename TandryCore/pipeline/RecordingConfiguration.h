#pragma once

#include "pipeline/CaptureGeometry.h"
#include "settings/CaptureOptions.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Everything one recording needs, fixed when it starts. The start flow builds it from the
// settings and the chosen target; the engine gets its own copy and never reads settings.
struct RecordingConfiguration {
    std::filesystem::path outputURL;
    // Output size in pixels, even and at least 2 (CaptureGeometry::outputPixelSize).
    int64_t pixelWidth = 2;
    int64_t pixelHeight = 2;
    // The raw value of the frame-rate setting: 30 or 60.
    int64_t fps = 60;
    VideoCodec codec = VideoCodec::hevc;
    bool captureSystemAudio = false;
    bool captureMicrophone = false;
    // Absent: the sound server's default microphone.
    std::optional<std::string> microphoneDeviceID;
    bool showsCursor = true;
    // Area recordings only: the captured part of the display, display-local points.
    std::optional<Rect> sourceRect;

    // The file gets an audio track exactly when this is true.
    bool hasAudio() const { return captureSystemAudio || captureMicrophone; }

    friend bool operator==(const RecordingConfiguration&, const RecordingConfiguration&) = default;
};
