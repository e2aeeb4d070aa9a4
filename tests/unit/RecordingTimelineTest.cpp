/*
 * Tests RecordingTimeline by replaying start, pause and resume calls made at host-clock times,
 * then checking the total paused time, what file time a host time maps to, and how much recording
 * time has passed at a given moment. Each scenario builds a new timeline through replay, so no
 * scenario sees another's state. The cases cover pauses begun before the first frame, repeated or
 * out-of-order calls, the boundary at the origin itself, and exactness at very large host times.
 * Two more tests check the state flags directly and that invalid times leave the timeline
 * unchanged.
 */
#include "pipeline/RecordingTimeline.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

// ms() below multiplies milliseconds by one million in this timescale, so these tests treat one
// unit as a nanosecond.
constexpr int32_t ns = MediaTime::hostTimescale;

// Host-clock time from milliseconds, exact.
MediaTime ms(int64_t milliseconds) { return MediaTime(milliseconds * 1'000'000, ns); }
// For example, sec(100) is MediaTime(100'000'000'000, ns).
MediaTime sec(int64_t seconds) { return ms(seconds * 1000); }

// Each operation is one call on the timeline; replay turns it into startIfNeeded, pause or resume.
enum class Op { start, pause, resume };
struct Event {
    Op op;
    MediaTime at;
};
// An expected value of nullopt means map must refuse that host time, so the buffer is not written.
struct MapCheck {
    MediaTime at;
    std::optional<MediaTime> expected;
};
struct ElapsedCheck {
    MediaTime at;
    MediaTime expected;
};
// All checks run only after every event has been replayed, so they test the final state, not a
// state partway through.
struct Scenario {
    const char* name;
    std::vector<Event> events;
    MediaTime pausedTotal;
    std::vector<MapCheck> maps;
    std::vector<ElapsedCheck> elapsed;
};

// Applies the events strictly in list order, which matters here: a pause listed before the start
// is a pause before the first frame.
RecordingTimeline replay(const std::vector<Event>& events)
{
    RecordingTimeline timeline;
    for (const auto& e : events) {
        switch (e.op) {
        case Op::start: timeline.startIfNeeded(e.at); break;
        case Op::pause: timeline.pause(e.at); break;
        case Op::resume: timeline.resume(e.at); break;
        }
    }
    return timeline;
}

TEST(RecordingTimeline, Scenarios)
{
    // Worked example for the first case: origin 100 s, pause from 110 to 115 removes 5 s, so host
    // 116 maps to 116 − 100 − 5 = 11 s. In the day-long case the pause lasts 7'200'000'000'001 ns,
    // so a host time 93'600'000'000'001 ns past the origin maps to exactly 86'400'000'000'000 ns,
    // one day.
    const std::vector<Scenario> scenarios = {
        {"one pause is cut out",
         {{Op::start, sec(100)}, {Op::pause, sec(110)}, {Op::resume, sec(115)}},
         sec(5),
         {{sec(116), sec(11)}, {sec(115), sec(10)}},
         {{sec(116), sec(11)}}},
        {"while paused nothing maps and elapsed stands still",
         {{Op::start, sec(100)}, {Op::pause, sec(110)}},
         MediaTime::zero(),
         {{sec(111), std::nullopt}, {sec(105), std::nullopt}},
         {{sec(111), sec(10)}, {sec(5000), sec(10)}}},
        {"pause begun before the first frame counts from the origin",
         {{Op::pause, sec(99)}, {Op::start, sec(100)}, {Op::resume, sec(103)}},
         sec(3),
         {{sec(104), sec(1)}},
         {{sec(104), sec(1)}}},
        {"pause and resume before any frame add nothing",
         {{Op::pause, sec(50)}, {Op::resume, sec(60)}, {Op::start, sec(100)}},
         MediaTime::zero(),
         {{sec(101), sec(1)}},
         {{sec(101), sec(1)}}},
        {"resume earlier than the pause adds nothing",
         {{Op::start, sec(100)}, {Op::pause, sec(110)}, {Op::resume, sec(108)}},
         MediaTime::zero(),
         {{sec(120), sec(20)}},
         {}},
        {"zero-length pause adds nothing",
         {{Op::start, sec(100)}, {Op::pause, sec(110)}, {Op::resume, sec(110)}},
         MediaTime::zero(),
         {{sec(110), sec(10)}},
         {}},
        {"two pauses add up",
         {{Op::start, sec(100)}, {Op::pause, sec(110)}, {Op::resume, sec(112)}, {Op::pause, sec(120)},
          {Op::resume, sec(123)}},
         sec(5),
         {{sec(130), sec(25)}},
         {{sec(130), sec(25)}}},
        {"a second pause keeps the first start",
         {{Op::start, sec(100)}, {Op::pause, sec(110)}, {Op::pause, sec(112)}, {Op::resume, sec(115)}},
         sec(5),
         {},
         {}},
        {"resume without a pause does nothing",
         {{Op::start, sec(100)}, {Op::resume, sec(150)}},
         MediaTime::zero(),
         {{sec(150), sec(50)}},
         {}},
        {"a second start keeps the first origin",
         {{Op::start, sec(100)}, {Op::start, sec(200)}},
         MediaTime::zero(),
         {{sec(200), sec(100)}},
         {}},
        {"the origin itself is file time zero, a nanosecond before is not written",
         {{Op::start, sec(100)}},
         MediaTime::zero(),
         {{sec(100), MediaTime::zero()}, {MediaTime(sec(100).value() - 1, ns), std::nullopt},
          {ms(99'500), std::nullopt}},
         {{ms(99'500), MediaTime::zero()}}},
        {"a buffer from inside a removed stretch that would land before zero is dropped",
         {{Op::start, sec(100)}, {Op::pause, ms(100'500)}, {Op::resume, sec(110)}},
         ms(9'500),
         {{sec(105), std::nullopt}, {ms(109'500), MediaTime::zero()}},
         {}},
        {"before the first frame nothing maps and nothing has elapsed",
         {{Op::pause, sec(1)}, {Op::resume, sec(2)}},
         MediaTime::zero(),
         {{sec(3), std::nullopt}},
         {{sec(3), MediaTime::zero()}}},
        {"a day-long recording stays exact to the nanosecond",
         {{Op::start, MediaTime(1'000'000'000'000'000'123, ns)},
          {Op::pause, MediaTime(1'000'000'000'000'000'123 + 3'600'000'000'000, ns)},
          {Op::resume, MediaTime(1'000'000'000'000'000'123 + 3'600'000'000'001 + 7'200'000'000'000, ns)}},
         MediaTime(7'200'000'000'001, ns),
         {{MediaTime(1'000'000'000'000'000'123 + 93'600'000'000'001, ns), MediaTime(86'400'000'000'000, ns)}},
         {{MediaTime(1'000'000'000'000'000'123 + 93'600'000'000'002, ns), MediaTime(86'400'000'000'001, ns)}}},
    };

    for (const auto& s : scenarios) {
        // Labels any failure below with the scenario's name, since all scenarios share one test.
        SCOPED_TRACE(s.name);
        const RecordingTimeline timeline = replay(s.events);
        EXPECT_EQ(timeline.pausedTotal(), s.pausedTotal);
        for (const auto& check : s.maps) {
            SCOPED_TRACE(testing::Message() << "map at " << check.at);
            EXPECT_EQ(timeline.map(check.at), check.expected);
        }
        for (const auto& check : s.elapsed) {
            SCOPED_TRACE(testing::Message() << "elapsed at " << check.at);
            EXPECT_EQ(timeline.elapsed(check.at), check.expected);
        }
    }
}

// Checks that a pause and resume before any frame toggle isPaused and record pauseBegan but set no
// origin; only startIfNeeded does that.
TEST(RecordingTimeline, StateFlags)
{
    RecordingTimeline timeline;
    EXPECT_FALSE(timeline.hasStarted());
    EXPECT_FALSE(timeline.isPaused());

    // Paused before the first frame: frames are not written and the origin stays unset.
    timeline.pause(sec(1));
    EXPECT_TRUE(timeline.isPaused());
    EXPECT_EQ(timeline.pauseBegan(), sec(1));
    timeline.resume(sec(2));
    EXPECT_FALSE(timeline.isPaused());
    EXPECT_FALSE(timeline.hasStarted());

    timeline.startIfNeeded(sec(3));
    EXPECT_TRUE(timeline.hasStarted());
    EXPECT_EQ(timeline.origin(), sec(3));
}

TEST(RecordingTimeline, InvalidTimesChangeNothing)
{
    // Each invalid time is passed right after a valid state is reached, so a change could only
    // have come from the invalid call.
    RecordingTimeline timeline;
    timeline.startIfNeeded(MediaTime::invalid());
    EXPECT_FALSE(timeline.hasStarted());

    timeline.startIfNeeded(sec(100));
    timeline.pause(MediaTime::invalid());
    EXPECT_FALSE(timeline.isPaused());

    timeline.pause(sec(110));
    timeline.resume(MediaTime::invalid());
    EXPECT_TRUE(timeline.isPaused());
    timeline.resume(sec(115));
    EXPECT_EQ(timeline.pausedTotal(), sec(5));

    // An invalid difference must not pass the "not negative" test as a late time would.
    EXPECT_EQ(timeline.map(MediaTime::invalid()), std::nullopt);
    EXPECT_EQ(timeline.elapsed(MediaTime::invalid()), MediaTime::zero());
}

} // namespace
