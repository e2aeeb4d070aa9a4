#pragma once

#include "pipeline/MediaTime.h"

#include <optional>

// Maps capture times (host clock) to file times: the first written video frame is file
// time zero, and every paused stretch after it is left out, so the file has no gaps.
// Owned by one recording and used only on its capture queue.
//
// Invalid times never enter the state: the mutators ignore them, `map` of one is absent and
// `elapsed` at one is zero unless paused.
class RecordingTimeline {
public:
    RecordingTimeline() = default;

    // Sets the origin once; later calls keep the first.
    void startIfNeeded(MediaTime t);
    // Begins a pause; a second pause while paused keeps the first start. Allowed before
    // the origin exists.
    void pause(MediaTime t);
    // Ends a pause. Only the part of the pause after the origin is removed from the file;
    // a pause that ended before the origin, or an empty or backwards span, removes nothing.
    void resume(MediaTime t);

    // File time of a capture time; absent before the origin, while paused, and for a time
    // that falls before the origin or inside a stretch already removed.
    std::optional<MediaTime> map(MediaTime t) const;
    // Recorded time so far, never negative; frozen at the pause start while paused.
    MediaTime elapsed(MediaTime t) const;

    bool hasStarted() const { return origin_.has_value(); }
    bool isPaused() const { return pauseBegan_.has_value(); }

    const std::optional<MediaTime>& origin() const { return origin_; }
    MediaTime pausedTotal() const { return pausedTotal_; }
    const std::optional<MediaTime>& pauseBegan() const { return pauseBegan_; }

private:
    std::optional<MediaTime> origin_;
    MediaTime pausedTotal_ = MediaTime::zero();
    std::optional<MediaTime> pauseBegan_;
};
