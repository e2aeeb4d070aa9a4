#pragma once

// Turns captured PCM blocks of one audio source into the mixer's form: interleaved stereo
// 32-bit float at 48 000 frames per second. Backed by libswresample, whose
// headers stay in the .cpp.
//
// One converter per source for the whole recording, used only on the engine's capture
// queue (not thread-safe; calls must not overlap). The resampler is kept while the input
// format stays the same, so its filter history and fractional phase carry from one
// buffer to the next: consecutive outputs join without a click, and the total output
// tracks input × 48000 ÷ input rate without drift. It is never flushed between buffers;
// it holds back a small, constant number of frames (`bufferedFrames()`), which come out
// with the next buffer. A new input format replaces the resampler and drops those frames.
//
// What `convert` returns:
//   48 kHz f32 planar, 480 frames, stereo   -> 960 floats, no resampler built (fast path)
//   44.1 kHz s16 interleaved, 441 frames    -> about 480 frames (960 floats) once running
//   mono                                    -> each sample on both sides
//   6 channels                              -> channels 0 and 1 only; the rest are dropped,
//                                              never mixed in
//   unreadable or unsupported buffer        -> absent; the converter's state is untouched
//   after setRateCorrection(-300e-6)        -> 48 kHz in, 0.03 % fewer frames out
//
// Samples are normalised from their integer range (u8: (v − 128) ÷ 128, s16: v ÷ 2^15,
// s24: v ÷ 2^23, s32: v ÷ 2^31) and otherwise not scaled, dithered or clamped.

#include "pipeline/SampleBuffer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class PCMConverter {
public:
    static constexpr int outputSampleRate = 48000;
    static constexpr int outputChannels = 2;
    // Room for the resampler's rounding and the frames it releases from earlier buffers.
    static constexpr int outputCapacityMargin = 64;

    PCMConverter();
    ~PCMConverter();
    PCMConverter(const PCMConverter&) = delete;
    PCMConverter& operator=(const PCMConverter&) = delete;

    // Interleaved stereo float32 at 48 kHz (left, right, left, right, …): empty when the
    // resampler produced no frame yet, absent when the sample has no format or no frames,
    // its data is shorter than frameCount × channels × bytes per sample, the format is not
    // supported (`isSupported`), or libswresample fails. A failed conversion drops the
    // resampler, so the next buffer starts a fresh one.
    std::optional<std::vector<float>> convert(const AudioSample& sample);

    // Follows a source whose clock drifts: from the next `convert` on, output frames =
    // nominal × (1 + correction), the correction clamped to ±1 %. The first call turns the
    // converter into a resampler for every format, 48 kHz float planar included (no fast
    // path from then on), so a correction never switches the path mid-stream and the
    // output stays contiguous. The stretch is spread evenly over the samples.
    void setRateCorrection(double correction);

    // Channels 1 to 8; integers of 8, 16, 24 or 32 bits; floats of 32 or 64 bits; a
    // finite rate that rounds to 1 kHz … 768 kHz (libswresample takes whole rates).
    static bool isSupported(const AudioFormat& format);

    // The output frames one call may produce for `frameCount` input frames:
    // (n × 48000 ÷ rate, truncated) + 64, e.g. 441 frames at 44.1 kHz -> 544. Absent for
    // a negative count, an unusable rate, or a result beyond the int range.
    static std::optional<int> outputCapacity(int64_t frameCount, double inputSampleRate);

    // Diagnostics for tests and benchmarks.
    // Resamplers built so far (each input format that needed one counts once per change).
    int convertersBuilt() const;
    // Whether the last successful `convert` took the 48 kHz float planar fast path.
    bool lastUsedFastPath() const;
    // Output frames the current resampler still holds (its latency); 0 without one.
    int64_t bufferedFrames() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
