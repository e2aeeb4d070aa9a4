/*
 * Carries out MediaTime's arithmetic in 128-bit integers: conversions from seconds and between
 * timescales, sums and differences, and ordering. Every product of a count and a timescale is
 * formed at full width and then checked against the 64-bit range, so an overflow becomes an
 * invalid time rather than a wrong one. Rounding goes through divideRounded, and an invalid
 * operand gives an invalid result before any arithmetic is done.
 */
#include "pipeline/MediaTime.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <ostream>

namespace {

// Every intermediate below stays under 2^127: a count (< 2^63) times a timescale factor
// (< 2^31), summed twice, times a timescale (< 2^31) is below 2^126.
__extension__ typedef __int128 Int128;

constexpr Int128 int64Min = std::numeric_limits<int64_t>::min();
constexpr Int128 int64Max = std::numeric_limits<int64_t>::max();

bool fitsInt64(Int128 value) { return value >= int64Min && value <= int64Max; }

// numerator ÷ denominator rounded half away from zero; denominator > 0.
Int128 divideRounded(Int128 numerator, Int128 denominator)
{
    Int128 quotient = numerator / denominator;
    // Example: -7 ÷ 2 gives quotient -3 and remainder -1; since 2 × 1 ≥ 2, the quotient moves away
    // from zero to -4.
    Int128 remainder = numerator % denominator; // carries the numerator's sign
    Int128 magnitude = remainder < 0 ? -remainder : remainder;
    if (2 * magnitude >= denominator)
        quotient += numerator < 0 ? -1 : 1;
    return quotient;
}

MediaTime combine(MediaTime a, MediaTime b, int sign)
{
    if (!a.isValid() || !b.isValid())
        return MediaTime::invalid();
    const int64_t ta = a.timescale();
    const int64_t tb = b.timescale();
    const int64_t lcm = ta / std::gcd(ta, tb) * tb; // below 2^62
    // Both counts are brought onto the common timescale; sign +1 adds and -1 subtracts. For 1/30 +
    // 1/1000 the lcm is 3000, and the exact sum is 100 + 3 = 103/3000.
    const Int128 exact = Int128(a.value()) * (lcm / ta) + sign * (Int128(b.value()) * (lcm / tb));

    Int128 value = exact;
    int64_t timescale = lcm;
    // An lcm that does not fit a 32-bit timescale falls back to the larger operand's timescale,
    // rescaling the exact result only once.
    if (lcm > std::numeric_limits<int32_t>::max()) {
        timescale = std::max(ta, tb);
        value = divideRounded(exact * timescale, lcm);
    }
    if (!fitsInt64(value))
        return MediaTime::invalid();
    return MediaTime(static_cast<int64_t>(value), static_cast<int32_t>(timescale));
}

} // namespace

MediaTime MediaTime::fromSeconds(double seconds, int32_t timescale)
{
    if (!std::isfinite(seconds) || timescale <= 0)
        return invalid();
    const double count = seconds * timescale;
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!(count >= -limit && count < limit))
        return invalid();
    return MediaTime(std::llround(count), timescale);
}

MediaTime MediaTime::hostNow()
{
    const auto sinceBoot = std::chrono::steady_clock::now().time_since_epoch();
    return MediaTime(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceBoot).count(), hostTimescale);
}

double MediaTime::seconds() const
{
    if (!valid_)
        return std::numeric_limits<double>::quiet_NaN();
    // Whole seconds and the remainder separately, so large counts keep their fraction.
    const int64_t whole = value_ / timescale_;
    // Both parts keep the count's sign under truncating division: -3/2 gives -1 and -1, so the
    // result is -1 + -0.5 = -1.5.
    const int64_t rest = value_ % timescale_;
    return static_cast<double>(whole) + static_cast<double>(rest) / timescale_;
}

MediaTime MediaTime::convertScale(int32_t timescale) const
{
    if (!valid_ || timescale <= 0)
        return invalid();
    if (timescale == timescale_)
        return *this;
    const Int128 value = divideRounded(Int128(value_) * timescale, timescale_);
    if (!fitsInt64(value))
        return invalid();
    return MediaTime(static_cast<int64_t>(value), timescale);
}

MediaTime operator+(MediaTime a, MediaTime b) { return combine(a, b, 1); }

MediaTime operator-(MediaTime a, MediaTime b) { return combine(a, b, -1); }

std::weak_ordering operator<=>(MediaTime a, MediaTime b)
{
    if (!a.valid_ || !b.valid_) {
        if (a.valid_ == b.valid_)
            return std::weak_ordering::equivalent;
        // Exactly one operand is invalid here, and the valid one orders first.
        return a.valid_ ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    // Cross-multiplying compares instants without a common timescale: 1/2 against 500/1000 gives
    // 1000 against 1000, so they are equivalent.
    const Int128 left = Int128(a.value_) * b.timescale_;
    const Int128 right = Int128(b.value_) * a.timescale_;
    if (left < right)
        return std::weak_ordering::less;
    if (left > right)
        return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

MediaTime MediaTime::max(MediaTime a, MediaTime b) { return b > a ? b : a; }

std::ostream& operator<<(std::ostream& os, MediaTime time)
{
    if (!time.isValid())
        return os << "invalid";
    return os << time.value() << '/' << time.timescale();
}
