#include "pipeline/EncoderEffortController.h"

#include <algorithm>
#include <limits>

EncoderEffortController::EncoderEffortController(Settings settings) : settings_(std::move(settings))
{
    if (settings_.relativeCost.empty())
        settings_.relativeCost = {1.0};
    if (!(settings_.frameInterval > 0))
        settings_.frameInterval = 1.0 / 30;
    settings_.queueCapacity = std::max(settings_.queueCapacity, 2);
    level_ = std::clamp(settings_.startLevel, 0, levels() - 1);
    climbedAt_.assign(settings_.relativeCost.size(), -std::numeric_limits<double>::infinity());
    upHold_.assign(settings_.relativeCost.size(), settings_.upHold);
}

double EncoderEffortController::holdFor(int level) const { return upHold_[std::size_t(level)]; }

void EncoderEffortController::moveTo(int level, double now)
{
    const auto& cost = settings_.relativeCost;
    if (level < level_) {
        // Left soon after climbing to it: the load sits between the two levels.
        if (now - climbedAt_[std::size_t(level_)] < settings_.failedClimbWindow) {
            double& hold = upHold_[std::size_t(level_)];
            hold = std::min(hold * 2, settings_.maxUpHold);
        }
    } else {
        climbedAt_[std::size_t(level)] = now;
    }
    // Until the new level has its own frames, expect what the old ones cost scaled by the
    // levels' relative cost.
    load_ *= cost[std::size_t(level)] / cost[std::size_t(level_)];
    level_ = level;
    framesAtLevel_ = 0;
    levelSince_ = now;
    ++changes_;
}

int EncoderEffortController::frameEncoded(double now, double encodeSeconds, int queued, bool keyFrame,
                                          bool keyFrameNext)
{
    // A frame is measured against the time it really had: the frame interval, or the time
    // since the previous one was done when frames come further apart (a still screen, a
    // caret, a pointer). A frame that takes longer than the interval but is done long before
    // the next one arrives drops nothing, and leaving the level for it would cost a key
    // frame. A first frame with nothing before it to measure from stands only until the
    // next frame's figure.
    double sample = 0;
    const bool first = !started_;
    started_ = true;
    if (first)
        levelSince_ = now;
    if (keyFrame) {
        keyBacklog_ = queued;
    } else {
        // Frames waiting say the picture comes at the full rate, whatever the gap.
        const double had = first || queued > 0 ? settings_.frameInterval
                                               : std::max(settings_.frameInterval, now - lastFrameAt_);
        sample = std::max(0.0, encodeSeconds) / had;
        load_ = samples_ == 0 || (samples_ == 1 && firstSampleBlind_) ? sample : load_ * 0.75 + sample * 0.25;
        if (samples_ == 0)
            firstSampleBlind_ = first;
        ++samples_;
        keyBacklog_ = std::min(keyBacklog_, queued);
    }
    ++framesAtLevel_;
    lastFrameAt_ = now;

    const int capacity = settings_.queueCapacity;
    if (level_ > 0) {
        // A queue one frame short of full drops the next frame that takes long: leave at
        // once. Half full, or most of each interval spent encoding, leave once the level's
        // own frames say so, not on what a switch itself held up. What a key frame left
        // queued is not counted while it can drain: the queue is not full and the ordinary
        // frames after it fit their interval.
        const bool drains = keyFrame ? queued < capacity : sample <= settings_.stepDownLoad;
        const bool growing = queued > keyBacklog_ || !drains;
        const bool nearlyFull = queued >= capacity - 1 && growing;
        const bool filling = queued * 2 >= capacity && growing && framesAtLevel_ >= 2;
        const bool heavy = load_ > settings_.stepDownLoad && framesAtLevel_ >= 3 && samples_ > 0;
        if (nearlyFull || filling || heavy) {
            // A sudden load goes straight to a level its latest frame says fits, rather
            // than one step a frame while the queue fills (a key frame that filled it: as
            // if it were an ordinary one, the safe side).
            const auto& cost = settings_.relativeCost;
            const double latest = keyFrame ? std::max(0.0, encodeSeconds) / settings_.frameInterval : sample;
            const double current = std::max(load_, latest);
            int target = level_ - 1;
            while (target > 0 && current * cost[std::size_t(target)] / cost[std::size_t(level_)] > settings_.stepDownLoad)
                --target;
            moveTo(target, now);
            return level_;
        }
    }
    if (keyFrameNext && samples_ > 0 && level_ + 1 < levels() && queued == 0 && framesAtLevel_ >= settings_.minFrames
        && now - levelSince_ >= holdFor(level_ + 1)) {
        const auto& cost = settings_.relativeCost;
        const double expected = load_ * cost[std::size_t(level_ + 1)] / cost[std::size_t(level_)];
        if (expected <= settings_.stepUpLoad)
            moveTo(level_ + 1, now);
    }
    return level_;
}
