#pragma once

#include "media/MovieWriter.h"

#include <cstdint>
#include <functional>
#include <vector>

class MovieMuxer;

// Puts the movie's index in front of its media data at a clean finish, in steps after each
// of which the file plays (see MovieWriter.h). Space for the index is left after the file
// type box when the header is written; the trailer's index is caught in memory instead of
// being written into it, then placed: appended at the end, copied into the space, switched
// on, and the copy at the end cut off, each step synced. Runs on one thread at a time: the
// caller's at the start, the finisher's at the end.
class MovieIndexPlacer {
public:
    using Step = MovieWriter::FinishStep;

    explicit MovieIndexPlacer(MovieMuxer& muxer) : muxer_(muxer) {}

    // The space to leave (0: none; the index stays at the end); negative until chosen.
    void setReserve(int64_t bytes) { reserve_ = bytes; }
    int64_t reserve() const { return reserve_; }
    // Called after each step of a finish, for tests to cut the process off there.
    void setStepHook(std::function<void(Step)> hook) { stepHook_ = std::move(hook); }
    void reachedStep(Step step) const
    {
        if (stepHook_)
            stepHook_(step);
    }

    // After the header was written: marks the space the muxer skipped as a `free` box.
    bool prepare();
    // Writes the trailer, with the index kept in memory when there is space for it at the
    // front. 0 or the FFmpeg error.
    int writeTrailer();
    // Sets the media data's size and places the captured index. 0 or the FFmpeg error of a
    // step that left the file without a playable index.
    int place();

private:
    MovieMuxer& muxer_;
    int64_t reserve_ = -1;
    int64_t reserveAt_ = -1; // where the space starts; -1: none
    std::function<void(Step)> stepHook_;
    std::vector<uint8_t> index_;
};
