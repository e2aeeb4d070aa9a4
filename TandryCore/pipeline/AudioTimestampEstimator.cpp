#include "pipeline/AudioTimestampEstimator.h"

#include "pipeline/MediaTime.h"

#include <algorithm>
#include <cmath>
#include <utility>

AudioTimestampEstimator::AudioTimestampEstimator(Clock clock) : clock_(std::move(clock)) {}

int64_t AudioTimestampEstimator::now() const
{
    return clock_ ? clock_() : MediaTime::hostNow().convertScale(MediaTime::hostTimescale).value();
}

void AudioTimestampEstimator::begin(uint32_t rate, bool deliveryDated)
{
    rate_ = rate;
    deliveryDated_ = deliveryDated;
    anchored_ = false;
    skew_ = 0;
    disagreeingSinceNs_.reset();
    reportErrorNs_.reset();
    reportAsked_ = false;
    largestDeliveryNs_ = 0;
}

bool AudioTimestampEstimator::measure(int64_t position, double ageNs, bool exact)
{
    if (rate_ == 0)
        return false;
    const int64_t now = this->now();
    const double measured = double(now) - ageNs;
    if (!anchored_ || (anchorEstimated_ && exact)) {
        anchorAt(position, measured, !exact, now);
        return false;
    }
    if (!exact)
        return false;
    const double predicted = hostTimeOf(position);
    const double error = measured - predicted;
    if (std::abs(error) <= double(reanchorThresholdNs)) {
        disagreeingSinceNs_.reset();
        follow(position, predicted, error, now);
        return false;
    }
    if (!disagreeingSinceNs_) {
        disagreeingSinceNs_ = now;
        return askForReport();
    }
    if (now - *disagreeingSinceNs_ < reanchorAfterNs)
        return false;
    if (!reportDisagrees(now))
        return now - reportAtNs_ >= reportFreshNs && askForReport();
    if (std::abs(error) > slewLimitNs || std::abs(*reportErrorNs_) > slewLimitNs) {
        anchorAt(position, measured, false, now);
        return false;
    }
    glide(position, predicted, error, now);
    return now - reportAtNs_ >= reportFreshNs / 2 && askForReport();
}

bool AudioTimestampEstimator::askForReport()
{
    if (reportAsked_)
        return false;
    reportAsked_ = true;
    return true;
}

void AudioTimestampEstimator::reportArrived(int64_t position, std::optional<double> ageNs)
{
    reportAsked_ = false;
    if (!ageNs || !anchored_ || anchorEstimated_ || rate_ == 0)
        return;
    const int64_t now = this->now();
    reportErrorNs_ = double(now) - *ageNs - hostTimeOf(position);
    reportAtNs_ = now;
}

void AudioTimestampEstimator::delivered(int64_t frames)
{
    if (rate_ > 0)
        largestDeliveryNs_ = std::max(largestDeliveryNs_, frames * 1'000'000'000 / rate_);
}

bool AudioTimestampEstimator::readyToDeliver() const
{
    return anchored_ && (!anchorEstimated_ || now() - anchorSetNs_ >= holdLimitNs);
}

// Follows the measurements smoothly: a second-order loop moves the stamps towards them and
// learns the source's rate against the host clock, so a drifting source keeps stamps on
// the host clock without a jump, and its frame count stays continuous.
void AudioTimestampEstimator::follow(int64_t position, double predicted, double errorNs, int64_t now)
{
    const double dt = std::clamp(double(now - lastMeasurementNs_) * 1e-9, 0.0, trackingSeconds / 4);
    lastMeasurementNs_ = now;
    const double omega = 1.0 / trackingSeconds;
    // A delivery-dated measurement is late by however long the delivery waited, never
    // early: an early one pulls the stamps fully, a late one only a little, so they settle
    // on the earliest deliveries, which a loaded machine cannot delay.
    const double error = std::clamp(errorNs, -trackingClampNs, deliveryDated_ ? lateClampNs : trackingClampNs);
    // Re-based at this frame, so a change of rate only affects frames from here on.
    anchorPosition_ = position;
    anchorHostNs_ = predicted + 2 * omega * dt * error;
    skew_ = std::clamp(skew_ + omega * omega * dt * error * 1e-9, -maximumSkew, maximumSkew);
}

// Moves the stamps towards a confirmed offset by at most `slewRate` of the time passed.
void AudioTimestampEstimator::glide(int64_t position, double predicted, double errorNs, int64_t now)
{
    const double maxStep = slewRate * std::clamp(double(now - lastMeasurementNs_), 0.0, 1e9);
    lastMeasurementNs_ = now;
    anchorPosition_ = position;
    anchorHostNs_ = predicted + std::clamp(errorNs, -maxStep, maxStep);
}

// Whether the latest report also says time has jumped (beyond what the delivery rhythm
// explains); no fresh report counts as agreeing, so nothing jumps on a guess.
bool AudioTimestampEstimator::reportDisagrees(int64_t now) const
{
    return reportErrorNs_ && now - reportAtNs_ < reportFreshNs
        && std::abs(*reportErrorNs_) > double(reanchorThresholdNs + largestDeliveryNs_);
}

void AudioTimestampEstimator::anchorAt(int64_t position, double hostNs, bool estimated, int64_t now)
{
    anchored_ = true;
    anchorEstimated_ = estimated;
    anchorSetNs_ = now;
    anchorPosition_ = position;
    anchorHostNs_ = hostNs;
    lastMeasurementNs_ = now;
    disagreeingSinceNs_.reset();
}

double AudioTimestampEstimator::hostTimeOf(int64_t position) const
{
    if (rate_ == 0)
        return anchorHostNs_;
    return anchorHostNs_ + double(position - anchorPosition_) * 1e9 / double(rate_) * (1 + skew_);
}
