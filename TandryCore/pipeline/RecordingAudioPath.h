#pragma once

#include "pipeline/AudioDriftCompensator.h"
#include "pipeline/AudioMixer.h"
#include "pipeline/MediaTime.h"
#include "pipeline/MovieWriting.h"
#include "pipeline/SampleBuffer.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The sound of one recording, from the captured blocks of each source to the writer: a
// converter per source (to stereo float at 48 kHz), a drift compensator per source (where
// its blocks go on the file's clock), the mixer, and the backlog of mixed blocks the writer
// has not taken yet. It also keeps what a stop waits for: how far each source has
// delivered, and how late it has been.
//
// The recording engine decides what is recorded (the first picture, pauses, the stop) and
// passes it as `Cuts`; this type places, cuts and mixes accordingly. Used only on the
// engine's capture queue, until `finish` hands the rest of the backlog to whoever closes
// the file.
class RecordingAudioPath {
public:
    enum class Source : int { system = 0, microphone = 1 };
    using MakeConverter = std::function<std::unique_ptr<AudioConverting>()>;

    static constexpr int64_t mixerLatencyFrames = 9600; // 200 ms at 48 kHz

    // Where the recording's sound is cut, on the capture clock.
    struct Cuts {
        MediaTime origin;                                          // file time zero
        const std::vector<std::pair<MediaTime, MediaTime>>* removed; // paused spans, in order
        std::optional<MediaTime> pausedFrom;                       // the pause under way
        std::optional<MediaTime> endAt;                            // the stop
    };

    RecordingAudioPath(const std::vector<Source>& sources, MakeConverter makeConverter);

    bool hasSources() const { return mixer_.has_value(); }

    // A block of `source` ending at `blockEnd` (capture clock) arrived at `arrivedAt`.
    void noteArrival(Source source, MediaTime blockEnd, MediaTime arrivedAt);
    // Whether every source has delivered its sound up to `t`.
    bool deliveredUpTo(MediaTime t) const;
    // How long a stop after `recordedSeconds` of recording waits for sound captured before
    // it: as long as the sources have been late so far plus a margin, a few seconds at
    // most; a source that has delivered nothing yet may be one that hands over seconds at
    // once, so a short recording waits for its first delivery too.
    double stopWaitSeconds(double recordedSeconds) const;

    // Converts, places and mixes one block; mixed blocks go to the writer. Returns the file
    // time of its first recorded frame, or nothing when none of it is recorded.
    std::optional<MediaTime> write(Source source, const AudioSample& sample, MediaTime arrivedAt, const Cuts& cuts,
                                   MovieWriting& writer);
    // Hands the writer what it can take of the backlog now.
    void drain(MovieWriting& writer);
    // At the end: everything the mixer holds is let out, the writer takes what it can, and
    // the rest of the backlog is returned, for the closing to hand over. A sound server may
    // hand over a source's first sound a second or two after it began recording (a null
    // sink renders as far ahead as its player lets it), so a short recording can end
    // before any arrived: its audio track is then silence up to `endTime` (file time)
    // rather than missing.
    std::deque<AudioMixer::Block> finish(MovieWriting& writer, MediaTime endTime);

private:
    void enqueue(AudioMixer::Block block, MovieWriting& writer);

    std::optional<AudioMixer> mixer_;
    MakeConverter makeConverter_;
    std::size_t sourceCount_ = 0;
    std::map<Source, std::unique_ptr<AudioConverting>> converters_;
    // Where each source's next block goes and how its drift is absorbed.
    std::map<Source, AudioDriftCompensator> compensators_;
    // Mixed audio goes to the writer through a backlog: a source that delivers seconds of
    // sound at once must not overrun the writer's queue and lose part of it.
    std::deque<AudioMixer::Block> unwritten_;
    int64_t unwrittenFrames_ = 0;
    int64_t mixedEnd_ = 0; // file frame where the mixed sound ends so far
    // Host time up to which each source has delivered, and the longest any block took to
    // arrive after its end.
    std::map<Source, MediaTime> deliveredUpTo_;
    double latestSeconds_ = 0;
};
