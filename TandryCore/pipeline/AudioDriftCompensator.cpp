#include "pipeline/AudioDriftCompensator.h"

#include <algorithm>
#include <cmath>

AudioDriftCompensator::Placement AudioDriftCompensator::place(double stampFrame, double blockSeconds)
{
    Placement placement;
    const double dt = std::isfinite(blockSeconds) && blockSeconds > 0 ? blockSeconds : 0;
    if (next_ && std::abs(stampFrame - double(*next_)) < double(placementToleranceFrames)) {
        placement.continuous = true;
        placement.startFrame = *next_;
        // One stamp jitters by milliseconds; the average over a second barely moves.
        const double offset = stampFrame - double(*next_);
        const double alpha = dt / (smoothingSeconds + dt);
        smoothedOffset_ += alpha * (offset - smoothedOffset_);

        // A critically damped loop: the proportional part pulls the offset back, the
        // integral part learns the source's drift, so a steady drift ends with no offset.
        const double omega = 2.0 / settlingSeconds;
        const double error = smoothedOffset_ / sampleRate; // seconds
        integral_ = std::clamp(integral_ + omega * omega * error * dt, -maximumCorrection, maximumCorrection);
        correction_ = std::clamp(2.0 * omega * error + integral_, -maximumCorrection, maximumCorrection);
    } else {
        // First block, after a restart, or a real break: the stamp decides.
        placement.startFrame = std::llround(stampFrame);
        smoothedOffset_ = 0;
        correction_ = integral_;
    }
    placement.rateCorrection = correction_;
    next_ = placement.startFrame;
    return placement;
}

void AudioDriftCompensator::advance(int64_t frames)
{
    if (next_)
        *next_ += std::max<int64_t>(frames, 0);
}

void AudioDriftCompensator::restart()
{
    next_.reset();
    smoothedOffset_ = 0;
}
