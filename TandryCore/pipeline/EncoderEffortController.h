#pragma once

#include <vector>

// Decides how hard the video encoder works while recording, from what each frame cost to
// encode and how many frames wait behind it. Levels run from 0 (the cheapest) upward; each
// costs about `relativeCost[level]` times level 0's time per frame.
//
// Down fast, up slowly: a level is left at once when the average frame takes most of the
// time it had (the frame interval, or the time since the previous frame was done when frames
// come sparsely, as on a still screen) or frames pile up in the queue, well before the queue
// is full and a frame would be dropped. A step up needs the next level's estimated cost to leave plenty of
// room, after a quiet spell at the current one; a level that had to be left again soon
// after it was reached needs twice as long a spell next time, so a load that sits between
// two levels does not make the encoder hunt.
//
// No clock of its own: every call passes the time, so the rules can be driven in tests.
class EncoderEffortController {
public:
    struct Settings {
        std::vector<double> relativeCost{1.0}; // per level, increasing; at least one
        int startLevel = 0;
        double frameInterval = 1.0 / 30; // seconds between frames at the recording's rate
        int queueCapacity = 4;           // frames the encoder queue holds
        // Averaged time per frame, as a share of the frame interval, at which a level is
        // left; and which the next level's estimate must stay under to be tried.
        double stepDownLoad = 0.8;
        double stepUpLoad = 0.55;
        // Seconds at a level, without a step down, before a step up; doubled (up to
        // maxUpHold) each time a level reached by a step up had to be left within
        // failedClimbWindow seconds.
        double upHold = 3;
        double maxUpHold = 48;
        double failedClimbWindow = 10;
        // Frames at a level before its average counts for anything.
        int minFrames = 8;
    };

    explicit EncoderEffortController(Settings settings);

    // One frame was encoded at `now` (seconds, any origin), taking `encodeSeconds` of wall
    // time, with `queued` frames waiting after it. Returns the level for the next frame.
    //
    // `keyFrame`: it was a key frame. A key frame costs several ordinary ones by nature
    // (the first, one every two seconds, the first after a level change), so its time is not
    // the level's load, and the frames that queued behind it drain by themselves where the
    // ordinary frames fit: only a queue growing beyond that backlog leaves the level.
    // `keyFrameNext`: the next frame is a key frame anyway. A level change opens a new
    // encoder, whose first frame is a key frame, so a step up (never urgent) waits for that
    // frame and costs no key frame of its own. Callers that cannot tell pass true.
    int frameEncoded(double now, double encodeSeconds, int queued, bool keyFrame = false, bool keyFrameNext = true);

    int level() const { return level_; }
    int levels() const { return int(settings_.relativeCost.size()); }
    // Averaged time per frame at the current level as a share of the time each frame had:
    // the frame interval, or more when frames come further apart.
    double load() const { return load_; }
    int changes() const { return changes_; }

private:
    void moveTo(int level, double now);
    double holdFor(int level) const;

    Settings settings_;
    int level_ = 0;
    double load_ = 0;
    int framesAtLevel_ = 0;
    double levelSince_ = 0;
    double lastFrameAt_ = 0;
    bool started_ = false;
    int samples_ = 0;               // ordinary frames measured
    bool firstSampleBlind_ = false; // the first had no frame before it to measure from
    int changes_ = 0;
    int keyBacklog_ = 0; // frames queued behind the last key frame, as they drain
    // Per level: the time it was last reached by a step up, and the hold before the next
    // step up to it.
    std::vector<double> climbedAt_;
    std::vector<double> upHold_;
};
