#pragma once

// Places the converted blocks of one audio source on the file's 48 kHz clock and keeps
// them there while the source's own sample clock drifts against the host clock.
//
// Consecutive blocks of a source are butted together, so the sound never has a gap or
// a jump of its own making. Where the source's clock runs fast or slow, the audio placed
// this way slides away from the block stamps (which are on the host clock); the
// compensator measures that offset, smooths out the stamps' jitter, and asks the
// converter for slightly more or fewer output frames per input frame (a correction of
// a few hundred parts per million, inaudible) until the offset is back near zero. Audio
// is never inserted or dropped to follow drift.
//
// A real break still gives silence where it belongs: a block whose stamp lies 20 ms or
// more from where the previous one ended (a hole, a device that stopped, a new stream) is
// placed at its stamp, and the mixer fills the frames between with silence. `restart`
// makes the next block start at its stamp. A pause needs none: the engine cuts and
// joins the sound at the same capture instants, so it goes on where it stopped.
//
// Worked example, a source 300 ppm fast delivering 10 ms blocks, stamps jittering by
// ±0.5 ms (measured in the engine's tests):
//   first block stamped at frame 0            -> starts at 0, correction 0
//   first half minute                         -> offset peaks near 1.5 ms while the
//                                                correction settles at about −300 ppm
//   from a few minutes on, for an hour        -> the sound within 0.5 ms of the host
//                                                clock (0.3 ms of it the resampler's
//                                                constant delay)
//
// Plain value, one per source, used only on the engine's capture queue.

#include <cstdint>
#include <optional>

class AudioDriftCompensator {
public:
    static constexpr double sampleRate = 48000.0;
    // Stamps this far from the expected start mean a real break, not jitter or drift.
    static constexpr int64_t placementToleranceFrames = 960; // 20 ms
    // Largest rate change asked of the converter: far beyond any sound card's drift, and
    // still a pitch change nobody hears.
    static constexpr double maximumCorrection = 0.005;
    // The smoothing of the measured offset, and the time the rate loop takes to remove an
    // offset (critically damped; a constant drift leaves no lasting offset).
    static constexpr double smoothingSeconds = 1.0;
    static constexpr double settlingSeconds = 20.0;

    struct Placement {
        int64_t startFrame = 0;       // where the block's converted frames go
        double rateCorrection = 0;    // output ÷ nominal output − 1, for this block's conversion
        bool continuous = false;      // butted to the previous block
    };

    // For a block stamped at `stampFrame` (file time × 48 000, not rounded) that lasts
    // `blockSeconds` of source time: where it goes and the correction to convert it with.
    // Follow with `advance` once its frames are known.
    Placement place(double stampFrame, double blockSeconds);

    // The block just placed produced `frames` frames (its converted length).
    void advance(int64_t frames);

    // The next block is placed by its own stamp; the drift estimate is kept (the device's
    // clock has not changed).
    void restart();

    // The smoothed offset between the stamps and the placed audio, in frames: positive
    // when the audio is placed earlier than its stamps say.
    double offsetFrames() const { return smoothedOffset_; }
    double rateCorrection() const { return correction_; }
    // Where the next contiguous block starts; absent before the first block or after
    // `restart`.
    std::optional<int64_t> nextFrame() const { return next_; }

private:
    std::optional<int64_t> next_;
    double smoothedOffset_ = 0;
    double integral_ = 0; // the drift estimate: the correction with no offset left
    double correction_ = 0;
};
