#pragma once

#include "pipeline/MediaTime.h"

#include <cstdint>
#include <functional>

// When a capture stream lets a sample go: pictures at most once per minimum interval, and
// while nothing changes an idle sample half a second (and one interval) after the last
// picture and every half second from there. The engine repeats a still picture at that step up to each idle
// sample's time, so a still screen is repeated up to the present and the movie has
// pictures through its whole length, even from a compositor that sends nothing while
// nothing changes.
//
// Two kinds of source use it. A grabber that looks at the screen on a schedule asks when
// to look next (`nextLook`, `beginLook`) and reports what it sent. A source that is handed
// pictures (a compositor's stream) offers each one (`offerPicture`): it leaves at once or
// is held, a newer one replacing it, until the stream's timer (`tick`) lets it go.
//
// Times are host nanoseconds from the injected clock (the host clock by default). Not
// thread-safe: one capture thread owns it.
class FramePacer {
public:
    static constexpr int64_t idleEveryNanoseconds = 500'000'000;
    using Clock = std::function<int64_t()>;

    // An invalid or non-positive interval means 1/60 s.
    explicit FramePacer(MediaTime minimumInterval, Clock clock = {});

    int64_t now() const { return clock_(); }
    int64_t intervalNanoseconds() const { return interval_; }

    // The source began: looks start now, and its first picture may leave at once.
    void start();
    bool started() const { return started_; }

    // --- A grabber on a schedule -----------------------------------------------------
    // When the next look at the screen is due.
    int64_t nextLook() const { return nextLook_; }
    // A look begins now (returned): the next is one interval after the last, or a quarter
    // interval from now when this one came late, so a slow grab is not followed by a burst.
    int64_t beginLook();
    // Nothing changed at `now`: whether an idle sample goes out, stamped `now`.
    bool idleDue(int64_t now);
    // A picture stamped `at` went out; the next look is at least an interval after it.
    void pictureSent(int64_t at);

    // --- A source that is handed pictures ----------------------------------------------
    enum class Offer { sendNow, held };
    // A picture stamped `at` arrived: it leaves now (sent at `at`) or is held until
    // `tick` lets it go; a held picture is replaced by the next one offered.
    Offer offerPicture(int64_t at);
    bool holdsPicture() const { return held_; }
    // Stamp of the held picture.
    int64_t heldAt() const { return heldAt_; }

    enum class Tick { nothing, sendHeld, sendIdle };
    // The stream's timer fired: the held picture's turn came (it keeps its stamp and counts
    // as sent now), or nothing was sent for half a second and an idle sample goes out,
    // stamped now (`lastSent`).
    Tick tick();

    // When the last picture or idle sample went out.
    int64_t lastSent() const { return lastSent_; }

private:
    Clock clock_;
    int64_t interval_ = 0;
    bool started_ = false;
    int64_t nextLook_ = 0;
    int64_t lastSent_ = 0;
    int64_t nextIdle_ = 0; // half seconds on from the last picture's stamp, plus an interval

    int64_t firstIdleAfter(int64_t pictureAt) const;
    bool held_ = false;
    int64_t heldAt_ = 0;
};
