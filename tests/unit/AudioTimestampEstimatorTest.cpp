// The audio stamp estimator on a simulated host clock: a 48 kHz source read in 10 ms
// fragments by a simulated recorder, with the sound server's measurements as each
// delivery pattern of the table makes them. Each block's stamp is compared with the
// instant its first frame was really captured.

#include "pipeline/AudioTimestampEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int64_t ms = 1'000'000;
constexpr int64_t second = 1'000 * ms;
constexpr uint32_t rate = 48000;
constexpr int64_t fragmentFrames = 480;
constexpr int64_t latencyNs = 20 * ms; // captured to readable

struct Pattern {
    std::string name;
    int64_t wakeEveryNs = 10 * ms;      // how often the reader is woken with what has come
    double ppm = 0;                     // the source's clock against the host clock
    double jitterNs = 0;                // spread of each measurement around the truth
    bool staleInBurst = false;          // every fragment of a read gets the first one's latency
    bool deliveryDated = false;         // PipeWire's server: measurements late by up to `wanderNs`
    double wanderNs = 0;                // for seconds at a time, as the machine is loaded
    int64_t eventAtNs = 0;              // something happens here:
    int64_t stallNs = 0;                // the reader is not woken for this long
    int64_t lostNs = 0;                 // sound lost, with no hole reported
    int64_t durationNs = 60 * second;
    // Expected: the stamps within this of the truth once settled (from `settledAtNs`,
    // and again from `eventAtNs + resettleNs` after the event)...
    int64_t settledAtNs = 10 * second;
    int64_t resettleNs = 0;
    double maximumErrorNs = 2 * ms;
    // ...the source's rate learnt within this...
    double skewTolerance = 100e-6;
    // ...and this many jumps: consecutive stamps more than 2 ms off one block apart.
    int jumps = 0;
};

std::ostream& operator<<(std::ostream& os, const Pattern& p) { return os << p.name; }

struct Result {
    double maximumErrorNs = 0; // where it is checked
    int jumps = 0;
    double skew = 0;
    int blocks = 0;
};

// Deterministic noise in [-1, 1].
struct Noise {
    uint64_t state = 12345;
    double next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(state >> 11) / double(1ULL << 53) * 2 - 1;
    }
};

Result simulate(const Pattern& p)
{
    int64_t now = 0;
    AudioTimestampEstimator estimator([&] { return now; });
    estimator.begin(rate, p.deliveryDated);
    const int64_t start = 1 * second;
    const double frameNs = 1e9 / (double(rate) * (1 + p.ppm * 1e-6));
    const int64_t lostAtFrame = p.lostNs ? int64_t(double(p.eventAtNs - start) / frameNs) : INT64_MAX;
    // When frame n was really captured.
    const auto truth = [&](int64_t n) {
        return double(start) + double(n) * frameNs + (n >= lostAtFrame ? double(p.lostNs) : 0);
    };
    Noise noise;
    // How late a delivery-dated measurement comes now: for three seconds in every eight the
    // machine is loaded and every delivery waits half to all of `wanderNs`; otherwise
    // deliveries wait a millisecond or two at most.
    const auto lateness = [&](int64_t t) {
        const double u = std::abs(noise.next());
        return (t / second) % 8 >= 5 ? p.wanderNs * (0.5 + 0.5 * u) : 2e6 * u;
    };

    Result result;
    int64_t read = 0;
    std::optional<int64_t> reportAt;
    double previousStamp = 0;
    bool havePrevious = false;
    for (now = start; now < start + p.durationNs; now += p.wakeEveryNs) {
        if (reportAt && *reportAt <= now) {
            // A report taken as it is: exact, for the next frame to be read.
            estimator.reportArrived(read, double(now) - truth(read));
            reportAt.reset();
        }
        if (p.stallNs && now >= p.eventAtNs && now < p.eventAtNs + p.stallNs)
            continue;
        const int64_t readFrom = read;
        int64_t readNow = 0;
        while (truth(read + fragmentFrames) + double(latencyNs) <= double(now)) {
            double age = double(now) - truth(p.staleInBurst ? readFrom : read);
            age += p.jitterNs * noise.next();
            if (p.deliveryDated)
                age -= lateness(now);
            if (estimator.measure(read, age, true) && !reportAt)
                reportAt = now + 1 * ms; // one round trip
            if (estimator.readyToDeliver()) {
                const double stamp = estimator.hostTimeOf(read);
                const bool checked = (now >= p.settledAtNs && (!p.eventAtNs || now < p.eventAtNs))
                    || (p.eventAtNs && now >= p.eventAtNs + p.resettleNs);
                if (checked)
                    result.maximumErrorNs = std::max(result.maximumErrorNs, std::abs(stamp - truth(read)));
                if (havePrevious && std::abs(stamp - previousStamp - double(fragmentFrames) * frameNs) > 2e6)
                    ++result.jumps;
                previousStamp = stamp;
                havePrevious = true;
                ++result.blocks;
            }
            read += fragmentFrames;
            readNow += fragmentFrames;
        }
        estimator.delivered(readNow);
    }
    result.skew = estimator.skew();
    return result;
}

class DeliveryPatternTest : public testing::TestWithParam<Pattern> {};

TEST_P(DeliveryPatternTest, StampsFollowTheCaptureWithoutJumps)
{
    const Pattern& p = GetParam();
    const Result r = simulate(p);
    ASSERT_GT(r.blocks, int(p.durationNs / (20 * ms)));
    EXPECT_LT(r.maximumErrorNs, p.maximumErrorNs) << "worst stamp off by " << r.maximumErrorNs / 1e6 << " ms";
    EXPECT_EQ(r.jumps, p.jumps);
    // The source's rate is learnt: its frames last 1 / (1 + ppm) of nominal on the host clock.
    EXPECT_NEAR(r.skew, 1 / (1 + p.ppm * 1e-6) - 1, p.skewTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, DeliveryPatternTest,
    testing::Values(
        Pattern{.name = "steady", .jitterNs = 1.0 * ms},
        // A source that hands over two seconds at once, dated only by the latency of the
        // burst's first fragment (the library's interpolation between reports): most of
        // each burst disagrees by up to 2 s, for no time at all on the host clock.
        Pattern{.name = "burstsOfTwoSeconds", .wakeEveryNs = 2 * second, .staleInBurst = true},
        Pattern{.name = "stallWithNothingLost", .jitterNs = 1.0 * ms, .eventAtNs = 20 * second,
                .stallNs = 300 * ms},
        // Half a second lost in a stall with no hole reported: the anchor is renewed once,
        // after a second of disagreement, when the server's report confirms it.
        Pattern{.name = "stallLosingHalfASecond", .jitterNs = 1.0 * ms, .eventAtNs = 20 * second,
                .stallNs = 300 * ms, .lostNs = 500 * ms, .resettleNs = 2 * second, .jumps = 1},
        // The server's graph skips 15 ms without a hole: followed, not jumped to.
        Pattern{.name = "skipOf15Milliseconds", .jitterNs = 1.0 * ms, .eventAtNs = 20 * second,
                .lostNs = 15 * ms, .resettleNs = 10 * second},
        Pattern{.name = "drift1000ppmFast", .ppm = 1000, .jitterNs = 1.0 * ms, .settledAtNs = 20 * second},
        Pattern{.name = "drift1000ppmSlow", .ppm = -1000, .jitterNs = 1.0 * ms, .settledAtNs = 20 * second},
        // PipeWire's server: deliveries late by 7 to 15 ms for seconds at a time; the
        // stamps keep to the earliest ones instead of wandering with them (the learnt rate
        // sways a little with the load).
        Pattern{.name = "deliveryDatedLatencyWanders", .jitterNs = 0.5 * ms, .deliveryDated = true,
                .wanderNs = 15.0 * ms, .durationNs = 90 * second, .settledAtNs = 5 * second,
                .maximumErrorNs = 3 * ms, .skewTolerance = 500e-6}),
    [](const auto& info) { return info.param.name; });

TEST(AudioTimestampEstimatorTest, FirstBlocksWaitForTheServersTimingAtMostAWhile)
{
    int64_t now = 5 * second;
    AudioTimestampEstimator estimator([&] { return now; });
    estimator.begin(rate, false);
    EXPECT_FALSE(estimator.readyToDeliver());

    // Only the local queue dates the first fragments: they wait.
    estimator.measure(0, 0, false);
    EXPECT_TRUE(estimator.isAnchored());
    EXPECT_FALSE(estimator.readyToDeliver());
    now += 100 * ms;
    estimator.measure(4800, 0, false);
    EXPECT_FALSE(estimator.readyToDeliver());

    // The server's timing dates them, replacing the estimate: the first frame was captured
    // 150 ms before now, not when it was read.
    now += 10 * ms;
    estimator.measure(5280, double(40 * ms), true);
    EXPECT_TRUE(estimator.readyToDeliver());
    EXPECT_NEAR(estimator.hostTimeOf(0), double(now - 40 * ms - 110 * ms), 1e3);

    // Without it, the estimate stamps them once they have waited long enough.
    AudioTimestampEstimator late([&] { return now; });
    late.begin(rate, false);
    late.measure(0, 0, false);
    now += AudioTimestampEstimator::holdLimitNs - 1;
    EXPECT_FALSE(late.readyToDeliver());
    now += 1;
    EXPECT_TRUE(late.readyToDeliver());
}

TEST(AudioTimestampEstimatorTest, ABreakAnchorsAnewAtTheNextMeasurement)
{
    int64_t now = 5 * second;
    AudioTimestampEstimator estimator([&] { return now; });
    estimator.begin(rate, false);
    estimator.measure(0, double(20 * ms), true);
    // An overflow lost 300 ms: after the break, the next measurement is taken as it is.
    estimator.breakOff();
    EXPECT_FALSE(estimator.isAnchored());
    now += 310 * ms;
    estimator.measure(480, double(20 * ms), true);
    EXPECT_NEAR(estimator.hostTimeOf(480), double(now - 20 * ms), 1e3);
}

} // namespace
