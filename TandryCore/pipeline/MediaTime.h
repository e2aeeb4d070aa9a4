#pragma once

#include <compare>
#include <cstdint>
#include <iosfwd>

// An exact rational time: value ÷ timescale seconds, with a 64-bit count over a positive
// 32-bit timescale. Captured samples, file times and pause stamps all use it.
//
// Invalid times: an invalid operand makes every sum, difference and conversion invalid.
// For ordering, all invalid times are equal to one another and later than every valid
// time, so comparisons stay a total (weak) order and `max` with an invalid operand is
// invalid. Code that must not act on an invalid result checks `isValid()` first.
//
// Equality compares the instant, not the representation: 1/2 == 500/1000.
class MediaTime {
public:
    // Host-clock ticks per second (nanoseconds).
    static constexpr int32_t hostTimescale = 1'000'000'000;

    // The invalid time.
    constexpr MediaTime() = default;
    // A timescale of zero or less gives the invalid time.
    constexpr MediaTime(int64_t value, int32_t timescale)
        : value_(timescale > 0 ? value : 0), timescale_(timescale > 0 ? timescale : 0), valid_(timescale > 0) {}

    static constexpr MediaTime zero() { return MediaTime(0, 1); }
    static constexpr MediaTime invalid() { return MediaTime(); }
    // Rounded half away from zero to the timescale; invalid for a non-finite input, a
    // timescale of zero or less, or a count beyond the 64-bit range.
    static MediaTime fromSeconds(double seconds, int32_t timescale);
    // CLOCK_MONOTONIC (std::chrono::steady_clock) now, in nanoseconds. Every capture
    // timestamp and every pause/resume stamp is on this clock.
    static MediaTime hostNow();

    constexpr int64_t value() const { return value_; }
    constexpr int32_t timescale() const { return timescale_; }
    constexpr bool isValid() const { return valid_; }
    // Always 0; kept so that timestamps carry the same fields everywhere.
    constexpr int64_t epoch() const { return epoch_; }

    // NaN for an invalid time.
    double seconds() const;

    // The same instant on another timescale, rounded half away from zero; invalid when
    // the count leaves the 64-bit range or the timescale is not positive.
    MediaTime convertScale(int32_t timescale) const;

    // Exact on the least common multiple of the two timescales when it fits 32 bits;
    // otherwise on the larger timescale, rounded half away from zero (one rounding of the
    // exact result). A count beyond the 64-bit range gives an invalid time.
    friend MediaTime operator+(MediaTime a, MediaTime b);
    friend MediaTime operator-(MediaTime a, MediaTime b);
    MediaTime& operator+=(MediaTime other) { return *this = *this + other; }
    MediaTime& operator-=(MediaTime other) { return *this = *this - other; }

    friend std::weak_ordering operator<=>(MediaTime a, MediaTime b);
    friend bool operator==(MediaTime a, MediaTime b) { return (a <=> b) == 0; }

    // The later of the two; the first on a tie. Invalid if either is invalid.
    static MediaTime max(MediaTime a, MediaTime b);

private:
    int64_t value_ = 0;
    int32_t timescale_ = 0;
    bool valid_ = false;
    int64_t epoch_ = 0;
};

// "value/timescale" or "invalid"; for diagnostics and test output.
std::ostream& operator<<(std::ostream& os, MediaTime time);
