/*
 * Checks MediaTime, a signed tick count over a timescale of ticks per second, against tables of
 * named cases. Each test builds a vector of cases and loops over them, with SCOPED_TRACE so that a
 * failure names its case. expectSame compares the validity, the count and the timescale of a
 * result, so two values for the same instant still differ if they sit on different timescales. The
 * constants at the top are shared by several tables, so that boundary cases land exactly on the
 * edge of int64.
 */
#include "pipeline/MediaTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Ticks per second of host time; the tables treat it as 1e9, for example 1/3 s converting to
// 333'333'333 ticks.
constexpr int32_t ns = MediaTime::hostTimescale;
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
// 86'400 × 1e9 = 8.64e13. The first factor is widened to int64 before the multiply, so the product
// is never formed in int.
constexpr int64_t dayNs = int64_t{86'400} * 1'000'000'000;
// A plausible monotonic reading after about 11.6 days of uptime.
constexpr int64_t uptimeNs = 1'000'000'000'000'000 + 123;

// Compares the representation, not only the instant: the timescale a sum lands on matters
// to the encoder that receives it.
void expectSame(MediaTime actual, MediaTime expected)
{
    // An ASSERT here returns only from this helper. The caller's loop carries on to the next case,
    // but the value and timescale checks of this case are skipped once validity differs.
    ASSERT_EQ(actual.isValid(), expected.isValid()) << actual << " vs " << expected;
    EXPECT_EQ(actual.value(), expected.value()) << actual << " vs " << expected;
    EXPECT_EQ(actual.timescale(), expected.timescale()) << actual << " vs " << expected;
    // Every result checked here is expected at epoch 0, so neither operand's epoch carries into
    // sums or conversions.
    EXPECT_EQ(actual.epoch(), 0);
}

struct ArithmeticCase {
    const char* name;
    MediaTime a;
    // Only '+' selects addition in the loop below; any other character is taken as subtraction.
    char op;
    MediaTime b;
    MediaTime expected;
};

TEST(MediaTime, SumsAndDifferencesAcrossTimescales)
{
    // For example, 1/30 + 1/48000 lands on lcm(30, 48000) = 48000, where 1/30 is 1600 ticks,
    // giving 1601. A day of audio, 86'400 × 48000 + 1 frames, adds 1/48000 s ≈ 20833.33 ns, which
    // rounds to 20833 on the nanosecond side.
    const std::vector<ArithmeticCase> cases = {
        {"same timescale", MediaTime(1, 30), '+', MediaTime(2, 30), MediaTime(3, 30)},
        {"video frame plus audio frame on the common multiple", MediaTime(1, 30), '+', MediaTime(1, 48000),
         MediaTime(1601, 48000)},
        {"thirds minus halves", MediaTime(1, 3), '-', MediaTime(1, 2), MediaTime(-1, 6)},
        {"zero keeps the other timescale", MediaTime::zero(), '+', MediaTime(7, ns), MediaTime(7, ns)},
        // lcm(1e9, 48000) = 3e9 does not fit 32 bits: 1 ns + 1/48000 s = 20834.33 ns.
        {"common multiple too large: nearest on the larger timescale", MediaTime(1, ns), '+', MediaTime(1, 48000),
         MediaTime(20834, ns)},
        // lcm(2147483646, 4) does not fit; 1/4 s = 536870911.5 ticks, halves go away from zero.
        {"half rounds up", MediaTime(1, 4), '+', MediaTime(0, 2147483646), MediaTime(536870912, 2147483646)},
        {"negative half rounds down", MediaTime(0, 2147483646), '-', MediaTime(1, 4), MediaTime(-536870912, 2147483646)},
        {"a day of nanoseconds after a long uptime", MediaTime(uptimeNs + dayNs + 1, ns), '-', MediaTime(uptimeNs, ns),
         MediaTime(dayNs + 1, ns)},
        {"a day of audio frames against nanoseconds", MediaTime(uptimeNs, ns), '+',
         MediaTime(int64_t{86'400} * 48000 + 1, 48000), MediaTime(uptimeNs + dayNs + 20833, ns)},
        {"largest count still fits", MediaTime(int64Max - 1, ns), '+', MediaTime(1, ns), MediaTime(int64Max, ns)},
        {"sum beyond int64 is invalid", MediaTime(int64Max, 1), '+', MediaTime(1, 1), MediaTime::invalid()},
        {"difference beyond int64 is invalid", MediaTime(int64Min, 1), '-', MediaTime(1, 1), MediaTime::invalid()},
        // Fits as seconds, but not once brought to milliseconds.
        {"rescaled operand beyond int64 is invalid", MediaTime(int64Max / 2, 1), '+', MediaTime(0, 1000),
         MediaTime::invalid()},
        {"invalid left operand", MediaTime::invalid(), '+', MediaTime(1, 1), MediaTime::invalid()},
        {"invalid right operand", MediaTime(1, 1), '-', MediaTime::invalid(), MediaTime::invalid()},
        {"non-positive timescale is invalid", MediaTime(5, 0), '+', MediaTime(1, 1), MediaTime::invalid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSame(c.op == '+' ? c.a + c.b : c.a - c.b, c.expected);
    }
}

struct OrderCase {
    const char* name;
    MediaTime a;
    MediaTime b;
    // The ordering is weak because 1/2 and 500'000'000/1e9 are equivalent instants without being
    // the same representation.
    std::weak_ordering expected;
};

TEST(MediaTime, ComparesExactlyAcrossTimescales)
{
    const std::vector<OrderCase> cases = {
        {"same instant, different timescales", MediaTime(1, 2), MediaTime(500'000'000, ns),
         std::weak_ordering::equivalent},
        {"a third against the nanosecond below it", MediaTime(1, 3), MediaTime(333'333'333, ns),
         std::weak_ordering::greater},
        {"a third against the nanosecond above it", MediaTime(1, 3), MediaTime(333'333'334, ns),
         std::weak_ordering::less},
        // Both round to 2^53 as doubles.
        {"beyond double precision", MediaTime(9'007'199'254'740'993, 1), MediaTime(18'014'398'509'481'985, 2),
         std::weak_ordering::greater},
        // Cross products overflow int64.
        {"largest count against whole seconds", MediaTime(int64Max, ns), MediaTime(9'223'372'036, 1),
         std::weak_ordering::greater},
        {"largest count against the next second", MediaTime(int64Max, ns), MediaTime(9'223'372'037, 1),
         std::weak_ordering::less},
        {"negative against zero", MediaTime(-1, ns), MediaTime::zero(), std::weak_ordering::less},
        {"invalid times are equal", MediaTime::invalid(), MediaTime(3, 0), std::weak_ordering::equivalent},
        {"invalid is later than any valid time", MediaTime::invalid(), MediaTime(int64Max, 1),
         std::weak_ordering::greater},
        {"valid is earlier than invalid", MediaTime(int64Min, 1), MediaTime::invalid(), std::weak_ordering::less},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE((c.a <=> c.b) == c.expected);
        // 0 <=> expected yields the reverse of expected, so swapping the operands must flip the
        // answer. Equivalent stays equivalent.
        EXPECT_TRUE((c.b <=> c.a) == (0 <=> c.expected)) << "antisymmetry";
        // The derived operators must agree with <=> for every case, including the invalid ones.
        EXPECT_EQ(c.a == c.b, c.expected == 0);
        EXPECT_EQ(c.a < c.b, c.expected < 0);
        EXPECT_EQ(c.a >= c.b, c.expected >= 0);
    }
}

TEST(MediaTime, MaxPrefersTheLaterAndPropagatesInvalid)
{
    expectSame(MediaTime::max(MediaTime(1, 3), MediaTime(333'333'333, ns)), MediaTime(1, 3));
    expectSame(MediaTime::max(MediaTime(333'333'333, ns), MediaTime(1, 3)), MediaTime(1, 3));
    // On a tie the first operand's representation is kept.
    expectSame(MediaTime::max(MediaTime(1, 2), MediaTime(500'000'000, ns)), MediaTime(1, 2));
    // An invalid operand wins from either side. This is consistent with the ordering above, where
    // invalid sorts after every valid time.
    EXPECT_FALSE(MediaTime::max(MediaTime(5, 1), MediaTime::invalid()).isValid());
    EXPECT_FALSE(MediaTime::max(MediaTime::invalid(), MediaTime(5, 1)).isValid());
}

struct ConversionCase {
    const char* name;
    MediaTime actual;
    MediaTime expected;
};

TEST(MediaTime, ConversionsRoundHalfAwayFromZero)
{
    // Worked roundings: 2/3 s is 666'666'666.67 ns, which becomes 667. -1/4 s is -0.5 halves,
    // which becomes -1, away from zero. 1e10 s is 1e19 ns, beyond int64Max (about 9.22e18), so the
    // result is invalid.
    const std::vector<ConversionCase> cases = {
        {"seconds to a timescale", MediaTime::fromSeconds(1.5, 600), MediaTime(900, 600)},
        {"positive half", MediaTime::fromSeconds(2.5, 1), MediaTime(3, 1)},
        {"negative half", MediaTime::fromSeconds(-2.5, 1), MediaTime(-3, 1)},
        {"a day in nanoseconds", MediaTime::fromSeconds(86'400.0, ns), MediaTime(dayNs, ns)},
        {"NaN", MediaTime::fromSeconds(std::nan(""), ns), MediaTime::invalid()},
        {"infinity", MediaTime::fromSeconds(INFINITY, ns), MediaTime::invalid()},
        {"zero timescale", MediaTime::fromSeconds(1.0, 0), MediaTime::invalid()},
        {"beyond int64", MediaTime::fromSeconds(1e10, ns), MediaTime::invalid()},
        {"a third in nanoseconds", MediaTime(1, 3).convertScale(ns), MediaTime(333'333'333, ns)},
        {"two thirds in nanoseconds", MediaTime(2, 3).convertScale(ns), MediaTime(666'666'667, ns)},
        {"negative quarter to halves", MediaTime(-1, 4).convertScale(2), MediaTime(-1, 2)},
        {"host time to audio frames", MediaTime(1'000'086'400'000'010'417, ns).convertScale(48000),
         MediaTime(48'004'147'200'000 + 1, 48000)},
        {"just under half an audio frame", MediaTime(1'000'086'400'000'010'416, ns).convertScale(48000),
         MediaTime(48'004'147'200'000, 48000)},
        {"conversion beyond int64", MediaTime(int64Max, 1).convertScale(1000), MediaTime::invalid()},
        {"conversion of invalid", MediaTime::invalid().convertScale(1000), MediaTime::invalid()},
        {"conversion to a non-positive timescale", MediaTime(1, 1).convertScale(-5), MediaTime::invalid()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSame(c.actual, c.expected);
    }
}

TEST(MediaTime, SecondsOfValidAndInvalidTimes)
{
    // All three expected values are exact in binary, so these are exact double comparisons.
    EXPECT_DOUBLE_EQ(MediaTime(3, 2).seconds(), 1.5);
    EXPECT_DOUBLE_EQ(MediaTime(-3, 2).seconds(), -1.5);
    EXPECT_DOUBLE_EQ(MediaTime(dayNs + 500'000'000, ns).seconds(), 86'400.5);
    // An invalid time reports NaN seconds, not zero, so it cannot pass for a real instant in later
    // arithmetic.
    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
}

TEST(MediaTime, HostClockIsNanosecondsAndNeverGoesBack)
{
    const MediaTime first = MediaTime::hostNow();
    const MediaTime second = MediaTime::hostNow();
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(first.timescale(), ns);
    // GE, not GT: two back-to-back readings may land on the same nanosecond.
    EXPECT_GE(second, first);
}

} // namespace
