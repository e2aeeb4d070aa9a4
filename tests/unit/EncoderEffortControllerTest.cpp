#include "pipeline/EncoderEffortController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace {

// An encoder fed at a steady frame rate through a queue of four frames, as the movie writer
// feeds it: a frame arriving to a full queue is dropped. A frame at level l takes
// load(t) × trueCost[l] frame intervals; changing level stalls the encoder for
// `switchFrames` intervals (a new encoder is opened). With `keys`, the encoder makes a key
// frame first, every `keys->interval` frames and first after each level change, costing
// `keys->cost` times an ordinary frame, and tells the controller about them.
struct KeyFrames {
    int interval = 60;
    double cost = 4;
    bool told = true; // false: the controller is not told which frames are key frames
};

struct SimRun {
    int drops = 0;
    int changes = 0;
    int finalLevel = 0;
    int keyFrames = 0;
    std::vector<int> levelAtSecond; // the level in force at each whole second
};

constexpr double interval = 1.0 / 30;

SimRun simulate(EncoderEffortController::Settings settings, const std::vector<double>& trueCost,
             const std::function<double(double)>& load, double seconds, bool adapt = true,
             double switchFrames = 0.5, std::optional<KeyFrames> keys = std::nullopt)
{
    settings.frameInterval = interval;
    settings.queueCapacity = 4;
    EncoderEffortController controller(settings);
    int level = controller.level();
    const auto frames = std::size_t(seconds / interval);
    auto arrival = [](std::size_t i) { return double(i) * interval; };

    SimRun run;
    std::deque<double> queue;
    std::size_t next = 0;
    double free = 0;
    int sinceKey = 0; // frames since the last key frame; 0: the next one is a key frame
    auto admit = [&](double until) {
        for (; next < frames && arrival(next) <= until; ++next) {
            if (queue.size() >= 4)
                ++run.drops;
            else
                queue.push_back(arrival(next));
        }
    };
    while (true) {
        if (queue.empty()) {
            if (next >= frames)
                break;
            admit(std::max(free, arrival(next)));
        }
        const double start = std::max(free, queue.front());
        admit(start);
        queue.pop_front();
        const bool key = keys && (sinceKey == 0 || sinceKey >= keys->interval);
        if (key) {
            sinceKey = 0;
            ++run.keyFrames;
        }
        ++sinceKey;
        const double cost = load(start) * trueCost[std::size_t(level)] * interval * (key ? keys->cost : 1.0);
        double finish = start + cost;
        admit(finish);
        const int wanted = keys && keys->told
                               ? controller.frameEncoded(finish, cost, int(queue.size()), key, sinceKey >= keys->interval)
                               : controller.frameEncoded(finish, cost, int(queue.size()));
        if (adapt && wanted != level) {
            level = wanted;
            sinceKey = 0;
            finish += switchFrames * interval;
            admit(finish);
        }
        while (double(run.levelAtSecond.size()) <= finish && run.levelAtSecond.size() < std::size_t(seconds))
            run.levelAtSecond.push_back(level);
        free = finish;
    }
    run.changes = controller.changes();
    run.finalLevel = level;
    return run;
}

// Level 0 alone: the encoder as it was before it adapted.
SimRun fixedAtCheapest(const std::vector<double>& trueCost, const std::function<double(double)>& load, double seconds)
{
    EncoderEffortController::Settings settings;
    settings.relativeCost = trueCost;
    settings.startLevel = 0;
    return simulate(settings, trueCost, load, seconds, false);
}

const std::vector<double> ladder{1.0, 1.3, 1.9, 2.6};

struct Case {
    const char* name;
    int startLevel;
    std::vector<double> trueCost; // what levels really cost; the controller assumes `ladder`
    std::function<double(double)> load;
    double seconds;
    int finalLevel;
    int maxChanges;
    int extraDrops; // beyond level 0 alone
};

TEST(EncoderEffortControllerTest, FollowsTheLoad)
{
    const std::vector<Case> cases{
        {"light load climbs to the top and stays", 1, ladder, [](double) { return 0.15; }, 60, 3, 2, 0},
        {"too heavy a start steps down once and stays", 3, ladder, [](double) { return 0.4; }, 60, 2, 1, 0},
        {"sudden load falls to the cheapest level", 3, ladder, [](double t) { return t < 20 ? 0.15 : 0.9; }, 60, 0,
         4, 1},
        {"load that goes away is climbed out of", 1, ladder, [](double t) { return t < 20 ? 0.7 : 0.15; }, 60, 3, 4,
         0},
        {"a level costlier than expected is not hunted", 1, {1.0, 1.3, 3.2, 4.4}, [](double) { return 0.28; }, 120, 1,
         10, 0},
        // Starting above the cheapest level costs a frame or two before the first step.
        {"no room at all stays cheapest, dropping about what the old encoder dropped", 2, ladder,
         [](double) { return 1.1; }, 60, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderEffortController::Settings settings;
        settings.relativeCost = ladder;
        settings.startLevel = c.startLevel;
        const SimRun run = simulate(settings, c.trueCost, c.load, c.seconds);
        const SimRun before = fixedAtCheapest(c.trueCost, c.load, c.seconds);
        EXPECT_EQ(run.finalLevel, c.finalLevel);
        EXPECT_LE(run.changes, c.maxChanges);
        EXPECT_LE(run.drops, before.drops + c.extraDrops) << "before: " << before.drops;
    }
}

// Each level change opens a new encoder, whose first frame is a key frame: dear at 1080p
// (several ordinary frames' time, and bits that the rate control takes from the frames after
// it). Told which frames are key frames, the controller leaves a level for what its ordinary
// frames cost, not for a key frame's backlog, and climbs only where a key frame comes anyway:
// never more key frames or drops than without being told, and fewer changes where the load
// is steady.
TEST(EncoderEffortControllerTest, KeyFramesCostNoLevelChangeAndClimbsWaitForOne)
{
    struct KeyCase {
        const char* name;
        int startLevel;
        std::function<double(double)> load;
        int finalLevel;
        int maxChanges;
    };
    const std::vector<KeyCase> cases{
        // Ordinary frames take 0.6 of the interval at the third level, its key frames 2.4.
        {"a level that fits stays through its key frames' backlog", 2, [](double) { return 0.32; }, 2, 0},
        {"a light load climbs to the top", 0, [](double) { return 0.15; }, 3, 3},
        {"a load that comes is still left", 3, [](double t) { return t < 10 ? 0.15 : 0.9; }, 0, 2},
    };
    constexpr double seconds = 30;
    const int regularKeyFrames = int(seconds / interval) / KeyFrames{}.interval + 1;
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderEffortController::Settings settings;
        settings.relativeCost = ladder;
        settings.startLevel = c.startLevel;
        const SimRun told = simulate(settings, ladder, c.load, seconds, true, 0.5, KeyFrames{});
        const SimRun untold = simulate(settings, ladder, c.load, seconds, true, 0.5, KeyFrames{60, 4, false});
        EXPECT_EQ(told.finalLevel, c.finalLevel);
        EXPECT_LE(told.changes, c.maxChanges);
        EXPECT_LE(told.drops, untold.drops);
        EXPECT_LE(told.keyFrames, untold.keyFrames);
        // Climbs add none: only the steps down do.
        EXPECT_LE(told.keyFrames, regularKeyFrames + (c.startLevel > c.finalLevel ? told.changes : 0))
            << told.changes << " changes";
    }
}

TEST(EncoderEffortControllerTest, SuddenLoadIsLeftWithinAFewFrames)
{
    EncoderEffortController::Settings settings;
    settings.relativeCost = ladder;
    settings.startLevel = 3;
    const SimRun run = simulate(settings, ladder, [](double t) { return t < 10 ? 0.15 : 0.9; }, 20);
    ASSERT_EQ(run.levelAtSecond.at(9), 3);
    EXPECT_EQ(run.levelAtSecond.at(11), 0);
}

TEST(EncoderEffortControllerTest, RecoveryWaitsForAQuietSpellAndClimbsOneLevelAtATime)
{
    EncoderEffortController::Settings settings;
    settings.relativeCost = ladder;
    settings.startLevel = 0;
    const SimRun run = simulate(settings, ladder, [](double) { return 0.1; }, 20);
    // Three seconds at each level before the next.
    EXPECT_EQ(run.levelAtSecond.at(2), 0);
    EXPECT_EQ(run.levelAtSecond.at(4), 1);
    EXPECT_EQ(run.levelAtSecond.at(7), 2);
    EXPECT_EQ(run.levelAtSecond.at(10), 3);
}

TEST(EncoderEffortControllerTest, FailedClimbsWaitTwiceAsLongEachTime)
{
    EncoderEffortController::Settings settings;
    settings.relativeCost = {1.0, 2.0};
    settings.startLevel = 0;
    EncoderEffortController controller(settings);
    double now = 0;
    auto frames = [&](int count, double share) {
        for (int i = 0; i < count; ++i) {
            now += settings.frameInterval;
            controller.frameEncoded(now, share * settings.frameInterval, 0);
        }
    };
    std::vector<double> climbs;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const double from = now;
        while (controller.level() == 0)
            frames(1, 0.2);
        climbs.push_back(now - from);
        // The top level turns out too heavy, and is left within a few frames.
        for (int i = 0; i < 8 && controller.level() == 1; ++i)
            frames(1, 0.95);
        ASSERT_EQ(controller.level(), 0);
    }
    for (std::size_t i = 1; i < climbs.size(); ++i)
        EXPECT_NEAR(climbs[i], climbs[i - 1] * 2, 0.2) << i;
}

// A still screen sends a frame now and then (a caret, the pointer, the idle repeats). On a
// busy machine each may take longer than the frame interval and still be done long before
// the next: nothing can drop, and leaving the level would cost a key frame each time.
// Full motion at the same cost per frame is still left.
TEST(EncoderEffortControllerTest, SparseFramesAreMeasuredAgainstTheTimeTheyHad)
{
    struct Sparse {
        const char* name;
        double every; // seconds between frames
        double took;  // seconds each takes to encode
        int level;    // the level after 20 s
    };
    const std::vector<Sparse> cases{
        {"a caret blinking twice a second, each frame 1.3 intervals", 0.5, 1.3 * interval, 2},
        {"ten frames a second, each frame 1.3 intervals", 0.1, 1.3 * interval, 2},
        {"full motion, each frame 0.95 of the interval", interval, 0.95 * interval, 0},
    };
    for (const Sparse& c : cases) {
        SCOPED_TRACE(c.name);
        EncoderEffortController::Settings settings;
        settings.relativeCost = {1.0, 1.25, 1.8};
        settings.startLevel = 2;
        settings.frameInterval = interval;
        EncoderEffortController controller(settings);
        for (double arrived = 0; arrived < 20; arrived += std::max(c.every, c.took))
            controller.frameEncoded(arrived + c.took, c.took, 0);
        EXPECT_EQ(controller.level(), c.level);
    }
}

TEST(EncoderEffortControllerTest, OneLevelOrOutOfRangeStartsAreSafe)
{
    EncoderEffortController::Settings settings;
    settings.relativeCost = {1.0};
    settings.startLevel = 5;
    EncoderEffortController only(settings);
    EXPECT_EQ(only.level(), 0);
    EXPECT_EQ(only.frameEncoded(0, 1.0, 3), 0);
    settings.relativeCost = ladder;
    settings.startLevel = -2;
    EXPECT_EQ(EncoderEffortController(settings).level(), 0);
}

} // namespace
