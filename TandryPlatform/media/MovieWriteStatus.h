#pragma once

#include <atomic>

// How writing one movie goes, shared by the parts of a MovieWriter on all its threads: the
// first error (an FFmpeg error code; from then on nothing more is written), and why the
// recording should end before anyone asked.
class MovieWriteStatus {
public:
    // Set by the commit thread or by a write that found the disk full.
    enum class Ending : int { none, diskFull, fileGone };

    bool failed() const { return failure_.load(std::memory_order_acquire) != 0; }
    int failure() const { return failure_.load(std::memory_order_acquire); }
    // Only the first error counts.
    void fail(int error)
    {
        int none = 0;
        failure_.compare_exchange_strong(none, error, std::memory_order_acq_rel);
    }

    // Only the first reason counts.
    void endEarly(Ending why)
    {
        int none = int(Ending::none);
        ending_.compare_exchange_strong(none, int(why), std::memory_order_acq_rel);
    }
    Ending ending() const { return Ending(ending_.load(std::memory_order_acquire)); }

private:
    std::atomic<int> failure_{0};
    std::atomic<int> ending_{int(Ending::none)};
};
