#pragma once

#include "pipeline/RecordingBackend.h"

// The real services behind a recording: the given capture service, the FFmpeg movie
// writer and the libswresample converter.
struct FFmpegRecordingBackend {
    FFmpegRecordingBackend() = delete;
    static RecordingBackend make(CaptureService& capture);
};
