// The frame pacer of both capture streams, driven by a clock the test sets: a step is a
// moment and what the source does then; its outcome is what the pacer decided.

#include "pipeline/FramePacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Each op maps to one pacer call in perform, and the texts beside it are its possible outcomes.
// "-" means the pacer chose to send nothing.
enum class Op {
    start, // the source began
    offer, // a compositor handed a picture over: "now" or "held"
    tick,  // the stream's timer: "-", "held@MS" or "idle"
    look,  // a grabber looks at the screen: "next@MS"
    still, // the grabber saw no change: "idle" or "-"
    sent,  // the grabber sent a picture stamped at this moment: "next@MS"
};

// ms is the moment the test clock is set to before op runs, and expected is compared with
// perform's text for that step.
struct Step {
    double ms;
    Op op;
    std::string expected;
};

struct Case {
    const char* name;
    double fps; // the minimum interval is 1/fps
    std::vector<Step> steps;
};

// Renders nanoseconds as milliseconds with one decimal, so 33,333,333 ns prints "33.3" and the
// expected strings can be written by hand.
std::string ms(int64_t nanoseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", double(nanoseconds) / 1e6);
    return text;
}

// Every op except start asks the pacer at the clock's moment and turns its answer into the short
// text the steps expect. An answer outside the enums gives "?".
std::string perform(FramePacer& pacer, int64_t at, Op op)
{
    switch (op) {
    case Op::start:
        pacer.start();
        return "";
    case Op::offer:
        return pacer.offerPicture(at) == FramePacer::Offer::sendNow ? "now" : "held";
    case Op::tick:
        switch (pacer.tick()) {
        case FramePacer::Tick::nothing: return "-";
        case FramePacer::Tick::sendHeld: return "held@" + ms(pacer.heldAt());
        // An idle sample is expected to be stamped with the tick's own moment. Any other stamp is
        // spelled out so the mismatch shows in the failure.
        case FramePacer::Tick::sendIdle: return pacer.lastSent() == at ? "idle" : "idle stamped " + ms(pacer.lastSent());
        }
        return "?";
    case Op::look: {
        const int64_t began = pacer.beginLook();
        // beginLook should report the moment the look began. A different moment is printed in
        // place of the next look.
        return began == at ? "next@" + ms(pacer.nextLook()) : "began at " + ms(began);
    }
    case Op::still:
        return pacer.idleDue(at) ? "idle" : "-";
    case Op::sent:
        pacer.pictureSent(at);
        return "next@" + ms(pacer.nextLook());
    }
    return "?";
}

class FramePacerTest : public testing::TestWithParam<Case> {};

TEST_P(FramePacerTest, DecidesEachStep)
{
    const Case& c = GetParam();
    int64_t clock = 0;
    // The interval is 1000 over fps × 1000 in the media time's scale, so 30 fps gives 1000/30000
    // s, about 33.3 ms. fps 0 gives a zero scale, which the last compositor case expects to fall
    // back to a sixtieth. The clock lambda reads clock by reference, so the pacer sees each step's
    // assignment.
    FramePacer pacer(MediaTime(1000, int32_t(std::lround(c.fps * 1000))), [&] { return clock; });
    for (const Step& step : c.steps) {
        // Milliseconds become nanoseconds, rounded: 33.4 becomes 33,400,000, just past the 33.3 ms
        // interval.
        clock = std::llround(step.ms * 1e6);
        EXPECT_EQ(perform(pacer, clock, step.op), step.expected) << "at " << step.ms << " ms";
    }
}

// At 30 fps a look at 0 schedules 33.3, and looks at 33.4 and 66.8 schedule 66.7 and 100.0, each
// an interval after the last scheduled look. A look at 100, long overdue, schedules 108.3, a
// quarter interval on. A held picture leaving at 50 lets the next one go at 83.4, not at 10 +
// 33.3. Idle samples for a still picture first come between 520 and 540 ms at 30 fps, then every
// 500 ms on that grid even after a late one. Case names become test names, so each must be unique.
INSTANTIATE_TEST_SUITE_P(
    Steps, FramePacerTest,
    testing::Values(
        // A compositor's stream.
        Case{"firstPictureLeavesAtOnce", 30, {{0, Op::start, ""}, {5, Op::offer, "now"}, {20, Op::tick, "-"}}},
        Case{"beforeTheStartPicturesLeaveAndNoIdleIsSent",
             30, {{0, Op::tick, "-"}, {1, Op::offer, "now"}, {2000, Op::tick, "-"}}},
        Case{"tooSoonIsHeldUntilTheIntervalHasPassed",
             30,
             {{0, Op::start, ""}, {0, Op::offer, "now"}, {10, Op::offer, "held"}, {20, Op::tick, "-"},
              {33.4, Op::tick, "held@10.0"}, {40, Op::tick, "-"}}},
        Case{"aNewerPictureReplacesTheHeldOne",
             60,
             {{0, Op::start, ""}, {0, Op::offer, "now"}, {5, Op::offer, "held"}, {12, Op::offer, "held"},
              {17, Op::tick, "held@12.0"}, {20, Op::offer, "held"}, {34, Op::tick, "held@20.0"}}},
        Case{"pacedByWhenTheHeldOneLeftNotItsStamp",
             30,
             {{0, Op::start, ""}, {0, Op::offer, "now"}, {10, Op::offer, "held"}, {50, Op::tick, "held@10.0"},
              {60, Op::offer, "held"}, {83.4, Op::offer, "now"}}},
        Case{"stillScreenGetsAnIdleSampleEveryHalfSecond",
             30,
             {{0, Op::start, ""}, {0, Op::offer, "now"}, {520, Op::tick, "-"}, {540, Op::tick, "idle"},
              {1020, Op::tick, "-"}, {1040, Op::tick, "idle"}, {1540, Op::tick, "idle"}}},
        Case{"lateIdleSamplesDoNotDriftFromTheHalfSecondGrid",
             30,
             {{0, Op::start, ""}, {0, Op::offer, "now"}, {560, Op::tick, "idle"}, {1040, Op::tick, "idle"},
              {1520, Op::tick, "-"}, {1540, Op::tick, "idle"}, {3100, Op::tick, "idle"}, {3500, Op::tick, "-"},
              {3540, Op::tick, "idle"}}},
        Case{"aPictureRightAfterAnIdleSampleWaitsItsTurn",
             30,
             {{0, Op::start, ""}, {0, Op::tick, "idle"}, {10, Op::offer, "held"}, {34, Op::tick, "held@10.0"},
              {540, Op::tick, "-"}, {545, Op::tick, "idle"}}},
        Case{"aHeldPictureIsNotOvertakenByAnIdleSample",
             30,
             {{0, Op::start, ""}, {0, Op::offer, "now"}, {10, Op::offer, "held"}, {600, Op::tick, "held@10.0"},
              {601, Op::tick, "idle"}, {1040, Op::tick, "-"}, {1044, Op::tick, "idle"}}},
        Case{"theIntervalDefaultsToASixtiethWhenInvalid",
             0, {{0, Op::start, ""}, {0, Op::offer, "now"}, {16, Op::offer, "held"}, {17, Op::tick, "held@16.0"}}},
        // A grabber that looks on a schedule.
        Case{"looksAreAnIntervalApart",
             30, {{0, Op::start, ""}, {0, Op::look, "next@33.3"}, {33.4, Op::look, "next@66.7"}, {66.8, Op::look, "next@100.0"}}},
        Case{"aLateLookIsFollowedAQuarterIntervalLaterNotByABurst",
             30, {{0, Op::start, ""}, {0, Op::look, "next@33.3"}, {100, Op::look, "next@108.3"}}},
        Case{"aPictureKeepsTheNextLookAnIntervalAfterIt",
             30, {{0, Op::start, ""}, {0, Op::look, "next@33.3"}, {20, Op::sent, "next@53.3"}, {53.4, Op::look, "next@86.7"}}},
        Case{"nothingChangingGivesAnIdleSampleEveryHalfSecond",
             60,
             {{0, Op::start, ""}, {0, Op::sent, "next@16.7"}, {510, Op::still, "-"}, {520, Op::still, "idle"},
              {1010, Op::still, "-"}, {1020, Op::still, "idle"}, {1200, Op::sent, "next@1216.7"},
              {1710, Op::still, "-"}, {1720, Op::still, "idle"}}},
        Case{"aChangeRightOnTheHalfSecondIsAPictureWithoutARepeatBeforeIt",
             30, {{0, Op::start, ""}, {0, Op::sent, "next@33.3"}, {500, Op::still, "-"}, {505, Op::sent, "next@538.3"},
                  {1005, Op::still, "-"}, {1040, Op::still, "idle"}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
