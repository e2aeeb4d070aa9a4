#pragma once

// Dates the frames of one audio stream on the host clock from the sound server's noisy
// measurements. The recorder reads the server (how old the frame it just peeked is) and
// hands each measurement here; what comes back is the host time of any frame position,
// smooth and continuous.
//
// Measurements jitter with delivery, so stamps follow a frame count anchored at the first
// measurement, at a rate that is learnt: every measurement pulls the stamps a little
// towards itself (averaged over about two seconds) and corrects the source's rate against
// the host clock, so a device whose clock drifts keeps stamps on the host clock and
// consecutive blocks stay exactly one block apart on the source's own clock; nothing
// jumps. The anchor is renewed only when the measurements disagree with the count by more
// than 20 ms for a whole second (the server stalled, data was lost) and a fresh report of
// the server, taken as it is, disagrees too; a confirmed disagreement of up to 100 ms is
// glided to instead of jumped to. `breakOff` (a hole, an overflow, a suspend) renews the
// anchor at the next measurement.
//
// Delivery-dated streams (PipeWire's PulseAudio server, whose reported latency wanders by
// tens of ms for seconds): a measurement there is the delivery time less what waits in
// the queue, which can only come late (a delivery that waited), never early, so an early
// one pulls the stamps fully and a late one only a little: they settle on the earliest
// deliveries, which load cannot delay.
//
// A stream's first blocks wait for the server's first exact measurement (one round trip),
// since its first fragments often come in a burst that a local estimate cannot date;
// only after `holdLimitNs` does the estimate stamp them (`readyToDeliver`).
//
// Positions count frames from the stream's start, holes included. All times are host
// nanoseconds from the injected clock (MediaTime::hostNow by default). Plain value, used
// on one thread (the recorder's, under its lock).

#include <cstdint>
#include <functional>
#include <optional>

class AudioTimestampEstimator {
public:
    using Clock = std::function<int64_t()>;

    // Beyond this, a measurement disagrees with the frame count because time really jumped
    // (the server stalled, data was lost), not because of drift, which the tracking keeps
    // far smaller...
    static constexpr int64_t reanchorThresholdNs = 20'000'000;
    // ...when every measurement disagrees that much for this long: late timing updates,
    // and sources that deliver ahead of time in bursts, must not put a jump into otherwise
    // continuous audio. The server's own report, taken as it is, must agree too: the
    // library's interpolation between reports wanders tens of ms off on servers that
    // deliver in large quanta (PipeWire's), while the stream itself runs on steadily.
    static constexpr int64_t reanchorAfterNs = 1'000'000'000;
    // A report this old no longer confirms anything.
    static constexpr int64_t reportFreshNs = 500'000'000;
    // A confirmed disagreement up to this size is a start-up offset or a short stall of
    // the server's graph: the stamps glide to it at `slewRate` (slow enough for the drift
    // compensation downstream to follow without a break) instead of jumping, which would
    // cut a gap into continuous sound. Beyond it, time really jumped.
    static constexpr double slewLimitNs = 100'000'000;
    static constexpr double slewRate = 0.001;
    // The stamps follow the measurements with this time constant (critically damped),
    // which averages away their jitter; no single measurement moves them by more than its
    // error clamped to this.
    static constexpr double trackingSeconds = 2.0;
    static constexpr double trackingClampNs = 5'000'000;
    // Delivery-dated measurements can only come late: one that says the stamps are early
    // moves them by this much at most.
    static constexpr double lateClampNs = 500'000;
    // The source's clock against the host clock: sound cards stay within a few hundred ppm.
    static constexpr double maximumSkew = 0.01;
    // How long blocks wait for the server's first exact measurement before the local
    // estimate stamps them. Counted in time, not data: a source that hands over seconds
    // at once would otherwise be stamped by the estimate and jump when the report comes.
    static constexpr int64_t holdLimitNs = 300'000'000;

    explicit AudioTimestampEstimator(Clock clock = {});

    // A new stream at `rate` frames a second; `deliveryDated` for PipeWire's server.
    void begin(uint32_t rate, bool deliveryDated);
    // The frame count lost its relation to the clock: the next measurement anchors anew.
    void breakOff() { anchored_ = false; }

    // The frame at `position` was captured `ageNs` before now (negative: it will be, as for
    // a monitor whose sink has not played it yet). `exact` when the server's timing dated
    // it, not only what waits in the local queue. True when a fresh report of the server is
    // wanted now (`reportArrived` then follows).
    bool measure(int64_t position, double ageNs, bool exact);
    // A report of the server taken as it is: the frame at `position` (the next one to be
    // read) was captured `ageNs` before now. Absent when the report could not be used.
    void reportArrived(int64_t position, std::optional<double> ageNs);
    // One read brought this many frames at once: a report can be off by that much.
    void delivered(int64_t frames);

    bool isAnchored() const { return anchored_; }
    // Whether blocks may be stamped now: anchored, and on an exact measurement or after
    // waiting `holdLimitNs` for one.
    bool readyToDeliver() const;
    // The host time of the frame at `position`, in nanoseconds.
    double hostTimeOf(int64_t position) const;
    // How much longer than nominal the source's frames last on the host clock.
    double skew() const { return skew_; }

private:
    int64_t now() const;
    void anchorAt(int64_t position, double hostNs, bool estimated, int64_t now);
    void follow(int64_t position, double predicted, double errorNs, int64_t now);
    void glide(int64_t position, double predicted, double errorNs, int64_t now);
    bool reportDisagrees(int64_t now) const;
    bool askForReport();

    Clock clock_;
    uint32_t rate_ = 0;
    bool deliveryDated_ = false;
    bool anchored_ = false;
    bool anchorEstimated_ = false;
    int64_t anchorSetNs_ = 0;
    int64_t anchorPosition_ = 0;
    double anchorHostNs_ = 0;
    double skew_ = 0;
    int64_t lastMeasurementNs_ = 0;
    std::optional<int64_t> disagreeingSinceNs_;
    // The latest report taken as it is: how far it put the stream from the stamps, and when.
    std::optional<double> reportErrorNs_;
    int64_t reportAtNs_ = 0;
    bool reportAsked_ = false;
    // The most audio one read brought at once.
    int64_t largestDeliveryNs_ = 0;
};
