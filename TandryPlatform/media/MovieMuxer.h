#pragma once

#include "media/MovieJournal.h"
#include "media/MovieWriteStatus.h"
#include "media/SyncedMovieFile.h"

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

// The MP4 muxer over the movie's file, shared by both track encoders: each packet is
// written at once under one lock, and where its bytes landed is noted for the journal.
// The first write error goes into the writer's status, and nothing is written after it.
class MovieMuxer {
public:
    // Nothing on failure, with the FFmpeg error in `error` (the file is not created when
    // the muxer cannot be set up).
    static std::unique_ptr<MovieMuxer> create(const std::filesystem::path& url, MovieWriteStatus& status,
                                              int* error);
    ~MovieMuxer();
    MovieMuxer(const MovieMuxer&) = delete;
    MovieMuxer& operator=(const MovieMuxer&) = delete;

    // Null once released.
    AVFormatContext* format() const { return format_; }
    SyncedMovieFile& file() { return *file_; }
    // Whether the encoders must give their headers apart from the stream (MP4 does).
    bool wantsGlobalHeaders() const;
    // A new track; null on failure.
    AVStream* addStream();

    // Rescales the packet from the encoder's `timeBase`, writes it, and unreferences it.
    void writePacket(AVPacket* packet, AVStream* stream, AVRational timeBase);
    // Writes out what is buffered and hands over the records of the packets written since
    // the last call, whose bytes are now in the file but not yet synced. False once writing
    // failed or the file was closed.
    bool takeWritten(std::vector<MovieJournal::Packet>& records);
    int64_t packetCount();

    // Flushes, syncs and closes the file; 0 or the first error. Later calls do nothing.
    int closeFile();
    // Closes the file and frees the muxer.
    void release();

private:
    MovieMuxer(MovieWriteStatus& status) : status_(status) {}

    MovieWriteStatus& status_;
    AVFormatContext* format_ = nullptr;
    std::unique_ptr<SyncedMovieFile> file_;
    std::mutex mutex_; // both encoder threads write packets into the one muxer
    // Packets written since the last takeWritten (under mutex_).
    std::vector<MovieJournal::Packet> pending_;
    int64_t packetCount_ = 0; // under mutex_
};
