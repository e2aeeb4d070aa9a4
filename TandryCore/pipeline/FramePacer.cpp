#include "pipeline/FramePacer.h"

#include <algorithm>
#include <limits>
#include <utility>

FramePacer::FramePacer(MediaTime minimumInterval, Clock clock)
    : clock_(clock ? std::move(clock) : Clock([] { return MediaTime::hostNow().value(); }))
{
    const MediaTime interval = minimumInterval.isValid() && minimumInterval > MediaTime::zero() ? minimumInterval
                                                                                                 : MediaTime(1, 60);
    interval_ = std::max<int64_t>(1, interval.convertScale(MediaTime::hostTimescale).value());
    // Before the source starts, nothing was sent: a picture may leave at once.
    lastSent_ = std::numeric_limits<int64_t>::min() / 2;
}

void FramePacer::start()
{
    const int64_t now = clock_();
    started_ = true;
    held_ = false;
    nextLook_ = now;
    lastSent_ = now - std::max(idleEveryNanoseconds, interval_);
    nextIdle_ = now;
}

// A repeat is due half a second after the picture; its idle sample goes one interval later,
// so a change that comes right on the half second (a caret blinking) is a picture of its
// own, not a repeat followed at once by that picture.
int64_t FramePacer::firstIdleAfter(int64_t pictureAt) const { return pictureAt + idleEveryNanoseconds + interval_; }

int64_t FramePacer::beginLook()
{
    const int64_t now = clock_();
    nextLook_ = std::max(nextLook_ + interval_, now + interval_ / 4);
    return now;
}

bool FramePacer::idleDue(int64_t now)
{
    if (!started_ || now < nextIdle_)
        return false;
    lastSent_ = now;
    // On the half-second grid from the last picture: a late idle sample does not push the
    // next one (and the repeats) later.
    while (nextIdle_ <= now)
        nextIdle_ += idleEveryNanoseconds;
    return true;
}

void FramePacer::pictureSent(int64_t at)
{
    lastSent_ = at;
    nextIdle_ = firstIdleAfter(at);
    nextLook_ = std::max(nextLook_, at + interval_);
}

FramePacer::Offer FramePacer::offerPicture(int64_t at)
{
    if (at - lastSent_ >= interval_) {
        held_ = false;
        lastSent_ = at;
        nextIdle_ = firstIdleAfter(at);
        return Offer::sendNow;
    }
    held_ = true;
    heldAt_ = at;
    return Offer::held;
}

FramePacer::Tick FramePacer::tick()
{
    const int64_t now = clock_();
    if (held_) {
        if (now - lastSent_ < interval_)
            return Tick::nothing;
        held_ = false;
        lastSent_ = now;
        nextIdle_ = firstIdleAfter(heldAt_);
        return Tick::sendHeld;
    }
    return idleDue(now) ? Tick::sendIdle : Tick::nothing;
}
