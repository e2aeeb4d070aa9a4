#pragma once

#include "media/MovieJournal.h"
#include "media/MovieWriteStatus.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

class MovieMuxer;

// Keeps the journal beside the movie (MovieJournal) while it is written: on its thread,
// about once a second, it syncs what the muxer wrote and then lists it in the journal, so
// a record never points at bytes that could still be lost. After each commit it watches the
// disk, and asks the recording to end while there is still room to close the movie, or
// when the file is no longer where the user will look for it.
class JournalCommitter {
public:
    // Disk space set aside in the journal while recording, given back when the disk fills
    // so the movie can still be closed: its index takes 2.5 to 4 MB an hour (bench/RESULTS.md).
    static constexpr int64_t closingReserveBytes = 4 << 20;

    JournalCommitter(std::filesystem::path movie, MovieMuxer& muxer, MovieWriteStatus& status);
    // Stops the thread; the journal stays on disk.
    ~JournalCommitter();
    JournalCommitter(const JournalCommitter&) = delete;
    JournalCommitter& operator=(const JournalCommitter&) = delete;

    // Both tracks at their average rates: what the disk watch keeps room for.
    void setBytesPerSecond(int64_t bytes) { bytesPerSecond_ = bytes; }
    // Creates the journal with the muxer's tracks, once they are all there.
    bool open();
    // Starts the commit thread ("tandry.commit"); throws std::system_error without one.
    void start();
    // Stops and joins the thread. Safe to call more than once.
    void stop();
    // Syncs what was written and lists it in the journal; false once writing failed.
    bool commit();
    // For a full disk: gives the reserve back, true the first time.
    bool releaseReserve();
    // Closes the journal and leaves it for recovery.
    void close();
    // Closes and deletes it.
    void remove();

private:
    void run();
    void watchDisk();

    const std::filesystem::path movie_;
    MovieMuxer& muxer_;
    MovieWriteStatus& status_;
    int64_t bytesPerSecond_ = 0;
    std::unique_ptr<MovieJournal> journal_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
};
