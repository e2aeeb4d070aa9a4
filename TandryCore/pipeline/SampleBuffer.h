#pragma once

// The samples the capture pipeline passes around: NV12 video frames and PCM audio blocks,
// each stamped on the host clock. Plain data with shared storage: copying a sample shares
// its pixels or PCM bytes, and retiming replaces only the time.

#include "pipeline/MediaTime.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// One NV12 picture (BT.709, video range): a full-size Y plane and a half-size interleaved
// CbCr plane. Width and height are even. Filled once by its producer, then only read.
class VideoFrame {
public:
    // Nothing for an odd, zero or negative size.
    static std::shared_ptr<VideoFrame> create(int width, int height);

    int width() const { return width_; }
    int height() const { return height_; }
    uint8_t* yPlane() { return y_; }
    const uint8_t* yPlane() const { return y_; }
    int yStride() const { return yStride_; }
    uint8_t* uvPlane() { return uv_; }
    const uint8_t* uvPlane() const { return uv_; }
    int uvStride() const { return uvStride_; }

private:
    VideoFrame() = default;
    int width_ = 0;
    int height_ = 0;
    int yStride_ = 0;
    int uvStride_ = 0;
    std::unique_ptr<uint8_t[]> storage_; // not zeroed: producers overwrite every byte
    uint8_t* y_ = nullptr;
    uint8_t* uv_ = nullptr;
};

// What a captured frame means; only `complete` frames carry a new picture to record.
enum class FrameStatus { complete, idle, blank, suspended, started, stopped };

struct VideoSample {
    std::shared_ptr<const VideoFrame> frame; // may be null for frames without a picture
    MediaTime presentationTime;              // host clock
    FrameStatus status = FrameStatus::complete;

    VideoSample retimed(MediaTime time) const
    {
        VideoSample copy = *this;
        copy.presentationTime = time;
        return copy;
    }
};

// The PCM layout a source delivered. Integers of 8 bits are unsigned (offset 128); 16, 24
// (three packed bytes) and 32 bits are signed; floats are 32 or 64 bits. Little-endian.
struct AudioFormat {
    enum class SampleType { integer, floatingPoint };

    double sampleRate = 0;
    SampleType sampleType = SampleType::floatingPoint;
    int bitsPerSample = 32;
    bool interleaved = true;
    int channels = 2;

    int bytesPerSample() const { return bitsPerSample / 8; }
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// A block of PCM frames. Interleaved data is one run of frameCount × channels samples;
// planar data is `channels` planes of frameCount samples each, one after another.
struct AudioSample {
    std::optional<AudioFormat> format; // absent when the source could not describe it
    int64_t frameCount = 0;
    std::shared_ptr<const std::vector<std::byte>> data;
    MediaTime presentationTime; // host clock, of the first frame

    AudioSample retimed(MediaTime time) const
    {
        AudioSample copy = *this;
        copy.presentationTime = time;
        return copy;
    }
};
