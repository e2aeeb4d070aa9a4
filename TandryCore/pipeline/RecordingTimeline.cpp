/*
 * Keeps three values: the origin set by the first valid start, the paused time removed after it,
 * and the start of a pause under way. pause opens a span and resume closes it into pausedTotal_;
 * map and elapsed subtract the origin and that total from a capture time.
 */
#include "pipeline/RecordingTimeline.h"

void RecordingTimeline::startIfNeeded(MediaTime t)
{
    if (!origin_ && t.isValid())
        origin_ = t;
}

void RecordingTimeline::pause(MediaTime t)
{
    if (!pauseBegan_ && t.isValid())
        pauseBegan_ = t;
}

void RecordingTimeline::resume(MediaTime t)
{
    if (!pauseBegan_ || !t.isValid())
        return;
    const MediaTime began = *pauseBegan_;
    pauseBegan_.reset();
    if (!origin_)
        return;
    // A pause requested just before the first frame was written counts from that frame.
    const MediaTime start = MediaTime::max(began, *origin_);
    const MediaTime span = t - start;
    if (!span.isValid() || span <= MediaTime::zero())
        return;
    // A sum that is not valid leaves the total as it was.
    const MediaTime total = pausedTotal_ + span;
    if (total.isValid())
        pausedTotal_ = total;
}

std::optional<MediaTime> RecordingTimeline::map(MediaTime t) const
{
    if (!origin_ || pauseBegan_)
        return std::nullopt;
    // With the origin at 10 s and 4 s removed, capture 20 s maps to 6 s; capture 12 s gives −2 and
    // is absent.
    const MediaTime fileTime = t - *origin_ - pausedTotal_;
    if (!fileTime.isValid() || fileTime < MediaTime::zero())
        return std::nullopt;
    return fileTime;
}

MediaTime RecordingTimeline::elapsed(MediaTime t) const
{
    if (!origin_)
        return MediaTime::zero();
    const MediaTime end = pauseBegan_ ? *pauseBegan_ : t;
    const MediaTime recorded = end - *origin_ - pausedTotal_;
    if (!recorded.isValid() || recorded <= MediaTime::zero())
        return MediaTime::zero();
    return recorded;
}
